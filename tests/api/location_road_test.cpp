// The location-provider receiver on the main road with the system's real
// location daemon: the test starts gpsd in the foreground on a free local
// port, reading a pseudo-terminal that the test feeds with NMEA; the device
// settings name the daemon's address, and the position fed reaches the
// model's listeners. The daemon is stopped by its process id; the system's
// own daemon and its socket are never touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/dev_api.h"
#include "device/connection_records.h"
#include "device/device_base.h"
#include "device/listener.h"
#include "device/receiver_model.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"
#include "support/device_settings_scope.h"
#include "support/loopback.h"
#include "support/pty.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace {

constexpr int kLocationReceiver = 6;
constexpr const char* kGpsd = "/usr/sbin/gpsd";

// What the lists were handed, for the test to read on its own thread.
class Heard {
 public:
  void add(const std::string& entry, double latitude = 0.0, double longitude = 0.0) {
    std::scoped_lock lock(lock_);
    entries_.push_back(entry);
    if (entry == "data 117") {
      latitude_ = latitude;
      longitude_ = longitude;
    }
    changed_.notify_all();
  }
  std::vector<std::string> entries() const {
    std::scoped_lock lock(lock_);
    return entries_;
  }
  // Bounded in real time: the far end is a real daemon.
  bool waitFor(const std::string& entry, std::chrono::seconds limit) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [&] {
      for (const std::string& e : entries_)
        if (e == entry) return true;
      return false;
    });
  }
  double latitude() const {
    std::scoped_lock lock(lock_);
    return latitude_;
  }
  double longitude() const {
    std::scoped_lock lock(lock_);
    return longitude_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
  double latitude_ = 0.0;
  double longitude_ = 0.0;
};

class Ear : public CRTListener {
 public:
  Ear(std::shared_ptr<vrn::msgs::IEventSink> sink, std::shared_ptr<Heard> heard, const char* list)
      : CRTListener(std::move(sink)), heard_(std::move(heard)), list_(list) {}
  bool handle(CMessageBase* message) override {
    std::string entry = std::string(list_) + " " + std::to_string(message->id());
    if (const auto* status = dynamic_cast<ConnectionStatusMessage*>(message))
      entry += " status " + std::to_string(status->GetStatus());
    if (const auto* gga = dynamic_cast<NmeaGgaMessage*>(message))
      heard_->add(entry, gga->latitude, gga->longitude);
    else
      heard_->add(entry);
    return false;
  }

 private:
  std::shared_ptr<Heard> heard_;
  const char* list_;
};

std::string Sentence(const std::string& body) {
  unsigned sum = 0;
  for (char c : body) sum ^= static_cast<unsigned char>(c);
  char trailer[8];
  std::snprintf(trailer, sizeof trailer, "*%02X\r\n", sum);
  return "$" + body + trailer;
}

// One second of a receiver's output at the present UTC time.
std::string Epoch() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char time[16];
  char date[16];
  std::strftime(time, sizeof time, "%H%M%S.00", &utc);
  std::strftime(date, sizeof date, "%d%m%y", &utc);
  const std::string t = time;
  return Sentence("GPGGA," + t + ",4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,") +
         Sentence("GPGSA,A,3,04,05,09,12,,,,,,,,,2.5,1.3,2.1") +
         Sentence("GPGSV,2,1,06,04,40,083,46,05,17,308,41,09,07,344,39,12,22,228,45") +
         Sentence("GPGSV,2,2,06,14,40,083,46,15,17,308,41") +
         Sentence("GPRMC," + t + ",A,4807.038,N,01131.000,E,022.4,084.4," + std::string(date) + ",003.1,W");
}

// A port of the loopback nobody uses now.
std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in any = testsupport::Loopback(0);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  const std::uint16_t port = testsupport::PortOf(fd);
  ::close(fd);
  return port;
}

// gpsd in the foreground, stopped by its process id.
class Daemon {
 public:
  Daemon(std::uint16_t port, const std::string& socket, const std::string& device) {
    const std::string portText = std::to_string(port);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Its complaints (no D-Bus here) are not the test's.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDERR_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::execl(kGpsd, kGpsd, "-N", "-n", "-b", "-S", portText.c_str(), "-F", socket.c_str(), device.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Daemon() { stop(); }
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  bool started() const { return pid_ > 0; }
  // True while the process has not ended.
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    return true;
  }
  void stop() {
    if (!running()) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(LocationRoad, PositionFedToTheRealDaemonReachesTheListeners) {
  ASSERT_EQ(::access(kGpsd, X_OK), 0) << kGpsd << " is a declared dependency";
  GetNmeaEpochState() = NmeaEpochState();
  testsupport::ScopedDataFolder folder;
  testsupport::Pty pty;
  const std::uint16_t port = FreePort();
  const testsupport::ScopedDeviceSettings settings(
      [port](qfutils::DeviceSettings& s) { s.gpsdAddress = "127.0.0.1:" + std::to_string(port); });
  Daemon daemon(port, folder.file("gpsd.sock"), pty.path());
  ASSERT_TRUE(daemon.started());

  // The line speaks as a receiver does, once a second and a little faster.
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      pty.send(Epoch());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  });

  ASSERT_TRUE(DevApi::Startup());
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);
  auto sink = std::make_shared<testsupport::RecordingEventSink>();
  auto heard = std::make_shared<Heard>();
  model->AddDataListener(new Ear(sink, heard, "data"));
  model->AddDeviceEventListener(new Ear(sink, heard, "device"));

  PortSettings portSettings;
  RemoteLinkParams link;
  ConnectionFlags flags;
  DevApi::ConnectByDeviceType(kLocationReceiver, portSettings, nullptr, &link, &flags);
  EXPECT_EQ(model->GetDeviceType(), kLocationReceiver);
  model->OpenConnection(0);

  EXPECT_TRUE(heard->waitFor("device 0 status 9", std::chrono::seconds(5)));
  const bool positioned = heard->waitFor("data 117", std::chrono::seconds(10));
  EXPECT_TRUE(daemon.running()) << "gpsd ended; it could not be started";
  EXPECT_TRUE(positioned) << testing::PrintToString(heard->entries());
  if (positioned) {
    EXPECT_NEAR(heard->latitude(), 48.0 + 7.038 / 60.0, 1e-6);
    EXPECT_NEAR(heard->longitude(), 11.0 + 31.0 / 60.0, 1e-6);
  }

  // The daemon goes: the receiver is connecting again, without a hang.
  daemon.stop();
  EXPECT_TRUE(heard->waitFor("device 0 status 4", std::chrono::seconds(10)));

  model->Disconnect(0);
  EXPECT_TRUE(heard->waitFor("device 0 status 2", std::chrono::seconds(5)))
      << testing::PrintToString(heard->entries());
  feeding = false;
  feeder.join();
  DevApi::ReleaseReceivers(true);
  DevApi::Cleanup();
  GetNmeaEpochState() = NmeaEpochState();
}

}  // namespace
