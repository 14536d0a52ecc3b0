#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "support/fake_receiver.h"

namespace testsupport {

// The receiver's side of the block file transfer, on a FakeReceiver's
// hooks: it answers the size, remove, get and put lines for the files of
// its "/log/" folder, serves downloads and takes uploads in blocks with the
// chained CRC, and injects the faults a test asks for. Blocks are numbered
// from 0 per file.
class FakeTransfer {
 public:
  FakeTransfer(FakeReceiver& far, std::uint32_t blockSize);
  // Takes the hooks off the fake.
  ~FakeTransfer();
  FakeTransfer(const FakeTransfer&) = delete;
  FakeTransfer& operator=(const FakeTransfer&) = delete;

  // A file of the receiver's folder, as downloads serve it.
  void serve(const std::string& name, const std::string& bytes);
  // The receiver's file as uploads left it; false when there is none.
  bool file(const std::string& name, std::string& bytes) const;

  // ---- Faults ----
  // The first send of block index goes with a wrong CRC.
  void corruptBlockOnce(unsigned index);
  // The first send of the end block has count 0 and a wrong CRC.
  void damageEndBlockOnce();
  // "#" goes instead of block index.
  void cancelAtBlock(unsigned index);
  // The byte goes instead of the answer to upload block index.
  void endUploadAtBlock(unsigned index, char byte);
  // The first good arrival of upload block index is answered with NAK.
  void nakUploadBlockOnce(unsigned index);
  // Remove lines get ER.
  void refuseRemove();
  // The size query of the file is answered with the text.
  void announceSize(const std::string& name, const std::string& text);
  // From block index on (a download's send of it, an upload's arrival of
  // it) the fake answers nothing; what it is sent meanwhile is counted.
  void silentAtBlock(unsigned index);
  // The line is hung up where block index would go or be answered.
  void hangUpAtBlock(unsigned index);
  // The bytes go in front of block index (download) or in front of the
  // answer that asks for it (upload).
  void strayBeforeBlock(unsigned index, const std::string& bytes);

  // NAKs the fake got during downloads.
  int naksSeen() const;
  // Upload blocks whose CRC or closing byte was wrong.
  int damagedUploads() const;
  // Upload blocks accepted so far.
  unsigned uploadBlocks() const;
  // Download NAKs or upload blocks that came while the fake was silent.
  int resendsWhileSilent() const;
  // "#" came while the fake was silent.
  bool cancelWhileSilent() const;
  // The fake has fallen silent.
  bool silenced() const;

 private:
  enum class Phase { Idle, AwaitStart, AwaitAck, Upload, Silent };

  void onLine(const std::string& text);
  std::size_t onRaw(std::string_view bytes);
  void sendBlockLocked();
  void takeUploadFrameLocked(const std::string& frame);
  // True when block index_ meets a silence or a hang-up: the fake stops.
  bool stopsHereLocked();
  // The stray bytes for block index_, once.
  std::string strayLocked();

  FakeReceiver& far_;
  const std::uint32_t blockSize_;

  mutable std::mutex lock_;
  std::map<std::string, std::string> files_;
  Phase phase_ = Phase::Idle;
  std::string name_;
  std::string data_;      // download: the rest from the offset
  std::size_t sent_ = 0;  // download: bytes of data_ in accepted blocks
  unsigned index_ = 0;    // the block in flight
  bool endSent_ = false;
  std::uint16_t chain_ = 0;
  std::uint16_t pendingCrc_ = 0;
  std::string inbox_;  // upload: bytes of the frame being read

  std::set<unsigned> corrupt_;
  bool damageEnd_ = false;
  int cancelAt_ = -1;
  int endUploadAt_ = -1;
  char endUploadByte_ = 0;
  int nakUploadAt_ = -1;
  bool refuseRemove_ = false;
  std::map<std::string, std::string> announced_;
  int silentAt_ = -1;
  int hangUpAt_ = -1;
  int strayAt_ = -1;
  std::string stray_;
  bool silentUpload_ = false;
  int silentResends_ = 0;
  bool silentCancel_ = false;
  int naks_ = 0;
  int damagedUploads_ = 0;
  unsigned uploadBlocks_ = 0;
};

// A data block as the receiver frames it: kind, number or count, the data
// padded to size, the CRC chained from init, ETX.
std::string TransferBlock(std::uint8_t kind, std::uint16_t field, std::string_view data, std::uint32_t size,
                          std::uint16_t init, std::uint16_t* crcOut = nullptr);

}  // namespace testsupport
