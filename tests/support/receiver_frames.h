#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "receiver/message_stream.h"
#include "receiver/messages.h"

namespace testsupport {

// A binary receiver message as the driver hands it to the lists: decoded by
// its id's class from the frame a receiver sends (id text, length digits,
// payload, the one-byte binary check).
inline std::unique_ptr<CKVLMessage> DecodedFrame(std::int32_t id, std::string_view text,
                                                 const std::vector<std::uint8_t>& payload) {
  const std::vector<unsigned char> frame =
      BuildKVLFrame(text, CKVLMessage::CS_BINARY,
                    std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
  std::unique_ptr<CKVLMessage> message = CreateKVLMessage(id);
  EXPECT_NE(message, nullptr) << id;
  if (message == nullptr) return message;
  message->decodeFrame(frame.data(), frame.size());
  EXPECT_TRUE(message->isValid()) << text;
  return message;
}

}  // namespace testsupport
