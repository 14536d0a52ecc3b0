#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/format.h"

// The string class that all text crossing subsystems uses: a thin value type
// over std::basic_string with the handful of operations the drivers call.
template <typename C>
class CVrnStringT {
 public:
  using Std = std::basic_string<C>;

  CVrnStringT() = default;
  CVrnStringT(const C* text) : s_(text ? text : empty()) {}  // NOLINT: implicit by design
  CVrnStringT(const C* text, std::size_t count) : s_(text, count) {}
  CVrnStringT(std::basic_string_view<C> text) : s_(text) {}  // NOLINT
  CVrnStringT(Std text) : s_(std::move(text)) {}             // NOLINT
  CVrnStringT(std::size_t count, C ch) : s_(count, ch) {}

  CVrnStringT& operator=(const C* text) {
    s_ = text ? text : empty();
    return *this;
  }
  CVrnStringT& operator+=(const CVrnStringT& other) {
    s_ += other.s_;
    return *this;
  }
  CVrnStringT& operator+=(C ch) {
    s_ += ch;
    return *this;
  }

  friend CVrnStringT operator+(CVrnStringT a, const CVrnStringT& b) { return a += b; }
  friend bool operator==(const CVrnStringT& a, const CVrnStringT& b) = default;
  friend auto operator<=>(const CVrnStringT& a, const CVrnStringT& b) = default;
  friend bool operator==(const CVrnStringT& a, const C* b) { return a.s_ == (b ? b : empty()); }

  // Replaces the content with the formatted text (locale-independent).
  void Format(const C* format, ...) {
    va_list args;
    va_start(args, format);
    s_ = platform::FormatV(format, args);
    va_end(args);
  }
  void FormatV(const C* format, va_list args) { s_ = platform::FormatV(format, args); }

  // Position of the first occurrence at or after start, -1 when none.
  int Find(const C* what, int start = 0) const { return ToIndex(s_.find(what, Clamp(start))); }
  int Find(C ch, int start = 0) const { return ToIndex(s_.find(ch, Clamp(start))); }

  // Up to count characters from first (all when count < 0); out-of-range is empty.
  CVrnStringT Mid(int first, int count = -1) const {
    const std::size_t f = Clamp(first);
    if (f >= s_.size()) return {};
    return CVrnStringT(s_.substr(f, count < 0 ? Std::npos : static_cast<std::size_t>(count)));
  }
  CVrnStringT Left(int count) const { return CVrnStringT(s_.substr(0, Clamp(count))); }

  // Without an argument these trim white space (space, tab, CR, LF, VT, FF).
  CVrnStringT& TrimLeft() { return TrimLeftOf(whitespace()); }
  CVrnStringT& TrimLeft(C ch) { return TrimLeftOf(Std(1, ch)); }
  CVrnStringT& TrimRight() { return TrimRightOf(whitespace()); }
  CVrnStringT& TrimRight(C ch) { return TrimRightOf(Std(1, ch)); }
  CVrnStringT& Trim() { return TrimLeft().TrimRight(); }

  // ASCII letters only, so the result never depends on a locale.
  CVrnStringT& MakeUpper() {
    for (C& c : s_)
      if (c >= C('a') && c <= C('z')) c = static_cast<C>(c - C('a') + C('A'));
    return *this;
  }

  bool IsEmpty() const { return s_.empty(); }
  int GetLength() const { return static_cast<int>(s_.size()); }
  const C* c_str() const { return s_.c_str(); }
  operator const C*() const { return s_.c_str(); }  // NOLINT: the original converts implicitly
  const Std& str() const { return s_; }
  Std& str() { return s_; }
  C operator[](int i) const { return s_[static_cast<std::size_t>(i)]; }

 private:
  static const C* empty() {
    static const C z[1] = {C(0)};
    return z;
  }
  static Std whitespace() {
    const C ws[] = {C(' '), C('\t'), C('\r'), C('\n'), C('\v'), C('\f'), C(0)};
    return Std(ws);
  }
  static std::size_t Clamp(int v) { return v < 0 ? 0 : static_cast<std::size_t>(v); }
  static int ToIndex(std::size_t pos) { return pos == Std::npos ? -1 : static_cast<int>(pos); }
  CVrnStringT& TrimLeftOf(const Std& set) {
    s_.erase(0, std::min(s_.find_first_not_of(set), s_.size()));
    return *this;
  }
  CVrnStringT& TrimRightOf(const Std& set) {
    const std::size_t last = s_.find_last_not_of(set);
    s_.erase(last == Std::npos ? 0 : last + 1);
    return *this;
  }

  Std s_;
};

using CVrnStringA = CVrnStringT<char>;
using CVrnStringW = CVrnStringT<wchar_t>;
