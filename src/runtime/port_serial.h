#pragma once

#include <cstdint>
#include <memory>

#include "platform/export.h"
#include "runtime/comm_port.h"
#include "runtime/kernel_objects.h"
#include "runtime/port_buffers.h"
#include "runtime/port_library.h"
#include "runtime/port_serial_settings.h"
#include "runtime/thread.h"

// The port library's serial port: Write and Read only touch the port
// buffers; a reader thread moves received bytes from the device into the
// receive buffer and a writer thread drains the send buffer into the device.
// The line settings are a property set (port_serial_settings.h). While the
// receive buffer is full the reader takes nothing from the device, so the
// bytes wait in the device's queue until the user reads.
namespace portlib {

class CSerialPort;

// "EscapeCommFunction": the parameter "Func" is one of the device's escape
// codes (SETXOFF ... CLRBREAK).
class SONDREL_API CEscapeCommFunction : public CPortOperation {
 public:
  explicit CEscapeCommFunction(CSerialPort* port);
  std::shared_ptr<IPropertySet> CreateParameters() const override;
  // CWinException 6 on a closed port, 87 without parameters or "Func".
  std::shared_ptr<IPropertySet> Execute(const std::shared_ptr<IPropertySet>& parameters) override;

 private:
  CSerialPort* m_port;
};

class SONDREL_API CSerialPort : public IPort {
 public:
  explicit CSerialPort(const std::shared_ptr<ILocator>& locator);
  ~CSerialPort() override;
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override;
  bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override;
  bool IsOpen() const override;
  // Stops and joins both workers, closes the device and empties the buffers
  // (their subscriptions stay). Not from a worker or a notice sink.
  void Close() override;
  void SetBufferSizes(std::uint32_t receiveSize, std::uint32_t sendSize) override;
  void GetBufferSizes(std::uint32_t& receiveSize, std::uint32_t& sendSize) const override;
  void Purge(std::uint32_t flags) override;
  // Also throws an error a worker stored.
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t length) override;
  std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                             const std::shared_ptr<IPropertySet>& parameters) override;
  std::shared_ptr<ILocator> GetLocator() const override;
  // Opens the locator's device, probes the baud rates it takes and starts
  // the writer, then the reader. A CWinException closes the port again and
  // passes on.
  void Open() override;
  // Code 0 reads, code 1 sets the write-stall tolerance: while it is set, a
  // device that takes no byte is retried every 10 ms instead of failing the
  // port with code 29.
  bool Control(std::uint32_t code, std::uint32_t& value) override;
  std::shared_ptr<IPropertySet> GetSettings() override;
  // Nothing is written when a value does not convert or is empty (87); a
  // value the device refuses leaves it as it was.
  void ApplySettings(const std::shared_ptr<IPropertySet>& settings) override;
  // "CTS", "DSR", "RING", "RLSD" as read-only booleans.
  std::shared_ptr<IPropertySet> GetLineState() override;

  static std::shared_ptr<IPropertySet> BuildSettings(const platform::COMMPROP& properties,
                                                     const platform::DCB& dcb, std::uint32_t access);

 private:
  friend class CEscapeCommFunction;

  void SetTimeouts(std::uint32_t baudRate);
  static std::uint32_t WriterMain(void* port);
  static std::uint32_t ReaderMain(void* port);
  void RunWriter();
  void RunReader();
  void Drain();
  void WorkerFailed(const aux_std::CWinException& error);

  aux_std::CCriticalSection m_lock;
  CFunctionRegistry m_functions;
  std::shared_ptr<ILocator> m_locator;
  aux_std::CEvent m_stop;
  aux_std::CCommPort m_device;
  aux_std::CThread m_writer;
  aux_std::CThread m_reader;
  CWriteBuffer m_send;
  CReadBuffer m_receive;
  std::uint32_t m_settableBaud = 0;
  bool m_tolerateStall = false;
  // The writer's progress time and armed flag.
  std::uint32_t m_progressTime = 0;
  bool m_armed = false;
};

// A new, closed serial port for a serial locator.
SONDREL_API std::shared_ptr<IPort> MakeSerialPort(const std::shared_ptr<ILocator>& locator);

}  // namespace portlib
