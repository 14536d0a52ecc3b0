// The discovery replies as the network may send them: every parser reads
// within the datagram it is given (a copy of exactly its size, so that a
// read past it shows), a taken reply holds names that fit their slots and
// build again into a reply that reads the same, and the scanner decoder
// gives one answer however the bytes are split.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ports/wifi_discovery_messages.h"
#include "ports/wifi_scanner_discovery.h"

namespace wd = vrn::comm::wifi_discovery;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void InstrumentReply(const std::vector<std::uint8_t>& datagram) {
  wd::ReplyNames names;
  if (!wd::ParseInstrumentReply(datagram, names)) return;
  Check(!names.part1.empty() && names.part1.size() <= wd::kNameFieldLimit);
  Check(!names.part2.empty() && names.part2.size() <= wd::kNameFieldLimit);
  Check(names.part1.find(',') == std::string::npos && names.part2.find(',') == std::string::npos);
  const std::string again = wd::BuildInstrumentReply("x", names.part1, names.part2);
  wd::ReplyNames read;
  Check(wd::ParseInstrumentReply({reinterpret_cast<const std::uint8_t*>(again.data()), again.size()}, read));
  Check(read.part1 == names.part1 && read.part2 == names.part2);
}

void RemoteControllerReply(const std::vector<std::uint8_t>& datagram) {
  for (const std::uint32_t code : {wd::kRemoteControllerCodeLinkType6, wd::kRemoteControllerCodeOther}) {
    std::string name;
    if (!wd::ParseRemoteControllerReply(datagram, code, name)) continue;
    Check(datagram.size() >= 8 && name.size() <= datagram.size() - 8);
    Check(name.find('\0') == std::string::npos);
  }
}

struct Scanner : vrn::comm::CWiFi_QNBScanner_Available {
  using CWiFi_QNBScanner_Available::ClearFoundDevices;
};

struct Outcome {
  bool complete = false;
  bool accepted = false;
  std::size_t leftOver = 0;
  std::string first;
  std::string second;
};

// Fed whole (seed 0) or in the pieces the seed draws.
Outcome Decode(const std::vector<std::uint8_t>& bytes, std::uint8_t seed, bool whole) {
  wd::scanner::Decoder decoder;
  fuzzsupport::Splitter split(seed);
  std::size_t at = 0;
  while (at < bytes.size() && !decoder.complete()) {
    const std::size_t n = whole ? bytes.size() : split.next(bytes.size() - at);
    at += n - decoder.feed({bytes.data() + at, n});
  }
  Outcome out;
  out.leftOver = bytes.size() - at;
  out.complete = decoder.complete();
  out.accepted = decoder.accepted();
  std::uint8_t error = 0;
  std::uint8_t subcode = 0;
  if (decoder.firstResponse(error, subcode))
    out.first = std::to_string(error) + "/" + std::to_string(subcode);
  wd::ReplyNames names;
  std::string address;
  if (decoder.secondResponse(names, address)) {
    Check(names.part1.size() <= wd::kNameFieldLimit && names.part2.size() <= wd::kNameFieldLimit);
    out.second = names.part1 + "|" + names.part2 + "|" + address;
  }
  return out;
}

void ScannerMessages(const std::vector<std::uint8_t>& datagram, std::uint8_t seed) {
  const Outcome whole = Decode(datagram, seed, true);
  const Outcome pieces = Decode(datagram, seed, false);
  Check(whole.complete == pieces.complete && whole.accepted == pieces.accepted);
  Check(whole.leftOver == pieces.leftOver && whole.first == pieces.first && whole.second == pieces.second);
  // The strategy's parser takes it as a scanner's search would.
  static Scanner scanner;
  const int result = scanner.ParseReply(0, datagram.data(), static_cast<unsigned>(datagram.size()));
  Check(result == 0 || result == 1 || result == 3);
  Check((result == 0) == (scanner.GetFoundDevices().size() == 1));
  scanner.ResetParser();
  scanner.ClearFoundDevices();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 1 + 2 * wd::kDatagramSize) return 0;
  // Byte 0 chooses how the scanner's bytes are split; the rest is the datagram.
  const std::vector<std::uint8_t> datagram(data + 1, data + size);
  InstrumentReply(datagram);
  RemoteControllerReply(datagram);
  ScannerMessages(datagram, data[0]);
  return 0;
}
