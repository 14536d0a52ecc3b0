// An application that ends without saying goodbye: it connects a receiver
// through the exported API and returns from main while the receiver is
// connected, with no Disconnect, release or clean-up.
//
//   exit_probe <data folder> demo
//   exit_probe <data folder> serial <COM number> <device path>
//
// Prints "connected" once the receiver is found, then returns 0 at once.
// Exit status 3 when no receiver was found within ten seconds. While the
// program's own static objects are destroyed it prints
//   threads at static destruction: <n>
// with the number of the library's receiver, connection and timer threads
// still running then: they may use what is being destroyed.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "api/dev_api.h"
#include "device/connection_records.h"
#include "device/device_base.h"
#include "device/receiver_caps.h"
#include "device/receiver_model.h"
#include "platform/data_folder.h"
#include "platform/serial_names.h"

namespace {

constexpr int kDemoReceiver = 2;
constexpr int kReceiver = 1;
constexpr auto kFindLimit = std::chrono::seconds(10);

constexpr const char* kLibraryThreads[] = {"ReceiverModel", "ConnectThread", "qfTimers"};

int LibraryThreadsRunning() {
  int count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  while (const dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + task->d_name + "/comm";
    char name[32] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    const ssize_t n = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    std::string text(name, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    for (const char* library : kLibraryThreads)
      if (text == library) ++count;
  }
  ::closedir(tasks);
  return count;
}

// The program's own, so destroyed at exit before any of the library's.
struct StaticDestructionWitness {
  ~StaticDestructionWitness() {
    const std::string line =
        "threads at static destruction: " + std::to_string(LibraryThreadsRunning()) + "\n";
    (void)!::write(STDOUT_FILENO, line.data(), line.size());
  }
} g_witness;

bool Connected(IReceiverModel& model) {
  const int status = model.GetConnectionStatus();
  return status >= ECS_DEV_FOUND && status <= ECS_DEVICE_READY;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <data folder> demo | serial <number> <path>\n", argv[0]);
    return 1;
  }
  platform::SetDataFolder(argv[1]);
  const std::string kind = argv[2];
  PortSettings port;
  int deviceType = kDemoReceiver;
  if (kind == "serial") {
    if (argc != 5) return 1;
    const auto number = static_cast<unsigned int>(std::atoi(argv[3]));
    platform::SetComPortPath(number, argv[4]);
    port.portNumber = static_cast<std::int32_t>(number);
    port.dataBits = 8;
    port.parity = 0;
    deviceType = kReceiver;
  } else if (kind != "demo") {
    return 1;
  }
  if (!DevApi::Startup()) return 1;
  IReceiverModel* model = DevApi::GetCurrentReceiver(0);
  RemoteLinkParams link;
  ConnectionFlags flags;
  DevApi::ConnectByDeviceType(deviceType, port, nullptr, &link, &flags);
  model->OpenConnection(0);
  const auto giveUp = std::chrono::steady_clock::now() + kFindLimit;
  while (!Connected(*model)) {
    if (std::chrono::steady_clock::now() > giveUp) return 3;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Busy as in the field: the receiver streams its epochs while main returns.
  model->SetCapabilities(ReceiverCaps());
  model->EnablePeriodicMessages(100);
  std::printf("connected\n");
  std::fflush(stdout);
  return 0;
}
