/*
 * Lets the receiver model talk to one replaceable device, with a do-nothing device in place
 * whenever no real one is set. Most proxy calls go through Forward, which takes the mutex if
 * locking is enabled, reads the current pointer and runs the matching device method. SetDevice and
 * ReleaseDevice first wait for a call that holds the mutex, then change the pointer. Run stays
 * outside the mutex, because a device loop holding it would shut out other callers.
 */
#include "device/device_proxy.h"

#include <utility>

#include "device/device_types.h"

// ---- Null device -------------------------------------------------------------

NullDevice::NullDevice() : nullPort(std::make_shared<vrn::comm::vrn_ports::NullPort>()) { SetPort(nullPort); }

NullDevice::~NullDevice() = default;

void NullDevice::Run() {}
void NullDevice::Interrupt() {}
void NullDevice::ResumeAfterInterrupt() {}
bool NullDevice::PostCommand(const CReceiverCommand&) { return false; }
bool NullDevice::ProcessReceivedData(int) { return false; }
bool NullDevice::ExecuteCommand(const CReceiverCommand&) { return false; }
// -1 has no row in the device-type table: device_types::Find(-1) gives null, and SlotOf(-1) falls
// back to the current receiver's slot.
int NullDevice::GetDeviceType() { return device_types::kNoDevice; }
bool NullDevice::SetBaudRate(int) { return false; }
std::vector<unsigned char> NullDevice::BuildStopOutputText(bool) { return {}; }
// Neither the buffer nor expectedAnswerLength is written, so both keep what the caller put in
// them.
int NullDevice::BuildConnectionTest(char*, int&) { return 0; }
int NullDevice::CheckConnectionTestReply(const char*) { return 1; }
void NullDevice::SetModelCode(int) {}
int NullDevice::GetModelCode() { return 0; }
int NullDevice::GetConnectionTestTimeout() { return 0; }
bool NullDevice::OnConnectionStatus(int) { return false; }
void NullDevice::OnLinkReset() {}
bool NullDevice::OnConnectionTestRetry(vrn::comm::vrn_ports::IByteSource*, const char*) { return false; }
void NullDevice::SetAltMode(bool) {}
bool NullDevice::IsAltMode() { return false; }
bool NullDevice::AbortOperation() { return false; }
void NullDevice::GetErrorText(CVrnStringW&, unsigned, int) {}
void NullDevice::GetExtendedErrorText(CVrnStringW&, unsigned, int) {}
void NullDevice::AbortTransaction() {}
int NullDevice::ReservedHook25() { return 0; }
int NullDevice::ReservedHook26() { return 0; }
bool NullDevice::SendCommandString(const CVrnStringA&, int, bool, bool) { return false; }
bool NullDevice::SendMessageToReceiver(const char*, int, bool, bool) { return false; }
const char* NullDevice::FrameCommandLine(const char*) { return ""; }
bool NullDevice::MonitorsPort() { return true; }
void NullDevice::OnShutdownRequested() {}
void NullDevice::OnCommandPosted() {}

// ---- Proxy: the device -------------------------------------------------------

DeviceProxy::DeviceProxy() : current(&nullDevice), lockingEnabled(false) {}

// The built-in device dies here as a member, so no thread may still be forwarding. An owner that
// wants a real device deleted calls ReleaseDevice first.
DeviceProxy::~DeviceProxy() = default;

// Taking and dropping the mutex is the whole wait. It is recursive, so a thread already inside a
// forwarded call passes straight through instead of deadlocking on itself.
void DeviceProxy::WaitForCallInProgress() { std::scoped_lock guard(mutex); }

void DeviceProxy::SetDevice(CComDevice* device) {
  WaitForCallInProgress();
  lockingEnabled = false;
  // Never null: Forward and Run dereference the pointer without a check.
  current = device != nullptr ? device : &nullDevice;
}

void DeviceProxy::ReleaseDevice() {
  WaitForCallInProgress();
  // The built-in device is current before the old one dies, so that no
  // forwarding call can find a deleted device.
  CComDevice* old = current.exchange(&nullDevice);
  // The built-in device is a member of the proxy and must never reach delete. Unlike SetDevice,
  // this leaves lockingEnabled as it was.
  if (old != &nullDevice) delete old;
}

// The pointer is bare and the mutex is free again on return, so the caller must not use a real
// device past the next ReleaseDevice.
CComDevice* DeviceProxy::GetDevice(bool real) {
  if (!real) return &nullDevice;
  if (lockingEnabled) WaitForCallInProgress();
  return current;
}

void DeviceProxy::EnableLocking() { lockingEnabled = true; }
void DeviceProxy::DisableLocking() { lockingEnabled = false; }

// The lock lives until op's result has been built, so a value such as the vector of
// BuildStopOutputText is complete before the mutex is freed. The flag is read once per call:
// switching it affects later calls, not one already running.
template <typename Op>
decltype(auto) DeviceProxy::Forward(Op&& op) {
  std::unique_lock guard(mutex, std::defer_lock);
  if (lockingEnabled) guard.lock();
  return std::forward<Op>(op)(*current.load());
}

// ---- Proxy: forwarding -------------------------------------------------------

void DeviceProxy::Run() { GetDevice(true)->Run(); }

std::shared_ptr<DeviceProxy::IPort> DeviceProxy::GetPort() {
  return Forward([](CComDevice& d) { return d.GetPort(); });
}

// The proxy remembers nothing it forwards: a sink, port or model code set here stays with the
// current device, and SetDevice does not pass it to the next.
void DeviceProxy::SetStatusSink(IDeviceSink* sink) {
  Forward([&](CComDevice& d) { d.SetStatusSink(sink); });
}

// Forward runs the lambda once, which is what allows moving out of the captured parameter.
void DeviceProxy::SetPort(std::shared_ptr<IPort> port) {
  Forward([&](CComDevice& d) { d.SetPort(std::move(port)); });
}

int DeviceProxy::GetDeviceType() {
  return Forward([](CComDevice& d) { return d.GetDeviceType(); });
}

void DeviceProxy::SetModelAttached(bool on) {
  Forward([&](CComDevice& d) { d.SetModelAttached(on); });
}

bool DeviceProxy::PostCommand(const CReceiverCommand& command) {
  return Forward([&](CComDevice& d) { return d.PostCommand(command); });
}

void DeviceProxy::ClearCommandQueue() {
  Forward([](CComDevice& d) { d.ClearCommandQueue(); });
}

// Each call locks on its own, so another thread may change the queue between this answer and a
// following PopCommand.
unsigned DeviceProxy::GetQueueSize() {
  return Forward([](CComDevice& d) { return d.GetQueueSize(); });
}

bool DeviceProxy::PopCommand(CReceiverCommand& out) {
  return Forward([&](CComDevice& d) { return d.PopCommand(out); });
}

bool DeviceProxy::PeekCommand(CReceiverCommand& out) {
  return Forward([&](CComDevice& d) { return d.PeekCommand(out); });
}

// While locking is enabled the mutex is held for the whole device call, so a long run here also
// delays SetDevice, ReleaseDevice and other threads' forwarded calls.
bool DeviceProxy::ProcessReceivedData(int budgetMs) {
  return Forward([&](CComDevice& d) { return d.ProcessReceivedData(budgetMs); });
}

bool DeviceProxy::ExecuteCommand(const CReceiverCommand& command) {
  return Forward([&](CComDevice& d) { return d.ExecuteCommand(command); });
}

int DeviceProxy::GetConnectionStatus() {
  return Forward([](CComDevice& d) { return d.GetConnectionStatus(); });
}

std::vector<unsigned char> DeviceProxy::BuildStopOutputText(bool flag) {
  return Forward([&](CComDevice& d) { return d.BuildStopOutputText(flag); });
}

bool DeviceProxy::SetBaudRate(int baud) {
  return Forward([&](CComDevice& d) { return d.SetBaudRate(baud); });
}

int DeviceProxy::BuildConnectionTest(char* buffer, int& expectedAnswerLength) {
  return Forward([&](CComDevice& d) { return d.BuildConnectionTest(buffer, expectedAnswerLength); });
}

int DeviceProxy::CheckConnectionTestReply(const char* answer) {
  return Forward([&](CComDevice& d) { return d.CheckConnectionTestReply(answer); });
}

bool DeviceProxy::OnConnectionTestRetry(vrn::comm::vrn_ports::IByteSource* port, const char* text) {
  return Forward([&](CComDevice& d) { return d.OnConnectionTestRetry(port, text); });
}

void DeviceProxy::SetModelCode(int code) {
  Forward([&](CComDevice& d) { d.SetModelCode(code); });
}

int DeviceProxy::GetModelCode() {
  return Forward([](CComDevice& d) { return d.GetModelCode(); });
}

int DeviceProxy::GetConnectionTestTimeout() {
  return Forward([](CComDevice& d) { return d.GetConnectionTestTimeout(); });
}

void DeviceProxy::ReportConnectionFailure(std::int32_t a, std::int32_t b, std::int32_t c) {
  Forward([&](CComDevice& d) { d.ReportConnectionFailure(a, b, c); });
}

bool DeviceProxy::OnConnectionStatus(int status) {
  return Forward([&](CComDevice& d) { return d.OnConnectionStatus(status); });
}

void DeviceProxy::SetConnectionStatus(int status) {
  Forward([&](CComDevice& d) { d.SetConnectionStatus(status); });
}

void DeviceProxy::SetAltMode(bool on) {
  Forward([&](CComDevice& d) { d.SetAltMode(on); });
}

bool DeviceProxy::IsAltMode() {
  return Forward([](CComDevice& d) { return d.IsAltMode(); });
}

bool DeviceProxy::IsBusyFlagSupported() { return false; }

void DeviceProxy::RequestShutdown() {
  Forward([](CComDevice& d) { d.RequestShutdown(); });
}

void DeviceProxy::RequestCancel() {
  Forward([](CComDevice& d) { d.RequestCancel(); });
}

bool DeviceProxy::AbortOperation() {
  return Forward([](CComDevice& d) { return d.AbortOperation(); });
}

void DeviceProxy::GetErrorText(CVrnStringW& text, unsigned word, int code) {
  Forward([&](CComDevice& d) { d.GetErrorText(text, word, code); });
}

void DeviceProxy::GetExtendedErrorText(CVrnStringW& text, unsigned word, int code) {
  Forward([&](CComDevice& d) { d.GetExtendedErrorText(text, word, code); });
}

int DeviceProxy::ReservedHook25() {
  return Forward([](CComDevice& d) { return d.ReservedHook25(); });
}

int DeviceProxy::ReservedHook26() {
  return Forward([](CComDevice& d) { return d.ReservedHook26(); });
}

// With locking enabled no other thread's forwarded call comes between the steps of the device's
// method; a loop started by Run is not kept out.
void DeviceProxy::StopProcessingCommandsAndClearBuffer() {
  Forward([](CComDevice& d) { d.StopProcessingCommandsAndClearBuffer(); });
}

void DeviceProxy::Interrupt() {
  Forward([](CComDevice& d) { d.Interrupt(); });
}

void DeviceProxy::ResumeAfterInterrupt() {
  Forward([](CComDevice& d) { d.ResumeAfterInterrupt(); });
}

void DeviceProxy::AbortTransaction() {
  Forward([](CComDevice& d) { d.AbortTransaction(); });
}
