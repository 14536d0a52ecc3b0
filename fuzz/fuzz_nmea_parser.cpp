// NMEA 0183 from a receiver's line: the sentence decoders on exactly the
// bytes of one sentence (so that a read past it is caught), the parser over
// the line in pieces, and the NMEA receiver's check of a query's answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "gnss/nmea_parser.h"
#include "gnss/nmea_receiver.h"
#include "receiver/nmea_messages.h"

namespace {

// The bytes in a block of their own size.
std::unique_ptr<char[]> Exact(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  for (std::size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
  return copy;
}

void DecodeEachKind(const char* text, std::size_t n) {
  using namespace nmea_sentences;
  std::scoped_lock lock(NmeaEpochStateLock());
  NmeaGgaMessage gga;
  NmeaGstMessage gst;
  NmeaGrsMessage grs;
  NmeaGsaMessage gsa;
  NmeaGsvMessage gsv;
  NmeaRmcMessage rmc;
  ParseGga(gga, text, n);
  ParseGst(gst, text, n);
  ParseGrs(grs, text, n);
  ParseGsa(gsa, text, n);
  ParseGsv(gsv, text, n);
  ParseRmc(rmc, text, n);
  if (gsv.satellitesInSentence > gsv.satellites.size() || gsa.satellitesUsed > gsa.satellites.size() ||
      grs.nonZeroResiduals > grs.residuals.size())
    std::abort();
  (void)IsNmeaChecksumValid(text, n);
  (void)NmeaChecksum(text, n);
}

// The parser over the line in pieces: every message it hands out starts at
// a "$" of the line, so there are never more of them than "$" bytes.
void ParseInPieces(const std::uint8_t* data, std::size_t size, std::uint8_t seed) {
  const auto parser = std::make_unique<NmeaGpsMessageParser>();
  bool needMore = false;
  std::size_t dollars = 0;
  for (std::size_t i = 0; i < size; ++i) dollars += data[i] == '$' ? 1 : 0;
  std::size_t messages = 0;
  fuzzsupport::Splitter split(seed);
  for (std::size_t at = 0; at < size;) {
    const std::size_t n = split.next(size - at);
    const std::size_t taken = parser->Append(data + at, n);
    at += taken;
    while (NmeaMessage* m = parser->NextMessage(needMore)) {
      const std::int32_t id = m->id();
      if (id != NmeaGgaMessage::kId && id != NmeaGrsMessage::kId && id != NmeaGsaMessage::kId &&
          id != NmeaGsvMessage::kId && id != NmeaRmcMessage::kId && id != NmeaGstMessage::kId)
        std::abort();
      if (++messages > dollars) std::abort();
    }
    if (parser->UnreadCount() > NmeaGpsMessageParser::kCapacity) std::abort();
    // A full buffer that takes nothing more must have been given up on.
    if (taken == 0 && parser->FreeSpace() == 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 16384) return 0;
  const std::unique_ptr<char[]> text = Exact(data + 1, size - 1);
  DecodeEachKind(text.get(), size - 1);
  ParseInPieces(data + 1, size - 1, data[0]);
  static CNmeaReceiver* receiver = new CNmeaReceiver;
  const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);
  const int verdict = receiver->CheckConnectionTestReply(answer.c_str());
  if (verdict != 0 && verdict != 1) std::abort();
  return 0;
}
