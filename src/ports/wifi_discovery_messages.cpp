#include "ports/wifi_discovery_messages.h"

#include <algorithm>

#include "platform/byte_reader.h"
#include "platform/byte_writer.h"
#include "platform/conversions.h"
#include "platform/net.h"

namespace vrn::comm::wifi_discovery {
namespace {

constexpr std::string_view kRequestTag = "@IPBCC,";
constexpr std::string_view kReplyTag = "@IPBCS";
constexpr std::string_view kNoLocalAddress = "255.255.255.255";
constexpr std::string_view kRemoteControllerRequest = "XandelDS";
constexpr std::size_t kDottedAddressLimit = 15;
constexpr std::size_t kRemoteControllerNameAt = 8;

std::uint8_t ByteSum(std::string_view text) {
  unsigned sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  return static_cast<std::uint8_t>(sum);
}

std::uint8_t ByteSum(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum);
}

// The received bytes as a text: up to the first zero, as a receive buffer
// zeroed before each datagram gives them.
std::string_view AsText(std::span<const std::uint8_t> datagram) {
  const std::string_view all(reinterpret_cast<const char*>(datagram.data()), datagram.size());
  return all.substr(0, all.find('\0'));
}

// The next field up to a ',': it must be non-empty and the ',' present.
bool TakeField(std::string_view& rest, std::string_view& field) {
  const std::size_t comma = rest.find(',');
  if (comma == 0 || comma == std::string_view::npos) return false;
  field = rest.substr(0, comma);
  rest.remove_prefix(comma + 1);
  return true;
}

}  // namespace

std::uint32_t RemoteControllerReplyCode(int linkType) {
  return linkType == 6 ? kRemoteControllerCodeLinkType6 : kRemoteControllerCodeOther;
}

bool BuildInstrumentRequest(std::span<std::uint8_t> room, std::size_t& length,
                            std::string_view localAddress) {
  length = 0;
  if (localAddress.empty()) localAddress = kNoLocalAddress;
  if (localAddress.size() > kDottedAddressLimit) return false;
  std::string text(kRequestTag);
  text.append(localAddress).append(",");
  platform::ByteWriter out(room);
  out.text(text).hex(ByteSum(text), 2).u8('\r');
  if (!out.ok()) return false;
  length = out.size();
  return true;
}

bool ParseInstrumentReply(std::span<const std::uint8_t> datagram, ReplyNames& names) {
  const std::string_view text = AsText(datagram);
  if (!text.starts_with(kReplyTag)) return false;
  const std::size_t lastComma = text.rfind(',');
  if (lastComma == std::string_view::npos) return false;
  unsigned sent = 0;
  for (std::size_t at = lastComma + 1; at < text.size() && at < lastComma + 3; ++at) {
    const int digit = vrnutils::HexDigitValue(static_cast<unsigned char>(text[at]));
    if (digit < 0) break;
    sent = sent * 16 + static_cast<unsigned>(digit);
  }
  if (sent != ByteSum(text.substr(0, lastComma + 1))) return false;
  std::string_view rest = text;
  std::string_view tag;
  std::string_view unused;
  std::string_view name1;
  std::string_view name2;
  if (!TakeField(rest, tag) || !TakeField(rest, unused) || !TakeField(rest, name1) || !TakeField(rest, name2))
    return false;
  if (name1.size() > kNameFieldLimit || name2.size() > kNameFieldLimit) return false;
  names.part1.assign(name1);
  names.part2.assign(name2);
  return true;
}

std::string BuildInstrumentReply(std::string_view field, std::string_view name1, std::string_view name2) {
  std::string text(kReplyTag);
  text.append(",").append(field).append(",").append(name1).append(",").append(name2).append(",");
  platform::ByteWriter digits;
  digits.hex(ByteSum(text), 2);
  return text.append(digits.writtenText());
}

bool BuildRemoteControllerRequest(std::span<std::uint8_t> room, std::size_t& length) {
  length = 0;
  platform::ByteWriter out(room);
  out.text(kRemoteControllerRequest).u8(0);
  if (!out.ok()) return false;
  length = out.size();
  return true;
}

bool ParseRemoteControllerReply(std::span<const std::uint8_t> datagram, std::uint32_t code,
                                std::string& name) {
  platform::ByteReader in(datagram);
  in.skip(4);
  const std::uint32_t got = in.u32();
  if (!in.ok() || got != code) return false;
  name.assign(AsText(datagram.subspan(kRemoteControllerNameAt)));
  return true;
}

std::vector<std::uint8_t> BuildRemoteControllerReply(std::uint32_t code, std::string_view name) {
  platform::ByteWriter out;
  out.u32(0).u32(code).text(name).u8(0);
  const auto bytes = out.written();
  return {bytes.begin(), bytes.end()};
}

// ---------------------------------------------------------------------------

namespace scanner {
namespace {

std::vector<std::uint8_t> Frame(std::uint8_t kind, std::span<const std::uint8_t> body,
                                std::uint8_t identifier = kIdentifier) {
  std::vector<std::uint8_t> out;
  platform::ByteWriter writer(out);
  writer.u8(identifier).u8(kVersion).u8(kind).u8(static_cast<std::uint8_t>(body.size())).bytes(body);
  writer.u8(ByteSum(out));
  return out;
}

}  // namespace

bool BuildRequest(std::span<std::uint8_t> room, std::size_t& length, std::uint8_t identifier) {
  length = 0;
  const std::vector<std::uint8_t> frame = Frame(kRequest, {}, identifier);
  platform::ByteWriter out(room);
  out.bytes(frame);
  if (!out.ok()) return false;
  length = out.size();
  return true;
}

std::vector<std::uint8_t> BuildFirstResponse(std::uint8_t errorCode, std::uint8_t subcode) {
  const std::uint8_t body[] = {errorCode, subcode};
  return Frame(kFirstResponse, body);
}

bool BuildSecondResponse(std::string_view name1, std::string_view name2, std::string_view address,
                         std::vector<std::uint8_t>& out) {
  if (name1.size() > kNameFieldLimit || name2.size() > kNameFieldLimit) return false;
  const std::string dotted(address);
  const std::uint32_t ip = platform::inet_addr(dotted.c_str());
  if (ip == INADDR_NONE) return false;
  std::vector<std::uint8_t> body;
  platform::ByteWriter writer(body);
  writer.u8(static_cast<std::uint8_t>(name1.size())).text(name1);
  writer.u8(static_cast<std::uint8_t>(name2.size())).text(name2);
  writer.u32(ip);  // the bytes as they lie in memory: network order
  out = Frame(kSecondResponse, body);
  return true;
}

std::size_t Decoder::feed(std::span<const std::uint8_t> bytes) {
  if (complete()) reset();
  std::size_t at = 0;
  while (at < bytes.size() && !sumRead_) {
    const std::uint8_t b = bytes[at++];
    if (header_ < kHeaderSize) {
      headerBytes_[header_++] = b;
      sum_ = static_cast<std::uint8_t>(sum_ + b);
      if (headerComplete()) body_.reserve(bodyLength());
    } else if (body_.size() < bodyLength()) {
      body_.push_back(b);
      sum_ = static_cast<std::uint8_t>(sum_ + b);
    } else {
      received_ = b;
      sumRead_ = true;
    }
  }
  return sumRead_ ? bytes.size() - at : 0;
}

void Decoder::reset() { *this = Decoder(); }

bool Decoder::firstResponse(std::uint8_t& errorCode, std::uint8_t& subcode) const {
  if (!complete() || kind() != kFirstResponse || body_.size() != 2) return false;
  errorCode = body_[0];
  subcode = body_[1];
  return true;
}

bool Decoder::secondResponse(ReplyNames& names, std::string& address) const {
  if (!complete() || kind() != kSecondResponse) return false;
  platform::ByteReader in(body_);
  const std::string_view name1 = in.text(in.u8());
  const std::string_view name2 = in.text(in.u8());
  in_addr ip{};
  ip.s_addr = in.u32();
  if (!in.ok() || in.remaining() != 0) return false;
  if (name1.size() > kNameFieldLimit || name2.size() > kNameFieldLimit) return false;
  names.part1.assign(name1);
  names.part2.assign(name2);
  address = platform::InetToText(ip);
  return true;
}

}  // namespace scanner

}  // namespace vrn::comm::wifi_discovery
