// The receiver driver's side of a file transfer: commands 21 to 23, the
// per-file replies, the block exchange and the status events.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_settings.h"
#include "platform/clock.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "ports/port.h"
#include "receiver/command_line.h"
#include "receiver/data_transfer.h"
#include "receiver/kvl_receiver.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::IPort;

// Slept after each selection in NextTransferFile, so it also comes before the first file and
// before the job is reported as ended.
constexpr std::uint32_t kBetweenFilesMs = 1000;
constexpr int kControlByteMs = 200;
// Selects the low byte of word2. Any bit set there overwrites without asking: 0x101 does, 0x100
// does not and leads to the size query.
constexpr std::int32_t kOverwriteAnswerMask = 0xFF;
constexpr std::uint32_t kDefaultAnswerMs = 10000;
// The lowest rate used in the time calculation. It also stands in when there is no port or the
// port reports 0, which would otherwise be a division by zero.
constexpr int kSlowestBaud = 1200;

// Codes for PostTransferStatus and FinishDataTransfer. Some results of CDataTransfer are handed to
// the same methods unchanged, so the two sets of numbers have to agree.
enum Status : std::int32_t {
  kCompleted = 0,
  kProgress = 1,
  kTerminated = 4,
  kTransferError = 6,
  kWriteError = 7,
  kSameSizeQuestion = 9,
  kOtherSizeQuestion = 10,
};

// What ContinueDataTransfer accepts in reply to a size question; any other number is ignored and
// leaves the question open.
enum Answer : int { kContinue = 0, kOverwrite = 1, kCancel = 2 };

std::string TextOf(const CKVLTextMessage& reply) { return platform::WideToUtf8(reply.getText().str()); }

std::uint32_t ResendLimit() { return qfutils::GetDeviceSettings().transferResendLimit; }

// word1 seconds, as far as a deadline can hold them.
int BlockDeadlineMs(std::int32_t word1) {
  // Multiplied in 64 bits and then clamped: 5 gives 5000 ms, 3000000 would give 3000000000 and is
  // held to INT32_MAX, and a negative value gives 0.
  return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{word1} * 1000, 0, INT32_MAX));
}

}  // namespace

// ---- Commands ------------------------------------------------------------------

void CKVLReceiver::StartDataTransfer(const DataTransferParams& params) {
  // Output is suspended and the router switched before the first command goes out;
  // FinishDataTransfer undoes both. A transfer still present is dropped without a status event.
  SuspendMessageOutput();
  SetRouterMode(CCommCmdRouter::kTransferMode);
  DeleteDataTransfer(transfer);
  transfer = std::make_unique<CDataTransfer>();
  transfer->SetParameters(params);
  // Checked after the transfer exists, because the failure is reported through it:
  // PostTransferStatus does nothing without one.
  if (params.blockSize < 1 || params.blockSize > CDataTransfer::kMaxBlockSize) {
    vrnutils::TraceA("CKVLReceiver::StartDataTransfer(): block size %d refused",
                     static_cast<int>(params.blockSize));
    FinishDataTransfer(kTransferError);
    return;
  }
  NextTransferFile();
}

// Picks up where OnFileSizeReply left off after posting its question. Continuing keeps what a
// download already has locally, overwriting starts the target afresh.
void CKVLReceiver::ContinueDataTransfer(int answer) {
  if (!transfer) return;
  switch (answer) {
    case kContinue:
      SendTransferCommand(true);
      break;
    case kOverwrite:
      OverwriteTransferTarget();
      break;
    case kCancel:
      CancelDataTransfer();
      break;
    default:
      break;
  }
}

void CKVLReceiver::CancelDataTransfer() {
  // Without a transfer there is nothing to end and no output to resume.
  if (!transfer) return;
  // The result is not looked at, since the transfer ends whether or not the byte got out.
  SendByte(CDataTransfer::kCancel, kControlByteMs);
  FinishDataTransfer(kTerminated);
}

void CKVLReceiver::PostTransferStatus(std::int32_t& code) {
  if (!transfer) return;
  CDataTransferEvent* event = transfer->CreateStatusEvent(code);
  if (event == nullptr) return;
  if (event->kind != CDataTransferEvent::kProgress)
    vrnutils::TraceA("%s", platform::WideToUtf8(event->text).c_str());
  // The sink pointer is loaded once, so the pointer that was tested is the one that is called.
  if (auto* sink = dynamic_cast<IReceiverDeviceSink*>(statusSink.load())) sink->OnTransferEvent(*event);
}

// The single way out for success, failure and cancelling. The event is built from the transfer, so
// it is posted before the transfer is deleted. Afterwards there is no current transfer, and
// callers must return without using it.
void CKVLReceiver::FinishDataTransfer(std::int32_t code) {
  // No partial file is left once the application hears how it ended.
  if (transfer) transfer->DiscardLocalTarget();
  PostTransferStatus(code);
  DeleteDataTransfer(transfer);
  SetRouterMode(CCommCmdRouter::kFullMode);
  ResumeMessageOutput();
}

void CKVLReceiver::DeleteDataTransfer(std::unique_ptr<CDataTransfer>& holder) { holder.reset(); }

// ---- Per file ------------------------------------------------------------------

void CKVLReceiver::NextTransferFile() {
  // Tested again after a file is passed over, because the status event went out to the application
  // in between.
  while (transfer) {
    const bool more = transfer->SelectNextFile();
    platform::Sleep(kBetweenFilesMs);
    if (!more) {
      // A file passed over makes the job a failure, never a completed one.
      FinishDataTransfer(transfer->GetFinalStatus());
      return;
    }
    // A name must name one file in the local folder, or on the receiver;
    // one that does not is reported and passed over.
    if (!CDataTransfer::IsAcceptableReceiverName(transfer->GetReceiverName())) {
      vrnutils::TraceA("CKVLReceiver::NextTransferFile(): file name refused: not a plain file name");
      std::int32_t code = transfer->SkipCurrentFile();
      PostTransferStatus(code);
      continue;
    }
    if ((transfer->GetParameters().word2 & kOverwriteAnswerMask) != 0) {
      // Without a query no size is known, so the file is treated as absent and the transfer starts
      // at its beginning.
      transfer->SetReceiverFileSize(0);
      OverwriteTransferTarget();
      return;
    }
    const std::string line = transfer->BuildSizeQuery();
    if (!SendCommandString(CVrnStringA(line.c_str()), -1, true, false))
      return FinishDataTransfer(kTransferError);
    // While a reply is awaited, ProcessTransferData reads the stream as messages and not as
    // blocks. The reply's tag leads it to OnFileSizeReply.
    ExpectTransferAnswer(CDataTransfer::Wait::kReply);
    return;
  }
}

void CKVLReceiver::OnFileSizeReply(const CKVLTextMessage& reply, bool accepted) {
  // Stays 0 when the receiver refuses the query; an upload then takes it that there is nothing to
  // replace and starts at once.
  std::uint32_t size = 0;
  if (accepted) {
    // A size that does not read as one holds the file to nothing: no block is asked for.
    const std::optional<std::uint32_t> parsed = CDataTransfer::ParseSizeText(TextOf(reply));
    if (!parsed) {
      vrnutils::TraceA("File size on receiver refused: \"%s\"", TextOf(reply).c_str());
      return FinishDataTransfer(kTransferError);
    }
    size = *parsed;
  }
  vrnutils::TraceA("File size on receiver: %u", static_cast<unsigned>(size));
  // A download is held to the size the receiver announced.
  if (accepted && transfer->GetMode() == CDataTransfer::kDownload)
    transfer->SetAnnouncedSize(size);
  else
    transfer->SetReceiverFileSize(size);
  std::int32_t question = kSameSizeQuestion;
  switch (transfer->GetMode()) {
    case CDataTransfer::kDownload: {
      const std::uint32_t local = transfer->GetLocalFileSize();
      // No local data means nothing to lose, so the application is not asked.
      if (local == 0) return SendTransferCommand();
      // With 500 bytes here, 500 on the receiver asks the same-size question and 800 the other
      // one.
      question = size == local ? kSameSizeQuestion : kOtherSizeQuestion;
      break;
    }
    case CDataTransfer::kUpload:
      if (size == 0) return SendTransferCommand();
      question = size == transfer->GetLocalFileSize() ? kSameSizeQuestion : kOtherSizeQuestion;
      break;
    default:
      return SendTransferCommand();
  }
  // The application's answer has no time limit.
  transfer->ExpectAnswer(CDataTransfer::Wait::kNone, 0);
  PostTransferStatus(question);
}

// For an upload the receiver's file is removed first, and OnFileDeleteReply sends the put once
// that is confirmed.
void CKVLReceiver::OverwriteTransferTarget() {
  // A download starts an empty partial file: the local file stays until the
  // new one is complete and takes its place.
  if (transfer->GetMode() != CDataTransfer::kUpload) return SendTransferCommand(false);
  const std::string line = transfer->BuildRemoveLine();
  if (!SendCommandString(CVrnStringA(line.c_str()), -1, true, false))
    return FinishDataTransfer(kTransferError);
  ExpectTransferAnswer(CDataTransfer::Wait::kReply);
}

void CKVLReceiver::OnFileDeleteReply(const CKVLTextMessage& reply, bool accepted) {
  if (!accepted) {
    // The old file is still there: a put from 0 would leave its tail behind.
    vrnutils::TraceA("File deletion error (%s): %s", transfer->GetTransferTag(), TextOf(reply).c_str());
    FinishDataTransfer(kTransferError);
    return;
  }
  transfer->SetReceiverFileSize(0);
  SendTransferCommand();
}

// Opens the file's transfer for both directions. keepLocal matters to downloads alone, whose local
// target must be ready before the receiver can send a block.
void CKVLReceiver::SendTransferCommand(bool keepLocal) {
  if (transfer->GetMode() == CDataTransfer::kDownload && !transfer->StartLocalTarget(keepLocal))
    return FinishDataTransfer(kWriteError);
  // Checked before the transfer line is sent, so a file with too many blocks is refused while the
  // receiver has not yet been told to start.
  if (!transfer->FitsBlockNumbering()) {
    vrnutils::TraceA("CKVLReceiver::SendTransferCommand(): the file needs more than %u blocks",
                     static_cast<unsigned>(CDataTransfer::kMaxBlocksPerFile));
    FinishDataTransfer(kTransferError);
    return;
  }
  const std::string line = transfer->BuildTransferLine();
  if (!SendCommandString(CVrnStringA(line.c_str()), -1, true, false))
    return FinishDataTransfer(kTransferError);
  ExpectTransferAnswer(CDataTransfer::Wait::kReply);
}

void CKVLReceiver::OnGetReply(const CKVLTextMessage& reply, bool accepted) {
  if (accepted) {
    // In a download this side asks for the data: a NAK before any block requests the first one.
    if (!SendByte(CDataTransfer::kNak, kControlByteMs)) return FinishDataTransfer(kTransferError);
    ExpectTransferAnswer(CDataTransfer::Wait::kBlock);
    std::int32_t code = kProgress;
    PostTransferStatus(code);
  }
  OnTransferReply(reply, accepted);
}

void CKVLReceiver::OnPutReply(const CKVLTextMessage& reply, bool accepted) {
  if (accepted) {
    // The receiver asks for the first block.
    ExpectTransferAnswer(CDataTransfer::Wait::kBlock);
    std::int32_t code = kProgress;
    PostTransferStatus(code);
  }
  OnTransferReply(reply, accepted);
}

void CKVLReceiver::OnTransferReply(const CKVLTextMessage& reply, bool accepted) {
  // An accepted reply returns before the transfer is touched; the status event posted just before
  // may have led the application to end it.
  if (accepted) return;
  vrnutils::TraceA("%s: %s", transfer->GetTransferTag(), TextOf(reply).c_str());
  FinishDataTransfer(kTransferError);
}

// ---- Stream --------------------------------------------------------------------

void CKVLReceiver::ProcessTransferData() {
  // Each step can finish the job and delete the transfer, so it is tested again before every pass.
  while (transfer && !messageStream->IsEmpty()) {
    // Compared after the step to detect a standstill: if 40 bytes were unread before and 40 still
    // are, the loop returns and does not spin on an incomplete block or message.
    const int before = messageStream->GetUnreadCount();
    if (transfer->IsAwaitingReply())
      HandleTransferMessage();
    else if (transfer->GetMode() == CDataTransfer::kDownload)
      DownloadStep();
    else if (transfer->GetMode() == CDataTransfer::kUpload)
      UploadStep();
    else
      DispatchStreamMessages();
    // What is left waits for more bytes.
    if (messageStream->GetUnreadCount() == before) return;
  }
}

void CKVLReceiver::HandleTransferMessage() {
  bool needMore = false;
  CKVLMessage* message = messageStream->ParseNextMessage(needMore);
  if (message == nullptr) return;
  // The message gets its normal handling first, transfer or not. That may end the transfer, hence
  // the test that follows.
  OnMessage(message);
  messageStream->Compact();
  if (!transfer) return;
  const auto* answer = MessageAs<CKVLTextMessage>(message);
  if (answer == nullptr) return;
  const CKVLTextMessage& reply = *answer;
  // Any text message other than an RE counts as a refusal of the command its tag names.
  const bool accepted = reply.id() == CKVLMessage_RE::kId;
  const std::string& tag = reply.getTag().str();
  // The tag tells which command is answered. The transfer tag is paired with the mode to choose
  // between put and get; a reply with any other tag changes nothing in the transfer.
  if (tag == CDataTransfer::GetSizeQueryTag())
    OnFileSizeReply(reply, accepted);
  else if (tag == CDataTransfer::GetRemoveTag())
    OnFileDeleteReply(reply, accepted);
  else if (tag == transfer->GetTransferTag() && transfer->GetMode() == CDataTransfer::kUpload)
    OnPutReply(reply, accepted);
  else if (tag == transfer->GetTransferTag() && transfer->GetMode() == CDataTransfer::kDownload)
    OnGetReply(reply, accepted);
}

void CKVLReceiver::DownloadStep() {
  const std::int32_t r = transfer->ReceiveBlock(*messageStream);
  std::int32_t progress = kProgress;
  switch (r) {
    case CDataTransfer::kFileDone:
      // The last block is acknowledged before the next file is selected, so the receiver is done
      // with this file when a new command arrives.
      if (!SendByte(CDataTransfer::kAck, kControlByteMs)) return FinishDataTransfer(kTransferError);
      PostTransferStatus(progress);
      NextTransferFile();
      break;
    case CDataTransfer::kBlockReady:
      if (!SendByte(CDataTransfer::kAck, kControlByteMs)) return FinishDataTransfer(kTransferError);
      // The new deadline is set before the event is posted, so it is in place whatever the
      // application does in response.
      ExpectTransferAnswer(CDataTransfer::Wait::kBlock);
      PostTransferStatus(progress);
      break;
    case CDataTransfer::kDamaged:
      // The limit itself is still allowed: with a limit of 3, a count of 3 sends another NAK and 4
      // gives up.
      if (transfer->GetResendsInARow() > ResendLimit()) return AbandonTransfer("damaged blocks");
      if (!SendByte(CDataTransfer::kNak, kControlByteMs)) return FinishDataTransfer(kTransferError);
      ExpectTransferAnswer(CDataTransfer::Wait::kBlock);
      break;
    case CDataTransfer::kTransferFailed:
      // Goes through AbandonTransfer and not straight to the finish, so that the receiver is told
      // to stop sending.
      AbandonTransfer("more data than the receiver announced");
      break;
    case CDataTransfer::kEndedByReceiver:
    case CDataTransfer::kWriteError:
      FinishDataTransfer(r);
      break;
    case CDataTransfer::kNoBlock:
      // The bytes are not a block, so they are tried as an ordinary message.
      HandleTransferMessage();
      break;
    default:
      break;
  }
}

void CKVLReceiver::UploadStep() {
  std::vector<std::uint8_t> block;
  const std::int32_t r = transfer->PrepareBlock(*messageStream, block);
  std::int32_t progress = kProgress;
  switch (r) {
    case CDataTransfer::kFileDone:
      PostTransferStatus(progress);
      NextTransferFile();
      break;
    case CDataTransfer::kBlockReady:
      if (transfer->GetResendsInARow() > ResendLimit()) return AbandonTransfer("blocks refused");
      // The send may take word1 seconds; the wait for the receiver's answer is a separate
      // deadline, started once the block is out.
      if (!SendBlock(block, BlockDeadlineMs(transfer->GetParameters().word1)))
        return FinishDataTransfer(kTransferError);
      ExpectTransferAnswer(CDataTransfer::Wait::kBlock);
      PostTransferStatus(progress);
      break;
    case CDataTransfer::kEndedByReceiver:
    case CDataTransfer::kReadError:
      FinishDataTransfer(r);
      break;
    case CDataTransfer::kNoBlock:
      HandleTransferMessage();
      break;
    default:
      break;
  }
}

// ---- Bounds --------------------------------------------------------------------

void CKVLReceiver::ExpectTransferAnswer(CDataTransfer::Wait what) {
  if (!transfer) return;
  const std::uint32_t set = qfutils::GetDeviceSettings().transferAnswerTimeoutMs;
  // A setting of 0 means the default of 10 seconds, not an immediate timeout.
  std::int64_t ms = set != 0 ? set : kDefaultAnswerMs;
  // A block takes its transmission time on top: a large one on a slow line is not overdue.
  if (what == CDataTransfer::Wait::kBlock) {
    const std::shared_ptr<IPort> link = GetPort();
    const int rate = std::max(link ? link->getBaudRate() : 0, kSlowestBaud);
    // Ten bits per byte on the line, times 1000 for milliseconds: a frame of 1200 bytes adds 10000
    // ms at 1200 baud and 104 ms at 115200. The 64-bit product cannot overflow for large frames.
    ms += std::int64_t{transfer->GetBlockFrameSize()} * 10000 / rate;
  }
  transfer->ExpectAnswer(what, platform::Clock().nowNs() + ms * platform::kNsPerMs);
}

void CKVLReceiver::CheckTransferDeadline() {
  if (!transfer || !transfer->IsAnswerOverdue(platform::Clock().nowNs())) return;
  // A missing command reply ends the job at once; repeats exist for the block exchange alone.
  if (transfer->GetExpectedAnswer() == CDataTransfer::Wait::kReply) {
    vrnutils::TraceA("CKVLReceiver::CheckTransferDeadline(): no reply from the receiver");
    return FinishDataTransfer(kTransferError);
  }
  // Counted before the comparison, so a limit of 0 gives up at the first missed block.
  transfer->CountResend();
  if (transfer->GetResendsInARow() > ResendLimit()) return AbandonTransfer("no answer from the receiver");
  vrnutils::TraceA("CKVLReceiver::CheckTransferDeadline(): no answer, resend %u",
                   static_cast<unsigned>(transfer->GetResendsInARow()));
  if (transfer->GetMode() == CDataTransfer::kDownload) {
    if (!SendByte(CDataTransfer::kNak, kControlByteMs)) return FinishDataTransfer(kTransferError);
  } else {
    std::vector<std::uint8_t> block;
    const std::int32_t r = transfer->RebuildUploadBlock(block);
    // Anything but a ready block is passed on as the final status, so the application hears the
    // actual reason.
    if (r != CDataTransfer::kBlockReady) return FinishDataTransfer(r);
    if (!SendBlock(block, BlockDeadlineMs(transfer->GetParameters().word1)))
      return FinishDataTransfer(kTransferError);
  }
  ExpectTransferAnswer(CDataTransfer::Wait::kBlock);
}

// For endings in which the receiver may still be in the block exchange: the cancel byte goes out
// first, because FinishDataTransfer itself sends nothing.
void CKVLReceiver::AbandonTransfer(const char* why) {
  vrnutils::TraceA("CKVLReceiver::AbandonTransfer(): %s", why);
  SendByte(CDataTransfer::kCancel, kControlByteMs);
  FinishDataTransfer(kTransferError);
}

bool CKVLReceiver::SendByte(std::uint8_t byte, int ms) {
  const std::shared_ptr<IPort> link = GetPort();
  // A negative time is raised to 0 before the cast; -1 would otherwise become an enormous unsigned
  // wait. Without a port the result is false.
  return link && link->send(&byte, 1, AsyncTimer(static_cast<unsigned>(std::max(ms, 0)))) == IPort::Ok;
}

// Uses up the block: sent or not, the vector is emptied and its memory released, so a repeat has
// to build the bytes again. An empty block counts as a failed send.
bool CKVLReceiver::SendBlock(std::vector<std::uint8_t>& bytes, int ms) {
  const std::shared_ptr<IPort> link = GetPort();
  const bool sent = link && !bytes.empty() &&
                    link->send(bytes.data(), static_cast<unsigned>(bytes.size()),
                               AsyncTimer(static_cast<unsigned>(std::max(ms, 0)))) == IPort::Ok;
  bytes.clear();
  bytes.shrink_to_fit();
  return sent;
}
