#pragma once

#include <string>
#include <vector>

namespace testsupport {

// The regression logs of tests/data/receiver and the texts beside them.
using LogBytes = std::vector<unsigned char>;
using TextLines = std::vector<std::string>;

// The whole file; empty when it cannot be read.
LogBytes ReadLogBytes(const std::string& path);
// The file's lines without their line ends.
TextLines ReadTextLines(const std::string& path);
// Writes the lines, each ended by a line feed; false when the file could not
// be written whole.
bool WriteTextLines(const std::string& path, const TextLines& lines);
// Empty when the texts agree; else the first line where they part.
std::string FirstDifference(const TextLines& expected, const TextLines& actual);

}  // namespace testsupport
