// The library's main road without hardware: the exported API starts a
// receiver model on the demo receiver (device type 2), a listener on the
// model's epoch list posts an event for each epoch, and this program, as an
// application would, takes the event and reads the epoch through the
// model's accessor. At the end the position listener gives the best epoch.
//
//   sondrel-demo [--count N] [--data-folder DIR]
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "api/dev_api.h"
#include "device/app_messages.h"
#include "device/connection_records.h"
#include "device/listener.h"
#include "device/receiver_data.h"
#include "device/receiver_model.h"
#include "listeners/elc_filter.h"
#include "listeners/position_listener.h"
#include "platform/data_folder.h"
#include "platform/text_codec.h"
#include "receiver/messages.h"
#include "session/gnss_helper.h"

namespace {

// The program's own message number, below the library's range.
constexpr std::uint32_t kEpochEnded = app_messages::kWmApp + 1;
constexpr int kDemoReceiver = 2;
constexpr int kEpochPeriodMs = 1000;
// A day of epochs; the program waits for them on a deadline it computes.
constexpr long kMaxCount = 86400;

std::atomic<bool> g_interrupted{false};

void OnSignal(int) { g_interrupted = true; }

// The application's event queue: posting never waits.
class QueueSink : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t message, std::uint32_t wParam, std::uint32_t) override {
    {
      std::scoped_lock guard(lock_);
      events_.push_back({message, wParam});
    }
    changed_.notify_one();
    return true;
  }
  // The next event's wParam, or false after the wait.
  bool next(std::uint32_t message, std::uint32_t& wParam, std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, wait, [&] { return !events_.empty(); })) return false;
    const Event event = events_.front();
    events_.pop_front();
    wParam = event.wParam;
    return event.message == message;
  }

 private:
  struct Event {
    std::uint32_t message;
    std::uint32_t wParam;
  };
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Event> events_;
};

// Posts one event per epoch end, with the epoch's sequence number.
class EpochNotifier : public CRTListener {
 public:
  explicit EpochNotifier(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {}
  bool handle(CMessageBase* message) override {
    const auto* end = MessageAs<CKVLMessage_EpochEnd>(message);
    if (end == nullptr) return false;
    post(kEpochEnded, end->getSequenceNumber(), 0);
    return true;
  }
};

std::string SolutionName(std::uint32_t kind) {
  return platform::WideToUtf8(DevApi::GetSolutionTypeName(static_cast<int>(kind)).str());
}

int SatellitesUsed(const ReceiverData& epoch) {
  int used = 0;
  for (const auto& [system, counts] : epoch.satUsage) used += counts[2];
  return used;
}

void PrintEpoch(const ReceiverData& epoch) {
  std::printf("%9.1f s  %14.9f %15.10f %9.3f m  %-18s %2d satellites\n", epoch.msOfWeek / 1000.0,
              epoch.position.latitude, epoch.position.longitude, epoch.position.height,
              SolutionName(epoch.positionKind).c_str(), SatellitesUsed(epoch));
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr, "usage: sondrel-demo [--count N] [--data-folder DIR]  (N from 1 to %ld)\n", kMaxCount);
  return 2;
}

// A count in decimal from 1 to kMaxCount, the whole argument.
bool ReadCount(const char* text, long& count) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kMaxCount) return false;
  count = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 10;
  std::string folder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      if (!ReadCount(argv[++i], count)) return Usage();
    } else if (arg == "--data-folder" && i + 1 < argc) {
      folder = argv[++i];
    } else {
      return Usage();
    }
  }
  // A first run needs nothing: a fresh folder of its own unless one is given.
  std::error_code error;
  bool ownFolder = false;
  if (folder.empty()) {
    char pattern[] = "/tmp/sondrel-demo-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      std::perror("sondrel-demo: cannot make a data folder");
      return 1;
    }
    folder = pattern;
    ownFolder = true;
  }
  platform::SetDataFolder(folder);
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  if (!DevApi::Startup()) {
    std::fprintf(stderr, "sondrel-demo: the library did not start\n");
    return 1;
  }
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);
  auto sink = std::make_shared<QueueSink>();
  // The lists delete both when the model cleans up.
  model->AddEpochListener(new EpochNotifier(sink));
  CPositionListener* positions = CreatePositionListener(sink, 0);
  model->AddPositionListener(positions);

  PortSettings port;
  RemoteLinkParams link;
  ConnectionFlags flags;
  // The GNSS session follows the receiver from found to ready: it asks for
  // its information and hands the driver the receiver's identity.
  if (vrn::comm::GnssHelper::GetInstance() == nullptr) {
    std::fprintf(stderr, "sondrel-demo: the GNSS session did not start\n");
    return 1;
  }
  DevApi::ConnectByDeviceType(kDemoReceiver, port, nullptr, &link, &flags);
  model->OpenConnection(0);
  model->EnablePeriodicMessages(kEpochPeriodMs);
  std::printf("sondrel-demo: demo receiver, data folder %s\n", folder.c_str());

  long printed = 0;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30 + count);
  while (printed < count && !g_interrupted) {
    std::uint32_t sequence = 0;
    if (!sink->next(kEpochEnded, sequence, std::chrono::milliseconds(200))) {
      if (std::chrono::steady_clock::now() > deadline) {
        std::fprintf(stderr, "sondrel-demo: no epoch came\n");
        status = 1;
        break;
      }
      continue;
    }
    ReceiverData epoch;
    model->GetLastEpoch(epoch);
    if (epoch.hasPosition == 0) continue;
    PrintEpoch(epoch);
    ++printed;
  }

  ElcEpochRecord best;
  if (positions->getBestEpoch(best, nullptr))
    std::printf("best epoch: %9.1f s  %14.9f %15.10f %9.3f m  rms %.3f/%.3f m\n", best.time / 1000.0,
                best.position.latitude, best.position.longitude, best.position.height, best.horizontalRms,
                best.verticalRms);
  else
    std::printf("best epoch: none (fewer than two complete epochs with a valid tilt)\n");
  model->Disconnect(0);
  // The session goes before the receivers it follows.
  vrn::comm::GnssHelper::ReleaseInstance();
  DevApi::ReleaseReceivers(true);
  DevApi::Cleanup();
  if (ownFolder) std::filesystem::remove_all(folder, error);
  return status;
}
