#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "device/device_base.h"
#include "device/message_base.h"
#include "platform/export.h"

// The receiver model's sinks, one per device family; a device holds the one
// of its family as its status sink. Each family's message operations come
// with the drivers that call them.
class SONDREL_API IReceiverDeviceSink : public IDeviceSink {
 public:
  ~IReceiverDeviceSink() override;

  // One operation per kind of receiver message; each does nothing here.
#define SONDREL_RECEIVER_SINK_OPERATION(Name) virtual void Name(CMessageBase& message);
#include "device/receiver_sink.def"
#undef SONDREL_RECEIVER_SINK_OPERATION
};

// What total stations report; each operation does nothing here.
class SONDREL_API IStationDeviceSink : public IDeviceSink {
 public:
  ~IStationDeviceSink() override;

  virtual void OnStationEvent(CMessageBase& message);
  virtual void OnStationData(CMessageBase& message);
  virtual void OnStationRecord(CMessageBase& message);
  virtual void OnVersionInfo(CMessageBase& message);
  virtual void OnStation6(CMessageBase& message);
  virtual void OnStation7(CMessageBase& message);
  virtual void OnStationRecordEvent(CMessageBase& message);
  virtual void OnMeasurement(CMessageBase& message);
  virtual void OnFileProgress(CMessageBase& message);
  virtual void OnScanNotice2(CMessageBase& message);
  virtual void OnScanNotice3(CMessageBase& message);
  virtual void OnScanNotice4(CMessageBase& message);
};

// What the NMEA and location-provider receivers report, by sentence.
class SONDREL_API INmeaDeviceSink : public IDeviceSink {
 public:
  ~INmeaDeviceSink() override;

  virtual void OnGGA(CMessageBase& message);
  virtual void OnGRS(CMessageBase& message);
  virtual void OnGSA(CMessageBase& message);
  virtual void OnGSV(CMessageBase& message);
  virtual void OnRMC(CMessageBase& message);
  virtual void OnText(CMessageBase& message);
  virtual void OnGST(CMessageBase& message);
};

// A sink no device is given; its one message operation reaches the
// auxiliary listeners.
class SONDREL_API IAuxDeviceSink : public IDeviceSink {
 public:
  ~IAuxDeviceSink() override;

  virtual void OnAuxMessage(CMessageBase& message);
};

// Where parsed messages enter a driver; the driver does not take the message.
class SONDREL_API IReceiverMessageHandler {
 public:
  virtual ~IReceiverMessageHandler();
  virtual void OnMessage(CMessageBase* message) = 0;
};

// A driver's handler of one message id: hands the message to one operation
// of its family's sink.
template <class Sink>
using MessageHandler = void (*)(Sink& sink, CMessageBase& message);

// Indexed by message id; the entry of id 0 is never looked up.
inline constexpr std::size_t kMessageHandlerCount = 127;

template <class Sink>
using MessageHandlerTable = std::array<MessageHandler<Sink>, kMessageHandlerCount>;

// The receiver drivers' table: each message id to its operation of the
// receiver sink; ids 0, 1 and 111 to 126 stay empty.
SONDREL_API const MessageHandlerTable<IReceiverDeviceSink>& ReceiverSinkHandlers();

// The base of the drivers that deliver parsed messages to the model.
class SONDREL_API CReceiverDriver : public CComDevice, public IReceiverMessageHandler {
 public:
  CReceiverDriver();
  ~CReceiverDriver() override;

 protected:
  // Hands the connection to the model's connection worker. False, with the
  // status back at disconnected so that a later attempt may try again, when
  // there is no worker or it does not start.
  bool StartConnectWorker();

  // The start of a connection the model asked for: the port closed unless it
  // is kept; a kept port that is open is taken as the found device (status
  // ECS_DEV_FOUND, ready), and true says so.
  bool TakeKeptPort(bool keepPort);

  // The dispatch rule of the whole family: with a status sink of the
  // family's kind, ids 1 to 126 go to their table entry when it is set;
  // anything else is dropped. True when a handler ran.
  template <class Sink>
  bool DispatchToHandler(const MessageHandlerTable<Sink>& table, CMessageBase& message) {
    // The factory hands each driver the sink of its family; any other
    // sink would be misread, so it gets nothing.
    Sink* sink = StatusSinkAs<Sink>();
    if (sink == nullptr) return false;
    const std::int32_t id = message.id();
    if (id < 1 || id >= static_cast<std::int32_t>(kMessageHandlerCount)) return false;
    const MessageHandler<Sink> handler = table[static_cast<std::size_t>(id)];
    if (handler == nullptr) return false;
    handler(*sink, message);
    return true;
  }

 private:
  // The status sink as the family's kind, cast once a change of the sink
  // rather than once a message. Loop thread only.
  template <class Sink>
  Sink* StatusSinkAs() {
    const std::uint32_t changes = statusSinkChanges.load();
    if (!sinkCast.valid || sinkCast.changes != changes || sinkCast.type != &typeid(Sink)) {
      sinkCast.sink = dynamic_cast<Sink*>(statusSink.load());
      sinkCast.type = &typeid(Sink);
      sinkCast.changes = changes;
      sinkCast.valid = true;
    }
    return static_cast<Sink*>(sinkCast.sink);
  }

  struct SinkCast {
    bool valid = false;
    std::uint32_t changes = 0;
    const std::type_info* type = nullptr;
    void* sink = nullptr;
  };
  SinkCast sinkCast;
};
