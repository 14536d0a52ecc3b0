#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/threads.h"
#include "ports/port_address_part.h"
#include "runtime/event_sink.h"
#include "runtime/kernel_objects.h"
#include "runtime/port_library.h"
#include "runtime/worker_thread.h"

namespace vrn_core {

// What the Bluetooth service layer throws ("no bluetooth detected").
class SONDREL_API runtime_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vrn_core

namespace vrn::comm::btm {

// Posted to the manager's sink (wParam, lParam): (0, id) a device was found,
// (1, count) the search ended, (2, 0) the search failed, (3, 0) the radio
// stays off.
inline constexpr std::uint32_t WM_BTDEVICES_NOTIFY = 0x8000 + 2101;

using BtDataCallback = std::function<void(const std::vector<std::uint8_t>&)>;

// What getDeviceInfo fills in.
struct BtDeviceInfo {
  std::wstring address;
  std::wstring name;
  std::wstring description;
  int category = 4;
};

// The display text and category (0 positioning, 1 computer, 2 phone,
// 3 miscellaneous, 4 other) of a class-of-device word.
SONDREL_API void DescribeClassOfDevice(std::wstring& text, std::uint32_t classOfDevice, int& category);

// One queued command, shared by its poster and the queue thread. Signalled
// exactly when the command ran or was dropped; a dropped one keeps result
// false.
struct SONDREL_API AsyncWorkItem {
  explicit AsyncWorkItem(int command) : command(command) {}
  void signal(bool ok) {
    result = ok;
    completion.set();
  }

  const int command;
  aux_std::MutexCondition completion;
  std::atomic<bool> result{false};
  std::atomic<bool> abandoned{false};
};

class IBtWorker;

// The host's object that wants to hear when a worker is done.
class SONDREL_API IBtWorkerListener {
 public:
  virtual ~IBtWorkerListener();
  virtual void onWorkerDone(IBtWorker& worker) = 0;
};

// A blocking open or incoming pairing, driven by the host while it shows
// the wait text: run, maybe cancel, one completion call on the listener,
// detachListener before the worker goes.
class SONDREL_API IBtWorker {
 public:
  virtual ~IBtWorker();
  virtual void run(IBtWorkerListener* listener) = 0;
  virtual void cancel(int result) = 0;
  virtual void detachListener() = 0;
  // 1 success, 0 failure.
  virtual int result() const = 0;
};

// The four words of a device address as the host hands them on: the
// device's role, model, brand and a fourth word, as the last-used device
// store keys it.
using BtAddressWords = std::uint32_t[4];

// The common base of every Bluetooth facade handed to the host's
// interactions; the host tells them apart by their type.
class SONDREL_API IBtFacade {
 public:
  virtual ~IBtFacade();
};

// Implemented by the host application. The address record of
// describeDevice is the session's own; this layer only passes it on.
class SONDREL_API IBtHostInteraction {
 public:
  virtual ~IBtHostInteraction();
  virtual int describeDevice(const void* addressRecord, IBtFacade* facade, int value,
                             const BtAddressWords& words);
  // Lets the user choose the device: fills in the target; 0 when declined.
  virtual int askDevice(IBtFacade* facade, const BtAddressWords& words, PortAddressPart& target, void* owner,
                        const BtDataCallback& callback);
  virtual int confirm();
  // Forwards to askDevice.
  virtual int connect(IBtFacade* facade, const BtAddressWords& words, PortAddressPart& target, void* owner,
                      const BtDataCallback& callback);
  // Runs the worker while the wait text shows; returns when done with it.
  // The default does nothing.
  virtual void runWorker(void* owner, const std::wstring& waitText, IBtWorker& worker);
};

// Not owned; a later call replaces it, nullptr restores the default.
SONDREL_API void SetBtHostInteraction(IBtHostInteraction* host);
SONDREL_API IBtHostInteraction* GetBtHostInteraction();

// The Bluetooth device manager: a work queue served by one queue thread,
// which runs the commands and the service's notices, the list of devices
// found, and the ports opened. Any thread may call the public operations.
class SONDREL_API BtDevicesBase : public std::enable_shared_from_this<BtDevicesBase> {
 public:
  enum EAsyncWorkCommand : int {
    eawCommandTerminate = 1,
    eawCommandOpenPort = 2,
    eawCommandPairIncoming = 3,
    eawCommandClosePort = 4,
    eawCommandStopIncoming = 5,
    eawCommandRestartSearch = 6,
    eawCommandStartSearch = 7,
  };

  BtDevicesBase();
  BtDevicesBase(const BtDevicesBase&) = delete;
  BtDevicesBase& operator=(const BtDevicesBase&) = delete;

  virtual bool isPowered() = 0;
  // The base stops the queue thread.
  virtual void release();
  virtual void openPort(std::shared_ptr<portlib::IPort>& port, const PortAddressPart& target) = 0;
  virtual bool setupIncomingServer(const PortAddressPart& target, const BtDataCallback& callback) = 0;
  virtual void getIncomingServer(std::shared_ptr<portlib::IStreamServer>& server) = 0;
  virtual bool pairDevice(const PortAddressPart& target) = 0;
  virtual bool revokePairing(const PortAddressPart& target) = 0;
  virtual bool isPaired(const PortAddressPart& target, bool& paired) = 0;
  virtual bool filterDeviceListByLastTimeSeen(int enable) = 0;
  virtual ~BtDevicesBase();
  virtual bool registerServerAuthentication(const std::shared_ptr<portlib::IStreamServer>& server,
                                            const PortAddressPart& target) = 0;
  virtual bool prepareConnection(const std::shared_ptr<portlib::IPort>& port,
                                 const PortAddressPart& target) = 0;
  virtual bool isNotPaired(const PortAddressPart& target) = 0;
  virtual void startSearchImpl() = 0;
  virtual void endSearchImpl() = 0;
  // The id of the device in the list; -1 when the name filter turned it away.
  virtual int addDevice(const std::shared_ptr<portlib::ILocator>& device);
  virtual void ensurePowered() = 0;
  virtual void eventLoop() = 0;

  // The blocking open (no callback) or incoming pairing (the callback takes
  // the client's data), run by the host's hook; 1 success, 0 failure.
  int access(const PortAddressPart& target, int deviceType, void* owner, const BtDataCallback& callback = {});
  void stopWorker();
  std::shared_ptr<AsyncWorkItem> postCommand(EAsyncWorkCommand command);
  // Drops every queued item, each signalled as failed (a cancelling worker).
  void dropQueuedItems();
  // The commands waiting, oldest first.
  std::vector<int> queuedCommands();

  bool getDeviceInfo(int id, BtDeviceInfo& out);
  void setFilter(int id, const std::wstring& text);
  bool restartSearch(const std::shared_ptr<vrn::msgs::IEventSink>& sink);

  void setSink(std::shared_ptr<vrn::msgs::IEventSink> sink);
  std::shared_ptr<vrn::msgs::IEventSink> getSink() const;

  PortAddressPart currentTarget() const;
  // The target's address as ParseDeviceAddress reads it, in the service's
  // one form; a text that is no address stays as it is.
  static PortAddressPart NormalizedTarget(const PortAddressPart& target);

 protected:
  // Starts eventLoop on a thread unless one runs.
  void startQueueThread();
  void post(std::uint32_t wParam, std::uint32_t lParam);
  // The oldest queued item; empty when none.
  std::shared_ptr<AsyncWorkItem> takeQueued();
  void setCurrentTarget(const PortAddressPart& target);
  BtDataCallback pendingDataCallback() const;
  int deviceCount() const;

  std::shared_ptr<portlib::IPort> mappedPort(const std::wstring& address);
  void mapPort(const std::wstring& address, std::shared_ptr<portlib::IPort> port);
  // Every mapped port, the map emptied (keep: entries keep an empty pointer).
  std::vector<std::shared_ptr<portlib::IPort>> takeMappedPorts(const std::wstring* onlyAddress);

  aux_std::CEvent queueEvent_;
  std::atomic<bool> searching_{false};
  std::atomic<bool> terminating_{false};

 private:
  static unsigned long QueueThreadProc(void* parameter);

  mutable std::mutex sinkMutex_;
  std::shared_ptr<vrn::msgs::IEventSink> sink_;

  std::mutex threadMutex_;
  vrnutils::ThreadHandle queueThread_ = 0;

  std::recursive_mutex queueMutex_;
  std::deque<std::shared_ptr<AsyncWorkItem>> workQueue_;

  mutable std::mutex targetMutex_;  // the target and the pending callback
  PortAddressPart currentTarget_;
  BtDataCallback pendingDataCallback_;

  // The device list and its name filter.
  struct DeviceEntry {
    std::shared_ptr<portlib::ILocator> device;
    int id = 0;
  };
  mutable std::recursive_mutex deviceMutex_;
  int filterId_ = -1;
  std::wstring filterText_;
  std::vector<std::wstring> filterList_;
  std::map<std::wstring, DeviceEntry> devices_;
  std::map<int, std::wstring> addressesById_;

  std::mutex portsMutex_;  // never held across a call into a port
  std::map<std::wstring, std::shared_ptr<portlib::IPort>> openPorts_;
};

// A notice of the service raised as an auto-reset event.
struct BtNoticeEvent {
  BtNoticeEvent();
  aux_std::COverlapped record;
  std::shared_ptr<portlib::INoticeSink> sink;  // released before the record
};

// The classic manager, over the service of MakeSerialEnumerator(1, 1).
class SONDREL_API BtDevices : public BtDevicesBase {
 public:
  // The one manager, made on first use; release() ends it, and the next
  // call makes a fresh one. Whoever holds the pointer keeps it alive.
  static std::shared_ptr<BtDevices> Instance();
  static bool IsClassicBtManagerCreated();

  BtDevices();
  ~BtDevices() override;

  bool isPowered() override;
  // Drops the incoming server, stops the queue thread and lets the
  // singleton go.
  void release() override;
  void openPort(std::shared_ptr<portlib::IPort>& port, const PortAddressPart& target) override;
  bool setupIncomingServer(const PortAddressPart& target, const BtDataCallback& callback) override;
  void getIncomingServer(std::shared_ptr<portlib::IStreamServer>& server) override;
  bool pairDevice(const PortAddressPart& target) override;
  bool revokePairing(const PortAddressPart& target) override;
  bool isPaired(const PortAddressPart& target, bool& paired) override;
  bool filterDeviceListByLastTimeSeen(int enable) override;
  bool registerServerAuthentication(const std::shared_ptr<portlib::IStreamServer>& server,
                                    const PortAddressPart& target) override;
  bool prepareConnection(const std::shared_ptr<portlib::IPort>& port, const PortAddressPart& target) override;
  bool isNotPaired(const PortAddressPart& target) override;
  void startSearchImpl() override;
  void endSearchImpl() override;
  void ensurePowered() override;
  void eventLoop() override;
  virtual std::shared_ptr<portlib::IEnumerator> service();
  virtual bool registerPortAuthentication(const std::shared_ptr<portlib::IPort>& port,
                                          const PortAddressPart& target);

  bool readVendorId();

 protected:
  // The service of the port library's enumerator kind, made on first use
  // with the three service notices; throws missingText when there is none.
  std::shared_ptr<portlib::IEnumerator> serviceOf(std::uint32_t kind, const char* missingText);

  // False when the queue thread is to end.
  bool processWorkQueue();
  bool execute(AsyncWorkItem& item);

 private:
  void onDevicesFound();
  void onSearchError();
  void onIncoming();
  void onClientData();
  void createServer();
  std::shared_ptr<portlib::IStreamServer> server() const;
  std::shared_ptr<portlib::IPort> client() const;

  BtNoticeEvent deviceFound_;
  BtNoticeEvent searchEnded_;
  BtNoticeEvent searchError_;
  BtNoticeEvent incoming_;
  BtNoticeEvent serverError_;
  BtNoticeEvent serverClosed_;
  BtNoticeEvent clientData_;
  BtNoticeEvent clientError_;
  BtNoticeEvent clientClosed_;

  mutable std::mutex linkMutex_;  // the callback, client and server handles
  BtDataCallback incomingDataCallback_;
  std::shared_ptr<portlib::IPort> client_;
  std::shared_ptr<portlib::IStreamServer> server_;

  std::mutex serviceMutex_;
  std::shared_ptr<portlib::IEnumerator> service_;
};

}  // namespace vrn::comm::btm
