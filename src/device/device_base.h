#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "device/message_base.h"
#include "device/receiver_command.h"
#include "platform/export.h"
#include "platform/vrn_string.h"
#include "platform/wake_event.h"
#include "ports/port.h"

class CReceiverModel;

// Connection statuses; "connected" is ECS_DEV_FOUND to ECS_DEVICE_READY.
enum EConnectionStatus : std::int32_t {
  ECS_DISCONNECTING = 1,
  ECS_DISCONNECTED = 2,
  ECS_CONNECTION_FAILURE = 3,
  ECS_CONNECTING = 4,
  ECS_DEV_FOUND = 5,
  ECS_GOT_CAPS = 6,
  ECS_WAITING = 7,
  ECS_DAISY_DEVICE_READY = 8,
  ECS_DEVICE_READY = 9,
};

// The message a device sends its sink for every status change. The three
// detail words belong to a connection-failure report only.
class SONDREL_API ConnectionStatusMessage : public CMessageBase {
 public:
  ConnectionStatusMessage(std::int32_t deviceType, std::int32_t status);
  ConnectionStatusMessage(std::int32_t deviceType, std::int32_t status, std::int32_t a, std::int32_t b,
                          std::int32_t c);

  static constexpr std::int32_t kId = message_ids::kConnectionStatus;
  std::int32_t id() const override;
  std::int32_t GetDeviceType() const { return deviceType; }
  std::int32_t GetStatus() const { return status; }
  bool HasDetails() const { return hasDetails; }
  // Detail word 0 to 2; 0 when the message carries none.
  std::int32_t GetDetail(int index) const;

 private:
  std::int32_t deviceType;
  std::int32_t status;
  bool hasDetails;
  std::int32_t details[3];
};

// A job that runs on a device's raw port while the device is marked busy.
class SONDREL_API IPortJob {
 public:
  virtual ~IPortJob();
  virtual void Run(vrn::comm::vrn_ports::IPort* port) = 0;
};

// The base of every device driver: a port, a command queue, the device loop
// of the receiver thread, line writes with a deadline, and the connection
// status with its reports to the model's sink.
class SONDREL_API CComDevice {
 public:
  using IPort = vrn::comm::vrn_ports::IPort;
  using AsyncTimer = vrn::comm::vrn_ports::AsyncTimer;

  static constexpr int kPassWindowMs = 10000;
  static constexpr int kLinkDownWaitMs = 150;
  static constexpr int kShortestWaitMs = 5;  // shorter waits are skipped
  static constexpr int kCommandsPerPass = 3;
  static constexpr unsigned kPanicQueueSize = 3000;
  // How often an idle wait with the link up looks at a port that cannot be
  // waited on (one without a descriptor).
  static constexpr int kInputPollMs = 5;
  static constexpr int kConnectionTestTimeoutMs = 1500;
  static constexpr std::size_t kFramedLineSize = 1024;

  CComDevice();
  virtual ~CComDevice();
  CComDevice(const CComDevice&) = delete;
  CComDevice& operator=(const CComDevice&) = delete;

  // ---- Operations drivers may override ----
  virtual void Run();
  virtual void Interrupt();
  virtual void ResumeAfterInterrupt();
  // False when the device loop has ended and nothing would run the command;
  // a duplicate that is dropped counts as posted (the queued one runs).
  virtual bool PostCommand(const CReceiverCommand& command);
  virtual bool ProcessReceivedData(int budgetMs) = 0;
  // False ends the loop (the stop command).
  virtual bool ExecuteCommand(const CReceiverCommand& command) = 0;
  virtual int GetDeviceType() = 0;
  virtual bool SetBaudRate(int baud);
  virtual std::vector<unsigned char> BuildStopOutputText(bool flag);
  // Fills buffer (512 characters) and the expected answer length; returns the length.
  virtual int BuildConnectionTest(char* buffer, int& expectedAnswerLength) = 0;
  // 0 the answer passes, 2 a connection failure, any other value keep reading.
  virtual int CheckConnectionTestReply(const char* answer) = 0;
  // The instrument model code: total stations keep one, the base ignores the set and gives 0.
  virtual void SetModelCode(int code);
  virtual int GetModelCode();
  virtual int GetConnectionTestTimeout();
  virtual bool OnConnectionStatus(int status);
  virtual void OnLinkReset();
  // True lets a connection test whose answer asked for another try be sent
  // again; false in the base. The connection worker's reply wait keeps
  // reading on such an answer instead, so it does not ask this today.
  virtual bool OnConnectionTestRetry(vrn::comm::vrn_ports::IByteSource* port, const char* text);
  virtual void SetAltMode(bool on);
  virtual bool IsAltMode();
  virtual bool AbortOperation();
  virtual void GetErrorText(CVrnStringW& text, unsigned word, int code);
  virtual void GetExtendedErrorText(CVrnStringW& text, unsigned word, int code);
  virtual void AbortTransaction();
  virtual void RunWithBusyFlag(IPortJob& job);
  // Total stations: non-zero while they move or stream data; 0 elsewhere.
  virtual int ReservedHook25();
  // Total stations: non-zero while they track a target; 0 elsewhere.
  virtual int ReservedHook26();
  virtual bool SendCommandString(const CVrnStringA& line, int timeoutMs, bool frame, bool readFirst);
  // A negative timeout is (framed length + 500) x 10 ms.
  virtual bool SendMessageToReceiver(const char* line, int timeoutMs, bool frame, bool readFirst);
  virtual const char* FrameCommandLine(const char* line) = 0;
  virtual bool MonitorsPort();
  virtual void OnShutdownRequested();
  // Waits for a posted command up to ms (under 5 ms not at all). With the
  // link up, input waiting at the port or held undispatched ends it too: one
  // wait on the port and the wake-up, or, for a port that cannot be waited
  // on, a look at it every kInputPollMs.
  virtual void WaitForWork(int ms, bool linkUp);
  virtual void OnCommandPosted();
  // True while bytes already read wait to be dispatched, so the loop must
  // not wait for more. A driver that buffers input says so here.
  virtual bool HoldsUndispatchedInput();

  // ---- Status ----
  void SetConnectionStatus(int status);
  static const char* ConnectionStatusName(int status);
  int GetConnectionStatus() const;
  bool IsConnected() const;
  bool IsLinkUp() const;
  void UpdateLinkFlag(int status);
  void SetStatusSink(IDeviceSink* sink);
  void ReportConnectionFailure(std::int32_t a, std::int32_t b, std::int32_t c);

  // ---- Owner ----
  void SetModel(CReceiverModel* owner);
  CReceiverModel* GetModel() const;
  void SetModelAttached(bool on);
  bool IsModelAttached() const;
  void RequestShutdown();
  // Asks a long operation (a firmware update) to end at its next check.
  void RequestCancel();
  void StopProcessingCommandsAndClearBuffer();

  // ---- Port ----
  void SetPort(std::shared_ptr<IPort> newPort);
  std::shared_ptr<IPort> GetPort() const;
  // Replaces the traffic recorder: it observes the port from now on.
  void AttachPortReader(std::unique_ptr<vrn::comm::vrn_ports::IPortObserver> recorder);
  void ReleasePortReader();
  // True while a traffic recorder is attached and still records: false once
  // the file recorder stopped because its file could not be opened or written.
  bool IsRecordingTraffic() const;

  // ---- Queue ----
  bool PopCommand(CReceiverCommand& out);
  bool PeekCommand(CReceiverCommand& out);
  unsigned GetQueueSize();
  // Keeps the stop command: without it the receiver thread never ends.
  void ClearCommandQueue();

 protected:
  // How a pass over the queue ended.
  enum class PassResult {
    kLoopEnds,        // a command (the stop command) ended the loop
    kQueueEmpty,      // nothing is left queued: the loop may wait
    kCommandsQueued,  // commands are left for the next pass: no wait
  };
  PassResult ProcessCommands(const AsyncTimer& deadline);
  void StopAndFlush();
  void ReadAndDispatch(int budgetMs);

  // Bytes of a framed line that no trace or traffic record may show (a
  // password, a PIN): `length` of them from `from`.
  struct SensitiveRange {
    std::size_t from = 0;
    std::size_t length = 0;
  };
  // The one line write of every driver, as SendMessageToReceiver does it; a
  // line with a sensitive range goes out through the port's sensitive send.
  bool WriteLine(const char* line, int timeoutMs, bool frame, bool readFirst,
                 const std::optional<SensitiveRange>& sensitive = std::nullopt);

  struct LockBlock {
    std::recursive_mutex queueLock;
    // Set by every posted command; kept until a wait of the loop takes it.
    platform::WakeEvent wakeUp;
    std::recursive_mutex writeLock;
  };

  CReceiverModel* model;
  std::atomic<bool> writeFailed;
  std::atomic<bool> aborted;
  std::atomic<std::int32_t> stopRequested;
  std::atomic<std::int32_t> firmwareLoading;
  std::atomic<std::int32_t> cancelRequested;
  bool deviceReady;
  std::unique_ptr<LockBlock> locks;
  // Where FrameCommandLine puts the framed line whose text it returns.
  std::vector<unsigned char> framedLine;
  std::deque<CReceiverCommand> commands;
  std::shared_ptr<IPort> port;  // never null; guarded by the write lock
  std::unique_ptr<vrn::comm::vrn_ports::IPortObserver> trafficLog;
  std::atomic<bool> modelAttached;
  std::atomic<std::int32_t> status;
  int sendsSinceRead;
  std::atomic<IDeviceSink*> statusSink;
  // Counts the sink's changes: a cast of the sink cached by a driver is good
  // while this stays as it was when the cast was made.
  std::atomic<std::uint32_t> statusSinkChanges{0};
  std::atomic<std::int32_t> busy;
  std::atomic<std::int32_t> shutdownRequested;
  std::atomic<std::int32_t> linkUp;

 private:
  bool loopEnded;  // Run has returned; guarded by the queue lock

  // Received bytes waiting at the port, -1 when the port cannot tell; a
  // closed port counts as waiting input (the loop has to see it).
  int PortBytesWaiting();
  // The idle wait on a port without a descriptor: looks at it every
  // kInputPollMs until input, the wake-up or the deadline.
  void PollForInput(const AsyncTimer& deadline);
};
