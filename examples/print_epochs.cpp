// A first program on sondrel: connects to a receiver, prints a line per
// epoch and disconnects. Without an argument it connects to the library's
// demo receiver; given a serial device path, to the receiver there
// (115200 baud, 8 data bits, no parity).
//
//   print-epochs [--count N] [device path]
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "api/dev_api.h"
#include "api/version.h"
#include "device/app_messages.h"
#include "device/connection_records.h"
#include "device/device_types.h"
#include "device/listener.h"
#include "device/receiver_data.h"
#include "device/receiver_model.h"
#include "platform/serial_names.h"
#include "receiver/messages.h"
#include "session/gnss_helper.h"

namespace {

constexpr std::uint32_t kEpochEnded = app_messages::kWmApp + 1;

// Events reach the program on the receiver thread: PostEvent queues them
// and returns at once, and the program's own thread takes them.
class EventQueue : public vrn::msgs::IEventSink {
 public:
  bool PostEvent(std::uint32_t message, std::uint32_t, std::uint32_t) override {
    {
      std::scoped_lock guard(lock_);
      events_.push_back(message);
    }
    changed_.notify_one();
    return true;
  }
  bool Next(std::uint32_t& message, std::chrono::milliseconds wait) {
    std::unique_lock guard(lock_);
    if (!changed_.wait_for(guard, wait, [&] { return !events_.empty(); })) return false;
    message = events_.front();
    events_.pop_front();
    return true;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::uint32_t> events_;
};

// A listener on the epoch list: one event per epoch end.
class EpochEnds : public CRTListener {
 public:
  explicit EpochEnds(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {}
  bool handle(CMessageBase* message) override {
    if (MessageAs<CKVLMessage_EpochEnd>(message) == nullptr) return false;
    post(kEpochEnded, 0, 0);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  long count = 5;
  const char* device = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else if (argv[i][0] != '-' && device == nullptr) {
      device = argv[i];
    } else {
      std::fprintf(stderr, "usage: print-epochs [--count N] [device path]\n");
      return 2;
    }
  }
  if (count < 1) count = 1;
  std::printf("sondrel %s\n", sondrel::Version());

  DevApi::Startup();
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);
  auto events = std::make_shared<EventQueue>();
  // The list deletes the listener when the model cleans up.
  model->AddEpochListener(new EpochEnds(events));

  PortSettings port;
  int deviceType = device_types::kDemoReceiver;
  if (device != nullptr) {
    platform::SetComPortPath(1, device);
    port.portNumber = 1;
    port.dataBits = 8;
    port.parity = 0;
    deviceType = device_types::kGnssReceiver;
  }
  RemoteLinkParams link;
  ConnectionFlags flags;
  // The GNSS session takes the receiver from found to ready: it asks for its
  // information and hands the driver the receiver's identity.
  if (vrn::comm::GnssHelper::GetInstance() == nullptr) {
    std::fprintf(stderr, "print-epochs: the GNSS session did not start\n");
    return 1;
  }
  DevApi::ConnectByDeviceType(deviceType, port, nullptr, &link, &flags);
  // Open the link and ask for an epoch a second.
  model->OpenConnection(0);
  model->EnablePeriodicMessages(1000);

  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20 + count);
  for (long printed = 0; printed < count;) {
    std::uint32_t message = 0;
    if (!events->Next(message, std::chrono::milliseconds(200))) {
      if (std::chrono::steady_clock::now() < deadline) continue;
      std::fprintf(stderr, "print-epochs: no epoch came\n");
      status = 1;
      break;
    }
    if (message != kEpochEnded) continue;
    ReceiverData epoch;
    model->GetLastEpoch(epoch);
    if (epoch.hasPosition == 0) continue;
    std::printf("%9.1f s  %14.9f %15.10f %9.3f m  %ls\n", epoch.msOfWeek / 1000.0, epoch.position.latitude,
                epoch.position.longitude, epoch.position.height,
                DevApi::GetSolutionTypeName(static_cast<int>(epoch.positionKind)).c_str());
    ++printed;
  }

  model->Disconnect(0);
  // The session goes before the receivers it follows.
  vrn::comm::GnssHelper::ReleaseInstance();
  DevApi::ReleaseReceivers(true);
  DevApi::Cleanup();
  return status;
}
