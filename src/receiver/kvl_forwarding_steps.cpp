// Raw data forwarding to the receiver's port and a receiver serial port's mode.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/trace.h"
#include "ports/network_channels.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"
#include "receiver/sync_receive_buffer.h"
#include "runtime/byte_pipe.h"

namespace {

using vrn::comm::vrn_ports::AsyncTimer;
using vrn::comm::vrn_ports::BlockingBytePipe;
using vrn::comm::vrn_ports::IPort;
using vrn::comm::vrn_ports::NetworkChannelRegistry;
using vrn::comm::vrn_ports::ProxyPipeRegistry;

constexpr unsigned int kPipeReadMs = 500;
constexpr int kWriteDeadlineBaseMs = 500;
// The per-byte share as the original computes it: 5/12 ms, negated.
constexpr double kWriteMsPerByte = -0.4166666666666667;

// Port mode lines, each with the port letter and one piece of the text; the
// escape text goes between double quotes.
constexpr const char* kPortModeLines[] = {
    "%%SETPORT1%%set,dev/ser/%c/mode,%s",
    "%%SETPORT2%%set,dev/ser/%c/echo,%s",
    "%%SETPORT3%%set,dev/ser/%c/eoff,\"%s\"",
    "%%SETPORT4%%set,dev/ser/%c/rate,%s",
};
constexpr std::size_t kEscapePiece = 2;
constexpr const char* kPieceNames[] = {"input mode", "echo target", "escape text", "rate"};
constexpr std::size_t kPortModePieces = std::size(kPortModeLines);
static_assert(std::size(kPieceNames) == kPortModePieces);

// The pipe behind a data source: a proxy port's send pipe first, so that a
// proxy that is open always reaches the receiver, then a network channel.
// proxy: set for a proxy's pipe.
std::shared_ptr<BlockingBytePipe> FindSourcePipe(DataSourceKey source, bool& proxy) {
  proxy = false;
  if (source <= static_cast<DataSourceKey>(INT32_MAX)) {
    if (std::shared_ptr<BlockingBytePipe> pipe =
            ProxyPipeRegistry::getInstance()->find(static_cast<std::int32_t>(source)).lock()) {
      proxy = true;
      return pipe;
    }
  }
  return NetworkChannelRegistry::getInstance().find(source);
}

// The bytes with their secret spans masked, for the trace.
std::vector<unsigned char> Masked(std::vector<unsigned char> bytes,
                                  const std::vector<BlockingBytePipe::SecretSpan>& secrets) {
  for (const BlockingBytePipe::SecretSpan& span : secrets)
    std::fill_n(bytes.begin() + span.from, span.length, vrn::comm::vrn_ports::RSPort::kMaskByte);
  return bytes;
}

}  // namespace

void SplitAtCharacter(const CVrnStringA& text, std::vector<CVrnStringA>& pieces, char separator) {
  pieces.clear();
  std::string_view rest = text.str();
  // A separator at the very start of what remains is not a split point: the
  // rest, separator and all, is the last piece.
  for (std::size_t at = rest.find(separator); at != std::string_view::npos && at > 0;
       at = rest.find(separator)) {
    pieces.emplace_back(rest.substr(0, at));
    rest.remove_prefix(at + 1);
  }
  pieces.emplace_back(rest);
}

int CKVLReceiver::WriteDeadline(std::size_t n) {
  const double ms = kWriteDeadlineBaseMs - std::trunc(static_cast<double>(n) * kWriteMsPerByte);
  return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void CKVLReceiver::SendData(DataSourceKey source, bool force) {
  bool proxy = false;
  const std::shared_ptr<BlockingBytePipe> pipe = FindSourcePipe(source, proxy);
  if (!pipe) return;
  // An empty channel is waited on for a whole storage's worth. A proxy's
  // frames are in its pipe before it asks: an empty one has been sent by an
  // earlier request, and waiting would take the bytes of the next send.
  const unsigned int capacity = pipe->capacity();
  unsigned int n = std::min(pipe->available(), capacity);
  if (n == 0 && !proxy) n = capacity;
  if (n == 0) return;

  std::vector<unsigned char> bytes(n);
  unsigned int taken = 0;
  std::vector<BlockingBytePipe::SecretSpan> secrets;
  if (!pipe->readWithSecrets(bytes.data(), n, AsyncTimer(kPipeReadMs), &taken, secrets)) {
    if (taken > 0)
      vrnutils::TraceA(
          "[CKVLReceiver::SendData] %u of %u bytes of source %u dropped: the rest did not come in time",
          taken, n, static_cast<unsigned>(source));
    return;
  }
  if (taggedInputSaved != 0) {
    vrnutils::TraceA("[CKVLReceiver::SendData] %u bytes dropped: proxy mode is parked", n);
    return;
  }
  if (qfutils::IsTraceEnabled()) {
    const std::vector<unsigned char> shown = Masked(bytes, secrets);
    vrnutils::TraceRaw("[CKVLReceiver::SendData]", shown.data(), n);
  }

  IPort::RetCode result;
  {
    std::scoped_lock guard(locks->writeLock);
    if (!port->isValid() && !force) {
      vrnutils::TraceA("[CKVLReceiver::SendData] %u bytes dropped: the port cannot send", n);
      return;
    }
    const AsyncTimer deadline(static_cast<unsigned int>(WriteDeadline(n)));
    if (secrets.empty()) {
      result = port->send(bytes.data(), n, deadline);
    } else {
      // One masked range from the first secret byte to the last.
      const unsigned int from = secrets.front().from;
      const unsigned int to = secrets.back().from + secrets.back().length;
      result = port->sendSensitive(bytes.data(), n, deadline, from, to - from);
    }
  }
  if (result != IPort::Ok)
    vrnutils::ReportGuardFailure(__FILE__, __LINE__, "result", "does not match (vrn_ports::RSPort::Ok).");
}

void CKVLReceiver::SendBufferedData(CSyncReceiveBuffer* buffer, bool force) {
  if (buffer == nullptr) return;
  int count = 0;
  const unsigned char* data = buffer->LockData(count);
  // The count comes from another thread's writes: never past the storage.
  const unsigned int n =
      data != nullptr && count > 0 ? std::min(static_cast<unsigned int>(count), buffer->Capacity()) : 0;
  if (n > 0) {
    std::scoped_lock guard(locks->writeLock);
    if (taggedInputSaved != 0) {
      vrnutils::TraceA("[CKVLReceiver::SendBufferedData] %u bytes dropped: proxy mode is parked", n);
    } else if (!port->isValid() && !force) {
      vrnutils::TraceA("[CKVLReceiver::SendBufferedData] %u bytes dropped: the port cannot send", n);
    } else {
      const IPort::RetCode result =
          port->send(data, n, AsyncTimer(static_cast<unsigned int>(WriteDeadline(n))));
      if (result != IPort::Ok)
        vrnutils::TraceA("[CKVLReceiver::SendBufferedData] %u bytes not written: port error %d", n,
                         static_cast<int>(result));
    }
  }
  if (count != 0) buffer->Clear();
  buffer->UnlockData();
}

void CKVLReceiver::SetSerialPortMode(char portLetter, const CVrnStringA& text) {
  constexpr const char* kOperation = "CKVLReceiver::SetSerialPortMode";
  if (portLetter < 'a' || portLetter > 'd') {
    vrnutils::TraceA("%s(): port letter refused: only a to d", kOperation);
    return;
  }
  std::vector<CVrnStringA> pieces;
  SplitAtCharacter(text, pieces, ',');
  // Pieces past the fourth are not used.
  if (pieces.size() < kPortModePieces) {
    vrnutils::TraceA("%s(): %zu fields instead of %zu: nothing sent", kOperation, pieces.size(),
                     kPortModePieces);
    return;
  }
  // Every piece is checked before the first line goes out, so that a bad
  // one leaves the port as it was.
  for (std::size_t i = 0; i < kPortModePieces; ++i) {
    const std::string_view piece = pieces[i].str();
    const bool ok = i == kEscapePiece ? kvl_command::IsQuotableValue(piece, kOperation, kPieceNames[i])
                                      : kvl_command::IsUnquotedValue(piece, kOperation, kPieceNames[i]);
    if (!ok) return;
  }
  for (std::size_t i = 0; i < kPortModePieces; ++i)
    if (!SendScriptText(platform::Format(kPortModeLines[i], portLetter, pieces[i].c_str()))) return;
}
