#pragma once

#include <functional>
#include <memory>

#include "platform/export.h"
#include "runtime/event_sink.h"

// What a receiver driver tells the GNSS session about its receiver: the
// link was lost, and its message output was suspended or resumed. The
// session installs its sinks; while it does not run there are none.
class SONDREL_API GnssHelperDriverSink {
 public:
  virtual ~GnssHelperDriverSink();
  // The session reconnects the receiver; its answer is the driver's.
  virtual bool OnLinkLost() = 0;
  virtual void MarkPending() = 0;
  virtual void ClearSecondPending() = 0;
  virtual void OnOutputResumed() = 0;

  // The session's names of the same operations, and those the drivers do
  // not call. By default each passes on to the driver's name above or does
  // nothing.
  virtual bool Reconnect() { return OnLinkLost(); }
  virtual void SetDeviceBusy() { MarkPending(); }
  virtual void NoteTraffic() { ClearSecondPending(); }
  virtual void ClearDeviceBusy() { OnOutputResumed(); }
  virtual void Disconnect(int /*flag*/) {}
  // Observers of the session's driver events (connection lost).
  virtual void AddObserver(const std::shared_ptr<vrn::msgs::IEventSink>& /*sink*/) {}
  virtual void RemoveObserver(const std::shared_ptr<vrn::msgs::IEventSink>& /*sink*/) {}
  virtual void DisconnectAndWait() {}
};

// What the exported device functions ask of the session, by receiver index
// (0 the current receiver, 1 the receiver of device type 10). The session
// installs them; an empty member keeps the answer of an absent session.
struct GnssSessionHooks {
  // Attach the session to that receiver's model.
  std::function<void(int receiverIndex)> initialize;
  // The receiver's raw-data logging: logged to the controller, and active.
  std::function<bool(int receiverIndex)> isLoggingToController;
  std::function<bool(int receiverIndex)> isLoggingActive;
  // The receiver port id the session recorded for that receiver; -1 none.
  std::function<int(int receiverIndex)> receiverPortId;
};

namespace GnssHelper {

// The driver sink of receiver 0 (the current one) or 1 (the receiver of
// device type 10); null while no session is installed.
SONDREL_API GnssHelperDriverSink* GetDriverSink(int receiverIndex);
// Installs (or with null removes) the session's sinks. The caller keeps
// them alive until it removes them and no driver runs.
SONDREL_API void SetDriverSinks(GnssHelperDriverSink* first, GnssHelperDriverSink* second);

// Installs the session's hooks; empty hooks remove them.
SONDREL_API void SetSessionHooks(GnssSessionHooks hooks);
// Without a session: does nothing.
SONDREL_API void Initialize(int receiverIndex);
// Without a session: false (nothing is being logged).
SONDREL_API bool IsLoggingToController(int receiverIndex);
SONDREL_API bool IsLoggingActive(int receiverIndex);
// Without a session, or with none recorded: -1.
SONDREL_API int GetReceiverPortId(int receiverIndex);

}  // namespace GnssHelper
