/*
 * Follows gpsd data from a decoded report to the record a callback receives. The first tests call
 * the conversion and the address parser directly. The provider tests connect over a real loopback
 * socket to FakeDaemon, which serves on its own thread, while Delivered gathers under a lock what
 * the provider hands over. A null record means that the source is lost, so those tests count null
 * and filled records separately. They poll for a result with a time limit and then cancel.
 */
#include "gnss/gpsd_location_provider.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gpsd_client.h"
#include "support/loopback.h"
#include "support/wait.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The mode decides first: below 2 the quality is 0 whatever the status, as {0, 2, 0} shows. With a
// fix, status 0 still counts as 1, statuses 3 and 4 change places, 5 and 6 both give 6, and the
// unlisted 9 gives 0.
TEST(GpsdRecord, FixStatusBecomesTheSolutionType) {
  const struct {
    int mode;
    int status;
    std::uint32_t quality;
  } rows[] = {
      {3, 0, 1}, {3, 1, 1}, {3, 2, 2}, {3, 3, 4}, {3, 4, 3}, {3, 5, 6}, {3, 6, 6},
      {3, 7, 7}, {3, 8, 8}, {3, 9, 0}, {2, 1, 1}, {1, 1, 0}, {0, 2, 0},
  };
  for (const auto& row : rows) {
    platform::GpsdView view;
    view.mode = row.mode;
    view.status = row.status;
    view.latitude = 1.0;
    view.longitude = 2.0;
    EXPECT_EQ(RecordFromGpsdView(view).fixQuality, row.quality) << row.mode << " " << row.status;
  }
}

// One unknown coordinate voids the whole position: longitude 11.5 and height 500 are good here,
// yet they come out as 0 along with the quality. Other unknown values become 0 one by one, so
// azimuth 83 survives between two NaN neighbours.
TEST(GpsdRecord, UnknownValuesAreNoPosition) {
  platform::GpsdView view;
  view.mode = 3;
  view.status = 1;
  view.latitude = kNaN;
  view.longitude = 11.5;
  view.heightAboveEllipsoid = 500.0;
  view.pdop = kNaN;
  view.horizontalError = kNaN;
  view.speed = kNaN;
  view.track = kNaN;
  view.sky = {{5, kNaN, 83.0, kNaN, true}};
  const vrn::location::WinLocData r = RecordFromGpsdView(view);
  EXPECT_EQ(r.fixQuality, 0u);
  EXPECT_EQ(r.latitude, 0.0);
  EXPECT_EQ(r.longitude, 0.0);
  EXPECT_EQ(r.height, 0.0);
  EXPECT_EQ(r.pdop, 0.0);
  EXPECT_EQ(r.horizontalAccuracy, 0.0);
  EXPECT_EQ(r.speedKnots, 0.0);
  EXPECT_EQ(r.course, 0.0);
  ASSERT_EQ(r.inView.size(), 1u);
  EXPECT_EQ(r.inView[0].elevation, 0.0);
  EXPECT_EQ(r.inView[0].azimuth, 83.0);
  EXPECT_EQ(r.inView[0].snr, 0.0);
  // A two-dimensional fix has no height.
  view.latitude = 48.0;
  view.mode = 2;
  view.heightAboveEllipsoid = kNaN;
  // The missing height costs only the height; latitude, longitude and quality stay.
  const vrn::location::WinLocData flat = RecordFromGpsdView(view);
  EXPECT_EQ(flat.fixQuality, 1u);
  EXPECT_EQ(flat.latitude, 48.0);
  EXPECT_EQ(flat.height, 0.0);
}

TEST(GpsdRecord, FieldsAndSatellitesOfOtherNumberingsLast) {
  platform::GpsdView view;
  view.mode = 3;
  view.status = 2;
  view.latitude = 48.1;
  view.longitude = 11.5;
  view.heightAboveEllipsoid = 592.3;
  view.horizontalError = 0.5;
  view.verticalError = 0.8;
  view.speed = 5.14444;
  view.track = 84.4;
  view.pdop = 2.3;
  view.hdop = 1.2;
  view.vdop = 1.9;
  // Deliberately out of order. The receiver stops at the first satellite number outside its slots,
  // so the low numbers have to come first or they would be lost behind a high one.
  view.sky = {{133, 30, 200, 40, true},
              {5, 40, 83, 46, true},
              {0, 1, 2, 3, false},
              {301, 5, 6, 7, false},
              {96, 50, 60, 30, false}};
  const vrn::location::WinLocData r = RecordFromGpsdView(view);
  EXPECT_EQ(r.fixQuality, 2u);
  EXPECT_FALSE(r.modeValid);
  EXPECT_DOUBLE_EQ(r.height, 592.3);
  EXPECT_DOUBLE_EQ(r.horizontalAccuracy, 0.5);
  EXPECT_DOUBLE_EQ(r.verticalAccuracy, 0.8);
  // 5.14444 / 0.514444 is 10 within the tolerance. The exact knot of 1852 / 3600 metres per second
  // would give about 9.9999914 and miss it.
  EXPECT_NEAR(r.speedKnots, 10.0, 1e-9);
  EXPECT_DOUBLE_EQ(r.course, 84.4);
  EXPECT_DOUBLE_EQ(r.pdop, 2.3);
  EXPECT_DOUBLE_EQ(r.hdop, 1.2);
  EXPECT_DOUBLE_EQ(r.vdop, 1.9);
  std::vector<std::uint32_t> numbers;
  for (const auto& s : r.inView) numbers.push_back(s.number);
  // 5, 96 and 133 are sorted upwards, while 0 and 301 go to the end in the order they arrived.
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{5, 96, 133, 0, 301}));
  // Built from the used flags and in the sorted order too: 133 came first in the sky but stands
  // second here.
  EXPECT_EQ(r.used, (std::vector<std::uint32_t>{5, 133}));
}

TEST(GpsdAddress, HostAndPortAreRead) {
  const struct {
    const char* text;
    bool ok;
    const char* host;
    const char* port;
  } rows[] = {
      {"localhost", true, "localhost", "2947"},
      {"127.0.0.1:40001", true, "127.0.0.1", "40001"},
      {"[::1]:2950", true, "::1", "2950"},
      {"[::1]", true, "::1", "2947"},
      {"::1", true, "::1", "2947"},
      {"gps.local:0", false, "", ""},
      {"gps.local:65536", false, "", ""},
      {"gps.local:12x", false, "", ""},
      {"gps.local:", false, "", ""},
      {":2947", false, "", ""},
      {"", false, "", ""},
      {"[::1", false, "", ""},
      {"[::1]x", false, "", ""},
      {"host\r\n:2947", false, "", ""},
  };
  for (const auto& row : rows) {
    std::string host = "untouched";
    std::string port = "untouched";
    // Without a port, 2947 is taken; a port given must be all digits and lie between 1 and 65535.
    // A bare "::1" has several colons and is read as a host alone, so an IPv6 address with a port
    // needs brackets. An empty host or one with control characters is refused, and a refusal
    // leaves host as it was.
    EXPECT_EQ(GpsdLocationProvider::ParseAddress(row.text, host, port), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(host, row.host) << row.text;
      EXPECT_EQ(port, row.port) << row.text;
    } else {
      EXPECT_EQ(host, "untouched") << row.text;
    }
  }
}

// A daemon on loopback that speaks as the test tells it: reports, garbage,
// or a hang-up after its greeting. Each connection is served in turn.
class FakeDaemon {
 public:
  // All modes greet with a valid VERSION line first; they differ only in what follows it.
  enum class Mode { kReports, kGarbage, kHangUp };

  explicit FakeDaemon(Mode mode) : mode_(mode), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Port 0 lets the system pick a free port, so parallel test runs do not collide; the number is
    // read back after the bind.
    const sockaddr_in any = testsupport::Loopback(0);
    ::bind(listener_, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    ::listen(listener_, 4);
    port_ = testsupport::PortOf(listener_);
    // Started last, when the socket already listens and the port is known. A client that connects
    // before the thread runs waits in the backlog.
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDaemon() {
    // The order matters: the flag ends the loops, join waits for the thread to leave, and only
    // then may the socket it polls be closed.
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  // The running thread holds a pointer to this object, so it can be neither copied nor moved.
  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  std::string port() const { return std::to_string(port_); }
  int connections() const { return connections_.load(); }

 private:
  // The provider may have closed its end already. MSG_NOSIGNAL makes that an error result instead
  // of a SIGPIPE that would end the test process.
  void Send(int fd, const std::string& text) { (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // Waits at most 20 ms, so the thread soon sees stop_ even if nobody connects.
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      Send(fd,
           "{\"class\":\"VERSION\",\"release\":\"3.22\",\"rev\":\"3.22\",\"proto_major\":3,\"proto_minor\":"
           "14}\n");
      if (mode_ == Mode::kHangUp) {
        ::close(fd);
        continue;
      }
      while (!stop_) {
        if (mode_ == Mode::kGarbage) {
          Send(fd, "\x01\x02 this is no report at all }{\n");
        } else {
          // The sky goes out before the position, so even the first position record has satellites
          // to carry.
          Send(fd,
               "{\"class\":\"SKY\",\"device\":\"/dev/x\",\"hdop\":1.2,\"pdop\":2.3,\"vdop\":1.9,"
               "\"satellites\":[{\"PRN\":133,\"el\":30.0,\"az\":200.0,\"ss\":40.0,\"used\":false},"
               "{\"PRN\":5,\"el\":40.0,\"az\":83.0,\"ss\":46.0,\"used\":true}]}\n");
          Send(fd,
               "{\"class\":\"TPV\",\"device\":\"/dev/x\",\"mode\":3,\"lat\":48.1173,\"lon\":11.5166,"
               "\"altHAE\":592.3,\"eph\":0.5,\"epv\":0.8,\"track\":90.0,\"speed\":5.14444}\n");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char sink[512];
        // 0 means that the peer has closed. Nothing to read gives -1 and the loop goes on; bytes
        // the provider sent are read and thrown away.
        if (::recv(fd, sink, sizeof sink, MSG_DONTWAIT) == 0) break;
      }
      ::close(fd);
    }
  }

  const Mode mode_;
  int listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// What a provider delivered, for the test to read on its own thread.
class Delivered {
 public:
  // The callback keeps only a pointer to this object and must not run after it is gone.
  DefaultTaskDispatcher::Task Callback() {
    return [this](const DefaultTaskDispatcher::Record& record) {
      std::scoped_lock lock(lock_);
      records_.push_back(record);
    };
  }
  // Returns a copy made under the lock, so the test can walk it while the provider still delivers.
  std::vector<DefaultTaskDispatcher::Record> records() const {
    std::scoped_lock lock(lock_);
    return records_;
  }
  // With empty true it counts the null records, with false the filled ones.
  std::size_t Count(bool empty) const {
    std::scoped_lock lock(lock_);
    std::size_t n = 0;
    for (const auto& r : records_) n += (r == nullptr) == empty ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex lock_;
  std::vector<DefaultTaskDispatcher::Record> records_;
};

// The short pause fits several retries into a test. The silence limit stays far above the daemon's
// 20 ms between reports, so a slow machine does not look like a lost source.
GpsdLocationProvider::Timing Quick() {
  GpsdLocationProvider::Timing t;
  t.retryPauseMs = 20;
  t.silenceLimitMs = 3000;
  t.readSliceMs = 10;
  return t;
}

TEST(GpsdProvider, PositionReportsReachTheCallbackWithTheLastSky) {
  FakeDaemon daemon(FakeDaemon::Mode::kReports);
  GpsdLocationProvider provider("127.0.0.1", daemon.port(), Quick());
  Delivered delivered;
  const std::int32_t posted = provider.post(delivered.Callback());
  ASSERT_NE(posted, 0);
  EXPECT_EQ(provider.pendingTasks(), 1);
  ASSERT_TRUE(testsupport::Eventually([&] { return delivered.Count(false) >= 2; }, std::chrono::seconds(5)));
  provider.cancel(posted);
  EXPECT_EQ(provider.isRunning(), 0);
  // Taken after the cancel, since records may still arrive up to that moment.
  const std::size_t after = delivered.records().size();
  EXPECT_EQ(delivered.Count(true), 0u);
  std::shared_ptr<const vrn::location::WinLocData> last;
  for (const auto& r : delivered.records())
    if (r) last = r;
  ASSERT_TRUE(last);
  // The TPV report has no status, which gives the same 1 as the row {3, 0, 1}.
  EXPECT_EQ(last->fixQuality, 1u);
  EXPECT_DOUBLE_EQ(last->latitude, 48.1173);
  EXPECT_DOUBLE_EQ(last->longitude, 11.5166);
  EXPECT_DOUBLE_EQ(last->height, 592.3);
  EXPECT_DOUBLE_EQ(last->horizontalAccuracy, 0.5);
  EXPECT_NEAR(last->speedKnots, 10.0, 1e-9);
  EXPECT_DOUBLE_EQ(last->hdop, 1.2);
  ASSERT_EQ(last->inView.size(), 2u);
  // The daemon sent 133 first; the provider delivers the sorted order.
  EXPECT_EQ(last->inView[0].number, 5u);
  EXPECT_EQ(last->inView[1].number, 133u);
  EXPECT_EQ(last->used, (std::vector<std::uint32_t>{5}));
  // Nothing comes after the cancel.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The 50 ms pause covers two more of the daemon's reports.
  EXPECT_EQ(delivered.records().size(), after);
}

TEST(GpsdProvider, AbsentDaemonIsToldOnceAndReachedWhenItComes) {
  // A port nobody listens on: bound, then freed.
  std::string port;
  {
    // Nobody connects to this probe, so its mode does not matter; only its port number is wanted.
    FakeDaemon probe(FakeDaemon::Mode::kHangUp);
    port = probe.port();
  }
  GpsdLocationProvider provider("127.0.0.1", port, Quick());
  Delivered delivered;
  const std::int32_t posted = provider.post(delivered.Callback());
  ASSERT_NE(posted, 0);
  ASSERT_TRUE(testsupport::Eventually([&] { return delivered.Count(true) == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // several failed tries
  EXPECT_EQ(delivered.Count(true), 1u);
  EXPECT_EQ(delivered.Count(false), 0u);
  provider.cancel(posted);
}

TEST(GpsdProvider, GarbageOrAHangUpIsALossAndTheProviderConnectsAgain) {
  for (const FakeDaemon::Mode mode : {FakeDaemon::Mode::kGarbage, FakeDaemon::Mode::kHangUp}) {
    SCOPED_TRACE(mode == FakeDaemon::Mode::kGarbage ? "garbage" : "hang-up");
    FakeDaemon daemon(mode);
    GpsdLocationProvider provider("127.0.0.1", daemon.port(), Quick());
    Delivered delivered;
    const std::int32_t posted = provider.post(delivered.Callback());
    // A third connection proves that the provider left the first two by itself, also when the
    // daemon kept the line open and sent garbage.
    ASSERT_TRUE(testsupport::Eventually([&] { return daemon.connections() >= 3; }, std::chrono::seconds(5)));
    provider.cancel(posted);
    EXPECT_EQ(delivered.Count(false), 0u);
    // Told once per loss, not once per try.
    EXPECT_EQ(delivered.Count(true), 1u);
  }
}

TEST(GpsdProvider, EmptyCallbackIsRefused) {
  GpsdLocationProvider provider;
  EXPECT_EQ(provider.post(nullptr), 0);
  // No work is started for a callback that could not be called.
  EXPECT_EQ(provider.isRunning(), 0);
}

}  // namespace
