#include "device/connect_worker.h"

ConnectWorker::ConnectWorker(CReceiverModel* owner) : model(owner) {}

ConnectWorker::~ConnectWorker() { Stop(); }

void ConnectWorker::Stop() {
  if (stopping.exchange(1) != 0) return;
  stopRequested.store(1);
  // No attempt runs without a thread; there is none yet.
  stopRequested.store(0);
  stopping.store(0);
}
