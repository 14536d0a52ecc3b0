#pragma once

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "device/listener.h"
#include "listeners/reply_text.h"
#include "platform/text_codec.h"
#include "receiver/messages.h"

namespace testsupport {

// What a reply list hands on: "RE" or "ER", the tag and the text.
struct Reply {
  std::string kind, tag, text;
  bool operator==(const Reply&) const = default;
};
using Replies = std::vector<Reply>;

inline std::ostream& operator<<(std::ostream& out, const Reply& r) {
  return out << r.kind << " %" << r.tag << "% " << r.text;
}

// Keeps every reply its list hands it; the test owns it.
class ReplyRecorder : public CRTListener {
 public:
  bool handle(CMessageBase* message) override {
    const CKVLTextMessage* reply = reply_text::AsReply(message);
    if (reply == nullptr) return false;
    std::scoped_lock guard(lock_);
    replies_.push_back({reply->id() == reply_text::kTextReply ? "RE" : "ER", reply->getTag().str(),
                        platform::WideToUtf8(reply->getText().str())});
    return true;
  }
  bool isOwnedByList() override { return false; }

  Replies replies() const {
    std::scoped_lock guard(lock_);
    return replies_;
  }
  void clear() {
    std::scoped_lock guard(lock_);
    replies_.clear();
  }

 private:
  mutable std::mutex lock_;
  Replies replies_;
};

}  // namespace testsupport
