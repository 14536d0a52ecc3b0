/*
 * Plays the receiver's end of a block file transfer through two hooks. A tagged text line picks
 * the file and resets the transfer state; the raw bytes that follow drive a phase machine, in
 * which a download moves on single NAK and ACK bytes and an upload on fixed-size frames gathered
 * in an inbox. Block index and CRC chain advance when a block is accepted, so a refused block can
 * be sent again unchanged. One mutex guards the state shared by the hooks on the reader thread and
 * the test's calls that arm faults or read counters, and functions ending in Locked expect it to
 * be held.
 */
#include "support/fake_transfer.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "receiver/checksum.h"

namespace testsupport {
namespace {

constexpr char kAck = 6;
constexpr char kNak = 21;

// "%TAG%rest" split; nullopt for a line without a tag.
std::optional<std::pair<std::string, std::string>> Split(const std::string& text) {
  if (text.empty() || text[0] != '%') return std::nullopt;
  const std::size_t end = text.find('%', 1);
  if (end == std::string::npos) return std::nullopt;
  return std::make_pair(text.substr(1, end - 1), text.substr(end + 1));
}

// "get,/log/NAME:{W,B},OFF" or "put,PATH:{W,B},OFF": the name after the
// last "/" and the offset.
bool ParseTransferLine(const std::string& rest, std::string& name, std::size_t& offset) {
  // For "get,/log/a.bin:{1,2},5" the colon is at 14, so the path is the 10 characters from 4, the
  // name "a.bin" and the offset 5. Both "get," and "put," are four characters long.
  const std::size_t colon = rest.find(":{");
  const std::size_t close = rest.find("},", colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || close == std::string::npos || rest.size() < 4) return false;
  const std::string path = rest.substr(4, colon - 4);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path becomes the name.
  name = path.substr(path.rfind('/') + 1);
  offset = std::stoul(rest.substr(close + 2));
  return true;
}

}  // namespace

std::string TransferBlock(std::uint8_t kind, std::uint16_t field, std::string_view data, std::uint32_t size,
                          std::uint16_t init, std::uint16_t* crcOut) {
  // The frame is size + 6 bytes: kind, field with its low byte first (0x0102 goes out as 02 01),
  // size data bytes, the CRC with its low byte first, and ETX.
  std::string out;
  out += static_cast<char>(kind);
  out += static_cast<char>(field & 0xFF);
  out += static_cast<char>(field >> 8);
  out.append(data.substr(0, size));
  // Zero padding gives a short last block the full frame length. It happens before the CRC is
  // taken, so the CRC covers the padding too.
  out.resize(3 + size, '\0');
  const std::uint16_t crc =
      ReceiverCrc16(reinterpret_cast<const unsigned char*>(out.data()), out.size(), init);
  if (crcOut != nullptr) *crcOut = crc;
  out += static_cast<char>(crc & 0xFF);
  out += static_cast<char>(crc >> 8);
  out += '\3';
  return out;
}

FakeTransfer::FakeTransfer(FakeReceiver& far, std::uint32_t blockSize) : far_(far), blockSize_(blockSize) {
  // Both hooks capture this and run on the reader thread; the receiver must outlive this object,
  // whose destructor uses it again.
  far_.setLineHook([this](const std::string& text) { onLine(text); });
  far_.setRawHook([this](std::string_view bytes) { return onRaw(bytes); });
}

FakeTransfer::~FakeTransfer() {
  far_.setLineHook({});
  far_.setRawHook({});
}

void FakeTransfer::serve(const std::string& name, const std::string& bytes) {
  std::scoped_lock guard(lock_);
  files_[name] = bytes;
}

bool FakeTransfer::file(const std::string& name, std::string& bytes) const {
  std::scoped_lock guard(lock_);
  const auto found = files_.find(name);
  if (found == files_.end()) return false;
  bytes = found->second;
  return true;
}

void FakeTransfer::corruptBlockOnce(unsigned index) {
  std::scoped_lock guard(lock_);
  corrupt_.insert(index);
}
void FakeTransfer::damageEndBlockOnce() {
  std::scoped_lock guard(lock_);
  damageEnd_ = true;
}
void FakeTransfer::cancelAtBlock(unsigned index) {
  std::scoped_lock guard(lock_);
  // The index faults are single slots with -1 for unarmed, so a second call before the first has
  // fired replaces it. Corrupted blocks are kept in a set and can be armed for several indexes.
  cancelAt_ = static_cast<int>(index);
}
void FakeTransfer::endUploadAtBlock(unsigned index, char byte) {
  std::scoped_lock guard(lock_);
  endUploadAt_ = static_cast<int>(index);
  endUploadByte_ = byte;
}
void FakeTransfer::nakUploadBlockOnce(unsigned index) {
  std::scoped_lock guard(lock_);
  nakUploadAt_ = static_cast<int>(index);
}
void FakeTransfer::refuseRemove() {
  std::scoped_lock guard(lock_);
  refuseRemove_ = true;
}
void FakeTransfer::announceSize(const std::string& name, const std::string& text) {
  std::scoped_lock guard(lock_);
  announced_[name] = text;
}
void FakeTransfer::silentAtBlock(unsigned index) {
  std::scoped_lock guard(lock_);
  silentAt_ = static_cast<int>(index);
}
void FakeTransfer::hangUpAtBlock(unsigned index) {
  std::scoped_lock guard(lock_);
  hangUpAt_ = static_cast<int>(index);
}
void FakeTransfer::strayBeforeBlock(unsigned index, const std::string& bytes) {
  std::scoped_lock guard(lock_);
  strayAt_ = static_cast<int>(index);
  stray_ = bytes;
}
int FakeTransfer::resendsWhileSilent() const {
  std::scoped_lock guard(lock_);
  return silentResends_;
}
bool FakeTransfer::cancelWhileSilent() const {
  std::scoped_lock guard(lock_);
  return silentCancel_;
}

bool FakeTransfer::silenced() const {
  std::scoped_lock guard(lock_);
  // A "#" during the silence sets the phase back to Idle; the cancel flag keeps the answer true
  // after that.
  return phase_ == Phase::Silent || silentCancel_;
}

bool FakeTransfer::stopsHereLocked() {
  const int at = static_cast<int>(index_);
  if (at == hangUpAt_) {
    hangUpAt_ = -1;
    phase_ = Phase::Idle;
    far_.requestHangUp();
    return true;
  }
  if (at == silentAt_) {
    silentAt_ = -1;
    // Must be read before the phase is overwritten: it decides whether onRaw counts whole frames
    // or single NAKs during the silence.
    silentUpload_ = phase_ == Phase::Upload;
    phase_ = Phase::Silent;
    inbox_.clear();
    return true;
  }
  return false;
}

std::string FakeTransfer::strayLocked() {
  if (strayAt_ != static_cast<int>(index_)) return {};
  strayAt_ = -1;
  return stray_;
}

int FakeTransfer::naksSeen() const {
  std::scoped_lock guard(lock_);
  return naks_;
}
int FakeTransfer::damagedUploads() const {
  std::scoped_lock guard(lock_);
  return damagedUploads_;
}
unsigned FakeTransfer::uploadBlocks() const {
  std::scoped_lock guard(lock_);
  return uploadBlocks_;
}

void FakeTransfer::onLine(const std::string& text) {
  const auto parts = Split(text);
  if (!parts) return;
  const auto& [tag, rest] = *parts;
  std::scoped_lock guard(lock_);
  if (tag == "FILE_SIZE" && rest.rfind("print,/log/", 0) == 0) {
    // "print,/log/" is 11 characters long, so "print,/log/a.bin&size" gives "a.bin". An announced
    // text wins over the real size, even for a file that was not served.
    const std::string name = rest.substr(11, rest.find("&size") - 11);
    const auto found = files_.find(name);
    const auto told = announced_.find(name);
    if (told != announced_.end())
      far_.post(ReplyFrame(ReplyKind::RE, tag, told->second));
    else if (found == files_.end())
      far_.post(ReplyFrame(ReplyKind::ER, tag, "no file"));
    else
      far_.post(ReplyFrame(ReplyKind::RE, tag, std::to_string(found->second.size())));
  } else if (tag == "REMOVE_FILE" && rest.rfind("remove,/log/", 0) == 0) {
    if (refuseRemove_) {
      far_.post(ReplyFrame(ReplyKind::ER, tag, "busy"));
      return;
    }
    // Removing a file that does not exist is answered with RE as well.
    files_.erase(rest.substr(12));
    far_.post(ReplyFrame(ReplyKind::RE, tag, ""));
  } else if (tag == "DTP_DOWNLOAD" || tag == "DTP_UPLOAD") {
    std::string name;
    std::size_t offset = 0;
    const bool download = tag == "DTP_DOWNLOAD";
    // A download needs an existing file, while an upload may name a new one, which files_[name]
    // creates below. A refused line leaves the state of a running transfer alone.
    if (!ParseTransferLine(rest, name, offset) || (download && files_.count(name) == 0)) {
      far_.post(ReplyFrame(ReplyKind::ER, tag, "refused"));
      return;
    }
    name_ = name;
    index_ = 0;
    chain_ = 0;
    sent_ = 0;
    endSent_ = false;
    inbox_.clear();
    far_.post(ReplyFrame(ReplyKind::RE, tag, ""));
    if (download) {
      const std::string& whole = files_[name];
      // A copy, so a later serve or remove does not disturb the running download. An offset at or
      // past the end leaves no data, and the transfer is then one end block with count 0.
      data_ = offset < whole.size() ? whole.substr(offset) : std::string();
      phase_ = Phase::AwaitStart;
    } else {
      std::string& target = files_[name];
      // Cuts the file back to the offset but does not pad it: with offset 4, a file of 10 bytes
      // keeps 4 and one of 3 bytes keeps 3.
      target.resize(std::min(target.size(), offset));
      phase_ = Phase::Upload;
      // The receiving side asks for block 0 with a NAK. Here that is the fake; in a download it
      // waits in AwaitStart for the peer's NAK.
      far_.post(strayLocked() + std::string(1, kNak));
    }
  }
}

// Returns how many bytes it took. In Idle it takes none, so command lines pass on to the line
// splitter and reach onLine.
std::size_t FakeTransfer::onRaw(std::string_view bytes) {
  std::scoped_lock guard(lock_);
  std::size_t taken = 0;
  while (taken < bytes.size() && phase_ != Phase::Idle) {
    if (phase_ == Phase::Silent) {
      // Whole upload frames, or single download bytes; "#" ends the silence.
      if (silentUpload_ && !inbox_.empty()) {
        const std::size_t n = std::min(blockSize_ + 6 - inbox_.size(), bytes.size() - taken);
        inbox_.append(bytes.substr(taken, n));
        taken += n;
        if (inbox_.size() == blockSize_ + 6) {
          ++silentResends_;
          inbox_.clear();
        }
        continue;
      }
      // The first byte of a frame is looked at alone, because "#" means cancel there, while the
      // same value inside a frame is plain data.
      const char c = bytes[taken++];
      if (c == '#') {
        silentCancel_ = true;
        phase_ = Phase::Idle;
      } else if (silentUpload_) {
        inbox_ += c;
      } else if (c == kNak) {
        ++silentResends_;
      }
      continue;
    }
    if (phase_ == Phase::Upload) {
      const std::size_t frameSize = blockSize_ + 6;
      // A frame may arrive over several reads, and one read may hold the end of one frame and the
      // start of the next, so no more is taken than the frame still lacks.
      const std::size_t n = std::min(frameSize - inbox_.size(), bytes.size() - taken);
      inbox_.append(bytes.substr(taken, n));
      taken += n;
      if (inbox_.size() == frameSize) {
        const std::string frame = inbox_;
        inbox_.clear();
        takeUploadFrameLocked(frame);
      }
      continue;
    }
    const char c = bytes[taken++];
    if (phase_ == Phase::AwaitStart) {
      if (c == kNak) sendBlockLocked();
    } else if (c == kNak) {
      ++naks_;
      // Index, chain and sent_ have not moved, so this builds the same block again.
      sendBlockLocked();
    } else if (c == kAck) {
      if (endSent_) {
        phase_ = Phase::Idle;
        break;
      }
      // Only an ACK moves the transfer on. The CRC of the block just accepted becomes the start
      // value for the next one, so this must precede the send.
      sent_ += blockSize_;
      chain_ = pendingCrc_;
      ++index_;
      sendBlockLocked();
    }
  }
  return taken;
}

void FakeTransfer::sendBlockLocked() {
  if (stopsHereLocked()) return;
  if (cancelAt_ == static_cast<int>(index_)) {
    cancelAt_ = -1;
    phase_ = Phase::Idle;
    far_.post("#");
    return;
  }
  const std::size_t rest = data_.size() - std::min(data_.size(), sent_);
  // A remainder that fills a block exactly still goes as the end block. With blocks of 4, 10 bytes
  // go as 4, 4 and an end block with count 2; 8 bytes go as 4 and an end block with count 4.
  const bool last = rest <= blockSize_;
  const std::string_view chunk = std::string_view(data_).substr(std::min(data_.size(), sent_), blockSize_);
  std::string block;
  if (last && damageEnd_) {
    damageEnd_ = false;
    block = TransferBlock(4, 0, {}, blockSize_, chain_);
    block[3 + blockSize_] ^= 0x5A;
  } else {
    block =
        last ? TransferBlock(4, static_cast<std::uint16_t>(rest), chunk, blockSize_, chain_, &pendingCrc_)
             : TransferBlock(2, static_cast<std::uint16_t>(index_), chunk, blockSize_, chain_, &pendingCrc_);
    // The flip comes after pendingCrc_ was stored, so the chain keeps the correct value, and erase
    // disarms the fault, so the resend is good.
    if (corrupt_.erase(index_) != 0) block[3 + blockSize_] ^= 0x01;
  }
  endSent_ = last;
  phase_ = Phase::AwaitAck;
  far_.post(strayLocked() + block);
}

void FakeTransfer::takeUploadFrameLocked(const std::string& frame) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
  const std::uint16_t crc = ReceiverCrc16(bytes, 3 + blockSize_, chain_);
  const std::uint16_t got = static_cast<std::uint16_t>(bytes[3 + blockSize_] | (bytes[4 + blockSize_] << 8));
  const std::uint8_t kind = bytes[0];
  const std::uint16_t field = static_cast<std::uint16_t>(bytes[1] | (bytes[2] << 8));
  // A data block must carry the expected number, compared in 16 bits, so index 65536 matches field
  // 0. An end block carries its byte count there instead, which may not exceed the block size.
  const bool numbered = kind == 4 || (kind == 2 && field == static_cast<std::uint16_t>(index_));
  if (crc != got || bytes[5 + blockSize_] != 3 || !numbered || (kind == 4 && field > blockSize_)) {
    ++damagedUploads_;
    far_.post(std::string(1, kNak));
    return;
  }
  // Faults are looked up after the checks, so a damaged frame does not use one up.
  if (stopsHereLocked()) return;
  if (endUploadAt_ == static_cast<int>(index_)) {
    endUploadAt_ = -1;
    phase_ = Phase::Idle;
    far_.post(std::string(1, endUploadByte_));
    return;
  }
  if (nakUploadAt_ == static_cast<int>(index_)) {
    nakUploadAt_ = -1;
    // The block is neither stored nor chained, so the same frame passes the checks when it comes
    // again.
    far_.post(std::string(1, kNak));
    return;
  }
  ++uploadBlocks_;
  // The end block adds just its counted bytes, which keeps the padding out of the file.
  files_[name_].append(frame.substr(3, kind == 4 ? field : blockSize_));
  chain_ = crc;
  ++index_;
  if (kind == 4) phase_ = Phase::Idle;
  // index_ has already moved on, so stray bytes armed for block 2 go before the ACK of block 1,
  // which asks for block 2. The end block asks for nothing further and gets the bare ACK.
  far_.post((kind == 4 ? std::string() : strayLocked()) + std::string(1, kAck));
}

}  // namespace testsupport
