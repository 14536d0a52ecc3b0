#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "model/receiver_model_impl.h"
#include "receiver/kvl_receiver.h"
#include "support/direct_connection.h"
#include "support/fake_receiver.h"
#include "support/pty.h"
#include "support/reply_recorder.h"
#include "support/scoped_com_port.h"

namespace testsupport {

// The model the application gets, its real receiver driver reporting to it.
class RoadModel : public CReceiverModelImpl {
 public:
  CKVLReceiver* receiver = nullptr;

 protected:
  std::unique_ptr<CComDevice> MakeDevice(int deviceType) override;
};

// A receiver found the way the application finds one: the model connects
// through its connection worker over a pseudo-terminal reached as "COMn:",
// with the scripted receiver at the far end answering the connection test.
class ReceiverRoad : public ::testing::Test {
 protected:
  // comNumber: distinct per test program.
  explicit ReceiverRoad(unsigned comNumber);
  void TearDown() override { model.Stop(); }

  // Connection parameters of "COMn:" at 8N1, the answer to the connection
  // test, and the model's receiver thread; true when it runs.
  bool StartModel();
  // Opens the connection of a started model; true once the receiver was
  // found and its first two lines (the connection test and the quietening
  // line) arrived.
  bool Open();
  bool Connect() { return StartModel() && Open(); }

  DirectConnection direct;  // the far end sees only the driver's lines
  Pty pty;
  ScopedComPort com;
  FakeReceiver far{pty};
  RoadModel model;

 private:
  unsigned comNumber_;
};

// A receiver road whose test hears every reply the model's reply list gets:
// the receiver is found with the recorder already registered.
class ReplyRoad : public ReceiverRoad {
 protected:
  explicit ReplyRoad(unsigned comNumber) : ReceiverRoad(comNumber) {}
  void SetUp() override {
    ASSERT_TRUE(StartModel());
    ASSERT_TRUE(model.AddReplyListener(&recorder));
    ASSERT_TRUE(Open());
  }
  void TearDown() override {
    model.RemoveReplyListener(&recorder);
    ReceiverRoad::TearDown();
  }

  ReplyRecorder recorder;  // removed from the model's list before it goes
};

}  // namespace testsupport
