#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/connect_worker.h"
#include "device/connection_records.h"
#include "device/listener.h"
#include "device/listener_list.h"
#include "device/receiver_command.h"
#include "device/receiver_data.h"
#include "device/receiver_driver.h"
#include "device/receiver_operations.h"
#include "device/receiver_state.h"
#include "platform/export.h"
#include "platform/threads.h"
#include "ports/port.h"
#include "runtime/event_sink.h"

class AntennaRecord;
class ButtonSettings;
class CComDevice;
class DeviceProxy;
class FileLoggingSettings;
class GnssSettingsBase;
class GnssSettingsSetPart;

// A record that a total-station command carries (mode settings, a pointing,
// a scan, a file name ...). Its type belongs to the station operation that
// reads it; the model copies it through Clone.
class SONDREL_API StationCommandRecord {
 public:
  StationCommandRecord() = default;
  virtual ~StationCommandRecord();
  // A heap copy the caller owns; null when none could be made.
  virtual StationCommandRecord* Clone() const = 0;

 protected:
  StationCommandRecord(const StationCommandRecord&) = default;
  StationCommandRecord& operator=(const StationCommandRecord&) = default;
};

// What connecting the receiver's Bluetooth client reads of a device record
// of the Bluetooth device manager.
struct SONDREL_API BtDeviceName {
  CVrnStringW address;
  // A PIN is stored.
  std::uint8_t pinStored = 0;
  // A secret: never written to a trace.
  CVrnStringW pin;
  // The stored PIN is to be used.
  std::uint8_t usePin = 0;
};

// The parameters of each argument shape of model_commands.def.
// clang-format off
#define SONDREL_MODEL_PARAMS_N(Record)
#define SONDREL_MODEL_PARAMS_I(Record) int a
#define SONDREL_MODEL_PARAMS_B(Record) bool b
#define SONDREL_MODEL_PARAMS_I2(Record) int a, int b
#define SONDREL_MODEL_PARAMS_T(Record) const CVrnStringA& t
#define SONDREL_MODEL_PARAMS_IT(Record) int a, const CVrnStringA& t
#define SONDREL_MODEL_PARAMS_TI(Record) const CVrnStringA& t, int a
#define SONDREL_MODEL_PARAMS_R(Record) const Record& r
#define SONDREL_MODEL_PARAMS_IR(Record) int a, const Record& r
#define SONDREL_MODEL_PARAMS_RI(Record) const Record& r, int a
// clang-format on

// The receiver model's listener lists, by the name of their operations.
enum class ListId : int {
#define SONDREL_LISTENER_LIST(field, Name) k##Name,
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) k##Name,
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
  kCount
};

// The application-facing interface of a receiver model. Every operation has
// a neutral default (the status is ECS_DISCONNECTED, the device type -1,
// everything else false or null), so that one plain instance can stand in
// wherever no real model applies.
class SONDREL_API IReceiverModel : public CRecordBase {
 public:
  IReceiverModel() = default;
  ~IReceiverModel() override;
  IReceiverModel(const IReceiverModel&) = delete;
  IReceiverModel& operator=(const IReceiverModel&) = delete;

  // ---- Accessors ----
  virtual ConnectWorker* GetConnectWorker();
  virtual DeviceProxy* GetDeviceProxy();
  virtual CComDevice* GetDevice();
  virtual void SetConnectionParams(const ConnectionParams& params);
  // The parameters the model connects with; null by default.
  virtual ConnectionParams* GetConnectionParams();
  virtual void RequestDeviceShutdown();
  virtual int GetConnectionStatus();
  virtual int GetDeviceType();
  virtual void SetSatelliteUsageLimit(std::uint32_t ms);
  // A copy of the last complete epoch.
  virtual void GetLastEpoch(ReceiverData& out);
  virtual void GetStationState(ReceiverStateRecord& out);
  // False when no snapshot has the key.
  virtual bool GetStationStateByKey(std::uint32_t key, ReceiverStateRecord& out);
  virtual void EraseStationState(std::uint32_t key);

  // ---- Listener lists: add is true; remove tells whether it was there ----
#define SONDREL_LISTENER_LIST(field, Name)       \
  virtual bool Add##Name(CRTListener* listener); \
  virtual bool Remove##Name(CRTListener* listener);
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
  virtual CRTListener* FindDlListenerBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink);
  virtual bool AddPortObserver(vrn::comm::vrn_ports::IPortObserver* observer);
  virtual bool RemovePortObserver(vrn::comm::vrn_ports::IPortObserver* observer);

  // ---- Commands of the model itself ----
  virtual std::uint32_t GenerateNewSyncToken();
  virtual bool StartFileTransfer(const DataTransferParams& params);
  virtual bool SetTrackingSignals(const GnssSettingsSetPart& tracking);
  virtual bool SetPowerOnSlotOff();
  virtual bool SetPowerOnSlotOn();
  // Straight to the device.
  virtual void GetErrorText(CVrnStringW& text, unsigned word, int code);
  virtual void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code);
  virtual int ReservedHook25();
  virtual int ReservedHook26();
  virtual void StopProcessingCommandsAndClearBuffer();
  virtual void Interrupt();
  virtual void ResumeAfterInterrupt();
  virtual void SetDeviceAltMode(bool on);
  virtual bool IsDeviceAltMode();
  virtual bool IsDeviceBusyFlagSupported();
  virtual bool AbortDeviceOperation();
  virtual std::uint8_t GetFlagByte();

  // ---- Command operations: true when the command went to the device at
  // once, false when it waits in the pending list (or nothing was built) ----
#define SONDREL_MODEL_COMMAND(Name, Shape, Id) virtual bool Name(SONDREL_MODEL_PARAMS_##Shape());
#define SONDREL_MODEL_RECORD_COMMAND(Name, Shape, Id, Record) \
  virtual bool Name(SONDREL_MODEL_PARAMS_##Shape(Record));
#define SONDREL_MODEL_OWN_COMMAND(Name, Parameters, Arguments) virtual bool Name Parameters;
#include "device/model_commands.def"
#undef SONDREL_MODEL_COMMAND
#undef SONDREL_MODEL_RECORD_COMMAND
#undef SONDREL_MODEL_OWN_COMMAND
};

// The model that owns one device, the receiver thread that runs its loop,
// the commands waiting for that thread and the listener lists. Submitting
// commands is safe from any thread; Start and Stop belong to one thread.
class SONDREL_API CReceiverModel : public IReceiverModel {
 public:
  static constexpr unsigned kFirstJoinMs = 5000;
  static constexpr unsigned kSecondJoinMs = 120000;
  static constexpr unsigned kTerminateWaitMs = 5000;
  static constexpr unsigned kSlowStopReportMs = 10000;

  CReceiverModel();
  ~CReceiverModel() override;

  // ---- Accessors ----
  ConnectWorker* GetConnectWorker() override;
  DeviceProxy* GetDeviceProxy() override;
  CComDevice* GetDevice() override;
  void SetConnectionParams(const ConnectionParams& params) override;
  ConnectionParams* GetConnectionParams() override;
  void RequestDeviceShutdown() override;
  int GetConnectionStatus() override;
  int GetDeviceType() override;
  void SetSatelliteUsageLimit(std::uint32_t ms) override;
  void GetLastEpoch(ReceiverData& out) override;
  void GetStationState(ReceiverStateRecord& out) override;
  bool GetStationStateByKey(std::uint32_t key, ReceiverStateRecord& out) override;
  void EraseStationState(std::uint32_t key) override;

  // ---- Listener lists ----
#define SONDREL_LISTENER_LIST(field, Name)        \
  bool Add##Name(CRTListener* listener) override; \
  bool Remove##Name(CRTListener* listener) override;
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) SONDREL_LISTENER_LIST(field, Name)
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
  CRTListener* FindDlListenerBySink(const std::shared_ptr<vrn::msgs::IEventSink>& sink) override;
  bool AddPortObserver(vrn::comm::vrn_ports::IPortObserver* observer) override;
  bool RemovePortObserver(vrn::comm::vrn_ports::IPortObserver* observer) override;
  ListenerList& List(ListId id);

  // ---- Commands of the model itself ----
  std::uint32_t GenerateNewSyncToken() override;
  bool StartFileTransfer(const DataTransferParams& params) override;
  bool SetTrackingSignals(const GnssSettingsSetPart& tracking) override;
  bool SetPowerOnSlotOff() override;
  bool SetPowerOnSlotOn() override;
  // Switches a slot's power off and, a second later, on again (command 201).
  bool PowerCycleSlot(int slot);
  void GetErrorText(CVrnStringW& text, unsigned word, int code) override;
  void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code) override;
  int ReservedHook25() override;
  int ReservedHook26() override;
  void StopProcessingCommandsAndClearBuffer() override;
  void Interrupt() override;
  void ResumeAfterInterrupt() override;
  void SetDeviceAltMode(bool on) override;
  bool IsDeviceAltMode() override;
  bool IsDeviceBusyFlagSupported() override;
  bool AbortDeviceOperation() override;
  std::uint8_t GetFlagByte() override;

  // ---- Command operations ----
#define SONDREL_MODEL_COMMAND(Name, Shape, Id) bool Name(SONDREL_MODEL_PARAMS_##Shape()) override;
#define SONDREL_MODEL_RECORD_COMMAND(Name, Shape, Id, Record) \
  bool Name(SONDREL_MODEL_PARAMS_##Shape(Record)) override;
#define SONDREL_MODEL_OWN_COMMAND(Name, Parameters, Arguments) bool Name Parameters override;
#include "device/model_commands.def"
#undef SONDREL_MODEL_COMMAND
#undef SONDREL_MODEL_RECORD_COMMAND
#undef SONDREL_MODEL_OWN_COMMAND

  // ---- Life ----
  // Creates the device and the receiver thread; true when the thread runs.
  virtual bool Start() = 0;
  virtual void ReleaseEchoListener();
  // Stops the receiver thread and releases the device.
  void Stop();
  // Commands submitted from now on wait until the next Start.
  void HoldCommands();
  // True when the command went to the device, false when it waits.
  bool SubmitCommand(const CReceiverCommand& command);
  bool IsThreadRunning() const;

 protected:
  void DispatchCommand(const CReceiverCommand& command);
  void DrainPendingCommands();
  // Starts the receiver thread over the proxy's device; false when none
  // could be made. Then drains what waits.
  bool StartThread();
  // Every sink's OnMessage: the device events.
  void NotifyLists(CMessageBase& message, std::initializer_list<ListId> lists);
  void SetConnectRequested(bool on);

  std::unique_ptr<DeviceProxy> deviceProxy;
  // The last complete epoch and the one being put together.
  std::recursive_mutex epochCopyLock;
  std::recursive_mutex dataLock;
  std::recursive_mutex satelliteLock;
  ReceiverData lastEpoch;
  ReceiverData currentEpoch;
  SatelliteUsage satelliteUsage;
  // Puts the snapshot under its key, replacing one with the same key; the
  // caller holds stateLock.
  void StoreStationState(const ReceiverStateRecord& state);
  // The last station snapshot, and the snapshots by key, sorted by key.
  std::recursive_mutex stateLock;
  ReceiverStateRecord stationState;
  std::vector<std::pair<std::uint32_t, ReceiverStateRecord>> stationStates;

 private:
  static unsigned long ThreadBody(void* model);
  // Waits up to ms on the layer's clock for the thread to end.
  bool WaitForThread(unsigned ms);
  // Until no other thread is inside a dispatch of this model.
  void WaitForDispatches();
  void CleanupListeners();
  // The station-busy flag, set or cleared by total-station builders first.
  void SetFlagByte(bool on);
  // Lets a station break off the exchange it runs, so that a stop does not
  // wait behind it.
  void AbortStationTransaction();
  // The current synchronisation token in decimal, for the tags of a query.
  CVrnStringA SyncTokenText();

  // Dispatches under way, from any thread: Stop waits for them before it
  // lets the device go.
  std::atomic<int> dispatching{0};
  // The pending list and its two flags, from any thread.
  std::mutex pendingLock;
  bool connectRequested = false;
  bool holdCommands = false;
  bool running = false;
  std::deque<CReceiverCommand> pendingCommands;
  // Start and Stop only.
  vrnutils::ThreadHandle thread = 0;
  std::mutex tokenLock;
  std::uint32_t syncToken = 1;
  std::unique_ptr<ConnectWorker> connectWorker;
  std::recursive_mutex modeLock;
  // Written by builders on any thread, read by the application.
  std::atomic<std::uint8_t> flagByte{0};

#define SONDREL_LISTENER_LIST(field, Name) ListenerList field;
#define SONDREL_LISTENER_LIST_OWN_OPS(field, Name) ListenerList field;
#include "device/listener_lists.def"
#undef SONDREL_LISTENER_LIST
#undef SONDREL_LISTENER_LIST_OWN_OPS
};
