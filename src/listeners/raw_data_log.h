#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/listener.h"
#include "device/receiver_model.h"
#include "platform/export.h"
#include "platform/threads.h"

// Records the receiver's own message frames into a file on the controller.
// The handler groups one epoch's frames into a fixed order of slots (see the
// slot table in the .cpp) and queues each finished epoch; a writer thread of
// the recording writes the queue to the file in blocks of more than 4096
// bytes and flushes at most every 30 s and at the end.
//
// The file: the "JP" and "MF" header frames once both came and an epoch
// ended, then the frames of each epoch that had an "RD" and enough used
// satellites, each frame followed by CR LF.
//
// A write, flush or close that fails ends the recording: the file is closed,
// isLogOpen() turns false, the user is told once, and nothing further is
// stored until the next start(). Posts no events.
class SONDREL_API CrlRawData : public CRTListener {
 public:
  // The model routes every frame it logs to this list.
  static constexpr ListId kList = ListId::kDataListener;
  static constexpr std::size_t kSlotCount = 67;
  // More than the frames of "PM" and "==" of any real epoch; an epoch whose
  // slot would pass it is dropped whole.
  static constexpr std::size_t kSlotByteLimit = 1u << 20;
  // Epochs waiting for the writer; one more is dropped whole.
  static constexpr std::size_t kWaitingEpochLimit = 8192;
  // The writer's pass period, its block threshold, flush period and stop limit.
  static constexpr std::int64_t kWriterWaitMs = 10000;
  static constexpr std::size_t kWriteThreshold = 4096;
  static constexpr std::uint32_t kFlushPeriodMs = 30000;
  static constexpr unsigned kStopLimitMs = 5000;
  using EpochSlotTable = std::array<std::vector<unsigned char>, kSlotCount>;

  explicit CrlRawData(std::shared_ptr<vrn::msgs::IEventSink> sink);
  ~CrlRawData() override;

  // Ends a recording under way, then records into the file, appended to
  // what it holds or truncated. intervalMs is accepted and not used; an
  // epoch is written only when at least minimumUsed satellites are used (0:
  // always). False, with "Error creating File" shown to the user, when the
  // file cannot be opened.
  bool start(const std::wstring& fileName, std::uint32_t intervalMs, std::int32_t minimumUsed, bool append);
  // Writes every finished epoch and closes the file; the epoch being
  // collected is discarded. Waits kStopLimitMs for the writer; past that the
  // writer is traced and left to finish on its own. False when the
  // recording lost data (a failed write, flush or close) or its writer did
  // not end in time.
  bool terminate();
  bool isLogOpen();
  // The next recording begins with the header frames again.
  void clearHeaderWritten();
  // Finished epochs that the writer has not taken yet.
  std::size_t waitingEpochs();

  bool handle(CMessageBase* message) override;

 private:
  // What the recording's writer thread uses; the thread co-owns it, so a
  // writer left running past its stop limit never touches freed memory.
  struct Run;

  static unsigned long WriterProc(void* parameter);
  void reset();
  void endEpoch();
  void store(std::size_t slot, bool collects, const std::vector<unsigned char>& frame);
  void queue(std::vector<unsigned char> epoch);
  void clearSlots();

  // Everything below except stopFlag is the handler's; start, terminate and
  // the header reset take this lock, so none of them runs beside a handler.
  std::mutex handlerLock;
  std::shared_ptr<Run> run;
  vrnutils::ThreadHandle writer = 0;
  std::atomic<std::int32_t> stopFlag{1};
  bool headerWritten = false;
  std::vector<unsigned char> firstHeaderFrame;
  std::vector<unsigned char> secondHeaderFrame;
  EpochSlotTable slots;
  bool epochDated = false;
  bool slotOverflow = false;
  std::wstring fileName;
  std::int32_t minimumUsed = 0;
  std::int32_t usedSatellites = 0;
};

SONDREL_API CrlRawData* CreateCrlRawData(std::shared_ptr<vrn::msgs::IEventSink> sink);
