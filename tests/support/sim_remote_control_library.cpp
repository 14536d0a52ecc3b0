#include "support/sim_remote_control_library.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

namespace testsupport {
namespace {

// A receive waits at most this long in real time, whatever it was given:
// the tests' clocks may stand still.
constexpr std::chrono::milliseconds kReceiveWaitCap{200};
constexpr unsigned int kPumpBlock = 256;
constexpr std::uint16_t kVersion = 0x0203;

}  // namespace

SimRemoteControlLibrary::SimRemoteControlLibrary() = default;

SimRemoteControlLibrary::~SimRemoteControlLibrary() { stopPump(); }

void SimRemoteControlLibrary::addController(const std::string& host, Controller controller) {
  std::scoped_lock guard(lock_);
  controllers_[host] = std::move(controller);
}

void SimRemoteControlLibrary::setInstrument(Instrument instrument) {
  std::scoped_lock guard(lock_);
  instrument_ = std::move(instrument);
}

void SimRemoteControlLibrary::feed(const std::string& bytes) {
  std::scoped_lock guard(lock_);
  toController_.insert(toController_.end(), bytes.begin(), bytes.end());
  changed_.notify_all();
}

std::vector<std::string> SimRemoteControlLibrary::sent() const {
  std::scoped_lock guard(lock_);
  return sent_;
}

std::vector<std::string> SimRemoteControlLibrary::calls() const {
  std::scoped_lock guard(lock_);
  return calls_;
}

int SimRemoteControlLibrary::count(const std::string& call) const {
  std::scoped_lock guard(lock_);
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), call));
}

std::vector<int> SimRemoteControlLibrary::comOpenModes() const {
  std::scoped_lock guard(lock_);
  return modes_;
}

std::vector<std::uint32_t> SimRemoteControlLibrary::receiveTimeouts() const {
  std::scoped_lock guard(lock_);
  return timeouts_;
}

std::wstring SimRemoteControlLibrary::lastMessage() const {
  std::scoped_lock guard(lock_);
  return message_;
}

int SimRemoteControlLibrary::liveConnections() const {
  std::scoped_lock guard(lock_);
  return static_cast<int>(connections_.size());
}

void SimRemoteControlLibrary::note(const std::string& call) { calls_.push_back(call); }

SimRemoteControlLibrary::Handle SimRemoteControlLibrary::Connect(const char* host, int& needPassword) {
  std::scoped_lock guard(lock_);
  note(std::string("Connect ") + host);
  needPassword = 0;
  const auto found = controllers_.find(host);
  if (found == controllers_.end() || !found->second.reachable) return 0;
  needPassword = found->second.password.has_value() ? 1 : 0;
  const Handle handle = ++next_;
  connections_[handle] = host;
  return handle;
}

int SimRemoteControlLibrary::CheckPassword(Handle connection, const char* password) {
  std::scoped_lock guard(lock_);
  note("CheckPassword");
  const auto c = connections_.find(connection);
  if (c == connections_.end()) return 0;
  const auto& expected = controllers_[c->second].password;
  return expected.has_value() && *expected == password ? 1 : 0;
}

SimRemoteControlLibrary::Handle SimRemoteControlLibrary::ConnectCom(Worker* worker) {
  stopPump();
  {
    std::scoped_lock guard(lock_);
    note("ConnectCom");
    if (connectComFails.load() || worker == nullptr) return 0;
  }
  std::promise<int> opened;
  std::future<int> result = opened.get_future();
  pumpStop_ = false;
  pumpEnded_ = false;
  pumpThread_ = std::thread([this, worker, opened = std::move(opened)]() mutable {
    const int open = worker->Open();
    opened.set_value(open);
    if (open != 1) {
      pumpEnded_ = true;
      return;
    }
    pump(worker);
  });
  if (result.get() != 1) {
    pumpThread_.join();
    return 0;
  }
  std::scoped_lock guard(lock_);
  pumpConnection_ = ++next_;
  connections_[pumpConnection_] = "";
  return pumpConnection_;
}

void SimRemoteControlLibrary::pump(Worker* worker) {
  while (!pumpStop_.load()) {
    if (worker->CheckOpen() != 1) break;
    std::deque<std::string> out;
    {
      std::scoped_lock guard(lock_);
      out.swap(toWorker_);
    }
    for (const std::string& block : out) {
      worker->Send(reinterpret_cast<const unsigned char*>(block.data()),
                   static_cast<unsigned int>(block.size()));
      ++workerSends_;
    }
    unsigned char in[kPumpBlock];
    const int n = worker->Receive(in, kPumpBlock);
    if (n > 0) {
      std::scoped_lock guard(lock_);
      toController_.insert(toController_.end(), in, in + n);
      changed_.notify_all();
    }
  }
  worker->Close();
  pumpEnded_ = true;
}

void SimRemoteControlLibrary::stopPump() {
  pumpStop_ = true;
  if (pumpThread_.joinable()) pumpThread_.join();
}

int SimRemoteControlLibrary::GetVersion(Handle, std::uint16_t& version) {
  std::scoped_lock guard(lock_);
  note("GetVersion");
  version = kVersion;
  return 1;
}

int SimRemoteControlLibrary::SetWaitTime(Handle, std::uint32_t milliseconds) {
  std::scoped_lock guard(lock_);
  note("SetWaitTime " + std::to_string(milliseconds));
  return setWaitTimeFails.load() ? 0 : 1;
}

SimRemoteControlLibrary::Handle SimRemoteControlLibrary::COMOpen(Handle connection, int mode) {
  std::scoped_lock guard(lock_);
  note("COMOpen " + std::to_string(mode));
  modes_.push_back(mode);
  if (comOpenFails.load() || connections_.count(connection) == 0) return 0;
  return 1000 + connection;
}

int SimRemoteControlLibrary::COMStopSurv(Handle) {
  std::scoped_lock guard(lock_);
  note("COMStopSurv");
  return stopSurvFails.load() ? 0 : 1;
}

int SimRemoteControlLibrary::DispMessage(Handle, int kind, const wchar_t* text) {
  std::scoped_lock guard(lock_);
  note("DispMessage " + std::to_string(kind));
  message_ = text;
  return dispMessageFails.load() ? 0 : 1;
}

int SimRemoteControlLibrary::COMSend(Handle com, const unsigned char* data, unsigned int length) {
  std::scoped_lock guard(lock_);
  note("COMSend");
  if (sendFails.load()) return 0;
  const std::string block(reinterpret_cast<const char*>(data), length);
  sent_.push_back(block);
  if (com == 1000 + pumpConnection_ && pumpConnection_ != 0) {
    toWorker_.push_back(block);
  } else if (instrument_) {
    const std::string answer = instrument_(block);
    toController_.insert(toController_.end(), answer.begin(), answer.end());
    changed_.notify_all();
  }
  return 1;
}

int SimRemoteControlLibrary::COMRecv(Handle, unsigned char* buffer, unsigned int capacity,
                                     std::uint32_t timeoutMs) {
  std::unique_lock guard(lock_);
  note("COMRecv");
  timeouts_.push_back(timeoutMs);
  const auto wait =
      std::min<std::chrono::milliseconds>(std::chrono::milliseconds(timeoutMs), kReceiveWaitCap);
  changed_.wait_for(guard, wait, [this] { return !toController_.empty(); });
  const std::size_t n = std::min<std::size_t>(capacity, toController_.size());
  std::copy_n(toController_.begin(), n, buffer);
  toController_.erase(toController_.begin(), toController_.begin() + static_cast<std::ptrdiff_t>(n));
  return static_cast<int>(n);
}

int SimRemoteControlLibrary::COMClose(Handle) {
  std::scoped_lock guard(lock_);
  note("COMClose");
  return 1;
}

int SimRemoteControlLibrary::Disconnect(Handle connection) {
  bool pumped = false;
  {
    std::scoped_lock guard(lock_);
    note("Disconnect");
    if (connections_.erase(connection) == 0) return 0;
    pumped = connection == pumpConnection_;
    if (pumped) pumpConnection_ = 0;
  }
  if (pumped) stopPump();
  return 1;
}

int SimRemoteControlLibrary::ConnectCheck(Handle connection) {
  std::scoped_lock guard(lock_);
  return connections_.count(connection) != 0 ? 1 : 0;
}

int SimRemoteControlLibrary::LineCheck(Handle connection) {
  std::scoped_lock guard(lock_);
  return connections_.count(connection) != 0 && !lineDrops.load() ? 1 : 0;
}

}  // namespace testsupport
