/*
 * Plays bluetoothd on a bus of its own: PrivateBus spawns a dbus-daemon, and FakeBluez connects to
 * it, takes the name org.bluez and serves one adapter with its devices. Client calls run on the
 * connection's event loop thread while tests call the public methods from theirs, so mutex_ guards
 * the maps and flags both sides share, and it is not held across a bus call. A client registers
 * its agent before Pair and its profile before ConnectProfile, because those handlers call back to
 * the stored owner. A link is a socketpair: one end goes to the client's profile, the other stays
 * in ends_ for the test.
 */
#include "support/fake_bluez.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/wait.h"

extern char** environ;

namespace testsupport {

namespace {

using Properties = std::map<std::string, sdbus::Variant>;

constexpr const char* kAdapter = "org.bluez.Adapter1";
constexpr const char* kDevice = "org.bluez.Device1";

// Works backwards from the object path so that both spellings of an address agree: the adapter
// path and the five characters of "/dev_" are cut off, and 00_11_22_33_44_FF becomes
// 00:11:22:33:44:FF.
std::string AddressText(platform::BluetoothAddress address) {
  std::string path = BluezPathOf(address).substr(std::string(kBluezAdapterPath).size() + 5);
  std::replace(path.begin(), path.end(), '_', ':');
  return path;
}

}  // namespace

// Takes the low 48 bits, highest byte first: 0x0011223344FF gives
// "/org/bluez/hci0/dev_00_11_22_33_44_FF". The two fixed digits per byte keep leading zeros, which
// lookups by path comparison depend on.
std::string BluezPathOf(platform::BluetoothAddress address) {
  std::string text;
  for (int shift = 40; shift >= 0; shift -= 8) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned>(address >> shift) & 0xFFu);
    if (!text.empty()) text += '_';
    text += byte;
  }
  return std::string(kBluezAdapterPath) + "/dev_" + text;
}

namespace {

// Tells whether a daemon is listening on the socket by making one connection and dropping it at
// once.
bool Accepts(const std::string& path) {
  sockaddr_un address{};
  // The path must be strictly shorter than the field: the zeroed rest of the address then ends it
  // with a NUL.
  if (path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::copy(path.begin(), path.end(), address.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool taken = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return taken;
}

}  // namespace

PrivateBus::PrivateBus() {
  const std::string config = dir_.file("bus.conf");
  const std::string socket = dir_.file("bus");
  std::ofstream(config)
      << "<busconfig><type>session</type><listen>unix:path=" << socket
      << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\""
         " eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  const std::string configArgument = "--config-file=" + config;
  // posix_spawnp takes pointers to mutable characters, hence the arrays rather than literals. With
  // --nofork the daemon remains the spawned process, so pid_ is the one to signal and reap.
  char daemon[] = "dbus-daemon";
  char nofork[] = "--nofork";
  std::vector<char> configText(configArgument.begin(), configArgument.end());
  configText.push_back('\0');
  char* argv[] = {daemon, nofork, configText.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) pid = -1;
  pid_ = pid;
  // The socket's file appears at bind, before the daemon listens: wait until
  // a connect is taken.
  Eventually([&] { return Accepts(socket); }, std::chrono::seconds(5));
  address_ = "unix:path=" + socket;
}

PrivateBus::~PrivateBus() {
  // Without a spawned daemon there is nothing to stop, and kill with -1 would signal every process
  // the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Reaping leaves no zombie, and it means the daemon is gone before dir_, destroyed after this
  // body, goes away.
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

FakeBluez::FakeBluez(const std::string& busAddress) {
  connection_ = sdbus::createSessionBusConnectionWithAddress(busAddress);
  connection_->requestName("org.bluez");
  root_ = sdbus::createObject(*connection_, "/");
  // The object manager at the root lets a client list the objects below it, which is how it finds
  // devices published without a signal.
  root_->addObjectManager();

  manager_ = sdbus::createObject(*connection_, "/org/bluez");
  manager_->registerMethod("RegisterAgent")
      .onInterface("org.bluez.AgentManager1")
      .implementedAs([this](const sdbus::ObjectPath& path, const std::string&) {
        const std::scoped_lock hold(mutex_);
        // The sender is the caller's unique bus name, readable only while its message is being
        // handled. AskPin sends its requests there; a later registration replaces the earlier one.
        agentOwner_ = manager_->getCurrentlyProcessedMessage()->getSender();
        agentPath_ = path;
      });
  manager_->registerMethod("RequestDefaultAgent")
      .onInterface("org.bluez.AgentManager1")
      .implementedAs([](const sdbus::ObjectPath&) {});
  manager_->registerMethod("UnregisterAgent")
      .onInterface("org.bluez.AgentManager1")
      .implementedAs([](const sdbus::ObjectPath&) {});
  manager_->registerMethod("RegisterProfile")
      .onInterface("org.bluez.ProfileManager1")
      .implementedAs([this](const sdbus::ObjectPath& path, const std::string& uuid, const Properties&) {
        const std::scoped_lock hold(mutex_);
        // Keyed by UUID, so registering the same UUID again replaces the owner and path that links
        // are handed to.
        profiles_[uuid] = {manager_->getCurrentlyProcessedMessage()->getSender(), path};
      });
  manager_->finishRegistration();

  adapter_ = sdbus::createObject(*connection_, kBluezAdapterPath);
  adapter_->registerMethod("SetDiscoveryFilter")
      .onInterface(kAdapter)
      .implementedAs([this](const Properties& f) {
        const std::scoped_lock hold(mutex_);
        const auto it = f.find("Transport");
        // Holds what the latest filter said; a filter without a Transport entry resets it to
        // empty.
        transport_ = it != f.end() ? it->second.get<std::string>() : "";
      });
  adapter_->registerMethod("StartDiscovery").onInterface(kAdapter).implementedAs([this] {
    ++starts;
    Note("start");
    // Devices are collected under the lock but published after it is released, because Publish
    // locks mutex_ itself and a std::mutex cannot be taken twice by one thread.
    std::vector<Device*> appear;
    {
      const std::scoped_lock hold(mutex_);
      discovering_ = true;
      // A null object means not yet published, so a second search does not announce the same
      // device again.
      for (auto& [address, device] : devices_)
        if (device->object == nullptr) appear.push_back(device.get());
    }
    for (Device* device : appear) Publish(*device);
  });
  adapter_->registerMethod("StopDiscovery").onInterface(kAdapter).implementedAs([this] {
    // Counted on entry, while stops counts after the delay: with stopDelayMs set, stopsEntered 1
    // and stops 0 show a stop still under way. The sleep holds no lock, so the test's own queries
    // are answered meanwhile.
    ++stopsEntered;
    if (stopDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stopDelayMs.load()));
    ++stops;
    Note("stop");
    const std::scoped_lock hold(mutex_);
    discovering_ = false;
  });
  adapter_->registerMethod("RemoveDevice")
      .onInterface(kAdapter)
      .implementedAs([this](const sdbus::ObjectPath& p) {
        const std::scoped_lock hold(mutex_);
        // Only the pairing is forgotten; the device stays in devices_ and its object stays on the
        // bus. A path that matches no device is accepted without effect.
        for (auto& [address, device] : devices_)
          if (BluezPathOf(address) == p) device->paired = false;
      });
  adapter_->registerProperty("Powered").onInterface(kAdapter).withGetter([this] { return powered.load(); });
  // Fixed at false, the value that goes with the change SayDiscoveryEnded announces. IsDiscovering
  // reads discovering_ instead, which follows the start and stop calls.
  adapter_->registerProperty("Discovering").onInterface(kAdapter).withGetter([] { return false; });
  adapter_->registerProperty("Modalias").onInterface(kAdapter).withGetter([] {
    return std::string("usb:v1D6Bp0246d0537");
  });
  adapter_->finishRegistration();
  // Comes last, so that no handler can run before the objects above are complete.
  connection_->enterEventLoopAsync();
}

// The event loop ends first, so that no handler is still using a device or a socket while they are
// released.
FakeBluez::~FakeBluez() {
  connection_->leaveEventLoop();
  devices_.clear();
  for (const auto& [address, end] : ends_) ::close(end);
}

void FakeBluez::AddDevice(platform::BluetoothAddress address, const std::string& name, std::uint32_t cod,
                          const std::string& pin, bool known) {
  auto device = std::make_unique<Device>();
  device->address = address;
  device->name = name;
  device->cod = cod;
  device->pin = pin;
  // The reference stays good after the move into the map, since only the owning pointer moves and
  // the Device keeps its place on the heap.
  Device& kept = *device;
  {
    const std::scoped_lock hold(mutex_);
    devices_[address] = std::move(device);
  }
  // Published outside the lock, which Publish takes itself, and without a signal, as a device that
  // was there before the client looked. With known false, the device waits for StartDiscovery.
  if (known) Publish(kept, false);
}

void FakeBluez::SayDiscoveryEnded() { adapter_->emitPropertiesChangedSignal(kAdapter, {"Discovering"}); }

// The descriptor still belongs to ends_: it is closed by CloseDeviceEnd, by a newer link to the
// address or by the destructor, so the caller must not close it.
int FakeBluez::DeviceEnd(platform::BluetoothAddress address) {
  const std::scoped_lock hold(mutex_);
  const auto it = ends_.find(address);
  return it != ends_.end() ? it->second : -1;
}

void FakeBluez::CloseDeviceEnd(platform::BluetoothAddress address) {
  const std::scoped_lock hold(mutex_);
  const auto it = ends_.find(address);
  if (it != ends_.end()) {
    ::close(it->second);
    ends_.erase(it);
  }
}

std::vector<std::uint8_t> FakeBluez::TakeSent(platform::BluetoothAddress address) {
  const std::scoped_lock hold(mutex_);
  std::vector<std::uint8_t> taken;
  const auto it = ends_.find(address);
  if (it == ends_.end()) return taken;
  std::uint8_t chunk[256];
  for (;;) {
    const ssize_t n = ::recv(it->second, chunk, sizeof chunk, MSG_DONTWAIT);
    // Ends the loop both when nothing more is waiting (-1) and when the client has closed its end
    // (0); the bytes read so far are returned either way.
    if (n <= 0) break;
    taken.insert(taken.end(), chunk, chunk + n);
  }
  return taken;
}

// True only if one send took all the bytes. MSG_NOSIGNAL turns a link the client has closed into a
// false result instead of a SIGPIPE that would end the test process.
bool FakeBluez::Send(platform::BluetoothAddress address, const std::vector<std::uint8_t>& bytes) {
  const std::scoped_lock hold(mutex_);
  const auto it = ends_.find(address);
  return it != ends_.end() &&
         ::send(it->second, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

bool FakeBluez::ConnectIncoming(platform::BluetoothAddress address, const std::string& uuid) {
  std::pair<std::string, sdbus::ObjectPath> profile;
  {
    const std::scoped_lock hold(mutex_);
    const auto it = profiles_.find(uuid);
    if (it == profiles_.end()) return false;
    // Copied so that the lock is free during HandLink, which waits for the client's answer.
    profile = it->second;
  }
  const int end = HandLink(address, profile);
  if (end < 0) return false;
  KeepEnd(address, end);
  return true;
}

bool FakeBluez::IsPaired(platform::BluetoothAddress address) {
  const std::scoped_lock hold(mutex_);
  const auto it = devices_.find(address);
  return it != devices_.end() && it->second->paired;
}

bool FakeBluez::IsDiscovering() {
  const std::scoped_lock hold(mutex_);
  return discovering_;
}

std::string FakeBluez::Transport() {
  const std::scoped_lock hold(mutex_);
  return transport_;
}

std::string FakeBluez::Discovery() {
  const std::scoped_lock hold(mutex_);
  return discovery_;
}

void FakeBluez::Note(const char* call) {
  const std::scoped_lock hold(mutex_);
  // Joins the calls with commas, so a search that was stopped and begun again reads
  // "start,stop,start".
  discovery_ += discovery_.empty() ? call : std::string(",") + call;
}

// Makes the pair and passes one end to the profile's NewConnection, waiting for its reply. The
// client may use the link before that reply arrives, and only afterwards does the caller store the
// returned end, so DeviceEnd can lag behind what the client sees.
int FakeBluez::HandLink(platform::BluetoothAddress address,
                        const std::pair<std::string, sdbus::ObjectPath>& profile) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  try {
    auto proxy = sdbus::createProxy(*connection_, profile.first, profile.second);
    // UnixFd adopts fds[1] and closes it on this side, which leaves fds[0] to be closed here on an
    // error. Were our copy of fds[1] kept open, the device end would not notice the client
    // closing.
    proxy->callMethod("NewConnection")
        .onInterface("org.bluez.Profile1")
        .withArguments(sdbus::ObjectPath(BluezPathOf(address)), sdbus::UnixFd(fds[1], sdbus::adopt_fd),
                       Properties{});
  } catch (const sdbus::Error&) {
    ::close(fds[0]);
    return -1;
  }
  return fds[0];
}

void FakeBluez::KeepEnd(platform::BluetoothAddress address, int end) {
  const std::scoped_lock hold(mutex_);
  // Closing the previous end makes the client see its older link to this address end.
  if (const auto it = ends_.find(address); it != ends_.end()) ::close(it->second);
  ends_[address] = end;
}

void FakeBluez::Publish(Device& device, bool signal) {
  const std::string path = BluezPathOf(device.address);
  auto object = sdbus::createObject(*connection_, path);
  // The handlers outlive this call, so they hold a pointer to the Device that devices_ owns, not
  // to anything local.
  Device* self = &device;
  object->registerMethod("Pair").onInterface(kDevice).implementedAs([this, self] {
    // Zero means no extra request. This one comes before the device's own, and a refusal is only
    // recorded, so pairing goes on.
    if (const platform::BluetoothAddress other = alsoAskFor.load(); other != 0) {
      try {
        AskPin(BluezPathOf(other));
      } catch (const sdbus::Error&) {
        otherPinRefused = true;
      }
    }
    std::string pin;
    try {
      pin = AskPin(BluezPathOf(self->address));
    } catch (const sdbus::Error&) {
      throw sdbus::Error("org.bluez.Error.AuthenticationRejected", "agent refused");
    }
    // An agent that refuses and an agent that answers with a wrong PIN give different errors; in
    // both cases paired stays as it was.
    if (pin != self->pin) throw sdbus::Error("org.bluez.Error.AuthenticationFailed", "wrong PIN");
    const std::scoped_lock hold(mutex_);
    self->paired = true;
  });
  object->registerMethod("ConnectProfile")
      .onInterface(kDevice)
      .implementedAs([this, self](const std::string& uuid) {
        // Counts attempts, refused ones included, before the delay, so a test can catch a connect
        // in progress.
        ++connects;
        if (connectDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(connectDelayMs.load()));
        std::pair<std::string, sdbus::ObjectPath> profile;
        {
          const std::scoped_lock hold(mutex_);
          profile = profiles_[uuid];
        }
        const int end = HandLink(self->address, profile);
        if (end < 0) {
          connectRefused = true;
          throw sdbus::Error("org.bluez.Error.Failed", "Host is down");
        }
        KeepEnd(self->address, end);
      });
  object->registerMethod("Disconnect").onInterface(kDevice).implementedAs([] {});
  object->registerProperty("Paired").onInterface(kDevice).withGetter([this, self] {
    const std::scoped_lock hold(mutex_);
    return self->paired;
  });
  object->registerProperty("Address").onInterface(kDevice).withGetter(
      [self] { return AddressText(self->address); });
  object->registerProperty("Name").onInterface(kDevice).withGetter([self] { return self->name; });
  object->registerProperty("Class").onInterface(kDevice).withGetter([self] { return self->cod; });
  object->finishRegistration();
  if (signal) object->emitInterfacesAddedSignal({kDevice});
  const std::scoped_lock hold(mutex_);
  // Stored last: from here on the device counts as published.
  device.object = std::move(object);
}

// Copies the agent's address under the lock and asks without it. A refusal leaves as sdbus::Error,
// which Pair translates and PinRequestFor passes on to the test.
std::string FakeBluez::AskPin(const std::string& devicePath) {
  std::string owner;
  std::string path;
  {
    const std::scoped_lock hold(mutex_);
    owner = agentOwner_;
    path = agentPath_;
  }
  auto agent = sdbus::createProxy(*connection_, owner, path);
  std::string pin;
  agent->callMethod("RequestPinCode")
      .onInterface("org.bluez.Agent1")
      .withArguments(sdbus::ObjectPath(devicePath))
      .storeResultsTo(pin);
  return pin;
}

}  // namespace testsupport
