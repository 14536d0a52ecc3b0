#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "receiver/message_stream.h"
#include "receiver/messages.h"

namespace testsupport {

// The heads that come before the text of the receiver's text-carrying
// messages; ",@" and the two check digits come after it.
inline constexpr std::string_view kTxHead = ",TXT,2";
inline constexpr std::string_view kRpHead = ",RPRT,03";

// The frame of a text-carrying message as a receiver sends it.
inline std::string TextFrame(std::string_view idText, std::string_view head, std::string_view text) {
  std::string payload(head);
  payload.append(text);
  payload += ",@";
  const std::vector<unsigned char> frame = BuildKVLFrame(idText, CKVLMessage::CS_TEXT, payload);
  EXPECT_FALSE(frame.empty()) << idText;
  return {frame.begin(), frame.end()};
}

// The same as the driver hands it to the lists: decoded by its id's class.
inline std::unique_ptr<CKVLMessage> DecodedTextFrame(std::int32_t id, std::string_view idText,
                                                     std::string_view head, std::string_view text) {
  const std::string frame = TextFrame(idText, head, text);
  std::unique_ptr<CKVLMessage> message = CreateKVLMessage(id);
  EXPECT_NE(message, nullptr) << id;
  if (message == nullptr) return message;
  message->decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()), frame.size());
  EXPECT_TRUE(message->isValid()) << idText;
  return message;
}

inline std::unique_ptr<CKVLMessage> TxMessage(std::string_view text) {
  return DecodedTextFrame(message_ids::kTX, "TX", kTxHead, text);
}

inline std::unique_ptr<CKVLMessage> RpMessage(std::string_view text) {
  return DecodedTextFrame(message_ids::kRP, "RP", kRpHead, text);
}

}  // namespace testsupport
