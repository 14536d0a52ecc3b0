#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ports/remote_control_library.h"

namespace testsupport {

// A remote-control library of the tests: remote controllers by host, each
// with or without a password and reachable or not, handles as counters, and
// the channel as a pair of byte queues with a scripted instrument behind it.
// A Bluetooth connection runs the worker from a thread of the library's own
// (Open, then Send and Receive in turn, CheckOpen between, Close at the end),
// as the real library would. Every call is journalled by name; passwords
// are not.
class SimRemoteControlLibrary : public vrn::comm::vrn_ports::RemoteControlLibrary {
 public:
  using Worker = vrn::comm::vrn_ports::XandelComWorkerBase;
  // What the instrument answers to a block it was sent.
  using Instrument = std::function<std::string(const std::string& received)>;

  struct Controller {
    std::optional<std::string> password;  // none: no password asked
    bool reachable = true;
  };

  SimRemoteControlLibrary();
  ~SimRemoteControlLibrary() override;

  void addController(const std::string& host, Controller controller);
  void setInstrument(Instrument instrument);

  // Fault switches.
  std::atomic<bool> comOpenFails{false};
  std::atomic<bool> lineDrops{false};
  std::atomic<bool> setWaitTimeFails{false};
  std::atomic<bool> stopSurvFails{false};
  std::atomic<bool> dispMessageFails{false};
  std::atomic<bool> sendFails{false};
  std::atomic<bool> connectComFails{false};

  // Bytes the channel hands to the controller side next.
  void feed(const std::string& bytes);
  // Every block the port sent, whole, in order.
  std::vector<std::string> sent() const;
  std::vector<std::string> calls() const;
  int count(const std::string& call) const;
  std::vector<int> comOpenModes() const;
  std::vector<std::uint32_t> receiveTimeouts() const;
  std::wstring lastMessage() const;
  // Handles not yet disconnected.
  int liveConnections() const;
  // The Bluetooth pump: Sends and Receives it made, and whether it ended.
  int workerSends() const { return workerSends_.load(); }
  bool pumpEnded() const { return pumpEnded_.load(); }

  Handle Connect(const char* host, int& needPassword) override;
  int CheckPassword(Handle connection, const char* password) override;
  Handle ConnectCom(Worker* worker) override;
  int GetVersion(Handle connection, std::uint16_t& version) override;
  int SetWaitTime(Handle connection, std::uint32_t milliseconds) override;
  Handle COMOpen(Handle connection, int mode) override;
  int COMStopSurv(Handle com) override;
  int DispMessage(Handle connection, int kind, const wchar_t* text) override;
  int COMSend(Handle com, const unsigned char* data, unsigned int length) override;
  int COMRecv(Handle com, unsigned char* buffer, unsigned int capacity, std::uint32_t timeoutMs) override;
  int COMClose(Handle com) override;
  int Disconnect(Handle connection) override;
  int ConnectCheck(Handle connection) override;
  int LineCheck(Handle connection) override;

 private:
  void note(const std::string& call);
  void pump(Worker* worker);
  void stopPump();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Controller> controllers_;
  std::map<Handle, std::string> connections_;  // handle -> host ("" over Bluetooth)
  Handle next_ = 0;
  Instrument instrument_;
  std::deque<unsigned char> toController_;
  std::deque<std::string> toWorker_;
  std::vector<std::string> sent_;
  std::vector<std::string> calls_;
  std::vector<int> modes_;
  std::vector<std::uint32_t> timeouts_;
  std::wstring message_;

  std::thread pumpThread_;
  Handle pumpConnection_ = 0;
  std::atomic<bool> pumpStop_{false};
  std::atomic<bool> pumpEnded_{false};
  std::atomic<int> workerSends_{0};
};

}  // namespace testsupport
