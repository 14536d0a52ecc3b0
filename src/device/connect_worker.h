#pragma once

#include <atomic>
#include <cstdint>

#include "device/connection_records.h"
#include "platform/export.h"

class CReceiverModel;

// Finds and opens the link to an instrument on a thread of its own, and
// keeps the connection parameters of its model's current connection. The
// attempts and their thread come with the link strategies; until then it
// holds the parameters and has nothing to stop.
class SONDREL_API ConnectWorker {
 public:
  explicit ConnectWorker(CReceiverModel* owner);
  virtual ~ConnectWorker();
  ConnectWorker(const ConnectWorker&) = delete;
  ConnectWorker& operator=(const ConnectWorker&) = delete;

  ConnectionParams& Params() { return params; }
  // Ends an attempt under way and waits for its thread.
  void Stop();
  bool IsStopRequested() const { return stopRequested.load() != 0; }
  CReceiverModel* Model() const { return model; }

 private:
  std::atomic<std::int32_t> stopRequested{0};
  std::atomic<std::int32_t> stopping{0};
  ConnectionParams params;
  CReceiverModel* model;
  std::atomic<std::int32_t> attemptRunning{0};
};
