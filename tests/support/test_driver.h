#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_base.h"
#include "support/journal.h"

namespace testsupport {

// The smallest driver: records the commands it executes (the stop command,
// id 0, ends the loop) and the bytes it dispatches; in "hold" mode it
// dispatches what a read brought on the next pass, as drivers that buffer
// input do. Frames a line as "<line>\r\n".
class TestDriver : public CComDevice {
 public:
  static constexpr int kType = 42;

  // A journal, when given, gets "read" per read and "command <id>" per command.
  explicit TestDriver(Journal* journal = nullptr, bool holdInput = false);

  // From now on a read asks for all its room with this deadline
  // (receiveFast), as the message stream does, instead of taking what is
  // there (receiveImmediately).
  void readWithDeadline(unsigned int ms) { readDeadlineMs_ = static_cast<int>(ms); }

  bool ProcessReceivedData(int budgetMs) override;
  bool HoldsUndispatchedInput() override;
  bool ExecuteCommand(const CReceiverCommand& command) override;
  int GetDeviceType() override { return kType; }
  int BuildConnectionTest(char*, int&) override { return 0; }
  int CheckConnectionTestReply(const char*) override { return 0; }
  const char* FrameCommandLine(const char* line) override;
  void OnLinkReset() override { ++linkResets_; }
  // Answers a caller can tell from the defaults: the texts name the word and
  // the code they were asked for, the reserved queries their slot.
  void GetErrorText(CVrnStringW& text, unsigned word, int code) override;
  void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code) override;
  int ReservedHook25() override { return 25; }
  int ReservedHook26() override { return 26; }

  // Waits (real time, bounded) until at least n bytes were dispatched; what was.
  std::string waitDispatched(std::size_t n);
  std::vector<int> executed() const;
  int reads() const { return reads_.load(); }
  int linkResets() const { return linkResets_.load(); }
  bool writeFailedFlag() const { return writeFailed.load(); }
  bool abortedFlag() const { return aborted.load(); }
  bool stopFlag() const { return stopRequested.load() != 0; }
  void raiseStopFlag() { stopRequested.store(1); }
  // The wake-up that posted commands set.
  int wakeUpDescriptor() const { return locks->wakeUp.descriptor(); }
  bool wakeUpSet() const { return locks->wakeUp.isSet(); }

  using CComDevice::PassResult;
  using CComDevice::ProcessCommands;
  using CComDevice::ReadAndDispatch;
  using CComDevice::SensitiveRange;
  using CComDevice::WriteLine;

 private:
  void deliver(const std::string& bytes);

  Journal* journal_;
  const bool holdInput_;
  std::string held_;  // device thread only
  std::string framed_;
  mutable std::mutex lock_;  // the three below
  std::condition_variable dispatchedSignal_;
  std::string dispatched_;
  std::vector<int> executed_;
  std::atomic<int> reads_{0};
  std::atomic<int> linkResets_{0};
  std::atomic<int> readDeadlineMs_{-1};
};

}  // namespace testsupport
