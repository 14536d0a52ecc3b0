#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device/device_base.h"
#include "device/listener.h"
#include "device/receiver_driver.h"
#include "device/receiver_model.h"
#include "platform/export.h"

// The model the application gets: it implements the sink of every device
// family and routes each message to its listener lists.
class SONDREL_API CReceiverModelImpl : public CReceiverModel,
                                       public IReceiverDeviceSink,
                                       public IStationDeviceSink,
                                       public INmeaDeviceSink,
                                       public IAuxDeviceSink {
 public:
  CReceiverModelImpl();
  ~CReceiverModelImpl() override;

  bool Start() override;
  void ReleaseEchoListener() override;
  // The wrapped-echo listener of the running connection, for the ports that
  // take over a channel of it; null when there is none.
  CRTListener* GetEchoListener() const { return echoListener.load(); }

  // Status and device events of every family.
  bool OnMessage(CMessageBase* message) override;
  // Epoch end (4) and start (5) also reach the data lists, first.
  void OnEpochMarker(CMessageBase& message) override;
#define SONDREL_SINK_ROUTE(Interface, Operation, ...) void Operation(CMessageBase& message) override;
#include "model/sink_routes.def"
#undef SONDREL_SINK_ROUTE

 protected:
  // The device of a type, made by the device factory; a test may make its own.
  virtual std::unique_ptr<CComDevice> MakeDevice(int deviceType);

 private:
  // What a receiver message changes in the cached data, before its lists
  // hear of it.
  using ReceiverOperation = void (IReceiverDeviceSink::*)(CMessageBase&);
  using StationOperation = void (IStationDeviceSink::*)(CMessageBase&);
  using NmeaOperation = void (INmeaDeviceSink::*)(CMessageBase&);
  using AuxOperation = void (IAuxDeviceSink::*)(CMessageBase&);
  // Run by each sink operation around its lists; false: the lists do not
  // hear of the message.
  bool BeforeLists(ReceiverOperation operation, CMessageBase& message);
  bool BeforeLists(StationOperation operation, CMessageBase& message);
  bool BeforeLists(NmeaOperation operation, CMessageBase& message);
  bool BeforeLists(AuxOperation operation, CMessageBase& message);
  void AfterLists(ReceiverOperation, CMessageBase&) {}
  void AfterLists(StationOperation, CMessageBase&) {}
  void AfterLists(NmeaOperation operation, CMessageBase& message);
  void AfterLists(AuxOperation, CMessageBase&) {}

  void CacheReceiverMessage(CMessageBase& message);
  void CacheLaserHeight(CMessageBase& message);
  void EndEpoch(CMessageBase& marker);
  void CacheStationData(CMessageBase& message);
  void TakeNmeaTime();
  // The position sentences: the time, the epoch carried over, the position.
  void CacheNmeaFix(CMessageBase& message, std::int32_t ownId);
  void EndNmeaEpoch(CMessageBase& message);

  // Set and cleared by Start and Stop, read by ports on their own threads.
  std::atomic<CRTListener*> echoListener{nullptr};
  // The receiver thread's own: an epoch is open, a time was seen and when.
  bool inEpoch = false;
  bool timeSeen = false;
  std::uint32_t lastTime = 0;
};

// Makes the wrapped-echo listener that a receiver connection starts with,
// over the device's message handler; the listener layer sets it when the
// library loads. Without one, or for a device with no message handler, the
// model starts without that listener.
using EchoListenerFactory = CRTListener* (*)(IReceiverMessageHandler* messageSink);
SONDREL_API void SetEchoListenerFactory(EchoListenerFactory factory);

// One value of the last "UO" message, for the application; written under
// the model's data lock, read without one.
extern "C" SONDREL_API std::int32_t g_uoValue;
extern "C" SONDREL_API std::uint8_t g_uoValueValid;
