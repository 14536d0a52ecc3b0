#include "listeners/message_lists.h"

#include "platform/trace.h"

PiecedText::PiecedText(const char* owner, std::size_t cap) : owner_(owner), cap_(cap) {}

void PiecedText::replace(std::wstring_view piece) {
  full_ = false;
  if (piece.size() > cap_) {
    vrnutils::TraceA("[%s] a piece of %zu characters is cut to the text's cap of %zu", owner_, piece.size(),
                     cap_);
    piece = piece.substr(0, cap_);
  }
  text_.assign(piece);
}

bool PiecedText::append(std::wstring_view piece) {
  // Once a piece is missing, later ones would make a wrong text.
  if (full_) return false;
  if (piece.size() > cap_ - text_.size()) {
    vrnutils::TraceA("[%s] text at its cap of %zu characters; a piece of %zu characters is passed over",
                     owner_, cap_, piece.size());
    full_ = true;
    return false;
  }
  text_.append(piece);
  return true;
}

void PiecedText::clear() {
  text_.clear();
  full_ = false;
}

std::int32_t MatchMessageSets(std::wstring_view text, std::span<const MessageSetRule> rules,
                              std::int32_t none) {
  for (const MessageSetRule& rule : rules) {
    bool all = true;
    for (const std::wstring_view set : rule.sets)
      if (!set.empty() && text.find(set, 1) == std::wstring_view::npos) all = false;
    if (all) return rule.code;
  }
  return none;
}
