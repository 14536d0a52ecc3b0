#pragma once

#include <functional>
#include <memory>
#include <string>

#include "model/receiver_model_impl.h"
#include "ports/serial_port.h"
#include "receiver/kvl_receiver.h"
#include "support/pty.h"
#include "support/scoped_com_port.h"

namespace testsupport {

// The whole road from a receiver's bytes: a pseudo-terminal opened as
// "COMn:" by a serial port, a real receiver driver over it and the model the
// application gets, with its receiver thread. The test writes what the
// receiver sends with send().
class PtyReceiverModel {
 public:
  class Model : public CReceiverModelImpl {
   public:
    std::shared_ptr<vrn::comm::vrn_ports::IPort> link;
    CKVLReceiver* receiver = nullptr;
    // The driver made on start: the GNSS receiver's unless a test sets another.
    std::function<std::unique_ptr<CKVLReceiver>()> makeReceiver = [] {
      return std::make_unique<CKVLReceiver>();
    };

   protected:
    std::unique_ptr<CComDevice> MakeDevice(int deviceType) override;
  };

  // number: the "COMn:" the pseudo-terminal is reached as; distinct per test
  // program, so that tests running side by side do not meet.
  explicit PtyReceiverModel(unsigned int number);
  ~PtyReceiverModel();
  PtyReceiverModel(const PtyReceiverModel&) = delete;
  PtyReceiverModel& operator=(const PtyReceiverModel&) = delete;

  // Starts the receiver thread and reports the receiver found; false when
  // the port or the thread could not be had.
  bool start();
  void send(const std::string& bytes) { pty_.send(bytes); }

  Model model;

 private:
  Pty pty_;
  ScopedComPort com_;
};

}  // namespace testsupport
