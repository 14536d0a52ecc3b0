#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bluetooth/geo_point.h"
#include "device/command_payloads.h"
#include "device/gnss_session_link.h"
#include "device/gnss_settings.h"
#include "device/listener.h"
#include "device/receiver_caps.h"
#include "gnss/almanac_provider.h"
#include "listeners/about_info_listener.h"
#include "listeners/bluetooth_link_listener.h"
#include "listeners/igs_base_listener.h"
#include "platform/export.h"
#include "platform/message_window.h"
#include "platform/time_span.h"
#include "ports/modem_identifier.h"
#include "runtime/event_sink.h"
#include "runtime/worker_thread.h"
#include "session/session_models.h"

class CrlRawData;
struct BtDeviceDisplayRecord;
class GnssHelperBtFacade;
class GnssHelperBtFacadeEx;
class IReceiverModel;

namespace vrn::comm {

class GnssHelper;

using EventSinkPtr = std::shared_ptr<vrn::msgs::IEventSink>;
// Sinks ordered by pointer value; adding one twice keeps one.
using EventSinkSet = std::set<EventSinkPtr>;

// The identity record the session hands to the driver (command 199).
using ReceiverIdentity = ReceiverCaps;
// The request the receiver model's event command takes (command 30).
using EventRequest = LogEventRecord;

// One device of the receiver's Bluetooth client: its last link-list entry
// and its last long-range session record.
struct SONDREL_API LinkDeviceEntry {
  std::uint8_t linkPresent = 0;
  LinkStateEntry link;
  std::uint8_t sessionOpen = 0;
  LinkSessionRecord session;
};

// ---- Session timers: the code is (index << 16) | number ----
namespace session_timers {
inline constexpr std::uint16_t kLogging = 0x2f59;
inline constexpr std::uint16_t kConnectionCheck = 0x2f5a;
inline constexpr std::uint16_t kNotes = 0x2f5b;
inline constexpr std::uint16_t kAboutInfo = 0x2f5c;
inline constexpr std::uint16_t kInformation = 0x2f5d;
inline constexpr std::uint16_t kCoreState = 0x2f5f;
inline constexpr std::uint16_t kGalileoSignals = 0x2f60;

constexpr std::uint32_t Code(std::uint32_t index, std::uint16_t number) { return (index << 16) | number; }
// The interval of a timer number now (process-wide; the slow column once a
// slow-timer device was initialised). 0 for an unknown number.
SONDREL_API std::uint32_t IntervalMs(std::uint16_t number);
// Replaces the default column by the slow-timer column; never undone.
SONDREL_API void UseSlowIntervals();
// Back to the default column: for tests only.
SONDREL_API void ResetIntervals();
}  // namespace session_timers

// ---- Messages of the session that are fixed numbers ----
namespace session_messages {
inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t kConnectionLost = kWmApp + 3701;
inline constexpr std::uint32_t kNotesChanged = kWmApp + 3702;  // also the Bluetooth reconnect request
inline constexpr std::uint32_t kRequest3703 = kWmApp + 3703;
inline constexpr std::uint32_t kRequest3704 = kWmApp + 3704;
inline constexpr std::uint32_t kBaseText = kWmApp + 3705;
inline constexpr std::uint32_t kBase3706 = kWmApp + 3706;
inline constexpr std::uint32_t kReceiverIdChanged = kWmApp + 3707;
inline constexpr std::uint32_t kBase3708 = kWmApp + 3708;
inline constexpr std::uint32_t kBtDevicesChanged = kWmApp + 2101;
inline constexpr std::uint32_t kBtReconnectResult = kWmApp + 9071;
// Internal: runs what other threads queued for the window thread.
inline constexpr std::uint32_t kRunQueued = kWmApp + 3720;
}  // namespace session_messages

// The application's feature list of an occupation, as far as the feature
// events read it.
class SONDREL_API IGnssFeature {
 public:
  virtual ~IGnssFeature();
  virtual std::wstring GetName() = 0;
  virtual int GetAttributeCount() = 0;
  virtual std::wstring GetAttributeName(int i) = 0;
  virtual std::wstring GetAttributeValue(int i) = 0;
  // 0, 1, 5 text; 2 integer; 3 float; 4 double; any other none.
  virtual int GetAttributeType(int i) = 0;
};

class SONDREL_API IGnssFeatureList {
 public:
  virtual ~IGnssFeatureList();
  virtual int GetCount() = 0;
  // Null allowed.
  virtual IGnssFeature* GetItem(int i) = 0;
};

// The text that goes into a receiver line as a field: control characters,
// '"' and characters above 0xFF become '_' (a trace line says so), so that
// no text can end the field or the line and add a command of its own.
SONDREL_API std::wstring SanitizeReceiverText(const std::wstring& text);

// The antenna of an antenna event: the antenna, how its height was taken
// (1 slant) and the height in metres.
struct SONDREL_API AntennaSetup {
  AntennaRecord antenna;
  std::int32_t heightKind = 0;
  double height = 0.0;
};

// The state sink: the receiver notes (antenna, mode, site, log times) and
// the session's state observers.
class SONDREL_API GnssHelperStateSink {
 public:
  GnssHelperStateSink(GnssHelper* owner, std::uint32_t index) : owner_(owner), index_(index) {}
  virtual ~GnssHelperStateSink();
  GnssHelperStateSink(const GnssHelperStateSink&) = delete;
  GnssHelperStateSink& operator=(const GnssHelperStateSink&) = delete;

  // ---- Receiver notes and the state sink (gnss_helper_notes.cpp) ----
  // Each set operation needs the receiver connected and a text that may
  // stand in its receiver line; otherwise false and no note is written.
  // Note 1 "week tow"; both read as integers, else false.
  virtual bool GetLogStartTime(int& week, int& timeOfWeekMs);
  virtual bool SetLogStartTime(const int& week, const int& timeOfWeekMs);
  // From the note-1 start to the receiver's GPS time now.
  virtual bool GetLogElapsedTime(vrnutils::TimeSpan& out);
  virtual bool GetSiteName(std::wstring& out);
  virtual bool SetSiteName(const std::wstring& name);
  // Present and empty: true, out unchanged.
  virtual bool GetNoteNumber(int& out);
  virtual bool SetNoteNumber(int value);
  // Notes 4 to 6; a kind note of neither text leaves slant unchanged.
  virtual bool GetAntennaSetup(std::wstring& name, double& height, bool& slant);
  // A name of at most 64 characters; the height with `decimals` decimals.
  virtual bool SetAntennaSetup(const std::wstring& name, double height, std::uint32_t decimals, bool slant);
  virtual bool SetReceiverMode(bool base);
  virtual bool GetReceiverMode(bool& base);

  // Into and out of the session's stateObservers_.
  virtual void AddObserver(EventSinkPtr sink);
  virtual void RemoveObserver(const EventSinkPtr& sink);

 protected:
  GnssHelper* owner_;
  std::uint32_t index_;
};

// The application's requests to the session about one receiver: logging,
// storage and the events written into the receiver's log.
class SONDREL_API GnssHelperRequestSink {
 public:
  GnssHelperRequestSink(GnssHelper* owner, std::uint32_t index) : owner_(owner), index_(index) {}
  virtual ~GnssHelperRequestSink();
  GnssHelperRequestSink(const GnssHelperRequestSink&) = delete;
  GnssHelperRequestSink& operator=(const GnssHelperRequestSink&) = delete;

  // ---- Receiver logging control (gnss_helper_logging.cpp) ----
  // Mode 1 logs on the controller into fileName (kind 2 appends), any other
  // mode in the receiver (kind 3 keeps the file, 4 makes the named file the
  // current log, any other creates it). A receiver start whose storage is
  // not known to be usable yet waits for it and gives false; a start that
  // waited kPendingStartLimitMs in vain is given up with WM_APP+3703
  // ((index << 16) | 0, index) to the request observers. A receiver file
  // name must be a plain name: no line ends, NUL, '"', '/', '\' or "..".
  static constexpr std::uint32_t kPendingStartLimitMs = 60000;
  virtual bool StartLogging(bool sendDynamicEvent, double intervalSeconds, std::uint32_t elevationMask,
                            std::uint32_t audioVolume, const std::wstring& fileName, std::uint32_t mode,
                            std::uint32_t kind, const FileLoggingSettings& settings);
  // Always true.
  virtual bool StopLogging();
  virtual bool IsStorageReady();
  // Ends a controller recording whose file has closed (and still answers true).
  virtual bool IsLogging();
  virtual bool IsControllerLogStreaming();
  virtual bool IsControllerLoggingMode();
  virtual bool GetLogPeriod(std::uint32_t& out);
  virtual void AddObserver(EventSinkPtr sink);
  virtual void RemoveObserver(const EventSinkPtr& sink);
  virtual void SetLogFileName(const std::wstring& name);

  // ---- Receiver event requests (gnss_helper_events.cpp) ----
  // A site name that may not stand between the quotes of its event is
  // refused: that request sends nothing.
  virtual void SendOccupationEvents(const AntennaSetup& antenna, bool dynamicsPresent, bool isStatic,
                                    bool sitePresent, const std::wstring& siteName,
                                    IGnssFeatureList* features, const std::wstring& description);
  virtual void SaveOccupation();
  virtual void SendSaveEvent();
  virtual void CancelOccupation();
  virtual void SendSiteChangeEvent(const std::wstring& name);
  // "DYNAMIC" while a recording runs; otherwise kept pending for the logging timer.
  virtual void SendDynamicEvent();

  // ---- Receiver notes (gnss_helper_notes.cpp) ----
  virtual bool GetGpsTime(std::uint32_t& week, std::uint32_t& timeOfWeekMs);

  // ---- Per-receiver session data (gnss_helper_data.cpp) ----
  // With the receiver connected: file information, current log and storage
  // status (commands 16, 13, 28).
  virtual void RefreshStorageState();
  virtual void SendAntennaEvent(const AntennaSetup& setup);
  virtual void SendAntennaChangeEvent(const AntennaSetup& setup);
  virtual void StartTimePoints(std::uint32_t intervalMs);
  virtual void StopTimePoints();
  virtual void SendLoginEvent(const std::wstring& text);
  virtual void SendDescriptionEvent(const std::wstring& text);
  // True when the features pass the check and every character of the name
  // is at most 0xFF.
  virtual bool CheckFeature(IGnssFeatureList& features, const std::wstring& name);
  // With the receiver connected: one event text per feature name and attribute.
  virtual void SendFeatureEvents(IGnssFeatureList& features);

 protected:
  GnssHelper* owner_;
  std::uint32_t index_;
};

// The application's session: the one object whose hidden window takes every
// listener event and runs the per-receiver timers.
class SONDREL_API IGnssHelper {
 public:
  virtual ~IGnssHelper();
  virtual bool GetSessionMark(std::uint32_t index) = 0;
  virtual void SetSessionMark(std::uint32_t index) = 0;
  virtual void ClearSessionMark(std::uint32_t index) = 0;
  virtual void StopReceiverTimers(std::uint32_t index) = 0;
  virtual void Initialize(std::uint32_t index) = 0;
  virtual void SetTimersSuspended(std::uint32_t index, bool on) = 0;
  virtual bool AreTimersSuspended(std::uint32_t index) = 0;
  // Key 0 to 3 a port A to D; 100000 stands for port 2.
  virtual bool GetModemSettings(std::int32_t key, vrn::comm::vrn_ports::ModemIdentifier& out,
                                std::uint32_t index) = 0;
  virtual void SetDaisyMode(bool on, std::uint32_t index) = 0;
  virtual void AddObserver(EventSinkPtr sink) = 0;
  virtual void RemoveObserver(EventSinkPtr sink) = 0;
  virtual GnssHelperRequestSink* GetRequestSink(std::uint32_t index) = 0;
  virtual GnssHelperStateSink* GetStateSink(std::uint32_t index) = 0;
  virtual GnssHelperDriverSink* GetDriverSink(std::uint32_t index) = 0;
  // That receiver's almanac provider; it lives as long as the session.
  virtual vrn_gnss::CAlmanacProvider* GetAlmanacProvider(std::uint32_t index) = 0;
  // The previous value.
  virtual bool SetPeriodicRefresh(bool on, std::uint32_t index) = 0;

  // ---- Receiver information (gnss_helper_identity.cpp) ----
  virtual bool GetReceiverIdentity(ReceiverIdentity& out, std::uint32_t index) = 0;

  // ---- Base position and base text monitoring (gnss_helper_base.cpp) ----
  virtual void ResumeOutputs(std::uint32_t index) = 0;

  // ---- Bluetooth receiver connection (gnss_helper_bluetooth.cpp) ----
  virtual GnssHelperBtFacade* GetBluetoothFacade() = 0;
  virtual GnssHelperBtFacadeEx* GetBluetoothFacadeEx() = 0;
  virtual void RequestBluetoothReconnect(std::uint32_t lParam, std::uint32_t index) = 0;
  // The host's Bluetooth operation (IBtHostInteraction::describeDevice) with
  // an empty record, the facade (the extended one with the flag), a1 as its
  // value and a2 to a5 as its four address words; a6 is carried, not read.
  virtual int RunBluetoothOperation(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4,
                                    std::int32_t a5, std::int32_t a6, bool extended) = 0;

  // ---- Bluetooth client handlers (gnss_helper_bt_client.cpp) ----
  virtual void StoreLastDevice(std::uint32_t value, std::uint32_t index) = 0;
};

// Base position and base text monitoring (gnss_helper_base.cpp): the base
// position (RP) and station text (TX) that a rover receives, for observers
// that get WM_APP+3706 (position), WM_APP+3708 (the base moved) and
// WM_APP+3705 (text) with wParam the index.
class SONDREL_API IGnssOutputControl {
 public:
  virtual ~IGnssOutputControl();
  virtual void RemoveBaseObserver(EventSinkPtr sink, std::uint32_t index) = 0;
  virtual void RemoveBaseTextObserver(EventSinkPtr sink, std::uint32_t index) = 0;
  virtual void EnableBaseMonitoring(bool on, std::uint32_t index) = 0;
  virtual void ClearBasePositionValid(std::uint32_t index) = 0;
  // Whether the base moved since the last call; clears it.
  virtual bool TakeBaseChanged(std::uint32_t index) = 0;
  virtual void RequestBasePosition(std::uint32_t index) = 0;
  // The last position read (a default one when none is valid) and, when
  // count is given, the number of positions read; whether it is valid.
  virtual bool GetBasePosition(ReceivedBasePosition& out, std::uint32_t* count, std::uint32_t index) = 0;
  virtual void AddBaseObserver(EventSinkPtr sink, std::uint32_t index) = 0;
  virtual void AddBaseTextObserver(EventSinkPtr sink, std::uint32_t index) = 0;
  virtual void RestartBaseOutputs(std::uint32_t index) = 0;
  virtual void RequestBaseText(std::uint32_t index) = 0;
  // The last station text, also when not valid; whether it is.
  virtual bool GetBaseText(std::wstring& out, std::uint32_t index) = 0;
};

class SONDREL_API IGnssObserverHub {
 public:
  virtual ~IGnssObserverHub();
  virtual void AddObserver(EventSinkPtr sink) = 0;
  virtual void RemoveObserver(EventSinkPtr sink) = 0;
};

// What the session knows of each receiver, for the application.
class SONDREL_API IGnssReceiverInfo {
 public:
  struct AboutInfoResult {
    bool valid = false;
    ReceiverAboutInfo info;
  };
  virtual ~IGnssReceiverInfo();
  virtual std::wstring GetFirmwareVersion(std::uint32_t index) = 0;
  virtual std::wstring GetReceiverId(std::uint32_t index) = 0;
  virtual std::wstring GetSerialNumber(std::uint32_t index) = 0;
  virtual AboutInfoResult GetAboutInfo(std::uint32_t index) = 0;
  virtual std::uint32_t GetModelCode(std::uint32_t index) = 0;
  // -1 before the receiver said which port it talks through.
  virtual int GetCurrentPort(std::uint32_t index) = 0;
  // The last role (1 rover, 2 base, 0 other); true once per answer.
  virtual bool TakeReceiverRole(int& out, std::uint32_t index) = 0;
};

// IGnssHelper and IGnssObserverHub name their observer operations alike but
// fill different sets; these two give each interface overriders of its own.
class SONDREL_API GnssHelperObserverPort : public IGnssHelper {
 public:
  void AddObserver(EventSinkPtr sink) final { AddAppObserver(std::move(sink)); }
  void RemoveObserver(EventSinkPtr sink) final { RemoveAppObserver(std::move(sink)); }

 protected:
  virtual void AddAppObserver(EventSinkPtr sink) = 0;
  virtual void RemoveAppObserver(EventSinkPtr sink) = 0;
};

class SONDREL_API GnssObserverHubPort : public IGnssObserverHub {
 public:
  void AddObserver(EventSinkPtr sink) final { AddHubObserver(std::move(sink)); }
  void RemoveObserver(EventSinkPtr sink) final { RemoveHubObserver(std::move(sink)); }

 protected:
  virtual void AddHubObserver(EventSinkPtr sink) = 0;
  virtual void RemoveHubObserver(EventSinkPtr sink) = 0;
};

class SONDREL_API GnssHelper : public qfutils::CMessageWindow,
                               public GnssHelperObserverPort,
                               public IGnssOutputControl,
                               public GnssObserverHubPort,
                               public IGnssReceiverInfo {
 public:
  // The driver sink of one receiver: whatever touches the session's state
  // is queued for the window thread, since drivers call it on theirs.
  class SONDREL_API DriverSink final : public GnssHelperDriverSink {
   public:
    DriverSink(GnssHelper* owner, std::uint32_t index) : owner_(owner), index_(index) {}
    // The driver's names of the operations below.
    bool OnLinkLost() override { return Reconnect(); }
    void MarkPending() override { SetDeviceBusy(); }
    void ClearSecondPending() override { NoteTraffic(); }
    void OnOutputResumed() override { ClearDeviceBusy(); }

    // ---- Connection check and connection loss (gnss_helper_connection_check.cpp) ----
    bool Reconnect() override;
    void SetDeviceBusy() override;
    void ClearDeviceBusy() override;
    void NoteTraffic() override;
    void Disconnect(int flag) override;

    // ---- Per-receiver session data (gnss_helper_data.cpp) ----
    void AddObserver(const EventSinkPtr& sink) override;
    void RemoveObserver(const EventSinkPtr& sink) override;
    // Disconnects, then again every second while the receiver is connecting
    // or connected, for at most 30 rounds. Refused on the window thread.
    void DisconnectAndWait() override;

    // Queues work for the window thread of the sink's session (the live
    // session for the sinks of the session link); with wait, returns once
    // it ran (bounded). False without a session.
    bool Queue(const std::function<void(GnssHelper&)>& work, bool wait = false) const;

   private:
    GnssHelper* owner_;
    std::uint32_t index_;
  };

  // The state the session keeps for one receiver index.
  struct SONDREL_API GnssHelperData {
    GnssHelperData(std::uint32_t index, GnssHelper* owner);
    ~GnssHelperData();
    GnssHelperData(const GnssHelperData&) = delete;
    GnssHelperData& operator=(const GnssHelperData&) = delete;

    void ResetAboutInfo() { aboutInfo_ = ReceiverAboutInfo{}; }

    std::uint32_t index_;
    // Receiver logging control.
    bool logPeriodKnown_ = false;
    std::uint32_t logPeriod_ = 0;
    bool dynamicEventPending_ = false;
    bool startPending_ = false;
    bool periodicRefresh_ = true;
    bool fileLoggingActive_ = false;
    bool controllerLoggingActive_ = false;
    bool storageSizeBOk_ = false;
    bool storageSizeAOk_ = false;
    bool currentLogOpen_ = false;
    std::uint8_t storageInfoBits_ = 0;
    bool currentLogKnown_ = false;
    double logIntervalSeconds_ = 0.0;
    bool internalMediaExported_ = false;
    FileLoggingSettings logTiming_;
    std::uint32_t logElevationMask_ = 0;
    CRTListener* fileListener_ = nullptr;
    CRTListener* logStartedListener_ = nullptr;
    CRTListener* logFinishedListener_ = nullptr;
    CRTListener* message25Listener_ = nullptr;
    std::uint32_t gpsWeek_ = 0;
    std::uint32_t gpsTimeOfWeekMs_ = 0;
    bool gpsTimeKnown_ = false;
    bool controllerLoggingMode_ = false;
    CrlRawData* rawDataLogger_ = nullptr;
    EventSinkSet requestObservers_;
    std::wstring logFileName_;
    std::uint32_t logKind_ = 0;
    std::wstring siteName_;
    // When the pending start began waiting (tick count; 0 none).
    std::uint32_t startPendingSince_ = 0;
    // Base position and base text monitoring.
    bool baseRequestPending_ = false;
    CRTListener* txListener_ = nullptr;
    CRTListener* igsBaseListener_ = nullptr;
    ReceivedBasePosition basePosition_;
    std::uint32_t baseUpdateCount_ = 0;
    std::wstring baseText_;
    bool basePositionValid_ = false;
    bool baseChanged_ = false;
    bool baseTextValid_ = false;
    bool baseMonitoringEnabled_ = false;
    // Receiver information replies.
    std::uint32_t rawUpdateRateRequested_ = 0;
    CRTListener* connectionStateListener_ = nullptr;
    bool identityHandedOver_ = false;
    ReceiverIdentity receiverIdentity_;
    bool infoQueriesPending_ = false;
    CRTListener* coreStateListener_ = nullptr;
    CRTListener* modemSettingsListener_ = nullptr;
    // Bluetooth.
    CRTListener* btLinkListener_ = nullptr;
    CRTListener* btInquiryStopListener_ = nullptr;
    CRTListener* btConnectListener_ = nullptr;
    CRTListener* btClientAddressListener_ = nullptr;
    CRTListener* galileoSignalsListener_ = nullptr;
    // The connect worker's thread reads and writes these.
    std::atomic<bool> btConnecting_{false};
    std::atomic<bool> btClientActive_{false};
    bool btSessionInactive_ = false;
    bool btConnectOption_ = false;
    std::atomic<bool> btConnectSucceeded_{false};
    std::atomic<bool> btReplyPending_{false};
    bool btSessionLogDone_ = false;
    aux_std::MutexCondition btConnectEvent_;
    bool btQuvastMode_ = true;
    std::wstring btAddress_;
    // Connection handling.
    bool daisyReady_ = false;
    bool daisyMode_ = false;
    bool sessionMark_ = false;
    CRTListener* aboutInfoListener_ = nullptr;
    ReceiverAboutInfo aboutInfo_;
    // Receiver notes.
    CRTListener* noteListener_ = nullptr;
    std::vector<bool> notesPresent_ = std::vector<bool>(8, false);
    std::vector<std::wstring> notes_;
    int lastNoteIndex_ = 7;
    // Connection check.
    bool connectionCheckStarted_ = false;
    std::recursive_mutex connectionCheckLock_;
    bool deviceBusy_ = false;
    CRTListener* connectionCheckListener_ = nullptr;
    int missedChecks_ = 0;
    // The three sinks of this receiver.
    GnssHelperStateSink stateSink_;
    GnssHelperRequestSink requestSink_;
    DriverSink driverSink_;
    // Receiver information replies.
    bool portsReplyValid_ = false;
    int portsReply_ = -1;
    CRTListener* portsListener_ = nullptr;
    bool roleReplyValid_ = false;
    int roleReply_ = 0;
    CRTListener* roleListener_ = nullptr;
    bool timersSuspended_ = false;
    std::wstring btClientAddress_;
    std::uint32_t lastCheckTick_ = 0;
    std::map<std::int32_t, vrn::comm::vrn_ports::ModemIdentifier> modemSettings_;
    std::set<std::uint32_t> btKnownDevices_;
    std::map<std::wstring, std::uint32_t> btDeviceIds_;
    std::map<std::uint32_t, LinkInquiryDevice> btInquiryDevices_;
    std::map<std::uint32_t, LinkDeviceEntry> btLinkSessions_;
    // Made last but one: it loads "alm.xml" when made and saves it when it goes.
    std::unique_ptr<vrn_gnss::CAlmanacProvider> almanacProvider_;
    EventSinkSet baseObservers_;
    EventSinkSet baseTextObservers_;
  };

  using MessageHandler = void (GnssHelper::*)(std::uint32_t wParam, std::uint32_t lParam);
  using TimerHandler = void (GnssHelper::*)(std::uint32_t index);

  // ---- The instance ----
  // The session, made and receiver 0 initialised on the first call; null
  // while a release runs. Any thread.
  static IGnssHelper* GetInstance();
  // False only while a release runs.
  static bool IsAccessible();
  // Stops both receivers' timers and destroys the session; without one,
  // nothing. Never from the window thread.
  static void ReleaseInstance();
  // The live session object, or null.
  static GnssHelper* Current();

  ~GnssHelper() override;

  // ---- IGnssHelper ----
  bool GetSessionMark(std::uint32_t index) override;
  void SetSessionMark(std::uint32_t index) override;
  void ClearSessionMark(std::uint32_t index) override;
  void StopReceiverTimers(std::uint32_t index) override;
  void Initialize(std::uint32_t index) override;
  void SetTimersSuspended(std::uint32_t index, bool on) override;
  bool AreTimersSuspended(std::uint32_t index) override;
  bool GetModemSettings(std::int32_t key, vrn::comm::vrn_ports::ModemIdentifier& out,
                        std::uint32_t index) override;
  void SetDaisyMode(bool on, std::uint32_t index) override;
  GnssHelperRequestSink* GetRequestSink(std::uint32_t index) override;
  GnssHelperStateSink* GetStateSink(std::uint32_t index) override;
  GnssHelperDriverSink* GetDriverSink(std::uint32_t index) override;
  vrn_gnss::CAlmanacProvider* GetAlmanacProvider(std::uint32_t index) override;
  bool SetPeriodicRefresh(bool on, std::uint32_t index) override;
  bool GetReceiverIdentity(ReceiverIdentity& out, std::uint32_t index) override;
  void ResumeOutputs(std::uint32_t index) override;
  GnssHelperBtFacade* GetBluetoothFacade() override;
  GnssHelperBtFacadeEx* GetBluetoothFacadeEx() override;
  void RequestBluetoothReconnect(std::uint32_t lParam, std::uint32_t index) override;
  int RunBluetoothOperation(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4,
                            std::int32_t a5, std::int32_t a6, bool extended) override;
  void StoreLastDevice(std::uint32_t value, std::uint32_t index) override;

  // ---- The observer sets of IGnssHelper and IGnssObserverHub ----
  void AddAppObserver(EventSinkPtr sink) override;
  void RemoveAppObserver(EventSinkPtr sink) override;
  void AddHubObserver(EventSinkPtr sink) override;
  void RemoveHubObserver(EventSinkPtr sink) override;

  // ---- IGnssReceiverInfo ----
  std::wstring GetFirmwareVersion(std::uint32_t index) override;
  std::wstring GetReceiverId(std::uint32_t index) override;
  std::wstring GetSerialNumber(std::uint32_t index) override;
  AboutInfoResult GetAboutInfo(std::uint32_t index) override;
  std::uint32_t GetModelCode(std::uint32_t index) override;
  int GetCurrentPort(std::uint32_t index) override;
  bool TakeReceiverRole(int& out, std::uint32_t index) override;

  // ---- Shared by the session's handlers ----
  // The receiver's record, made on first use. Under the session lock.
  GnssHelperData* GetData(std::uint32_t index);
  // The record when it exists, else null (no record is made).
  GnssHelperData* FindData(std::uint32_t index);
  // The receiver model of the index, or null when none is made (the
  // session never makes one).
  IReceiverModel* Model(std::uint32_t index);
  // The window's event sink: what the session's listeners and timers post to.
  const EventSinkPtr& WindowSink() const { return windowSink_; }
  // WM_APP+9071 to every sink of observers_.
  void NotifyObservers(std::uint32_t wParam, std::uint32_t lParam);
  static void PostToSet(const EventSinkSet& set, std::uint32_t message, std::uint32_t wParam,
                        std::uint32_t lParam);
  // Starts (or restarts) the receiver's timer with the interval of its
  // number now, or with intervalMs when given; StopTimer stops it. A tick
  // of a timer that is stopped is dropped when it arrives.
  void StartTimer(std::uint32_t index, std::uint16_t number, std::uint32_t intervalMs = 0);
  void StopTimer(std::uint32_t index, std::uint16_t number);
  bool IsTimerRunning(std::uint32_t index, std::uint16_t number);
  // Runs fn on the window thread, in order with the messages; refused (false)
  // once the window is gone. Any thread.
  bool RunOnWindow(std::function<void()> fn);
  // Waits until the window has handled what was posted before; bounded.
  // True at once on the window thread. For hosts and tests.
  bool Flush(std::uint32_t limitMs = 5000);
  bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_.load(); }
  // The lock every handler runs under; the application's calls take it too.
  std::recursive_mutex& SessionLock() { return lock_; }

  // Adds a listener to / removes one from the receiver model's list; a
  // listener its list does not own is deleted after its removal. Clears the
  // member either way.
  static bool AddToList(IReceiverModel& model, ListId list, CRTListener* listener);
  static void RemoveFromList(IReceiverModel* model, ListId list, CRTListener*& member);
  // Checks (checkMode) or sends the feature event texts of the receiver.
  bool EncodeFeatures(bool checkMode, IGnssFeatureList& features, std::uint32_t index);

  // ---- Connection handling (gnss_helper_connection.cpp) ----
  void HandleConnection(std::uint32_t wParam, std::uint32_t lParam);
  void StartInformationQueries(std::uint32_t index);
  void StartCoreStateQuery(std::uint32_t index);

  // ---- Receiver information replies (gnss_helper_info.cpp) ----
  void RegisterAboutInfoListener(std::uint32_t index);
  void UnregisterAboutInfoListener(std::uint32_t index);
  void StartAboutInfoTimer(std::uint32_t index);
  void StopAboutInfoTimer(std::uint32_t index);
  void HandleAboutInfoTimer(std::uint32_t index);
  void QueryAboutInfoParts(std::uint32_t index);
  void CopyAboutStrings(std::uint32_t index);
  void RegisterConnectionStateListener(std::uint32_t index);
  void HandleInformationTimer(std::uint32_t index);
  void StopInformationQueries(std::uint32_t index);
  void OnReceiverPorts(std::uint32_t wParam, std::uint32_t lParam);
  void OnReceiverRole(std::uint32_t wParam, std::uint32_t lParam);
  void OnModemSettings(std::uint32_t wParam, std::uint32_t lParam);
  void OnRawUpdateRate(std::uint32_t wParam, std::uint32_t lParam);

  // ---- Receiver information and receiver-state queries (gnss_helper_identity.cpp) ----
  void QueryReceiverCoreState(std::uint32_t index);
  // Major, minor and third number of a firmware version text; 0 where absent.
  static FirmwareVersion ParseFirmwareVersion(const std::string& text);
  // WM_APP+5003: wParam the part of the about record that changed, lParam the index.
  void OnAboutInfo(std::uint32_t wParam, std::uint32_t lParam);
  void OnModelChanged(std::uint32_t index);
  void OnReceiverId(std::uint32_t index);
  // Once per connection, when the information script has ended (command 199).
  void HandOverIdentity(std::uint32_t index);
  // WM_APP+5047: wParam (index << 16) | 1 text or 0 error reply, lParam the reply kind.
  void OnCommandReply(std::uint32_t wParam, std::uint32_t lParam);
  void OnCoreStateReply(bool ok, std::uint32_t index);
  void QueryBaseGalileoSignals(std::uint32_t index);
  void StopBaseGalileoSignalsTimer(std::uint32_t index);
  void StartGalileoSignalsQuery(std::uint32_t index);
  void OnGalileoSignalsReply(bool ok, std::uint32_t index);

  // ---- Connection check and connection loss (gnss_helper_connection_check.cpp) ----
  void StartConnectionCheckTimer(std::uint32_t index);
  void HaltConnectionCheck(std::uint32_t index);
  void HandleConnectionCheckTimer(std::uint32_t index);
  // WM_APP+5005: wParam the index.
  void OnConnectionCheckReply(std::uint32_t wParam, std::uint32_t lParam);
  void HandleConnectionLost(std::uint32_t index);

  // ---- Receiver logging control (gnss_helper_logging.cpp) ----
  // (StartLoggingTimer, which the device-ready status runs, is in gnss_helper_connection.cpp.)
  void StartLoggingTimer(std::uint32_t index);
  void StopLoggingTimer(std::uint32_t index);
  bool StartLoggingCommands(std::uint32_t mode, std::uint32_t kind, const FileLoggingSettings& settings,
                            std::uint32_t index);
  // logFileName_ = name, with ".vrn" added (models 1029, 1030, 1034) or taken off.
  void NormalizeLogFileName(const std::wstring& name, std::uint32_t index);
  void PostToRequestObservers(std::uint32_t message, std::uint32_t wParam, std::uint32_t index);
  bool IsReceiverCurrentLogOpen(std::uint32_t index);
  void RegisterLoggingListeners(std::uint32_t index);
  void UnregisterLoggingListeners(std::uint32_t index);
  void RegisterRawDataLogger(std::uint32_t index);
  void UnregisterRawDataLogger(std::uint32_t index);
  void HandleLoggingTimer(std::uint32_t index);
  void OnStorageSizeA(std::uint32_t wParam, std::uint32_t lParam);
  void OnStorageSizeB(std::uint32_t wParam, std::uint32_t lParam);
  void OnCurrentLog(std::uint32_t wParam, std::uint32_t lParam);
  void OnStorageStatus(std::uint32_t wParam, std::uint32_t lParam);
  void OnLogPeriod(std::uint32_t wParam, std::uint32_t lParam);

  // ---- Receiver event requests (gnss_helper_events.cpp) ----

  // ---- Receiver notes and the state sink (gnss_helper_notes.cpp) ----
  void StartNotesTimer(std::uint32_t index);
  void StopNotesTimer(std::uint32_t index);
  void NotifyNoteChange(std::uint32_t index);
  // Note n without one surrounding pair of '"'; false when it is not held.
  bool GetNote(int n, std::wstring& out, std::uint32_t index);
  // With the receiver connected and a text that may stand unquoted in its
  // line: writes note n (0 to 7); false when nothing was written.
  bool SetNote(int n, const std::wstring& text, std::uint32_t index);
  void ResetNotes(std::uint32_t index);
  void QueryMissingNotes(std::uint32_t index);
  void RegisterNoteListener(std::uint32_t index);
  void UnregisterNoteListener(std::uint32_t index);
  void HandleNotesTimer(std::uint32_t index);
  void OnNoteString(std::uint32_t wParam, std::uint32_t lParam);
  void OnGpsTime(std::uint32_t week, std::uint32_t timeOfWeekMs, std::uint32_t index);
  void OnMessage25Primary(std::uint32_t wParam, std::uint32_t lParam);
  void OnMessage25Secondary(std::uint32_t wParam, std::uint32_t lParam);
  bool GetGpsTime(std::uint32_t& week, std::uint32_t& timeOfWeekMs, std::uint32_t index);

  // ---- Base position and base text monitoring (gnss_helper_base.cpp) ----
  void UnregisterIgsBaseListener(std::uint32_t index, bool keep);
  void UnregisterTxListener(std::uint32_t index, bool keep);
  void RegisterIgsBaseListener(std::uint32_t index);
  void RegisterTxListener(std::uint32_t index);
  bool ReadBasePosition(std::uint32_t index);
  bool ReadBaseText(std::uint32_t index);
  // WM_APP+5026 (an RP message) and WM_APP+5025 (a TX message): wParam the index.
  void OnIgsBase(std::uint32_t wParam, std::uint32_t lParam);
  void OnMessage34(std::uint32_t wParam, std::uint32_t lParam);
  // IGnssOutputControl
  void RemoveBaseObserver(EventSinkPtr sink, std::uint32_t index) override;
  void RemoveBaseTextObserver(EventSinkPtr sink, std::uint32_t index) override;
  void EnableBaseMonitoring(bool on, std::uint32_t index) override;
  void ClearBasePositionValid(std::uint32_t index) override;
  bool TakeBaseChanged(std::uint32_t index) override;
  void RequestBasePosition(std::uint32_t index) override;
  bool GetBasePosition(ReceivedBasePosition& out, std::uint32_t* count, std::uint32_t index) override;
  void AddBaseObserver(EventSinkPtr sink, std::uint32_t index) override;
  void AddBaseTextObserver(EventSinkPtr sink, std::uint32_t index) override;
  void RestartBaseOutputs(std::uint32_t index) override;
  void RequestBaseText(std::uint32_t index) override;
  bool GetBaseText(std::wstring& out, std::uint32_t index) override;

  // ---- Bluetooth receiver connection (gnss_helper_bluetooth.cpp) ----
  // How long a connect waits for the receiver's answer, on the layer's clock.
  static constexpr std::uint32_t kBluetoothConnectWaitMs = 60000;
  // 1 when the receiver's client connected to the record's device. On the
  // window thread: the host's connect wait runs the window's messages.
  std::uint32_t ConnectBluetoothReceiver(const BtDeviceName& record, std::int32_t deviceKind,
                                         std::int32_t keyA, std::int32_t keyB, std::int32_t keyC,
                                         bool disconnectOnFailure, std::int32_t waitArgument, bool longRange,
                                         bool force, std::uint32_t index);
  void OnConnectBluetoothRequest(std::uint32_t wParam, std::uint32_t lParam);
  void OnBluetoothLinkEvent(std::uint32_t wParam, std::uint32_t lParam);
  void OnBluetoothInquiryDevice(std::uint32_t wParam, std::uint32_t lParam);
  void OnLinkSessionLog(std::uint32_t wParam, std::uint32_t lParam);
  void AutoConnectLinkDevice(std::uint32_t index);
  bool HasLinkedDevice(std::uint32_t index);
  bool SwitchBluetoothClient(const EventSinkPtr& sink, bool longRange, std::uint32_t index,
                             const std::wstring& address);
  void SetBtClientSink(EventSinkPtr sink);
  void ResetBtClientSink(const EventSinkPtr& sink);
  bool IsBluetoothReceiverReady(bool longRange, std::uint32_t index);
  static void StoreInquiryDeviceInfo(const LinkInquiryDevice& entry);
  // The id of the address; a new address gets the number of ids held.
  static std::uint32_t DeviceIdOf(const LinkAddress& address, GnssHelperData& data);
  // Six zero bytes unless the text is 17 characters with a hexadecimal pair
  // at every third position (the separators are not looked at).
  static LinkAddress ParseMacAddress(const std::wstring& text);

  // ---- Bluetooth client handlers (gnss_helper_bt_client.cpp) ----
  void RegisterBluetoothListeners(std::uint32_t index);
  void UnregisterBluetoothListeners(std::uint32_t index);
  void OnBluetoothLinkList(std::uint32_t wParam, std::uint32_t lParam);
  void ClearBluetoothMaps(std::uint32_t index);
  void TrackKnownDevice(std::uint32_t id, const LinkEventRecord& event, std::uint32_t index);
  void TrackSessionEvent(std::uint32_t id, const LinkEventRecord& event, std::uint32_t index);
  bool DescribeBluetoothDevice(std::uint32_t id, BtDeviceDisplayRecord& out, std::uint32_t index);
  bool GetLinkSessionState(std::uint32_t id, LinkStateEntry& out, std::uint32_t index);
  bool GetInquiryDevice(std::uint32_t id, LinkInquiryDevice& out, std::uint32_t index);
  bool GetLinkSessionRecord(std::uint32_t id, LinkSessionRecord& out, std::uint32_t index);
  void DisconnectBluetoothClient(std::uint32_t index);
  // A copy of the address of the receiver's Bluetooth client side.
  void GetBluetoothAddress(std::uint32_t index, std::wstring& out);

 protected:
  GnssHelper();

  // Maps a message to a handler that runs under the session lock.
  void Map(std::uint32_t message, MessageHandler handler);
  // Maps a timer number to its handler.
  void MapTimer(std::uint16_t number, TimerHandler handler);

 private:
  struct PendingTicks;
  class WindowEventSink;

  // Each part of the session maps its messages and timer numbers here; one
  // hook per source file, called from the constructor.
  void MapCoreMessages();             // gnss_helper.cpp: the timer message
  void MapConnectionMessages();       // gnss_helper_connection.cpp
  void MapInfoMessages();             // gnss_helper_info.cpp
  void MapIdentityMessages();         // gnss_helper_identity.cpp
  void MapConnectionCheckMessages();  // gnss_helper_connection_check.cpp
  void MapBaseMessages();             // gnss_helper_base.cpp
  void MapLoggingMessages();          // gnss_helper_logging.cpp
  void MapNotesMessages();            // gnss_helper_notes.cpp
  void MapBluetoothMessages();        // gnss_helper_bluetooth.cpp
  void MapBtClientMessages();         // gnss_helper_bt_client.cpp
  // What the destructor of each part releases (facades, workers); empty
  // where a part keeps nothing of its own.
  void ReleaseBluetooth();  // gnss_helper_bluetooth.cpp

  void OnTimer(std::uint32_t wParam, std::uint32_t lParam);
  void OnRunQueued(std::uint32_t wParam, std::uint32_t lParam);
  void InstallLinks();
  void RemoveLinks();

  std::recursive_mutex lock_;
  std::atomic<std::thread::id> windowThread_{};
  std::shared_ptr<PendingTicks> ticks_;
  EventSinkPtr windowSink_;
  std::map<std::uint16_t, TimerHandler> timerHandlers_;
  std::set<std::uint32_t> runningTimers_;
  std::mutex queueLock_;
  std::deque<std::function<void()>> queued_;

  // The members of the session, in the order the session keeps them.
  std::vector<std::shared_ptr<GnssHelperData>> dataByIndex_;
  std::unique_ptr<GnssHelperData> spare_;  // for an index out of range
  bool hostFlag_ = false;
  EventSinkSet stateObservers_;
  EventSinkSet driverObservers_;
  EventSinkSet hubObservers_;
  GnssHelperBtFacade* btFacade_ = nullptr;
  GnssHelperBtFacadeEx* btFacadeEx_ = nullptr;
  EventSinkPtr btClientSink_;
  EventSinkSet observers_;

  friend class GnssHelperStateSink;
  friend class GnssHelperRequestSink;
  friend class DriverSink;
};

// ---- Helpers the session's handlers share ----
// The session's source path in its guard lines.
inline constexpr wchar_t kSessionSourcePath[] = L"source\\sondrel\\GnssHelper";
// "[<path> @ <line>] GUARD ERROR: (<expression>) is null." and the guard hook.
SONDREL_API void SessionGuardNull(const wchar_t* expression, int line);
SONDREL_API bool IsAbsLess(double value, double bound);
SONDREL_API bool IsWithin(double a, double b, double tolerance);
struct SONDREL_API Triple {
  double a = 0.0;
  double b = 0.0;
  double c = 0.0;
};
SONDREL_API bool IsZeroTriple(const Triple& p);
// Latitude, longitude (within 9e-10) and height (within 1e-4), each with
// its kind bit (0, 1, 2) the same in both.
SONDREL_API bool IsSamePosition(const btm::GeoPoint& p, const btm::GeoPoint& q);
SONDREL_API bool IsReceiverConnected(IReceiverModel* model);
SONDREL_API bool IsReceiverConnectingOrConnected(IReceiverModel* model);
// IsReceiverModelSetA and IsReceiverModelSetB are those of device/receiver_caps.h.
// True when the stamp is set and more than ms have passed (wrap-safe).
SONDREL_API bool HasElapsed(std::uint32_t stamp, std::uint32_t ms);
SONDREL_API void Stamp(std::uint32_t& stamp);

}  // namespace vrn::comm
