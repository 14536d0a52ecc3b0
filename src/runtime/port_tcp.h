#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/export.h"
#include "runtime/kernel_objects.h"
#include "runtime/port_buffers.h"
#include "runtime/port_library.h"
#include "runtime/socket.h"
#include "runtime/thread.h"

// The port library's TCP port: Write and Read only touch the port buffers,
// and two worker threads move the bytes over the socket. Open connects to
// the locator's host and port and, before the workers start, runs the
// receiver's short text login with the locator's password (its
// description). A peer that sends no banner within 5 s is used without login.
// While the receive buffer is full the receiver reads nothing from the
// socket, so TCP holds the peer back until the user reads.
namespace portlib {

class SONDREL_API CTcpPort : public IPort {
 public:
  explicit CTcpPort(const std::shared_ptr<ILocator>& locator);
  ~CTcpPort() override;
  CTcpPort(const CTcpPort&) = delete;
  CTcpPort& operator=(const CTcpPort&) = delete;

  bool AddNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override;
  bool RemoveNotice(const std::shared_ptr<INoticeSink>& sink, std::uint32_t code) override;
  bool IsOpen() const override;
  // Stops the workers, closes the socket and empties the buffers; their
  // subscriptions stay. Not from a worker or a notice sink.
  void Close() override;
  void SetBufferSizes(std::uint32_t receiveSize, std::uint32_t sendSize) override;
  void GetBufferSizes(std::uint32_t& receiveSize, std::uint32_t& sendSize) const override;
  void Purge(std::uint32_t flags) override;
  // Does not look for a stored worker error.
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Read(std::uint8_t* buffer, std::uint32_t length) override;
  std::shared_ptr<IPropertySet> CallFunction(const wchar_t* name,
                                             const std::shared_ptr<IPropertySet>& parameters) override;
  std::shared_ptr<ILocator> GetLocator() const override;
  // A CWinException closes the port again and passes on. A refused login
  // (CCommException from "Receiver") leaves the socket connected and no
  // worker running: the caller closes the port.
  void Open() override;
  bool Control(std::uint32_t code, std::uint32_t& value) override;  // false
  std::shared_ptr<IPropertySet> GetSettings() override;             // empty
  void ApplySettings(const std::shared_ptr<IPropertySet>& settings) override;
  std::shared_ptr<IPropertySet> GetLineState() override;  // empty

 private:
  void Connect();
  void Login(const std::wstring& password);
  // Receives until `text` occurs in `received`; CWinException 1460 when it
  // has not within `milliseconds` of the layer's clock.
  void WaitForText(std::string& received, std::uint32_t milliseconds, const std::string& text,
                   bool caseSensitive);
  void SendText(const std::string& text, std::uint32_t milliseconds);
  static std::uint32_t SenderMain(void* port);
  static std::uint32_t ReceiverMain(void* port);
  void RunSender();
  void RunReceiver();
  // Stores the login's left-over bytes as room comes; false when stopped.
  bool StoreLoginRest();

  std::shared_ptr<ILocator> m_locator;
  aux_std::CEvent m_stop;
  aux_std::CSocket m_socket;
  aux_std::CThread m_sender;
  aux_std::CThread m_receiver;
  aux_std::COverlapped m_sendRecord;
  aux_std::COverlapped m_receiveRecord;
  CWriteBuffer m_send;
  CReadBuffer m_receive;
  CFunctionRegistry m_functions;
  // Stream bytes that came with the login reply and did not fit the receive
  // buffer: the receiver stores them before it reads the socket.
  std::vector<std::uint8_t> m_loginRest;
};

// A new, closed TCP port for a TCP locator.
SONDREL_API std::shared_ptr<IPort> MakeTcpPort(const std::shared_ptr<ILocator>& locator);

}  // namespace portlib
