// Texts that arrive from receivers and files: replies, port names, UTF-8 and UTF-16LE.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text_codec.h"
#include "ports/comm_convert.h"

// Runs the same input bytes through each converter and checks no result, so a run fails only when
// a call crashes, throws or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CVrnStringW s, c, l;
  comm_convert::ParsePortStatusReply(CVrnStringA(text), s, c, l);
  ReceiverPortNameToId(CVrnStringA(text), true);
  ReceiverPortNameToId(CVrnStringA(text), false);
  std::int32_t number = 0;
  const std::wstring wide = platform::Utf8ToWide(text);
  comm_convert::PortNameToNumber(CVrnStringW(wide), number);
  comm_convert::BaudTextToIndex(CVrnStringW(wide));
  // Works on the raw bytes, so an odd length or an unpaired surrogate can reach the decoder, and
  // what it yields goes on to the encoder.
  platform::WideToUtf8(platform::Utf16LeToWide(data, size));
  return 0;
}
