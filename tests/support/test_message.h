#pragma once

#include <cstdint>

#include "device/message_base.h"

namespace testsupport {

// A message of any id, with nothing in it.
class TestMessage : public CMessageBase {
 public:
  explicit TestMessage(std::int32_t id) : id_(id) {}
  std::int32_t id() const override { return id_; }

 private:
  std::int32_t id_;
};

}  // namespace testsupport
