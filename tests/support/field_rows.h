#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/vrn_string.h"

namespace testsupport {

// Every field of a record as (name, text) rows, so that defaults and copies
// are checked field by field and a failing row names its field.
using FieldRows = std::vector<std::pair<std::string, std::string>>;

template <std::integral V>
void Add(FieldRows& rows, const std::string& name, V value) {
  rows.emplace_back(name, std::to_string(static_cast<long long>(value)));
}

inline void Add(FieldRows& rows, const std::string& name, double value) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text.precision(17);
  text << value;
  rows.emplace_back(name, text.str());
}

inline void Add(FieldRows& rows, const std::string& name, const CVrnStringA& value) {
  rows.emplace_back(name, value.str());
}

// Test texts are plain ASCII.
inline void Add(FieldRows& rows, const std::string& name, const CVrnStringW& value) {
  rows.emplace_back(name, std::string(value.str().begin(), value.str().end()));
}

template <typename V, std::size_t N>
void Add(FieldRows& rows, const std::string& name, const std::array<V, N>& values) {
  for (std::size_t i = 0; i < N; ++i) Add(rows, name + "[" + std::to_string(i) + "]", values[i]);
}

inline void Add(FieldRows& rows, const std::string& name, const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += std::to_string(b) + " ";
  rows.emplace_back(name, text);
}

// A secret is compared through its hash, so that a failing test never prints it.
template <typename C>
void AddSecret(FieldRows& rows, const std::string& name, const CVrnStringT<C>& value) {
  rows.emplace_back(name,
                    value.str().empty()
                        ? std::string()
                        : "<secret " + std::to_string(std::hash<std::basic_string<C>>{}(value.str())) + ">");
}

}  // namespace testsupport
