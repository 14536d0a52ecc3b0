#include "gnss/gpsd_location_provider.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/clock.h"
#include "platform/gpsd_client.h"
#include "platform/trace.h"

namespace {

constexpr double kMetresPerSecondPerKnot = 0.514444;
constexpr int kHighestPlacedNumber = 96;
// Lines in a row that are no report: the peer is no daemon, or a broken one.
constexpr int kUnknownLineLimit = 5;
constexpr const wchar_t* kStopText = L"gpsd location provider did not stop in time; detached";

// The daemon's fix status to the solution-type codes.
constexpr struct {
  int status;
  std::uint32_t quality;
} kStatusQuality[] = {
    {0, 0},  // no fix
    {1, 1},  // autonomous
    {2, 2},  // differential
    {3, 4},  // RTK fixed
    {4, 3},  // RTK float
    {5, 6},  // dead reckoning
    {6, 6},  // GNSS and dead reckoning
    {7, 7},  // time only
    {8, 8},  // simulated
};

double Known(double value) { return std::isfinite(value) ? value : 0.0; }

std::uint32_t QualityOf(int status) {
  for (const auto& row : kStatusQuality)
    if (row.status == status) return row.quality;
  return 0;
}

bool Placed(int prn) { return prn >= 1 && prn <= kHighestPlacedNumber; }

}  // namespace

vrn::location::WinLocData RecordFromGpsdView(const platform::GpsdView& view) {
  vrn::location::WinLocData record;
  const bool located = view.mode >= 2 && std::isfinite(view.latitude) && std::isfinite(view.longitude);
  // A two- or three-dimensional fix whose status is not told is a plain one.
  record.fixQuality = !located ? 0 : view.status == 0 ? 1 : QualityOf(view.status);
  // The daemon gives no mode letter of its own.
  record.modeValid = false;
  record.latitude = located ? view.latitude : 0.0;
  record.longitude = located ? view.longitude : 0.0;
  record.height = located ? Known(view.heightAboveEllipsoid) : 0.0;
  record.pdop = Known(view.pdop);
  record.hdop = Known(view.hdop);
  record.vdop = Known(view.vdop);
  record.horizontalAccuracy = Known(view.horizontalError);
  record.verticalAccuracy = Known(view.verticalError);
  record.speedKnots = Known(view.speed) / kMetresPerSecondPerKnot;
  record.course = Known(view.track);
  // A number outside 1 to 96 ends the satellites placed from the record, so
  // those of other numberings go last.
  std::vector<platform::GpsdSatellite> sky = view.sky;
  std::stable_partition(sky.begin(), sky.end(),
                        [](const platform::GpsdSatellite& s) { return Placed(s.prn); });
  for (const platform::GpsdSatellite& s : sky) {
    const std::uint32_t number = s.prn > 0 ? static_cast<std::uint32_t>(s.prn) : 0;
    record.inView.push_back({number, Known(s.elevation), Known(s.azimuth), Known(s.snr)});
    if (s.used) record.used.push_back(number);
  }
  return record;
}

struct GpsdLocationProvider::Shared {
  Shared(std::string h, std::string p, const Timing& t) : host(std::move(h)), port(std::move(p)), timing(t) {}

  // Calls every callback with the record, under the lock, so that a cancel
  // that returns has no call under way. A thread that was told to stop
  // (and perhaps detached) calls none.
  void Deliver(std::uint64_t run, const Record& record) {
    std::scoped_lock guard(lock);
    if (run != this->run) return;
    for (auto& [number, task] : tasks) task(record);
  }
  bool Stopping(std::uint64_t run) {
    std::scoped_lock guard(lock);
    return run != this->run;
  }
  void Pause(std::uint64_t run, int ms) {
    std::unique_lock guard(lock);
    const std::int64_t deadline =
        platform::Clock().nowNs() + static_cast<std::int64_t>(ms) * platform::kNsPerMs;
    platform::Clock().waitUntil(wake, guard, deadline, [this, run] { return run != this->run; });
  }

  const std::string host;
  const std::string port;
  const Timing timing;
  std::mutex lock;
  std::condition_variable wake;
  // The run of the thread now started; a stop moves it on.
  std::uint64_t run = 0;
  std::map<std::int32_t, Task> tasks;
  std::int32_t lastNumber = 0;
  // Guards the thread handle: posts and cancels may come from several threads.
  std::mutex control;
};

GpsdLocationProvider::GpsdLocationProvider() : GpsdLocationProvider(kDefaultHost, kDefaultPort) {}

GpsdLocationProvider::GpsdLocationProvider(std::string host, std::string port)
    : GpsdLocationProvider(std::move(host), std::move(port), Timing{}) {}

GpsdLocationProvider::GpsdLocationProvider(std::string host, std::string port, const Timing& timing)
    : shared_(std::make_shared<Shared>(std::move(host), std::move(port), timing)) {}

GpsdLocationProvider::~GpsdLocationProvider() {
  {
    std::scoped_lock guard(shared_->lock);
    shared_->tasks.clear();
  }
  std::scoped_lock control(shared_->control);
  StopThread();
}

bool GpsdLocationProvider::ParseAddress(const std::string& text, std::string& host, std::string& port) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  std::string h;
  std::string p = kDefaultPort;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string::npos) return false;
    h = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      p = rest.substr(1);
    }
  } else {
    const std::size_t colon = text.rfind(':');
    // More than one colon without brackets is an IPv6 address without a port.
    if (colon != std::string::npos && text.find(':') == colon) {
      h = text.substr(0, colon);
      p = text.substr(colon + 1);
    } else {
      h = text;
    }
  }
  int number = 0;
  const auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), number);
  if (h.empty() || p.empty() || error != std::errc() || end != p.data() + p.size() || number < 1 ||
      number > 65535)
    return false;
  host = h;
  port = p;
  return true;
}

int GpsdLocationProvider::isRunning() {
  std::scoped_lock control(shared_->control);
  return thread_ != 0 && vrnutils::IsThreadRunning(thread_) ? 1 : 0;
}

int GpsdLocationProvider::pendingTasks() {
  std::scoped_lock guard(shared_->lock);
  return static_cast<int>(shared_->tasks.size());
}

struct GpsdLocationProvider::Handed {
  std::shared_ptr<Shared> shared;
  std::uint64_t run;
};

unsigned long GpsdLocationProvider::ThreadMain(void* parameter) {
  // The thread keeps what it uses: a thread detached past its stop limit
  // still finds it whole.
  const std::unique_ptr<Handed> handed(static_cast<Handed*>(parameter));
  Shared& shared = *handed->shared;
  const std::uint64_t run = handed->run;
  platform::GpsdClient client;
  platform::GpsdView view;
  bool lostTold = false;
  int unknownLines = 0;
  std::int64_t lastFixNs = 0;
  const std::int64_t silenceNs = static_cast<std::int64_t>(shared.timing.silenceLimitMs) * platform::kNsPerMs;
  const auto lost = [&](const char* why) {
    client.Close();
    if (!lostTold) {
      vrnutils::TraceA("gpsd %s:%s: %s", shared.host.c_str(), shared.port.c_str(), why);
      shared.Deliver(run, nullptr);
      lostTold = true;
    }
    shared.Pause(run, shared.timing.retryPauseMs);
  };
  while (!shared.Stopping(run)) {
    if (!client.IsOpen()) {
      if (!client.Open(shared.host, shared.port)) {
        lost("not reached");
        continue;
      }
      view = {};
      unknownLines = 0;
      lastFixNs = platform::Clock().nowNs();
    }
    const platform::GpsdRead read = client.Read(shared.timing.readSliceMs, view);
    if (read != platform::GpsdRead::kNothing)
      unknownLines = read == platform::GpsdRead::kUnknown ? unknownLines + 1 : 0;
    switch (read) {
      case platform::GpsdRead::kFix:
        lastFixNs = platform::Clock().nowNs();
        lostTold = false;
        shared.Deliver(run, std::make_shared<const vrn::location::WinLocData>(RecordFromGpsdView(view)));
        break;
      case platform::GpsdRead::kLost:
        lost("connection lost");
        break;
      case platform::GpsdRead::kUnknown:
        if (unknownLines >= kUnknownLineLimit) lost("lines that are no report");
        break;
      case platform::GpsdRead::kNothing:
      case platform::GpsdRead::kSky:
      case platform::GpsdRead::kOther:
        if (platform::Clock().nowNs() - lastFixNs > silenceNs) lost("no position within the silence limit");
        break;
    }
  }
  return 0;
}

std::int32_t GpsdLocationProvider::post(Task task) {
  if (!task) return 0;
  std::scoped_lock control(shared_->control);
  std::int32_t number = 0;
  {
    std::scoped_lock guard(shared_->lock);
    number = ++shared_->lastNumber;
    if (number <= 0) number = shared_->lastNumber = 1;
    shared_->tasks.emplace(number, std::move(task));
  }
  if (thread_ != 0 && !vrnutils::IsThreadRunning(thread_)) StopThread();
  if (thread_ == 0) {
    std::uint64_t run = 0;
    {
      std::scoped_lock guard(shared_->lock);
      run = shared_->run;
    }
    auto handed = std::make_unique<Handed>(Handed{shared_, run});
    thread_ = vrnutils::CreateNamedThread(__FILE__, __LINE__, "GpsdProvider", &ThreadMain, handed.get());
    if (thread_ == 0) {
      vrnutils::TraceA("gpsd location provider: no thread");
      std::scoped_lock guard(shared_->lock);
      shared_->tasks.erase(number);
      return 0;
    }
    (void)handed.release();  // the thread owns it now
    vrnutils::RegisterThread(thread_);
  }
  return number;
}

void GpsdLocationProvider::cancel(std::int32_t posted) {
  std::scoped_lock control(shared_->control);
  bool none = false;
  {
    std::scoped_lock guard(shared_->lock);
    shared_->tasks.erase(posted);
    none = shared_->tasks.empty();
  }
  if (none) StopThread();
}

// Called with the control lock held.
void GpsdLocationProvider::StopThread() {
  if (thread_ == 0) return;
  {
    std::scoped_lock guard(shared_->lock);
    ++shared_->run;
  }
  shared_->wake.notify_all();
  vrnutils::StopThread(thread_, shared_->timing.stopLimitMs, kStopText);
  thread_ = 0;
}
