#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/export.h"

// The texts a receiver prints over several replies (a port's settings, its
// output-message list) and how a message list is told by the sets it holds.

// A text put together from reply pieces. It is held to a cap so that pieces
// that never start it anew cannot grow it without end: a piece that does not
// fit is passed over with a trace line, and so is every piece after it until
// the text starts anew.
class SONDREL_API PiecedText {
 public:
  // Far above any listing a receiver prints for one port.
  static constexpr std::size_t kCap = std::size_t{64} * 1024;

  // owner names the text in the trace line; it must outlive the text.
  explicit PiecedText(const char* owner = "", std::size_t cap = kCap);

  // The piece starts the text anew; what is past the cap is cut off.
  void replace(std::wstring_view piece);
  // False when the piece was passed over at the cap or after it.
  bool append(std::wstring_view piece);
  void clear();
  const std::wstring& text() const { return text_; }

 private:
  const char* owner_;
  std::size_t cap_;
  std::wstring text_;
  bool full_ = false;  // a piece was passed over since the text last started anew
};

// One way a port can be set to send corrections: the code it is reported
// by and the message sets ("rtcm/18={") that must all be in its list.
struct MessageSetRule {
  std::int32_t code;
  std::array<std::wstring_view, 4> sets;  // unused entries empty
};

// The code of the first rule whose sets all occur in the text after its
// first character; none when no rule holds.
SONDREL_API std::int32_t MatchMessageSets(std::wstring_view text, std::span<const MessageSetRule> rules,
                                          std::int32_t none);
