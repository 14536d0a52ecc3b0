#include "support/test_driver.h"

#include "support/wait.h"

namespace testsupport {

TestDriver::TestDriver(Journal* journal, bool holdInput) : journal_(journal), holdInput_(holdInput) {}

bool TestDriver::ProcessReceivedData(int) {
  ++reads_;
  if (journal_ != nullptr) journal_->add("read");
  if (!held_.empty()) {
    deliver(held_);
    held_.clear();
  }
  unsigned char buffer[256];
  const int deadlineMs = readDeadlineMs_.load();
  const int n = deadlineMs < 0 ? GetPort()->receiveImmediately(buffer, sizeof buffer)
                               : GetPort()->receiveFast(
                                     buffer, sizeof buffer,
                                     vrn::comm::vrn_ports::AsyncTimer(static_cast<unsigned int>(deadlineMs)));
  if (n < 1) return true;
  const std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  if (holdInput_)
    held_ += bytes;
  else
    deliver(bytes);
  return false;
}

bool TestDriver::HoldsUndispatchedInput() { return !held_.empty(); }

bool TestDriver::ExecuteCommand(const CReceiverCommand& command) {
  if (journal_ != nullptr) journal_->add("command " + std::to_string(command.GetId()));
  {
    std::scoped_lock guard(lock_);
    executed_.push_back(command.GetId());
  }
  return command.GetId() != 0;
}

void TestDriver::GetErrorText(CVrnStringW& text, unsigned word, int code) {
  text = CVrnStringW(L"error " + std::to_wstring(word) + L" " + std::to_wstring(code));
}

void TestDriver::GetExtendedErrorText(CVrnStringW& text, unsigned word, int code) {
  text = CVrnStringW(L"extended " + std::to_wstring(word) + L" " + std::to_wstring(code));
}

const char* TestDriver::FrameCommandLine(const char* line) {
  framed_ = std::string("<") + line + ">\r\n";
  return framed_.c_str();
}

std::string TestDriver::waitDispatched(std::size_t n) {
  std::unique_lock guard(lock_);
  dispatchedSignal_.wait_for(guard, kSoon, [&] { return dispatched_.size() >= n; });
  return dispatched_;
}

std::vector<int> TestDriver::executed() const {
  std::scoped_lock guard(lock_);
  return executed_;
}

void TestDriver::deliver(const std::string& bytes) {
  std::scoped_lock guard(lock_);
  dispatched_ += bytes;
  dispatchedSignal_.notify_all();
}

}  // namespace testsupport
