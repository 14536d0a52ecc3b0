// Receiver firmware update: the receiver is quietened, the image is stored
// as a file on it in acknowledged packets with a chained CRC, and the
// receiver is told to load it. Every stage is reported as a reply the
// driver makes itself, so that the reply listeners see it.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_writer.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/checksum.h"
#include "receiver/command_line.h"
#include "receiver/firmware_image.h"
#include "receiver/kvl_receiver.h"

namespace {

using IPort = vrn::comm::vrn_ports::IPort;
using AsyncTimer = vrn::comm::vrn_ports::AsyncTimer;

constexpr std::uint8_t kNormalPacket = 2;
constexpr std::uint8_t kLastPacket = 4;
constexpr std::uint8_t kPacketEnd = 3;
constexpr char kAck = 6;
constexpr char kNak = 21;
constexpr std::array<char, 2> kAnswerBytes{kAck, kNak};
// The last packet's length field is a signed 16-bit value.
constexpr std::uint32_t kMaxBlockSize = 32767;
constexpr int kNakLimit = 250;

constexpr int kProgressStart = 11;
constexpr int kProgressSpan = 70;

constexpr std::uint32_t kReadBufferSize = 256;
constexpr int kWordReadMs = 500;
constexpr int kWordPassReads = 40;
constexpr std::int64_t kWordPassMs = 5000;
constexpr int kBetweenPassesMs = 1000;
constexpr int kRequestReads = 10;
constexpr int kRequestReadMs = 500;
constexpr int kAnswerReads = 10;
constexpr int kAnswerReadMs = 100;
constexpr int kNakPauseMs = 1000;
// A packet counts as stored only on the receiver's ACK. Without an answer the
// wait goes on, at most this many answer waits in a row or this long on the
// clock since the packet went out, whichever comes first.
constexpr int kUnansweredWaits = 30;
constexpr std::int64_t kAnswerLimitMs = 10000;
constexpr int kLoadingPasses = 10;
constexpr int kLoadedPasses = 20;
constexpr int kUpdatingPasses = 20;
constexpr int kBeforePutMs = 1500;
constexpr int kAfterUpdateLineMs = 2500;
constexpr int kAfterFldMs = 2500;

constexpr std::uint32_t kCleanReadSize = 255;
constexpr int kCleanSettleMs = 200;
constexpr int kCleanReads = 10;
constexpr unsigned int kCleanReadMs = 500;
constexpr int kCleanRetryMs = 1000;
constexpr unsigned int kSilenceReadMs = 2000;
constexpr std::string_view kCleanLine = "%dmStopThenClean%dm";
constexpr std::string_view kCleanReply = "RE011%dmStopThenClean%";

constexpr std::string_view kLoadingWord = "FirmWareLoading";
constexpr std::string_view kUpdatingWord = "FirmWareUpdating";
constexpr std::string_view kErrorWord = "%FirmWareLoadingError%";
constexpr const char* kBusyError = "FirmWareLoadingError. Cannot store firmware. Receiver is busy.";
constexpr const char* kStoreError = "FirmWareLoadingError. Cannot store firmware";
constexpr const char* kInitError = "FirmWareLoadingError. Failed to initialize data transfer process";
constexpr const char* kResendError = "FirmWareLoadingError. Cannot resend via dtp";
constexpr const char* kPlainError = "FirmWareLoadingError";

// Traces what a read brought; bytes that are not printable show as '.'.
void TraceRead(const char* what, const unsigned char* bytes, int n) {
  std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(std::max(n, 0)));
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '.';
  vrnutils::TraceA("UpdateFW: %s: %s", what, text.c_str());
}

// The wait's count for one read: the word found past the start counts 1,
// and 1 more when the reply that holds it is an RE ("RE", three length
// digits, "%", the word). An RE of another line read along with it does not
// count, or an ER to the line would pass.
int WordCount(std::string_view text, std::string_view word) {
  const std::size_t at = text.find(word);
  if (at == std::string_view::npos || at == 0) return 0;
  constexpr std::size_t kReplyHead = 6;
  return at >= kReplyHead && text.substr(at - kReplyHead, 2) == "RE" ? 2 : 1;
}

// The image's file name and the load target both name one thing on the
// receiver: a path or a way up out of its folder is refused.
bool IsPlainName(const CVrnStringA& name, const char* field) {
  const std::string& text = name.str();
  if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\") != std::string::npos) {
    vrnutils::TraceA("UpdateFirmware: the %s is empty or not a plain name", field);
    return false;
  }
  return kvl_command::IsUnquotedValue(text, "UpdateFirmware", field);
}

}  // namespace

// One run of command 136, holding the port for its whole length.
class CKVLReceiver::FirmwareUpdate {
 public:
  FirmwareUpdate(CKVLReceiver& owner, const FirmwareUpdateRequest& request)
      : owner_(owner), request_(request), port_(owner.GetPort()) {}

  void Run();

 private:
  // False when the request must not go to the receiver; nothing is sent then.
  bool Accept();
  // The stages after the queue is first cleared; firmwareLoading is set meanwhile.
  void Store();
  bool SendLine(const CVrnStringA& line);
  bool SendPackets();
  enum class Answer { kAck, kNak, kNone, kCancelled };
  Answer AwaitAnswer();
  void EndOnCancel();
  std::vector<unsigned char> BuildPacket(std::size_t offset, bool last, std::uint16_t number,
                                         std::uint16_t& crc, bool resend) const;

  // A read into the shared buffer; what it brought (nothing for a failed read).
  std::string_view Read(int ms);
  // A read that ends as soon as an ACK or a NAK is among what it brought.
  std::string_view ReadAnswer(int ms);
  int WaitForWord(std::string_view word, int passes, bool searchLeftOver);
  bool WaitForPacketRequest();
  bool Cancelled() const { return owner_.cancelRequested.load() != 0; }
  void Report(const char* tag, std::string_view text, bool error) { owner_.HandOnOwnReply(error, tag, text); }
  void ReportError(const char* tag) { Report(tag, kErrorWord, true); }
  void ReportProgress(int percent) {
    Report(platform::Format("FirmWareLoadingProgress %d", percent).c_str(), "%FirmWareLoadingProgress%",
           false);
  }

  CKVLReceiver& owner_;
  const FirmwareUpdateRequest& request_;
  const std::shared_ptr<IPort> port_;
  std::array<unsigned char, kReadBufferSize> buffer_{};
  // What the last read that brought bytes left in the buffer.
  std::string leftOver_;
};

void CKVLReceiver::FirmwareUpdate::Run() {
  if (!Accept()) {
    ReportError(kPlainError);
    return;
  }
  owner_.SuspendMessageOutput();
  if (!owner_.StopThenClean(true)) {
    ReportError(kBusyError);
    return;
  }
  if (Cancelled()) {
    vrnutils::TraceA("UpdateFW: cancel signal");
    return;
  }
  owner_.firmwareLoading.store(1);
  owner_.ClearCommandQueue();
  Store();
  owner_.firmwareLoading.store(0);
}

bool CKVLReceiver::FirmwareUpdate::Accept() {
  if (request_.image.empty() || request_.blockSize < 1 || request_.blockSize > kMaxBlockSize) {
    vrnutils::TraceA("UpdateFW: refused: an image of %zu bytes in blocks of %u", request_.image.size(),
                     request_.blockSize);
    return false;
  }
  if (!IsPlainName(request_.fileName, "fileName") || !IsPlainName(request_.target, "target")) return false;
  switch (CheckFirmwareDigest(request_)) {
    case FirmwareDigestCheck::kMismatch:
      vrnutils::TraceA("UpdateFW: refused: the image does not match its SHA-256 digest");
      return false;
    case FirmwareDigestCheck::kNoDigest:
      vrnutils::TraceA("UpdateFW: the image was not verified: no SHA-256 digest came with it");
      break;
    case FirmwareDigestCheck::kMatches:
      break;
  }
  return true;
}

void CKVLReceiver::FirmwareUpdate::Store() {
  const char* name = request_.fileName.c_str();
  port_->purge();
  if (!SendLine(platform::Format("%%FirmWareClean%%remove,/log/%s", name))) return;
  platform::Sleep(kBeforePutMs);
  if (!SendLine(platform::Format("%%FirmWareLoading%%put,/log/%s:{%d,%d},0", name,
                                 static_cast<int>(request_.timeout), static_cast<int>(request_.blockSize))))
    return;
  if (WaitForWord(kLoadingWord, kLoadingPasses, false) < 2) {
    ReportError(kStoreError);
    return;
  }
  ReportProgress(kProgressStart);
  if (!WaitForPacketRequest()) {
    ReportError(kInitError);
    return;
  }
  if (!SendPackets()) return;
  WaitForWord(kLoadingWord, kLoadedPasses, true);
  if (!SendLine("%dmUpdate%dm")) return;
  port_->purge();
  platform::Sleep(kAfterUpdateLineMs);
  const std::string fld =
      platform::Format("%%FirmWareUpdating%%fld,%s,/log/%s", request_.target.c_str(), name);
  if (!SendLine(fld)) return;
  vrnutils::TraceA("UpdateFW: run fld command : %s", fld.c_str());
  platform::Sleep(kAfterFldMs);
  if (WaitForWord(kUpdatingWord, kUpdatingPasses, false) == 2)
    Report("FirmWareUpdating", "%FirmWareUpdating%", false);
  else
    Report("FirmWareUpdatingEnd", "%FirmWareUpdatingEnd%", true);
  if (SendLine("%FirmWareUpdatingEnd%")) vrnutils::TraceA("UpdateFW: FirmWareUpdatingEnd");
}

// A refused set-up line ends the update; the application hears of it.
bool CKVLReceiver::FirmwareUpdate::SendLine(const CVrnStringA& line) {
  // Not read first: the port's answers belong to the update.
  if (owner_.SendCommandString(line, -1, true, false)) return true;
  vrnutils::TraceA("UpdateFW: a set-up line could not be sent");
  ReportError(kPlainError);
  return false;
}

bool CKVLReceiver::FirmwareUpdate::SendPackets() {
  const std::size_t length = request_.image.size();
  const std::size_t blockSize = request_.blockSize;
  const std::size_t total = (length + blockSize - 1) / blockSize;
  std::size_t offset = 0;
  std::size_t sent = 0;
  std::uint16_t number = 0;
  std::uint16_t crc = 0;
  int naks = 0;
  bool resend = false;
  bool complete = false;
  while (!complete) {
    if (Cancelled()) {
      EndOnCancel();
      return false;
    }
    const std::size_t end = offset + blockSize;
    const bool last = end >= length;
    const std::vector<unsigned char> packet = BuildPacket(offset, last, number, crc, resend);
    const int result =
        port_->send(packet.data(), static_cast<unsigned int>(packet.size()), AsyncTimer(request_.timeout));
    if (result != IPort::Ok) {
      vrnutils::TraceA("UpdateFW: cannot send update file via port error %d, will reset the receiver",
                       result);
      ReportError(platform::Format("FirmWareLoadingError. Port error %d", result).c_str());
      owner_.ResetReceiver(false);
      if (last) {
        vrnutils::TraceA("UpdateFW: cannot send update file via port");
        ReportError(kPlainError);
      }
      return false;
    }
    if (last) {
      vrnutils::TraceA("UpdateFW: final packet done");
      complete = true;
    } else {
      vrnutils::TraceA("UpdateFW: %zu bytes done", end);
    }
    owner_.ClearCommandQueue();
    vrnutils::TraceA("UpdateFW: %zu packets of %zu done", sent, total);
    ReportProgress(kProgressStart + static_cast<int>(kProgressSpan * sent / total));
    ++number;
    ++sent;
    offset = end;

    const Answer answer = AwaitAnswer();
    if (answer == Answer::kCancelled) {
      EndOnCancel();
      return false;
    }
    if (answer == Answer::kNone) {
      // The receiver asks for a packet again with a NAK; one it did not
      // answer is not sent again unasked, and nothing after it goes out.
      vrnutils::TraceA("UpdateFW: no answer to packet %zu of %zu, will reset the receiver", sent, total);
      ReportError(kStoreError);
      owner_.ResetReceiver(false);
      return false;
    }
    if (answer == Answer::kNak) {
      vrnutils::TraceA("UpdateFW: resend prev packet on dtp %zu offset %zu", sent, offset);
      --sent;
      --number;
      offset -= blockSize;
      complete = false;
      resend = true;
      platform::Sleep(kNakPauseMs);
      if (++naks >= kNakLimit) {
        vrnutils::TraceA("UpdateFW: cannot resend packet via dtp, try count %u, will reset the receiver",
                         static_cast<unsigned>(kNakLimit));
        ReportError(kResendError);
        owner_.ResetReceiver(false);
        return false;
      }
    } else {
      naks = 0;
      resend = false;
    }
  }
  return true;
}

// The receiver's answer to the packet just sent. An answer wait ends at the
// first read that brings bytes; one that brings neither ACK nor NAK, or
// nothing, leaves the packet unanswered and the next wait begins.
CKVLReceiver::FirmwareUpdate::Answer CKVLReceiver::FirmwareUpdate::AwaitAnswer() {
  const std::int64_t startNs = platform::Clock().nowNs();
  for (int wait = 0; wait < kUnansweredWaits; ++wait) {
    if (wait > 0 && Cancelled()) return Answer::kCancelled;
    std::string_view answer;
    for (int i = 0; i < kAnswerReads && answer.empty(); ++i) answer = ReadAnswer(kAnswerReadMs);
    if (answer.find(kNak) != std::string_view::npos) return Answer::kNak;
    if (answer.find(kAck) != std::string_view::npos) return Answer::kAck;
    if (platform::Clock().nowNs() - startNs >= kAnswerLimitMs * platform::kNsPerMs) break;
  }
  return Answer::kNone;
}

void CKVLReceiver::FirmwareUpdate::EndOnCancel() {
  vrnutils::TraceA("UpdateFW: cancel signal");
  owner_.ResetReceiver(false);
  owner_.Disconnect(false);
}

// A packet as the receiver takes it: the start byte, the number (the count
// of image bytes in the last one), the block of data with zero fill, the CRC
// chained from the one before, and the end byte. A packet sent again is the
// same byte for byte.
std::vector<unsigned char> CKVLReceiver::FirmwareUpdate::BuildPacket(std::size_t offset, bool last,
                                                                     std::uint16_t number, std::uint16_t& crc,
                                                                     bool resend) const {
  const std::size_t blockSize = request_.blockSize;
  const std::size_t n = last ? request_.image.size() - offset : blockSize;
  const std::uint16_t field = last ? static_cast<std::uint16_t>(n) : number;
  const std::size_t kept = std::min(n, blockSize);
  std::vector<unsigned char> packet;
  packet.reserve(blockSize + 6);
  platform::ByteWriter w(packet);
  w.u8(last ? kLastPacket : kNormalPacket).u16(field);
  w.bytes(std::span(request_.image).subspan(offset, kept)).zeros(blockSize - kept);
  if (!resend) crc = ReceiverCrc16(packet.data(), packet.size(), crc);
  w.u16(crc).u8(kPacketEnd);
  return packet;
}

std::string_view CKVLReceiver::FirmwareUpdate::Read(int ms) {
  const int n =
      port_->receiveFast(buffer_.data(), kReadBufferSize, AsyncTimer(static_cast<unsigned int>(ms)));
  if (n < 1) return {};
  TraceRead("read", buffer_.data(), n);
  leftOver_.assign(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::size_t>(n));
  return leftOver_;
}

// The answer is one byte: waiting out the interval after it came would hold
// every packet for the whole interval. Bytes that hold neither go on being
// gathered until the interval ends or the buffer is full, as one read would.
std::string_view CKVLReceiver::FirmwareUpdate::ReadAnswer(int ms) {
  const AsyncTimer timer(static_cast<unsigned int>(ms));
  std::uint32_t got = 0;
  while (got < kReadBufferSize) {
    const int n = port_->receive(buffer_.data() + got, kReadBufferSize - got, timer);
    if (n < 1) break;
    got += static_cast<std::uint32_t>(n);
    const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), got);
    if (text.find_first_of(std::string_view(kAnswerBytes.data(), kAnswerBytes.size())) !=
        std::string_view::npos)
      break;
  }
  if (got == 0) return {};
  TraceRead("read", buffer_.data(), static_cast<int>(got));
  leftOver_.assign(reinterpret_cast<const char*>(buffer_.data()), got);
  return leftOver_;
}

// Passes of reads while bytes come, a second apart; the wait ends at the
// first read that counts. A failing read counts as one that brought nothing,
// so a broken port cannot hold the wait beyond its passes, and a pass ends
// after a count of reads or a time, so neither can a receiver that keeps
// talking of other things.
int CKVLReceiver::FirmwareUpdate::WaitForWord(std::string_view word, int passes, bool searchLeftOver) {
  for (int pass = 0; pass < passes; ++pass) {
    if (pass > 0) platform::Sleep(kBetweenPassesMs);
    const std::int64_t passStartNs = platform::Clock().nowNs();
    for (int read = 0; read < kWordPassReads; ++read) {
      const std::string_view text = Read(kWordReadMs);
      if (text.empty()) {
        if (searchLeftOver && WordCount(leftOver_, word) >= 1) return WordCount(leftOver_, word);
        break;
      }
      const int count = WordCount(text, word);
      if (count >= 1) return count;
      if (platform::Clock().nowNs() - passStartNs >= kWordPassMs * platform::kNsPerMs) break;
    }
  }
  return 0;
}

// The receiver asks for the first packet with a NAK byte; what the last
// read left is looked at first, and the tenth read is not looked at.
bool CKVLReceiver::FirmwareUpdate::WaitForPacketRequest() {
  if (leftOver_.find(kNak) != std::string::npos) return true;
  for (int i = 1; i <= kRequestReads; ++i) {
    const std::string_view text = Read(kRequestReadMs);
    if (i < kRequestReads && text.find(kNak) != std::string_view::npos) return true;
  }
  return false;
}

void CKVLReceiver::UpdateFirmware(const FirmwareUpdateRequest& request) {
  FirmwareUpdate(*this, request).Run();
}

bool CKVLReceiver::StopThenClean(bool checkSilence) {
  const std::shared_ptr<IPort> link = GetPort();
  platform::Sleep(kCleanSettleMs);
  link->purge();
  if (!SendCommandString(CVrnStringA(kCleanLine), -1, true, false)) return false;
  platform::Sleep(kCleanSettleMs);
  std::array<unsigned char, kCleanReadSize> bytes{};
  std::string collected;
  bool seen = false;
  for (int i = 0; i < kCleanReads && !seen; ++i) {
    const int n = link->receiveFast(bytes.data(), kCleanReadSize, AsyncTimer(kCleanReadMs));
    if (n > 0) {
      TraceRead("StopThenClean read", bytes.data(), n);
      collected.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(n));
    }
    seen = collected.find(kCleanReply) != std::string::npos;
    if (!seen) platform::Sleep(kCleanRetryMs);
  }
  link->purge();
  if (seen && checkSilence &&
      link->receiveFast(bytes.data(), kCleanReadSize, AsyncTimer(kSilenceReadMs)) != 0) {
    vrnutils::TraceA("Could not stop data from receiver");
    return false;
  }
  return seen;
}
