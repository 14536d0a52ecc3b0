#include "demo/demo_receiver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DemoReceiver, OnlyTheStopCommandEndsItsLoop) {
  DemoReceiver demo;
  EXPECT_EQ(demo.GetDeviceType(), 2);
  EXPECT_FALSE(demo.ExecuteCommand(CReceiverCommand(0)));
  for (std::int32_t id : {1, 2, 4, 9, 65, 199, 214, 240, 393, 403, -1}) {
    SCOPED_TRACE("command " + std::to_string(id));
    EXPECT_TRUE(demo.ExecuteCommand(CReceiverCommand(id, 1)));
  }
}

}  // namespace
