#include "ports/remote_control_library.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "platform/trace.h"

namespace vrn::comm::vrn_ports {
namespace {

// No remote-control library on this system: nothing connects, so a search
// for a remote controller runs on until it is stopped.
class AbsentRemoteControlLibrary : public RemoteControlLibrary {
 public:
  Handle Connect(const char*, int& needPassword) override {
    // Written despite the failure, so the caller's flag holds no stale value.
    needPassword = 0;
    SayAbsentOnce();
    return 0;
  }
  int CheckPassword(Handle, const char*) override { return 0; }
  Handle ConnectCom(XandelComWorkerBase*) override {
    SayAbsentOnce();
    return 0;
  }
  int GetVersion(Handle, std::uint16_t&) override { return 0; }
  int SetWaitTime(Handle, std::uint32_t) override { return 0; }
  Handle COMOpen(Handle, int) override { return 0; }
  int COMStopSurv(Handle) override { return 0; }
  int DispMessage(Handle, int, const wchar_t*) override { return 0; }
  int COMSend(Handle, const unsigned char*, unsigned int) override { return 0; }
  // Negative means failure; 0 would read as a quiet line.
  int COMRecv(Handle, unsigned char*, unsigned int, std::uint32_t) override { return -1; }
  int COMClose(Handle) override { return 0; }
  int Disconnect(Handle) override { return 0; }
  int ConnectCheck(Handle) override { return 0; }
  int LineCheck(Handle) override { return 0; }

 private:
  void SayAbsentOnce() {
    // exchange returns the old value, so when several threads arrive together just one sees false
    // and traces.
    if (!said_.exchange(true)) vrnutils::TraceA("remote-control library not available");
  }
  std::atomic<bool> said_{false};
};

std::mutex g_lock;
std::shared_ptr<RemoteControlLibrary> g_library;  // guarded by g_lock; null: the absent one

std::shared_ptr<RemoteControlLibrary> Absent() {
  // One object for the process, built on the first call, so said_ carries over between fetches.
  static const std::shared_ptr<RemoteControlLibrary> absent = std::make_shared<AbsentRemoteControlLibrary>();
  return absent;
}

}  // namespace

XandelComWorkerBase::~XandelComWorkerBase() = default;
int XandelComWorkerBase::Reserved() { return 0; }

RemoteControlLibrary::~RemoteControlLibrary() = default;

std::shared_ptr<RemoteControlLibrary> GetRemoteControlLibrary() {
  {
    std::scoped_lock guard(g_lock);
    // Copied under the lock, so a concurrent install cannot free the library before the caller
    // holds its share.
    if (g_library != nullptr) return g_library;
  }
  return Absent();
}

void SetRemoteControlLibrary(std::shared_ptr<RemoteControlLibrary> library) {
  std::scoped_lock guard(g_lock);
  g_library = std::move(library);
}

}  // namespace vrn::comm::vrn_ports
