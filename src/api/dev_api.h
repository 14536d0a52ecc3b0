#pragma once

#include <list>

#include "device/connection_records.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

class IReceiverModel;

// An application object told when the exported connect restarts a receiver
// model: before the model is stopped and after it was started again.
class SONDREL_API IReceiverObserver {
 public:
  virtual ~IReceiverObserver();
  virtual void OnReceiverStarted(IReceiverModel* model) = 0;
  virtual void OnReceiverStopping(IReceiverModel* model) = 0;
};

// The application's receiver observers, in the order they were added. The
// list does not own them; the application removes an observer before it
// destroys it.
class SONDREL_API ReceiverObserverList {
 public:
  ReceiverObserverList();
  virtual ~ReceiverObserverList();
  ReceiverObserverList(const ReceiverObserverList&) = delete;
  ReceiverObserverList& operator=(const ReceiverObserverList&) = delete;

  virtual void Add(IReceiverObserver* observer);
  // Removes the first entry of that observer; nothing when it is absent.
  virtual void Remove(IReceiverObserver* observer);

  // The observers as they are now; a call may add or remove while the
  // library walks this copy.
  std::list<IReceiverObserver*> Snapshot() const;

 private:
  std::list<IReceiverObserver*> observers_;
};

// The library's global functions for devices, called by the application on
// its own thread.
namespace DevApi {

// ---- Start-up and clean-up ----
// There are no platform services to start: true.
SONDREL_API bool Startup();
// Writes what the known Bluetooth devices' cache changed.
SONDREL_API void Cleanup();

// ---- Receiver models ----
// Each model is made on first use and lives until ReleaseReceivers or
// unload. After ReleaseReceivers(false) every getter gives the placeholder
// model, whose operations do nothing.
// Kind 1 gives the second receiver, any other kind the current receiver.
SONDREL_API IReceiverModel* GetCurrentReceiver(int kind);
SONDREL_API IReceiverModel* GetSecondReceiver();
SONDREL_API IReceiverModel* GetTotalStationModel();
SONDREL_API IReceiverModel* GetDeviceType8Model();
// The total-station model while the total station is active, else the
// current receiver.
SONDREL_API IReceiverModel* GetActiveReceiver();
// False while the model is not made or is the placeholder.
SONDREL_API bool IsReceiverCreated(int kind);
SONDREL_API bool IsSecondReceiverCreated();
SONDREL_API bool IsTotalStationModelCreated();
SONDREL_API bool IsDeviceType8ModelCreated();
// Deletes every model made; allowRecreate false leaves the placeholder in
// their places until unload.
SONDREL_API void ReleaseReceivers(bool allowRecreate);

// ---- Connecting ----
// Gives the model of the device type (0 total station, 8, 10 the second
// receiver, any other the current receiver) these connection parameters and
// restarts it, telling the observers; a running model with equal parameters
// is left as it is. Only type 0 takes the instrument part, every other type
// the link part, type 10 and the current receiver's types the flags.
SONDREL_API void ConnectByDeviceType(int deviceType, const PortSettings& port,
                                     const InstrumentParams* instrument, const RemoteLinkParams* link,
                                     const ConnectionFlags* flags);
// The total station is active while the host's mode is 0.
SONDREL_API void RefreshActiveModelFlag();
SONDREL_API bool IsTotalStationActive();
SONDREL_API bool IsReceiverActive();
SONDREL_API ReceiverObserverList* GetReceiverObserverList();

// ---- GNSS solution types ----
// "User Input" for a code it does not know.
SONDREL_API CVrnStringW GetSolutionTypeName(int code);
SONDREL_API bool IsFixedSolution(int code);
// By the code's low five bits, so the high-precision variants count too.
SONDREL_API bool IsDifferentialSolution(int code);
// True when whatever follows may interrupt the raw-data logging of the
// current receiver: nothing is logged to the controller, the host lets the
// question be skipped, or the user answered Yes.
SONDREL_API bool ConfirmRawLoggingInterruption();

// ---- Port numbers kept for the application ----
SONDREL_API void SetPreferredBluetoothPort(int port, bool selector);
SONDREL_API int GetPreferredBluetoothPort(bool selector);
SONDREL_API void SetStoredPort(int port, bool selector);
SONDREL_API int GetStoredPort(bool selector);
// The port of the vendor's first (A) or second (B) Bluetooth driver when its
// key is registered and its driver is active; otherwise the first of the
// system's Bluetooth serial ports. 0 when there is none.
SONDREL_API int GetBluetoothPortA();
SONDREL_API int GetBluetoothPortB();
// The lowest of the system's Bluetooth serial ports; 0 when none.
SONDREL_API int GetFirstBluetoothSerialPort();
// The preferred port of the selector, else port A, else port B.
SONDREL_API int GetBluetoothPort(bool selector);
// Port A unless the current receiver is connected through it, else port B.
SONDREL_API int GetFreeBluetoothPort();
// The kind of the receivers' Internet port by receiver index (0 or 1): 0 its
// TCP port, 1 "mvp/c", any other value its NTRIP port.
SONDREL_API void SetInternetPortKind(int kind, int index);
SONDREL_API bool IsInternetPortKindSet(int index);

}  // namespace DevApi
