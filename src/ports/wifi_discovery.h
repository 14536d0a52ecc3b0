#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/export.h"
#include "platform/vrn_string.h"

// Wi-Fi device discovery: a request broadcast to each local subnet, and the
// instruments' answers collected into a list for the user to pick from.
// A search runs blocking (Search) or in the background (Start, reported to
// a sink). Every wait runs on the layer's clock.
namespace vrn::comm {

struct SONDREL_API WiFiFoundDevice {
  CVrnStringT<wchar_t> address;  // dotted IPv4
  CVrnStringT<wchar_t> namePart1;
  CVrnStringT<wchar_t> namePart2;

  // The two parts joined by a space, or the one that is not empty.
  CVrnStringT<wchar_t> GetDisplayName() const;
};

struct LocalAddressEntry {
  char localAddress[16] = {};
  // The local address with its last octet 255.
  char broadcastAddress[16] = {};
};

// Told of each device found and of the end of a search, on a thread of the
// engine. The sink must outlive the search (Stop, or the strategy's end).
class SONDREL_API IWiFiDevicesSink {
 public:
  virtual ~IWiFiDevicesSink() = default;
  virtual void OnDeviceFound(const WiFiFoundDevice& device) = 0;
  virtual void OnSearchFinished() = 0;
};

class SONDREL_API CWiFiDevicesAvailableBase {
 public:
  // What ParseReply made of a datagram.
  enum ParseResult : int { kDeviceTaken = 0, kReplyRejected = 1, kReplyIncomplete = 3 };

  CWiFiDevicesAvailableBase();
  virtual ~CWiFiDevicesAvailableBase();
  CWiFiDevicesAvailableBase(const CWiFiDevicesAvailableBase&) = delete;
  CWiFiDevicesAvailableBase& operator=(const CWiFiDevicesAvailableBase&) = delete;

  // Clears the list, searches for timeoutMs (0: one send period) and stops
  // the engine before it returns; false when the search could not start.
  virtual bool Search(unsigned int timeoutMs) = 0;
  // Keeps the sink, clears the list, starts the search and returns at once.
  virtual bool Start(IWiFiDevicesSink* sink, unsigned int timeoutMs) = 0;
  // Ends the search under way; its threads are gone when it returns, or
  // (past their stop limit) traced and no longer calling this object.
  virtual void Stop() = 0;
  virtual unsigned short GetRequestPort() = 0;
  virtual unsigned short GetReplyPort() = 0;
  virtual unsigned int GetSendPeriod() = 0;
  // length is the room on entry and the request's length on return.
  virtual bool BuildRequest(unsigned char* buffer, unsigned int& length, const char* localAddress) = 0;
  // sender is the IPv4 address in network order.
  virtual int ParseReply(std::uint32_t sender, const unsigned char* data, unsigned int length) = 0;
  virtual void ResetParser() {}

  // The index of the first device whose display name equals name.
  bool FindByName(const CVrnStringT<wchar_t>& name, int& index) const;
  // The devices found, in the order of their first replies.
  std::vector<WiFiFoundDevice> GetFoundDevices() const;
  // The texts of local-address entry i; empty past the end.
  CVrnStringT<char> GetLocalAddress(std::size_t i) const;
  CVrnStringT<char> GetBroadcastAddress(std::size_t i) const;
  std::vector<LocalAddressEntry> GetLocalAddresses() const;
  // Reads the local addresses again from the controller's adapter list.
  bool InitLocalAddress();

 protected:
  // The first reply of an address is kept and told to the sink; later ones
  // of the same address are dropped.
  void AddFoundDevice(const WiFiFoundDevice& device);
  void NotifySearchFinished();
  void ClearFoundDevices();
  void SetSink(IWiFiDevicesSink* sink);
  // One raw trace line with exactly the datagram's bytes.
  static void DeviceLog(const char* what, const unsigned char* data, unsigned int length);

 private:
  // Guards the list, the sink and the local addresses: the engine's threads
  // write them while the caller reads.
  mutable std::mutex lock_;
  std::vector<WiFiFoundDevice> found_;
  IWiFiDevicesSink* sink_ = nullptr;
  std::vector<LocalAddressEntry> local_;
};

// The engine of the broadcast strategies: a broadcaster thread that sends
// the request to each subnet every send period, and a listener thread that
// hands each datagram on the reply port to ParseReply until the time-out.
// A class that overrides what the engine calls must Stop in its destructor.
class SONDREL_API CWiFi_Generic_Available : public CWiFiDevicesAvailableBase {
 public:
  static constexpr unsigned int kSendPeriodMs = 800;
  // The listener's select time and each thread's stop limit.
  static constexpr unsigned int kPollTimeMs = 100;

  CWiFi_Generic_Available();
  ~CWiFi_Generic_Available() override;

  bool Search(unsigned int timeoutMs) override;
  bool Start(IWiFiDevicesSink* sink, unsigned int timeoutMs) override;
  void Stop() override;
  unsigned int GetSendPeriod() override { return kSendPeriodMs; }

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Wi-Fi instruments: "@IPBCC" to port 65519, "@IPBCS" on port 65520.
class SONDREL_API CWiFi_Ipbc_Available : public CWiFi_Generic_Available {
 public:
  CWiFi_Ipbc_Available();
  ~CWiFi_Ipbc_Available() override;

  unsigned short GetRequestPort() override;
  unsigned short GetReplyPort() override;
  bool BuildRequest(unsigned char* buffer, unsigned int& length, const char* localAddress) override;
  int ParseReply(std::uint32_t sender, const unsigned char* data, unsigned int length) override;
};

// Remote controllers: "XandelDS" and its reply, both on port 38208.
class SONDREL_API CWiFi_Xandel_Available : public CWiFi_Generic_Available {
 public:
  explicit CWiFi_Xandel_Available(int linkType);
  ~CWiFi_Xandel_Available() override;

  unsigned short GetRequestPort() override;
  unsigned short GetReplyPort() override;
  bool BuildRequest(unsigned char* buffer, unsigned int& length, const char* localAddress) override;
  int ParseReply(std::uint32_t sender, const unsigned char* data, unsigned int length) override;

 private:
  std::uint32_t replyCode_;
};

}  // namespace vrn::comm
