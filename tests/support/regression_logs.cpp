/*
 * Reads and writes logs as bytes or lines and reports where two texts first differ.
 */
#include "support/regression_logs.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace testsupport {

LogBytes ReadLogBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return LogBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TextLines ReadTextLines(const std::string& path) {
  // In binary mode getline takes off only the line feed; a carriage return stays in the line and
  // counts in comparisons.
  std::ifstream in(path, std::ios::binary);
  TextLines lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool WriteTextLines(const std::string& path, const TextLines& lines) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const std::string& line : lines) out << line << '\n';
  // Closing flushes the buffer, so a write error that shows only then still makes the result
  // false.
  out.close();
  return static_cast<bool>(out);
}

std::string FirstDifference(const TextLines& expected, const TextLines& actual) {
  const std::size_t common = std::min(expected.size(), actual.size());
  for (std::size_t i = 0; i < common; ++i)
    if (expected[i] != actual[i])
      return "line " + std::to_string(i + 1) + "\n  expected: " + expected[i] + "\n  actual:   " + actual[i];
  if (expected.size() == actual.size()) return {};
  const bool longer = actual.size() > expected.size();
  return "line " + std::to_string(common + 1) +
         (longer ? "\n  beyond the text: " + actual[common] : "\n  missing: " + expected[common]);
}

}  // namespace testsupport
