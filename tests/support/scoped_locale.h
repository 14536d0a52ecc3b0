#pragma once

#include <clocale>
#include <string>

namespace testsupport {

// A locale whose decimal separator is a comma, for the tests that show
// numbers do not depend on the process locale.
inline constexpr char kDecimalCommaLocale[] = "de_DE.UTF-8";

// The process locale for the life of the object; active() is false when the
// locale is not installed, and the process keeps its own.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    previous_ = previous != nullptr ? previous : "C";
    active_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool active() const { return active_; }

 private:
  std::string previous_;
  bool active_ = false;
};

}  // namespace testsupport
