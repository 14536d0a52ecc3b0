#pragma once

#include <cstdint>

#include "device/command_payloads.h"
#include "device/connection_records.h"
#include "device/receiver_caps.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// Records that commands carry to the receiver driver; each is defined with
// the scripts that read it.
class AntennaRecord;
class ButtonSettings;
class CSyncReceiveBuffer;
class DataTransferParams;
class FileLoggingSettings;
class GnssSettings;
class GnssSettingsSetPart;
class IPortJob;

// The key by which the network channel registry knows a data source.
using DataSourceKey = std::uint32_t;

// Payload of cmd::kSendData: the bytes a network channel has collected go to the
// receiver's port; force writes them even when the port says it cannot send.
class SONDREL_API DataSourcePayload {
 public:
  DataSourcePayload() = default;
  DataSourcePayload(DataSourceKey source, bool force) : source(source), force(force ? 1 : 0) {}
  virtual ~DataSourcePayload();

  std::int32_t word = 0;
  DataSourceKey source = 0;
  std::uint8_t force = 0;
};

// Payload of cmd::kSendBufferedData: the contents of a synchronized receive buffer go to
// the receiver's port. The sender keeps the buffer alive until the command
// has run.
class SONDREL_API BufferPayload {
 public:
  BufferPayload() = default;
  BufferPayload(CSyncReceiveBuffer* buffer, bool force) : buffer(buffer), force(force ? 1 : 0) {}
  virtual ~BufferPayload();

  CSyncReceiveBuffer* buffer = nullptr;
  std::int32_t limit = 2147483647;
  std::uint8_t force = 0;
};

// Everything the command router can ask of a receiver driver. Each operation
// does nothing here (a result is false); the receiver driver overrides them
// as its scripts are written.
class SONDREL_API IReceiverOperations {
 public:
  IReceiverOperations() = default;
  virtual ~IReceiverOperations();
  IReceiverOperations(const IReceiverOperations&) = delete;
  IReceiverOperations& operator=(const IReceiverOperations&) = delete;

#define SONDREL_RECEIVER_OPERATION(Result, Name, Parameters, Arguments) virtual Result Name Parameters;
#include "device/receiver_operations.def"
#undef SONDREL_RECEIVER_OPERATION
};
