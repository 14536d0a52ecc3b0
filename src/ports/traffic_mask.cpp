#include "ports/traffic_mask.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "platform/conversions.h"
#include "ports/port.h"

namespace vrn::comm::vrn_ports {
namespace {

bool IsLineEnd(unsigned char b) { return b == '\r' || b == '\n'; }

// The last path segments of the parameters that hold a PIN or a password:
// "modem/a/pin", "dev/phone/a/pin", "bt/device/pincode", "wlan/ap/passwd",
// "net/passwd", "ntrip/server/passwd", with or without "/par/" in front.
constexpr std::string_view kSecretLeaves[] = {"pin", "pincode", "passwd"};

// Reply tags that read a PIN or a password back end with one of these
// ("ABOUT_BT_PIN", "ABOUT_EXT_WLAN_TCPPWD", "BT_PIN").
constexpr std::string_view kSecretTagEnds[] = {"PIN", "PWD"};

// A receiver keeps at most this much of a command line; longer ones are not
// inspected further.
constexpr std::size_t kLineLimit = 1100;
constexpr std::size_t kTagLimit = 99;

// "[%tag%]set,<path>," with the comma that ends the path last.
bool SetsSecret(std::string_view line) {
  if (!line.empty() && line.front() == '%') {
    const std::size_t close = line.find('%', 1);
    if (close == std::string_view::npos) return false;
    line.remove_prefix(close + 1);
  }
  constexpr std::string_view kSet = "set,";
  if (!line.starts_with(kSet)) return false;
  line.remove_prefix(kSet.size());
  if (line.find(',') != line.size() - 1) return false;
  std::string_view path = line.substr(0, line.size() - 1);
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view leaf = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return std::find(std::begin(kSecretLeaves), std::end(kSecretLeaves), leaf) != std::end(kSecretLeaves);
}

bool IsSecretTag(std::string_view tag) {
  return std::any_of(std::begin(kSecretTagEnds), std::end(kSecretTagEnds),
                     [tag](std::string_view end) { return tag.ends_with(end); });
}

// Reply frames: "RE"/"ER", three hex digits of the body length, then "%tag%"
// and the text.
enum ReplyStep { kIdle, kAfterR, kAfterE, kLength, kOpen, kTag };

}  // namespace

void TrafficSecretMask::mask(bool sent, unsigned char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char b = data[i];
    bool secret = MasksLine(sent ? sentLines_ : receivedLines_, b);
    if (!sent) secret = MasksReply(receivedReplies_, b) || secret;
    if (secret && !IsLineEnd(b)) data[i] = RSPort::kMaskByte;
  }
}

// The value of a line that sets a secret parameter is masked up to the line end.
bool TrafficSecretMask::MasksLine(LineState& s, unsigned char b) {
  if (IsLineEnd(b)) {
    s.line.clear();
    s.masking = false;
    return false;
  }
  if (s.masking) return true;
  if (s.line.size() >= kLineLimit) return false;
  s.line += static_cast<char>(b);
  if (b == ',' && SetsSecret(s.line)) s.masking = true;
  return false;
}

bool TrafficSecretMask::MasksReply(ReplyState& s, unsigned char b) {
  if (s.remaining > 0) {
    --s.remaining;
    return true;
  }
  StepReply(s, b);
  return false;
}

void TrafficSecretMask::StepReply(ReplyState& s, unsigned char b) {
  switch (s.state) {
    case kIdle:
      if (b == 'R') s.state = kAfterR;
      if (b == 'E') s.state = kAfterE;
      return;
    case kAfterR:
    case kAfterE:
      if (b == static_cast<unsigned char>(s.state == kAfterR ? 'E' : 'R')) {
        s.state = kLength;
        s.digits = 0;
        s.length = 0;
        return;
      }
      break;
    case kLength: {
      const int v = vrnutils::HexDigitValue(static_cast<wchar_t>(b));
      if (v >= 0) {
        s.length = s.length * 16 + static_cast<std::size_t>(v);
        if (++s.digits == 3) s.state = kOpen;
        return;
      }
      break;
    }
    case kOpen:
      if (b == '%') {
        s.state = kTag;
        s.tag.clear();
        return;
      }
      break;
    case kTag:
      if (b == '%') {
        s.state = kIdle;
        if (IsSecretTag(s.tag) && s.length > s.tag.size() + 2) s.remaining = s.length - s.tag.size() - 2;
        return;
      }
      if (!IsLineEnd(b) && s.tag.size() < kTagLimit) {
        s.tag += static_cast<char>(b);
        return;
      }
      break;
    default:
      break;
  }
  // Not a frame after all: the byte may start the next one.
  s.state = kIdle;
  StepReply(s, b);
}

}  // namespace vrn::comm::vrn_ports
