#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "receiver/messages.h"
#include "support/fake_receiver.h"

namespace testsupport {

// A text ("RE") or error ("ER") reply as the driver hands it to the lists:
// decoded from the frame a receiver sends.
inline std::unique_ptr<CKVLTextMessage> MakeReply(ReplyKind kind, std::string_view tag, std::string_view body) {
  const std::string frame = ReplyFrame(kind, tag, body);
  std::unique_ptr<CKVLTextMessage> reply;
  if (kind == ReplyKind::RE)
    reply = std::make_unique<CKVLMessage_RE>();
  else
    reply = std::make_unique<CKVLMessage_ER>();
  reply->decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
  EXPECT_TRUE(reply->isValid()) << frame;
  return reply;
}

inline std::unique_ptr<CKVLTextMessage> Reply(std::string_view tag, std::string_view body) {
  return MakeReply(ReplyKind::RE, tag, body);
}

inline std::unique_ptr<CKVLTextMessage> Error(std::string_view tag, std::string_view body) {
  return MakeReply(ReplyKind::ER, tag, body);
}

}  // namespace testsupport
