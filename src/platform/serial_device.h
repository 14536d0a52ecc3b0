#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"
#include "platform/serial_names.h"
#include "platform/wake_event.h"

struct termios;

// A serial device on termios, in raw mode: no echo, no CR/LF translation, no
// flow-control characters taken out of the data unless software flow control
// is switched on. Its settings and results are in the records of the
// original system (DCB, COMMTIMEOUTS, COMSTAT, COMMPROP); its results are
// Win32 error codes (0 for success). A device that went away (hang-up, EIO)
// is 1167, never a quiet end of data.
namespace platform {

// ---- Records ----
struct DCB {
  std::uint32_t DCBlength = sizeof(DCB);
  std::uint32_t BaudRate = 0;
  std::uint32_t fBinary : 1 = 1;
  std::uint32_t fParity : 1 = 0;
  std::uint32_t fOutxCtsFlow : 1 = 0;
  std::uint32_t fOutxDsrFlow : 1 = 0;
  std::uint32_t fDtrControl : 2 = 0;
  std::uint32_t fDsrSensitivity : 1 = 0;
  std::uint32_t fTXContinueOnXoff : 1 = 0;
  std::uint32_t fOutX : 1 = 0;
  std::uint32_t fInX : 1 = 0;
  std::uint32_t fErrorChar : 1 = 0;
  std::uint32_t fNull : 1 = 0;
  std::uint32_t fRtsControl : 2 = 0;
  std::uint32_t fAbortOnError : 1 = 0;
  std::uint32_t fDummy2 : 17 = 0;
  std::uint16_t wReserved = 0;
  std::uint16_t XonLim = 0;
  std::uint16_t XoffLim = 0;
  std::uint8_t ByteSize = 8;
  std::uint8_t Parity = 0;
  std::uint8_t StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  std::uint16_t wReserved1 = 0;
};

struct COMMTIMEOUTS {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
  std::uint32_t fCtsHold : 1 = 0;
  std::uint32_t fDsrHold : 1 = 0;
  std::uint32_t fRlsdHold : 1 = 0;
  std::uint32_t fXoffHold : 1 = 0;
  std::uint32_t fXoffSent : 1 = 0;
  std::uint32_t fEof : 1 = 0;
  std::uint32_t fTxim : 1 = 0;
  std::uint32_t fReserved : 25 = 0;
  std::uint32_t cbInQue = 0;
  std::uint32_t cbOutQue = 0;
};

struct COMMPROP {
  std::uint16_t wPacketLength = sizeof(COMMPROP);
  std::uint16_t wPacketVersion = 2;
  std::uint32_t dwServiceMask = 0;
  std::uint32_t dwReserved1 = 0;
  std::uint32_t dwMaxTxQueue = 0;
  std::uint32_t dwMaxRxQueue = 0;
  std::uint32_t dwMaxBaud = 0;
  std::uint32_t dwProvSubType = 0;
  std::uint32_t dwProvCapabilities = 0;
  std::uint32_t dwSettableParams = 0;
  std::uint32_t dwSettableBaud = 0;
  std::uint16_t wSettableData = 0;
  std::uint16_t wSettableStopParity = 0;
  std::uint32_t dwCurrentTxQueue = 0;
  std::uint32_t dwCurrentRxQueue = 0;
  std::uint32_t dwProvSpec1 = 0;
  std::uint32_t dwProvSpec2 = 0;
  wchar_t wcProvChar[1] = {0};
};

// ---- Codes ----
inline constexpr std::uint8_t kNoParity = 0, kOddParity = 1, kEvenParity = 2, kMarkParity = 3,
                              kSpaceParity = 4;
inline constexpr std::uint8_t kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2;
inline constexpr std::uint32_t kDtrControlDisable = 0, kDtrControlEnable = 1, kDtrControlHandshake = 2;
inline constexpr std::uint32_t kRtsControlDisable = 0, kRtsControlEnable = 1, kRtsControlHandshake = 2,
                               kRtsControlToggle = 3;

// Comm events.
inline constexpr std::uint32_t kEvRxChar = 0x1, kEvRxFlag = 0x2, kEvTxEmpty = 0x4, kEvCts = 0x8,
                               kEvDsr = 0x10, kEvRlsd = 0x20, kEvBreak = 0x40, kEvErr = 0x80, kEvRing = 0x100;
// Purge flags.
inline constexpr std::uint32_t kPurgeTxAbort = 0x1, kPurgeRxAbort = 0x2, kPurgeTxClear = 0x4,
                               kPurgeRxClear = 0x8;
// Escape functions.
inline constexpr std::uint32_t kSetXoff = 1, kSetXon = 2, kSetRts = 3, kClrRts = 4, kSetDtr = 5, kClrDtr = 6,
                               kResetDev = 7, kSetBreak = 8, kClrBreak = 9;
// Modem status bits.
inline constexpr std::uint32_t kMsCtsOn = 0x10, kMsDsrOn = 0x20, kMsRingOn = 0x40, kMsRlsdOn = 0x80;
// Line errors of ClearCommError.
inline constexpr std::uint32_t kCeRxOver = 0x1, kCeOverrun = 0x2, kCeRxParity = 0x4, kCeFrame = 0x8,
                               kCeBreak = 0x10;
inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// ---- Line settings ----
// Where a device reads and applies its termios. A device takes the back-end
// in place when it opens and keeps it until it closes; without one it is the
// tty itself. Tests put in one that records what each open and change asks
// for: a pseudo-terminal keeps neither parity nor a byte size other than 8.
class SONDREL_API SerialLineBackend {
 public:
  virtual ~SerialLineBackend() = default;
  // As tcgetattr and tcsetattr(TCSANOW) on the device opened from path: 0,
  // or -1 with errno set.
  virtual int getAttributes(const std::string& path, int fd, termios& settings) = 0;
  virtual int setAttributes(const std::string& path, int fd, const termios& settings) = 0;
};
// Null puts the tty itself back; devices already open keep what they took.
SONDREL_API void SetSerialLineBackend(std::shared_ptr<SerialLineBackend> backend);

// ---- The device ----
class SONDREL_API SerialDevice {
 public:
  SerialDevice();
  ~SerialDevice();
  SerialDevice(const SerialDevice&) = delete;
  SerialDevice& operator=(const SerialDevice&) = delete;

  // Opens the tty exclusively (a second open gives 32, sharing violation),
  // raw, 8N1 at 9600 baud, DTR and RTS on. A path that is no tty gives 1.
  std::uint32_t open(const std::string& path);
  // Opens the device a port is named by: "COMn:" as mapped, a path under
  // /dev/, or any other path (backslashes as folder separators).
  std::uint32_t openByName(const std::wstring& name);
  // Ends the calls other threads have under way (995), waits until they
  // have left and closes the device; safe while other threads use it.
  void close();
  bool isOpen() const;

  // Reads by the time-outs in force: all zero waits for size bytes;
  // interval kMaxDword with total 0 returns what is there; interval
  // kMaxDword with multiplier kMaxDword and a constant waits up to the
  // constant for the first byte; otherwise the total time-out is
  // multiplier * size + constant (0: none) and the interval time-out runs
  // between bytes. A time-out returns 0 with fewer bytes. Time runs on the
  // layer's clock.
  std::uint32_t read(void* buffer, std::uint32_t size, std::uint32_t& count);
  // True when a read of size bytes would end without waiting.
  bool readCompletesNow(std::uint32_t size);
  // The received bytes a read would take at once, left in place.
  std::uint32_t inputWaiting(std::uint32_t& count);
  // Waits until input is waiting (or the line is gone), `wake` is set or the
  // clock reaches deadlineNs, taking nothing; a cancel or close ends it (995).
  std::uint32_t waitInput(const WakeEvent* wake, std::int64_t deadlineNs, InputWait& result);
  // Writes within multiplier * size + constant milliseconds (0: no limit); a
  // time-out returns 0 with fewer bytes.
  std::uint32_t write(const void* buffer, std::uint32_t size, std::uint32_t& count);
  // Waits until output has left (ended by cancel, close or a transmit abort).
  std::uint32_t drain();

  std::uint32_t setupComm(std::uint32_t inQueue, std::uint32_t outQueue);
  // Discards buffered input or output; the abort flags end pending reads or
  // writes of other threads.
  std::uint32_t purge(std::uint32_t flags);
  // A modem line the device lacks (a pseudo-terminal) is not an error.
  std::uint32_t escape(std::uint32_t function);
  std::uint32_t clearError(std::uint32_t& errors, COMSTAT* status);
  // 0 with status 0 on a device without modem lines.
  std::uint32_t modemStatus(std::uint32_t& status);
  std::uint32_t properties(COMMPROP& properties);
  // The settings in force, as last set (a shadow: the tty cannot tell all).
  std::uint32_t getState(DCB& dcb);
  // 87 for a baud rate, byte size, parity or stop-bit code the device lacks.
  std::uint32_t setState(const DCB& dcb);
  std::uint32_t getTimeouts(COMMTIMEOUTS& timeouts);
  std::uint32_t setTimeouts(const COMMTIMEOUTS& timeouts);
  std::uint32_t getMask(std::uint32_t& mask);
  // Ends a pending waitEvent, which reports the mask 0.
  std::uint32_t setMask(std::uint32_t mask);
  // Waits for a masked event: EV_RXCHAR while input is waiting, EV_TXEMPTY
  // when output has left, modem-line changes (checked every 50 ms). A mask
  // of 0 is 87.
  std::uint32_t waitEvent(std::uint32_t& events);
  // Ends pending reads, writes and waits of other threads with 995.
  void cancel();

  // Where a call starts from: a cancel, mask change or purge made after the
  // ticket was taken ends the call, even one that starts to wait later.
  struct Ticket {
    std::uint64_t cancel = 0, mask = 0, rxAbort = 0, txAbort = 0;
  };
  Ticket ticket() const;
  std::uint32_t read(void* buffer, std::uint32_t size, std::uint32_t& count, const Ticket& from);
  // A read that also ends, with what it has (0), once `wake` is set; null for none.
  std::uint32_t read(void* buffer, std::uint32_t size, std::uint32_t& count, const Ticket& from,
                     const WakeEvent* wake);
  std::uint32_t waitEvent(std::uint32_t& events, const Ticket& from);
  // The masked events present now (0 when a wait would block), or the error.
  std::uint32_t pendingEvents(std::uint32_t& events);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
