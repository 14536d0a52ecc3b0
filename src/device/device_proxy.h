#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "device/device_base.h"
#include "platform/export.h"
#include "platform/vrn_string.h"
#include "ports/port.h"

// The device a proxy forwards to while no real one is set: type -1, always
// disconnected, every command dropped, every question answered with nothing.
class SONDREL_API NullDevice : public CComDevice {
 public:
  NullDevice();
  ~NullDevice() override;

  void Run() override;
  void Interrupt() override;
  void ResumeAfterInterrupt() override;
  // Drops the command; false, since nothing would ever run it.
  bool PostCommand(const CReceiverCommand& command) override;
  bool ProcessReceivedData(int budgetMs) override;
  bool ExecuteCommand(const CReceiverCommand& command) override;
  int GetDeviceType() override;
  bool SetBaudRate(int baud) override;
  std::vector<unsigned char> BuildStopOutputText(bool flag) override;
  int BuildConnectionTest(char* buffer, int& expectedAnswerLength) override;
  // 1: keep reading, the null device never passes a test nor fails one.
  int CheckConnectionTestReply(const char* answer) override;
  void SetModelCode(int code) override;
  int GetModelCode() override;
  int GetConnectionTestTimeout() override;
  bool OnConnectionStatus(int status) override;
  void OnLinkReset() override;
  bool OnConnectionTestRetry(vrn::comm::vrn_ports::IByteSource* port, const char* text) override;
  void SetAltMode(bool on) override;
  bool IsAltMode() override;
  bool AbortOperation() override;
  void GetErrorText(CVrnStringW& text, unsigned word, int code) override;
  void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code) override;
  void AbortTransaction() override;
  int ReservedHook25() override;
  int ReservedHook26() override;
  bool SendCommandString(const CVrnStringA& line, int timeoutMs, bool frame, bool readFirst) override;
  bool SendMessageToReceiver(const char* line, int timeoutMs, bool frame, bool readFirst) override;
  const char* FrameCommandLine(const char* line) override;
  bool MonitorsPort() override;
  void OnShutdownRequested() override;
  void OnCommandPosted() override;

 private:
  std::shared_ptr<vrn::comm::vrn_ports::NullPort> nullPort;
};

// The model's only way to its device. It always has one to forward to (the
// built-in null device while no real one is set), and lets the device be
// swapped or released while another thread may be inside a forwarding call:
// while locking is enabled every call from GetPort on holds the mutex for
// the whole device call, and a swap takes the mutex before it touches the
// current device.
class SONDREL_API DeviceProxy {
 public:
  using IPort = vrn::comm::vrn_ports::IPort;

  DeviceProxy();
  // Does not delete a real current device.
  virtual ~DeviceProxy();
  DeviceProxy(const DeviceProxy&) = delete;
  DeviceProxy& operator=(const DeviceProxy&) = delete;

  // Null selects the built-in device. The old device is not deleted; locking
  // is left cleared until the connection worker enables it again.
  virtual void SetDevice(CComDevice* device);
  // Deletes a real current device and selects the built-in one.
  virtual void ReleaseDevice();
  // false: the built-in device; true: the current one.
  virtual CComDevice* GetDevice(bool real);
  virtual void EnableLocking();
  virtual void DisableLocking();

  // The device loop of the current device; never under the mutex.
  virtual void Run();

  virtual std::shared_ptr<IPort> GetPort();
  virtual void SetStatusSink(IDeviceSink* sink);
  virtual void SetPort(std::shared_ptr<IPort> port);
  virtual int GetDeviceType();
  virtual void SetModelAttached(bool on);
  virtual bool PostCommand(const CReceiverCommand& command);
  virtual void ClearCommandQueue();
  virtual unsigned GetQueueSize();
  virtual bool PopCommand(CReceiverCommand& out);
  virtual bool PeekCommand(CReceiverCommand& out);
  virtual bool ProcessReceivedData(int budgetMs);
  virtual bool ExecuteCommand(const CReceiverCommand& command);
  virtual int GetConnectionStatus();
  virtual std::vector<unsigned char> BuildStopOutputText(bool flag);
  virtual bool SetBaudRate(int baud);
  virtual int BuildConnectionTest(char* buffer, int& expectedAnswerLength);
  virtual int CheckConnectionTestReply(const char* answer);
  virtual bool OnConnectionTestRetry(vrn::comm::vrn_ports::IByteSource* port, const char* text);
  virtual void SetModelCode(int code);
  virtual int GetModelCode();
  virtual int GetConnectionTestTimeout();
  virtual void ReportConnectionFailure(std::int32_t a, std::int32_t b, std::int32_t c);
  virtual bool OnConnectionStatus(int status);
  // Gives the current device a new connection status under the mutex; the
  // change reaches the connection-state listeners.
  virtual void SetConnectionStatus(int status);
  virtual void SetAltMode(bool on);
  virtual bool IsAltMode();
  // Always false, without reaching the device.
  virtual bool IsBusyFlagSupported();
  virtual void RequestShutdown();
  virtual void RequestCancel();
  virtual bool AbortOperation();
  // The model's pass-throughs to its device.
  virtual void GetErrorText(CVrnStringW& text, unsigned word, int code);
  virtual void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code);
  // Non-zero while a total station moves or streams data.
  virtual int ReservedHook25();
  // Non-zero while a total station tracks a target.
  virtual int ReservedHook26();
  virtual void StopProcessingCommandsAndClearBuffer();
  virtual void Interrupt();
  virtual void ResumeAfterInterrupt();
  virtual void AbortTransaction();

 private:
  // Calls op on the current device, under the mutex while locking is enabled.
  template <typename Op>
  decltype(auto) Forward(Op&& op);
  // Lets a forwarding call that holds the mutex finish first.
  void WaitForCallInProgress();

  std::atomic<CComDevice*> current;
  std::recursive_mutex mutex;
  NullDevice nullDevice;
  // Read without the mutex: the worker switches it while the receiver thread forwards.
  std::atomic<bool> lockingEnabled;
};
