#include "bluetooth/xandel_bt_port.h"

#include <utility>

#include "platform/clock.h"
#include "platform/trace.h"

namespace vrn::comm::vrn_ports {

XandelComWorker::XandelComWorker(const PortAddressPart& device, VrnBtmPort::LinkOpener link)
    : device_(device), port_({}, std::move(link)) {
  port_.setTraceEnabled(false);
}

XandelComWorker::~XandelComWorker() { XandelComWorker::Close(); }

int XandelComWorker::Open() {
  if (!port_.isOpen() && !port_.open(device_) && !port_.isOpen()) {
    vrnutils::TraceW(L"Bluetooth open port %ls failed", device_.addressText.c_str());
    return 0;
  }
  vrnutils::TraceW(L"Bluetooth open port %ls succeeded", device_.addressText.c_str());
  stop_.store(0);
  open_.store(1);
  return 1;
}

void XandelComWorker::Close() {
  stop_.store(1);
  open_.store(0);
  activity_.set();
  platform::Sleep(1);
  if (port_.isOpen()) {
    std::scoped_lock receiving(receiveLock_);
    std::scoped_lock sending(sendLock_);
    port_.close();
  }
}

int XandelComWorker::CheckOpen() {
  if (!port_.isOpen()) open_.store(0);
  return open_.load() != 0 && stop_.load() == 0 ? 1 : 0;
}

int XandelComWorker::Send(const unsigned char* data, unsigned int length) {
  std::scoped_lock guard(sendLock_);
  if (stop_.load() != 0 || !port_.isOpen()) return 0;
  const IPort::RetCode result = port_.send(data, length, AsyncTimer(kSendDeadlineMs));
  activity_.set();
  if (result != IPort::Ok) {
    vrnutils::TraceA("COMM send error %d", static_cast<int>(result));
    return 0;
  }
  return static_cast<int>(length);
}

int XandelComWorker::Receive(unsigned char* buffer, unsigned int length) {
  std::scoped_lock guard(receiveLock_);
  if (stop_.load() != 0 || !port_.isOpen()) return 0;
  const int received = port_.receiveFast(buffer, length, AsyncTimer(kReceiveDeadlineMs));
  if (received < 0) {
    vrnutils::TraceA("COMM receive error %d", received);
    return 0;
  }
  return received;
}

bool XandelComWorker::WaitForActivity(std::int64_t deadlineNs) {
  if (!activity_.waitUntil(deadlineNs)) return false;
  activity_.take();
  return true;
}

// ---------------------------------------------------------------------------

XandelBtPort::XandelBtPort(const PortAddressPart& device) : XandelBtPort(device, GetRemoteControlLibrary()) {}

XandelBtPort::XandelBtPort(const PortAddressPart& device, std::shared_ptr<RemoteControlLibrary> library,
                           VrnBtmPort::LinkOpener link)
    : XandelWiFiPort(std::move(library)),
      worker_(std::make_unique<XandelComWorker>(device, std::move(link))) {}

// The library lets the worker go with the link, before the worker goes.
XandelBtPort::~XandelBtPort() { close(); }

bool XandelBtPort::connect() {
  if (worker_ == nullptr) return false;
  std::scoped_lock guard(linkLock_);
  close();
  const Handle connection = library().ConnectCom(worker_.get());
  setConnection(connection);
  if (connection == 0) {
    vrnutils::TraceA("REM_Connect failed");
    return false;
  }
  return openRemoteCom(kBluetoothMode, "BQJ");
}

}  // namespace vrn::comm::vrn_ports
