#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

// The datagrams of Wi-Fi device discovery, built and read on both sides: the
// controller's requests and the instruments' replies (the simulators and
// test fakes answer with the same builders). Every reader takes the
// datagram's bytes and length and never reads past them; a field longer
// than its slot refuses the reply.
//
//   "@IPBCC,<local address>,<HH>\r"     request, HH the byte sum mod 256
//   "@IPBCS,<any>,<name 1>,<name 2>,<HH>" reply, HH the sum up to the last ','
//   "XandelDS\0"                        remote-controller request
//   <4 bytes><LE32 code><name>[\0 ...]  remote-controller reply
//
// Laser-scanner messages are framed:
//   AA <version 1> <kind> <body length> <body> <sum of all bytes before, mod 256>
// kind 0 request (no body), 1 first response (error code, subcode),
// 2 second response (name 1 length, name 1, name 2 length, name 2, IPv4
// address in network order).
namespace vrn::comm::wifi_discovery {

inline constexpr std::uint16_t kInstrumentRequestPort = 65519;
inline constexpr std::uint16_t kInstrumentReplyPort = 65520;
inline constexpr std::uint16_t kRemoteControllerPort = 38208;
inline constexpr std::uint16_t kScannerPort = 50000;

// Every request is built into, and every reply received into, this many bytes.
inline constexpr std::size_t kDatagramSize = 256;
// The longest name field a reply may carry.
inline constexpr std::size_t kNameFieldLimit = 95;

// The remote controller's reply code for its link type.
inline constexpr std::uint32_t kRemoteControllerCodeLinkType6 = 12;
inline constexpr std::uint32_t kRemoteControllerCodeOther = 57;
SONDREL_API std::uint32_t RemoteControllerReplyCode(int linkType);

// The two name fields a reply gives, as received (narrow bytes).
struct ReplyNames {
  std::string part1;
  std::string part2;
};

// "@IPBCC,<local>," (or "@IPBCC,255.255.255.255," without one) and its
// checksum; no terminating zero. false when it does not fit or the local
// address is longer than a dotted address.
SONDREL_API bool BuildInstrumentRequest(std::span<std::uint8_t> room, std::size_t& length,
                                        std::string_view localAddress);
// The text up to the first zero must begin "@IPBCS", carry the checksum of
// everything up to its last ',' in the up to two hex digits after it (no
// digits count as 0), and hold four non-empty fields each followed by a
// ','; the third and fourth are the names, at most kNameFieldLimit each.
SONDREL_API bool ParseInstrumentReply(std::span<const std::uint8_t> datagram, ReplyNames& names);
SONDREL_API std::string BuildInstrumentReply(std::string_view field, std::string_view name1,
                                             std::string_view name2);

// "XandelDS" and its terminating zero.
SONDREL_API bool BuildRemoteControllerRequest(std::span<std::uint8_t> room, std::size_t& length);
// The code at offset 4 must equal `code`; the name is bytes 8 up to the
// first zero or the end.
SONDREL_API bool ParseRemoteControllerReply(std::span<const std::uint8_t> datagram, std::uint32_t code,
                                            std::string& name);
SONDREL_API std::vector<std::uint8_t> BuildRemoteControllerReply(std::uint32_t code, std::string_view name);

namespace scanner {

inline constexpr std::uint8_t kIdentifier = 0xAA;
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 4;

enum Kind : std::uint8_t { kRequest = 0, kFirstResponse = 1, kSecondResponse = 2 };

SONDREL_API bool BuildRequest(std::span<std::uint8_t> room, std::size_t& length,
                              std::uint8_t identifier = kIdentifier);
SONDREL_API std::vector<std::uint8_t> BuildFirstResponse(std::uint8_t errorCode, std::uint8_t subcode);
// false when a name is longer than kNameFieldLimit or the address is not dotted IPv4.
SONDREL_API bool BuildSecondResponse(std::string_view name1, std::string_view name2, std::string_view address,
                                     std::vector<std::uint8_t>& out);

// Collects one message from the bytes fed to it, across datagrams.
class SONDREL_API Decoder {
 public:
  // Takes bytes until a message is complete; the count of bytes left over
  // after it. Fed when it holds a complete message, it starts a new one.
  std::size_t feed(std::span<const std::uint8_t> bytes);
  void reset();

  bool headerComplete() const { return header_ == kHeaderSize; }
  bool bodyComplete() const { return headerComplete() && body_.size() == bodyLength(); }
  bool sumComplete() const { return sumRead_; }
  bool complete() const { return headerComplete() && bodyComplete() && sumComplete(); }

  std::uint8_t identifier() const { return headerBytes_[0]; }
  std::uint8_t version() const { return headerBytes_[1]; }
  std::uint8_t kind() const { return headerBytes_[2]; }
  // The sum byte matched the message.
  bool accepted() const { return complete() && sum_ == received_; }

  // The fields of a complete message of its kind; false for another kind
  // or a body that does not hold them exactly.
  bool firstResponse(std::uint8_t& errorCode, std::uint8_t& subcode) const;
  bool secondResponse(ReplyNames& names, std::string& address) const;

 private:
  std::size_t bodyLength() const { return headerBytes_[3]; }

  std::array<std::uint8_t, kHeaderSize> headerBytes_{};
  std::size_t header_ = 0;
  std::vector<std::uint8_t> body_;
  bool sumRead_ = false;
  std::uint8_t sum_ = 0;       // of the bytes taken so far
  std::uint8_t received_ = 0;  // the message's sum byte
};

}  // namespace scanner

}  // namespace vrn::comm::wifi_discovery
