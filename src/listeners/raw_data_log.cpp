/*
 * Gathers a receiver's raw frames into epochs and writes them to a file on a separate thread. The
 * handler sorts each frame into a numbered slot; at the end-of-epoch message the slots are joined
 * in slot order and queued, with the two header frames queued ahead of the first epoch. The writer
 * thread collects queued epochs in memory and writes them in large blocks. Both sides share a Run
 * object, whose list has its own lock, so disk work never holds up the handler. A log must be
 * started before frames are accepted, and ending it makes the writer do a last pass and close the
 * file.
 */
#include "listeners/raw_data_log.h"

#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/ui_hooks.h"
#include "receiver/messages.h"
#include "receiver/satellite_messages.h"
#include "runtime/worker_thread.h"

namespace {

constexpr const wchar_t* kOpenErrorText = L"Error creating File";
constexpr const wchar_t* kClosedText = L"The log file was closed unexpectedly.";
constexpr const wchar_t* kStopText = L"Terminating CrlRawData";
// What the writer hands the stream at once.
constexpr std::size_t kBlockBytes = 1u << 20;

// What a message of the data list does to the log.
enum class Role : std::uint8_t {
  Ignored,
  Slot,            // the latest frame of its kind is kept
  Collect,         // every frame of the epoch is kept
  FirstHeader,     // "JP"
  SecondHeader,    // "MF"
  Dated,           // "RD": the epoch may be written
  CountThenStore,  // "SS"
  StoreThenCount,  // "rD", "rM"
  EpochEnd,        // "||"
};

// Ties a message id to its treatment and to its slot, which also fixes where its frames stand in a
// written epoch. For the header and epoch-end roles the slot is not used.
struct SlotRow {
  std::int32_t id;
  Role role;
  std::uint8_t slot;
};

// Slots 33, 34 and 39 to 42 have no kind. Slot 44 is shared by five almanacs.
constexpr SlotRow kSlotRows[] = {
    {message_ids::kPM, Role::Collect, 0},
    {message_ids::kEquals, Role::Collect, 1},
    {message_ids::kXA, Role::Slot, 2},
    {message_ids::kXB, Role::Slot, 3},
    {message_ids::kTilde, Role::Slot, 4},
    {message_ids::kRD, Role::Dated, 5},
    {message_ids::kSI, Role::Slot, 6},
    {message_ids::kNN, Role::Slot, 7},
    {message_ids::kEL, Role::Slot, 8},
    {message_ids::kFC, Role::Slot, 9},
    {message_ids::kRC, Role::Slot, 10},
    {message_ids::kDC, Role::Slot, 11},
    {message_ids::kEC, Role::Slot, 12},
    {message_ids::kTC, Role::Slot, 13},
    {message_ids::kCP, Role::Slot, 14},
    {message_ids::k1R, Role::Slot, 15},
    {message_ids::k1P, Role::Slot, 16},
    {message_ids::k2R, Role::Slot, 17},
    {message_ids::k2P, Role::Slot, 18},
    {message_ids::kE1, Role::Slot, 19},
    {message_ids::kD2, Role::Slot, 20},
    {message_ids::kE2, Role::Slot, 21},
    {message_ids::kSS, Role::CountThenStore, 22},
    {message_ids::kSE, Role::Slot, 23},
    {message_ids::kPV, Role::Slot, 24},
    {message_ids::kST, Role::Slot, 25},
    {message_ids::kDP, Role::Slot, 26},
    {message_ids::kTO, Role::Slot, 27},
    {message_ids::kDO, Role::Slot, 28},
    {message_ids::kUO, Role::Slot, 29},
    {message_ids::kIO, Role::Slot, 30},
    {message_ids::kWE, Role::Slot, 31},
    {message_ids::kQE, Role::Slot, 32},
    {message_ids::kGE, Role::Slot, 35},
    {message_ids::kNE, Role::Slot, 36},
    {message_ids::kIE, Role::Slot, 37},
    {message_ids::krS, Role::Slot, 38},
    {message_ids::kGA, Role::Slot, 43},
    {message_ids::kWA, Role::Slot, 44},
    {message_ids::kQA, Role::Slot, 44},
    {message_ids::kLA, Role::Slot, 44},
    {message_ids::kBA, Role::Slot, 44},
    {message_ids::kNA, Role::Slot, 44},
    {message_ids::kIA, Role::Slot, 45},
    {message_ids::kCC, Role::Slot, 46},
    {message_ids::kC1, Role::Slot, 47},
    {message_ids::kC2, Role::Slot, 48},
    {message_ids::kSG, Role::Slot, 49},
    {message_ids::kAZ, Role::Slot, 50},
    {message_ids::kDL, Role::Slot, 51},
    {message_ids::krc, Role::Slot, 52},
    {message_ids::kr1, Role::Slot, 53},
    {message_ids::kr2, Role::Slot, 54},
    {message_ids::kcp, Role::Slot, 55},
    {message_ids::k1p, Role::Slot, 56},
    {message_ids::k2p, Role::Slot, 57},
    {message_ids::krP, Role::Slot, 58},
    {message_ids::krD, Role::StoreThenCount, 59},
    {message_ids::krM, Role::StoreThenCount, 60},
    {message_ids::kLC, Role::Slot, 61},
    {message_ids::ksA, Role::Slot, 62},
    {message_ids::kS1, Role::Slot, 63},
    {message_ids::kS2, Role::Slot, 64},
    {message_ids::kLB, Role::Slot, 65},
    {message_ids::kPB, Role::Slot, 66},
    {message_ids::kJP, Role::FirstHeader, 0},
    {message_ids::kMF, Role::SecondHeader, 0},
    {message_ids::kEpochEnd, Role::EpochEnd, 0},
};

// The rows by message id, so that a message finds its row in one look-up.
constexpr auto kRowById = [] {
  std::array<SlotRow, message_ids::kLastReceiverMessage + 1> byId{};
  // Each id starts out as ignored, so one without a row in the table is refused by the handler.
  for (std::size_t id = 0; id < byId.size(); ++id)
    byId[id] = SlotRow{static_cast<std::int32_t>(id), Role::Ignored, 0};
  // If an id were listed twice, the later row would win. An id beyond the array would stop
  // compilation, as this runs at compile time.
  for (const SlotRow& row : kSlotRows) byId[static_cast<std::size_t>(row.id)] = row;
  return byId;
}();

// The store method indexes the slots without a range check, so a slot number that is too large
// must fail here, at compile time.
static_assert([] {
  for (const SlotRow& row : kSlotRows)
    if (row.slot >= CrlRawData::kSlotCount) return false;
  return true;
}());

const SlotRow& RowOf(std::int32_t id) {
  static constexpr SlotRow kIgnored{-1, Role::Ignored, 0};
  // Ids outside the table, negative ones included, are treated as ignored instead of being used as
  // an index.
  if (id < 0 || id > message_ids::kLastReceiverMessage) return kIgnored;
  return kRowById[static_cast<std::size_t>(id)];
}

// The frame as received; empty for a message that keeps none.
const std::vector<unsigned char>& FrameOf(const CMessageBase& message) {
  // Static because a reference to it is returned and must outlive the call.
  static const std::vector<unsigned char> kNoFrame;
  const auto* framed = dynamic_cast<const CKVLFrameMessage*>(&message);
  if (framed == nullptr || !framed->isValid()) return kNoFrame;
  return framed->getFrameCopy();
}

// Adds the frame and two bytes, CR and LF; the size sums in store and endEpoch count on exactly
// these two.
void AppendLine(std::vector<unsigned char>& to, const std::vector<unsigned char>& frame) {
  to.insert(to.end(), frame.begin(), frame.end());
  to.push_back('\r');
  to.push_back('\n');
}

std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// State of one log, owned jointly by the listener and the writer thread, so it lives until the
// last of them lets go. After start has opened the file, only the writer touches the stream, the
// taken epochs and the block.
struct CrlRawData::Run {
  std::string path;  // for trace lines
  std::ofstream file;
  // True from a successful open until the writer has closed the file or given up on it.
  std::atomic<bool> open{false};
  // Set once by the first failed write, flush or close.
  std::atomic<bool> failed{false};
  // Set to non-zero by terminate; the writer then does its last pass.
  std::atomic<std::int32_t> stop{0};
  // Set only by terminate, to cut the wait short. Queued epochs do not signal it; the writer finds
  // them when its wait runs out.
  aux_std::MutexCondition wake;

  std::mutex listLock;  // epochs and droppingEpochs
  std::deque<std::vector<unsigned char>> epochs;
  // Lets a run of dropped epochs give one trace line instead of one for each.
  bool droppingEpochs = false;

  // The writer's own: epochs taken from the list and not yet written.
  std::vector<std::vector<unsigned char>> taken;
  std::size_t takenBytes = 0;
  std::uint32_t lastFlushTick = 0;

  // Joined epochs on their way to the stream.
  std::vector<unsigned char> block;  // capacity kept from pass to pass

  // The flag asks for everything to be written and flushed, whatever the amount.
  bool writePending(bool final);
  bool writeBlock();
  void finish();
  void fail(const char* what, int error);
};

bool CrlRawData::Run::writePending(bool final) {
  {
    // Held only while the epochs are moved over; writing happens after it is released, so the
    // handler never waits for the disk.
    std::scoped_lock guard(listLock);
    if (!final && epochs.empty()) return true;
    for (auto& epoch : epochs) {
      takenBytes += epoch.size();
      taken.push_back(std::move(epoch));
    }
    epochs.clear();
  }
  // Small amounts stay in memory until more than the threshold has gathered. A final pass writes
  // even a single byte.
  if (takenBytes == 0 || (!final && takenBytes <= kWriteThreshold)) return true;
  // Epochs go out gathered into large blocks: one system call each.
  for (const auto& epoch : taken) {
    // Writes the block out before an epoch that would overfill it: with epochs of 400,000 bytes,
    // two make 800,000 and the third would pass 1,048,576. An epoch larger than a block still goes
    // out whole, since an empty block takes any size.
    if (!block.empty() && block.size() + epoch.size() > kBlockBytes && !writeBlock()) return false;
    block.insert(block.end(), epoch.begin(), epoch.end());
  }
  if (!block.empty() && !writeBlock()) return false;
  taken.clear();
  takenBytes = 0;
  const std::uint32_t now = platform::GetTickCount();
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
  // ms.
  if (final || static_cast<std::uint32_t>(now - lastFlushTick) > kFlushPeriodMs) {
    file.flush();
    if (!file.good()) {
      fail("flushing", errno);
      return false;
    }
    lastFlushTick = now;
  }
  return true;
}

bool CrlRawData::Run::writeBlock() {
  file.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
  // Emptied whether or not the write worked, so the bytes are never sent twice.
  block.clear();
  if (file.good()) return true;
  fail("writing", errno);
  return false;
}

void CrlRawData::Run::finish() {
  // On failure, fail has already closed the file and told the user.
  if (!writePending(true)) return;
  file.close();
  // Checked after closing, because the stream may still write buffered bytes then and a full disk
  // can show up only here.
  if (file.fail()) {
    fail("closing", errno);
    return;
  }
  open.store(false);
}

void CrlRawData::Run::fail(const char* what, int error) {
  // The exchange lets only the first failure through, so the user sees one message. From here on,
  // handle refuses further messages.
  if (failed.exchange(true)) return;
  open.store(false);
  vrnutils::TraceA("CrlRawData: %s %s failed (%s); the log is closed", what, path.c_str(),
                   ErrnoText(error).c_str());
  if (file.is_open()) file.close();
  {
    std::scoped_lock guard(listLock);
    epochs.clear();
  }
  taken.clear();
  takenBytes = 0;
  block.clear();
  vrnutils::GetUserMessageService().ShowOther(kClosedText);
}

// Writer thread's body: it returns 0 after a complete log and 1 after a failure.
unsigned long CrlRawData::WriterProc(void* parameter) {
  // Takes over the heap-allocated pointer made in start, so this thread's share of the Run is
  // released on every way out.
  const std::unique_ptr<std::shared_ptr<Run>> owned(static_cast<std::shared_ptr<Run>*>(parameter));
  Run& run = **owned;
  for (;;) {
    // Checked before each pass; finish then collects whatever was queued during the last wait.
    if (run.stop.load() != 0) {
      run.finish();
      return run.failed.load() ? 1 : 0;
    }
    if (!run.writePending(false)) return 1;
    // Ends early when terminate signals, otherwise after the set time, which also paces the
    // writing.
    run.wake.waitFor(kWriterWaitMs);
  }
}

CrlRawData::CrlRawData(std::shared_ptr<vrn::msgs::IEventSink> sink) : CRTListener(std::move(sink)) {
  std::scoped_lock guard(handlerLock);
  reset();
}

CrlRawData::~CrlRawData() { terminate(); }

// handlerLock held.
void CrlRawData::reset() {
  epochDated = false;
  slotOverflow = false;
  // Makes handle refuse messages until a start has succeeded.
  stopFlag.exchange(1);
  fileName.clear();
  firstHeaderFrame.clear();
  secondHeaderFrame.clear();
  headerWritten = false;
  clearSlots();
}

void CrlRawData::clearSlots() {
  for (auto& slot : slots) slot.clear();  // keeps their capacity for the next epoch
}

// Ends any earlier log, opens the file and starts its writer. On failure the user is told, the
// listener stays stopped and the earlier log is not resumed.
bool CrlRawData::start(const std::wstring& name, std::uint32_t /*intervalMs*/, std::int32_t minimum,
                       bool append) {
  // Called before the lock is taken, so the wait for the old writer does not block the handler.
  terminate();
  std::scoped_lock guard(handlerLock);
  reset();
  fileName = name;
  // Fewest satellites an epoch needs to be written; 0 turns the test off.
  minimumUsed = minimum;
  // Kept local until both the file and the thread exist, so a failed start leaves no half-built
  // run behind.
  auto next = std::make_shared<Run>();
  next->path = platform::WideToUtf8(name);
  // A NUL would end the name early and the log would go to another file.
  if (!name.empty() && name.find(L'\0') == std::wstring::npos) {
    // No seek to the end: appending writes there anyway, and a pipe or a
    // device that cannot seek is still a file to log into.
    const auto mode = std::ios::out | std::ios::binary | (append ? std::ios::app : std::ios::trunc);
    next->file.open(std::filesystem::path(next->path), mode);
  }
  if (!next->file.is_open()) {
    vrnutils::TraceA("CrlRawData::start: cannot open \"%s\" (%s)", next->path.c_str(),
                     ErrnoText(errno).c_str());
    vrnutils::GetUserMessageService().ShowText(kOpenErrorText);
    return false;
  }
  next->open.store(true);
  // A separate shared pointer on the heap gives the thread its own share, which WriterProc
  // deletes.
  auto* handed = new std::shared_ptr<Run>(next);
  const vrnutils::ThreadHandle thread =
      vrnutils::CreateNamedThread(__FILE__, __LINE__, "CrlRawData", &WriterProc, handed);
  if (thread == 0) {
    // Without a thread nobody else would free it. The opened file closes when the local Run goes.
    delete handed;
    vrnutils::TraceA("CrlRawData::start: no writer thread for \"%s\"", next->path.c_str());
    vrnutils::GetUserMessageService().ShowText(kOpenErrorText);
    return false;
  }
  vrnutils::RegisterThread(thread);
  run = std::move(next);
  writer = thread;
  stopFlag.exchange(0);
  return true;
}

// True when there was no log or its writer ended without failure, so calling it again does no
// harm.
bool CrlRawData::terminate() {
  std::shared_ptr<Run> ending;
  vrnutils::ThreadHandle thread = 0;
  {
    // Waits for a handler under way: what it finished goes into the final write.
    std::scoped_lock guard(handlerLock);
    stopFlag.exchange(1);
    // Taking the run and the thread out under the lock means that only one caller gets to stop
    // them.
    ending = std::move(run);
    thread = std::exchange(writer, 0);
  }
  if (!ending) return true;
  // Must precede the wake-up, so that the writer sees the request as soon as its wait ends.
  ending->stop.exchange(1);
  ending->wake.set();
  // Waits without the handler lock. If this gives up, the writer's own share keeps the Run alive
  // for as long as the thread needs it.
  if (!vrnutils::StopThread(thread, kStopLimitMs, kStopText)) return false;
  return !ending->failed.load();
}

bool CrlRawData::isLogOpen() {
  std::scoped_lock guard(handlerLock);
  return run != nullptr && run->open.load();
}

void CrlRawData::clearHeaderWritten() {
  std::scoped_lock guard(handlerLock);
  // The next end of epoch queues the header again from the kept frames, unless newer header
  // messages replace them first.
  headerWritten = false;
}

std::size_t CrlRawData::waitingEpochs() {
  std::shared_ptr<Run> current;
  {
    std::scoped_lock guard(handlerLock);
    // The copy keeps the Run alive after the handler lock is released, even if terminate takes it
    // away meanwhile.
    current = run;
  }
  if (!current) return 0;
  std::scoped_lock guard(current->listLock);
  // Counts the queue only; epochs the writer has taken but not yet written are not included, while
  // a queued header counts as one.
  return current->epochs.size();
}

// Returns false when no log is running, after a write failure and for ids without a row; true
// means the message was one of the log's kinds, not that it was written.
bool CrlRawData::handle(CMessageBase* message) {
  if (message == nullptr) return false;
  std::scoped_lock guard(handlerLock);
  if (stopFlag.load() != 0 || run == nullptr || run->failed.load()) return false;
  const SlotRow& row = RowOf(message->id());
  switch (row.role) {
    case Role::Ignored:
      return false;
    case Role::EpochEnd:
      endEpoch();
      return true;
    case Role::FirstHeader:
      if (!headerWritten) {
        // A new first header voids the second one, so the pair is complete only when "MF" follows
        // "JP".
        secondHeaderFrame.clear();
        firstHeaderFrame = FrameOf(*message);
      }
      return true;
    case Role::SecondHeader:
      if (!headerWritten) secondHeaderFrame = FrameOf(*message);
      return true;
    case Role::Dated:
      // Marks the epoch as fit to be written; the frame itself is then stored like the others.
      epochDated = true;
      break;
    case Role::CountThenStore:
      if (const auto* ss = MessageAs<CKVLMessage_SS>(message)) usedSatellites = ss->countCodes();
      break;
    default:
      break;
  }
  store(row.slot, row.role == Role::Collect, FrameOf(*message));
  // The used-satellite count comes from "SS", "rD" or "rM", whichever arrived last before the end
  // of the epoch.
  if (row.role == Role::StoreThenCount) {
    if (const auto* rd = MessageAs<CKVLMessage_rD>(message))
      usedSatellites = static_cast<std::int32_t>(rd->getSatelliteCount());
    else if (const auto* rm = MessageAs<CKVLMessage_rM>(message))
      usedSatellites = static_cast<std::int32_t>(rm->getSatelliteCount());
  }
  return true;
}

void CrlRawData::store(std::size_t slot, bool collects, const std::vector<unsigned char>& frame) {
  // A message without a valid frame leaves the slot's earlier content in place.
  if (frame.empty()) return;
  std::vector<unsigned char>& into = slots[slot];
  // Only the latest frame stays in an ordinary slot; a collecting slot grows with each one.
  if (!collects) into.clear();
  // The 2 stands for the CR and LF that AppendLine adds.
  if (into.size() + frame.size() + 2 > kSlotByteLimit) {
    if (!slotOverflow)
      vrnutils::TraceA("CrlRawData: slot %zu passed %zu bytes; this epoch is dropped", slot, kSlotByteLimit);
    // Condemns the whole epoch, not just this frame, so no epoch goes out with a part missing. The
    // flag also limits the trace to one line per epoch.
    slotOverflow = true;
    return;
  }
  AppendLine(into, frame);
}

void CrlRawData::endEpoch() {
  // Done before the overflow test, so the header goes out even when the epoch itself is dropped.
  // Until both frames have come, nothing is written.
  if (!headerWritten && !firstHeaderFrame.empty() && !secondHeaderFrame.empty()) {
    std::vector<unsigned char> header;
    // Both frames plus two line ends of 2 bytes each.
    header.reserve(firstHeaderFrame.size() + secondHeaderFrame.size() + 4);
    AppendLine(header, firstHeaderFrame);
    AppendLine(header, secondHeaderFrame);
    queue(std::move(header));
    headerWritten = true;
  }
  if (slotOverflow) {
    clearSlots();
    slotOverflow = false;
    epochDated = false;
    return;
  }
  // Leaves the slots as they are, so frames gathered so far go out with a later epoch.
  if (!headerWritten || !epochDated) return;
  // With a minimum of 5, an epoch with 4 used satellites is not written and one with 5 is. A
  // skipped epoch keeps its slots.
  if (minimumUsed == 0 || minimumUsed <= usedSatellites) {
    std::size_t size = 0;
    for (const auto& slot : slots) size += slot.size();
    std::vector<unsigned char> epoch;
    epoch.reserve(size);
    // Slot order, not order of arrival: "RD" in slot 5 follows whatever slots 0 to 4 hold.
    for (const auto& slot : slots) epoch.insert(epoch.end(), slot.begin(), slot.end());
    queue(std::move(epoch));
    clearSlots();
  }
  epochDated = false;
}

// Called with the handler lock held and a run present. The list lock is taken inside it, and the
// writer never takes the handler lock, so the two cannot block each other.
void CrlRawData::queue(std::vector<unsigned char> epoch) {
  Run& current = *run;
  std::scoped_lock guard(current.listLock);
  // When the list is full the new epoch is dropped and the waiting ones stay, so memory is bounded
  // if the disk stalls.
  if (current.epochs.size() >= kWaitingEpochLimit) {
    if (!current.droppingEpochs)
      vrnutils::TraceA("CrlRawData: %zu epochs wait for the writer; further epochs are dropped",
                       kWaitingEpochLimit);
    current.droppingEpochs = true;
    return;
  }
  // Room again, so the next time the list fills up a new trace line is written.
  current.droppingEpochs = false;
  current.epochs.push_back(std::move(epoch));
}

CrlRawData* CreateCrlRawData(std::shared_ptr<vrn::msgs::IEventSink> sink) {
  return CreateListenerObject<CrlRawData>(std::move(sink));
}
