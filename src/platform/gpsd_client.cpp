#include "platform/gpsd_client.h"

#include <gps.h>
#include <pthread.h>
#include <signal.h>

#include <cstring>

namespace platform {

namespace {

// The client library writes to its socket without MSG_NOSIGNAL: a daemon
// that has hung up would end the process with SIGPIPE. Blocked on this
// thread for the call, and a SIGPIPE the call raised is taken off.
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~NoBrokenPipeSignal() {
    if (!wasPending_) {
      const timespec none{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
  NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool wasPending_ = false;
};

}  // namespace

struct GpsdClient::Impl {
  gps_data_t data{};
  bool open = false;
};

GpsdClient::GpsdClient() : impl_(std::make_unique<Impl>()) {}

GpsdClient::~GpsdClient() { Close(); }

bool GpsdClient::Open(const std::string& host, const std::string& port) {
  Close();
  const NoBrokenPipeSignal guard;
  std::memset(&impl_->data, 0, sizeof impl_->data);
  if (gps_open(host.c_str(), port.c_str(), &impl_->data) != 0) return false;
  impl_->open = true;
  if (gps_stream(&impl_->data, WATCH_ENABLE | WATCH_JSON, nullptr) != 0) {
    impl_->open = false;
    gps_close(&impl_->data);
    return false;
  }
  return true;
}

void GpsdClient::Close() {
  if (!impl_->open) return;
  const NoBrokenPipeSignal guard;
  gps_stream(&impl_->data, WATCH_DISABLE, nullptr);
  gps_close(&impl_->data);
  impl_->open = false;
}

bool GpsdClient::IsOpen() const { return impl_->open; }

GpsdRead GpsdClient::Read(int waitMs, GpsdView& view) {
  if (!impl_->open) return GpsdRead::kLost;
  gps_data_t& d = impl_->data;
  const int waitUs = waitMs < 0 ? 0 : waitMs * 1000;
  if (!gps_waiting(&d, waitUs)) {
    // A hung-up socket is readable: gps_read below says so. A plain time-out
    // leaves errno alone and the socket quiet.
    return GpsdRead::kNothing;
  }
  // The library leaves the flags alone for a line it cannot read.
  d.set = 0;
  if (gps_read(&d, nullptr, 0) < 0) return GpsdRead::kLost;
  if ((d.set & ERROR_SET) != 0) return GpsdRead::kLost;
  if ((d.set & SATELLITE_SET) != 0) {
    view.sky.clear();
    const int count = d.satellites_visible < 0 ? 0 : d.satellites_visible;
    for (int i = 0; i < count && i < MAXCHANNELS; ++i) {
      const satellite_t& s = d.skyview[i];
      view.sky.push_back({s.PRN, s.elevation, s.azimuth, s.ss, s.used});
    }
    view.pdop = d.dop.pdop;
    view.hdop = d.dop.hdop;
    view.vdop = d.dop.vdop;
    return GpsdRead::kSky;
  }
  if ((d.set & MODE_SET) != 0) {
    const gps_fix_t& f = d.fix;
    view.mode = f.mode;
    view.status = f.status;
    view.latitude = f.latitude;
    view.longitude = f.longitude;
    view.heightAboveEllipsoid = f.altHAE;
    view.horizontalError = f.eph;
    view.verticalError = f.epv;
    view.speed = f.speed;
    view.track = f.track;
    return GpsdRead::kFix;
  }
  // What no report of a known kind set.
  constexpr gps_mask_t kBookkeeping = PACKET_SET | ONLINE_SET;
  return (d.set & ~kBookkeeping) == 0 ? GpsdRead::kUnknown : GpsdRead::kOther;
}

}  // namespace platform
