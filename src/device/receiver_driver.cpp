/*
 * Turns parsed messages into calls on a device family's sink, and holds the two connection steps
 * that the drivers share. A message passes from DispatchToHandler through a table built at compile
 * time to Forward, which calls the matching sink operation. The operations have empty bodies here,
 * so a sink overrides just the ones it wants.
 */
#include "device/receiver_driver.h"

#include "device/connect_worker.h"
#include "device/receiver_model.h"

namespace {

// One plain function is made per operation, which lets the table hold ordinary function pointers.
// The call through the member pointer is still virtual, so an override in the sink runs.
template <void (IReceiverDeviceSink::*Operation)(CMessageBase&)>
void Forward(IReceiverDeviceSink& sink, CMessageBase& message) {
  (sink.*Operation)(message);
}

constexpr MessageHandlerTable<IReceiverDeviceSink> MakeReceiverSinkHandlers() {
  // The braces set every entry to null. An id without a row in the definition file keeps that
  // null, and DispatchToHandler drops its messages.
  MessageHandlerTable<IReceiverDeviceSink> table{};
#define SONDREL_RECEIVER_MESSAGE(id, text, name, operation, ...) \
  table[id] = &Forward<&IReceiverDeviceSink::operation>;
#include "device/receiver_messages.def"
#undef SONDREL_RECEIVER_MESSAGE
  return table;
}

constexpr MessageHandlerTable<IReceiverDeviceSink> kReceiverSinkHandlers = MakeReceiverSinkHandlers();

}  // namespace

IReceiverDeviceSink::~IReceiverDeviceSink() = default;

#define SONDREL_RECEIVER_SINK_OPERATION(Name) \
  void IReceiverDeviceSink::Name(CMessageBase&) {}
#include "device/receiver_sink.def"
#undef SONDREL_RECEIVER_SINK_OPERATION

const MessageHandlerTable<IReceiverDeviceSink>& ReceiverSinkHandlers() { return kReceiverSinkHandlers; }

IStationDeviceSink::~IStationDeviceSink() = default;
void IStationDeviceSink::OnStationEvent(CMessageBase&) {}
void IStationDeviceSink::OnStationData(CMessageBase&) {}
void IStationDeviceSink::OnStationRecord(CMessageBase&) {}
void IStationDeviceSink::OnVersionInfo(CMessageBase&) {}
void IStationDeviceSink::OnStation6(CMessageBase&) {}
void IStationDeviceSink::OnStation7(CMessageBase&) {}
void IStationDeviceSink::OnStationRecordEvent(CMessageBase&) {}
void IStationDeviceSink::OnMeasurement(CMessageBase&) {}
void IStationDeviceSink::OnFileProgress(CMessageBase&) {}
void IStationDeviceSink::OnScanNotice2(CMessageBase&) {}
void IStationDeviceSink::OnScanNotice3(CMessageBase&) {}
void IStationDeviceSink::OnScanNotice4(CMessageBase&) {}

INmeaDeviceSink::~INmeaDeviceSink() = default;
void INmeaDeviceSink::OnGGA(CMessageBase&) {}
void INmeaDeviceSink::OnGRS(CMessageBase&) {}
void INmeaDeviceSink::OnGSA(CMessageBase&) {}
void INmeaDeviceSink::OnGSV(CMessageBase&) {}
void INmeaDeviceSink::OnRMC(CMessageBase&) {}
void INmeaDeviceSink::OnText(CMessageBase&) {}
void INmeaDeviceSink::OnGST(CMessageBase&) {}

IAuxDeviceSink::~IAuxDeviceSink() = default;
void IAuxDeviceSink::OnAuxMessage(CMessageBase&) {}

IReceiverMessageHandler::~IReceiverMessageHandler() = default;

CReceiverDriver::CReceiverDriver() = default;

bool CReceiverDriver::TakeKeptPort(bool keepPort) {
  const std::shared_ptr<IPort> link = GetPort();
  if (!keepPort) {
    if (link->isOpen()) link->close();
    return false;
  }
  // A kept port that is closed changes neither the status nor deviceReady.
  if (!link->isOpen()) return false;
  SetConnectionStatus(ECS_DEV_FOUND);
  deviceReady = true;
  return true;
}

bool CReceiverDriver::StartConnectWorker() {
  CReceiverModel* owner = GetModel();
  // A driver without a model is treated like one whose model has no worker: both end at
  // disconnected.
  ConnectWorker* worker = owner != nullptr ? owner->GetConnectWorker() : nullptr;
  if (worker != nullptr && worker->Start()) return true;
  SetConnectionStatus(ECS_DISCONNECTED);
  return false;
}

CReceiverDriver::~CReceiverDriver() = default;
