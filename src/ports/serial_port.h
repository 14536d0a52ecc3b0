#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/export.h"
#include "platform/serial_device.h"
#include "platform/threads.h"
#include "platform/vrn_string.h"
#include "ports/port.h"

// The port over a serial device: a cable COM port or a Bluetooth virtual COM
// port. Every read and write sets the device's time-outs from the caller's
// deadline first, so that the call itself returns by the deadline. The port
// holds the device itself, not a handle to it, so that the device loop can
// wait on the line.
namespace vrn::comm::vrn_ports {

// Keeps at least five seconds between closing and reopening the same
// Bluetooth port; the radio stack refuses a link that comes back too soon.
// One table for the process, keyed by the exact port name.
class SONDREL_API BtAccessThrottle {
 public:
  static constexpr std::uint32_t kIntervalMs = 5000;
  static constexpr std::uint32_t kShortestWaitMs = 1000;  // shorter waits are skipped
  static constexpr std::uint32_t kSettleMs = 500;         // added after a wait

  // Waits, with "Accessing BT..." shown, until the interval since the last
  // close of the name has passed.
  static void beforeOpen(const CVrnStringW& name);
  // Enters the name with the tick 0 after its first successful open.
  static void afterOpen(const CVrnStringW& name);
  // Stores the close tick of a name that is in the table.
  static void afterClose(const CVrnStringW& name);
};

// The thread that keeps the system's Bluetooth authentication dialog in
// front while a Bluetooth port opens: it calls the host's hook every two
// seconds until stopped. Without a hook no thread is started.
class SONDREL_API BtAuthDialogHelper {
 public:
  static constexpr std::uint32_t kRaiseIntervalMs = 2000;
  static constexpr std::uint32_t kStopLimitMs = 2500;

  BtAuthDialogHelper() = default;
  ~BtAuthDialogHelper();
  BtAuthDialogHelper(const BtAuthDialogHelper&) = delete;
  BtAuthDialogHelper& operator=(const BtAuthDialogHelper&) = delete;

  // True when a thread was started.
  bool start();
  // Signals the thread and waits up to kStopLimitMs for it; a thread that
  // has not ended by then is traced and left running on what it owns.
  // True when no thread is left running.
  bool stop();
  bool started() const { return thread_ != 0; }

  struct Shared;

 private:
  vrnutils::ThreadHandle thread_ = 0;
  std::shared_ptr<Shared> shared_;
};

class SONDREL_API CWCE_RS232Port : public RSPort {
 public:
  static constexpr std::uint32_t kInputQueue = 8192;
  static constexpr std::uint32_t kOutputQueue = 4096;
  static constexpr std::uint32_t kOpenRate = 9600;
  static constexpr std::uint32_t kCloseSettleMs = 100;
  // A write that blocks longer than this is taken as a dead link.
  static constexpr std::uint32_t kWriteStallMs = 10000;

  CWCE_RS232Port();
  ~CWCE_RS232Port() override;

  // Opens the device (null or empty: "COM1:") at 9600 8N1 with DTR and RTS
  // on. lastError, when given, receives the open's error code.
  bool open(const wchar_t* name, bool bluetooth, std::uint32_t* lastError);

  bool receiveByte(unsigned char* byte, const AsyncTimer& timer) override;
  int receiveImmediately(unsigned char* buffer, unsigned int size) override;
  // Takes what is waiting, up to size, at once; with nothing waiting, waits
  // until size bytes have come or the deadline. The thread's wake-up ends the
  // wait early. -1 when the deadline had passed.
  int receiveFast(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  // Returns as soon as a byte is there, with everything buffered up to size.
  int receive(unsigned char* buffer, unsigned int size, const AsyncTimer& timer) override;
  // Blocks until an event of the mask; setCommMask or close from another thread ends it.
  unsigned long waitCommEvent(unsigned long mask) override;
  bool setCommMask(unsigned long mask) override;

  RetCode send(const unsigned char* data, unsigned int size, const AsyncTimer& timer) override;
  // Throws away pending input only; output still goes out.
  RetCode purge() override;
  bool isValid() override;
  int getBaudRate() override;
  RetCode setBaudRate(int baudIndex) override;
  RetCode setBaudRateValue(unsigned long rate) override;
  RetCode setFlowControl(int mode) override;
  RetCode setParity(int code) override;
  RetCode setStopBits(int code) override;
  RetCode setByteSize(int bits) override;
  RetCode setBreak() override;
  RetCode clearBreak() override;
  void close() override;
  bool isOpen() override;
  int bytesWaiting() override;
  platform::InputWait waitForInput(const platform::WakeEvent& wake, const AsyncTimer& deadline) override;

 private:
  // Sets the read time-outs and reads; the count, -1 when the read failed.
  // A set `wake` ends a read that waits.
  int read(const platform::COMMTIMEOUTS& timeouts, unsigned char* buffer, unsigned int size,
           const platform::WakeEvent* wake = nullptr);
  // Reads the driver's settings, changes one field and writes them back.
  template <typename Change>
  RetCode changeLineSettings(Change change);

  platform::SerialDevice device_;
  std::atomic<bool> open_{false};
  std::atomic<bool> bluetooth_{false};
  CVrnStringW name_;
  mutable std::mutex settingsLock_;  // settings_
  platform::DCB settings_;
};

}  // namespace vrn::comm::vrn_ports
