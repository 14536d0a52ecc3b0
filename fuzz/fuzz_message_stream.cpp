// Bytes from a cable or a radio link: the message stream, every message
// class, the receiver model's handlers and the reply parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_proxy.h"
#include "device/receiver_driver.h"
#include "device/station_data.h"
#include "model/receiver_model_impl.h"
#include "ports/port.h"
#include "receiver/command_line.h"
#include "receiver/kvl_receiver.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "receiver/nmea_messages.h"

namespace {

// One object of every class, beside the streams' own prototypes.
std::vector<std::unique_ptr<CKVLMessage>>& AllClasses() {
  static std::vector<std::unique_ptr<CKVLMessage>> all = [] {
    std::vector<std::unique_ptr<CKVLMessage>> v;
    for (std::int32_t id = 2; id <= 110; ++id) v.push_back(CreateKVLMessage(id));
    return v;
  }();
  return all;
}

// Decodes from a block of exactly size bytes, so that any read past it is caught.
void DecodeExact(CKVLMessage& m, const unsigned char* data, std::size_t size) {
  std::unique_ptr<unsigned char[]> exact(new unsigned char[size == 0 ? 1 : size]);
  if (size > 0) std::copy(data, data + size, exact.get());
  m.decodeFrame(exact.get(), size);
}

void Inspect(CKVLMessage* m) {
  if (m->id() < 2 || m->id() > 110 || !m->isValid()) std::abort();
  if (auto* frame = dynamic_cast<CKVLFrameMessage*>(m)) {
    // Some classes keep only their decoded fields and no copy.
    const auto& copy = frame->getFrameCopy();
    if (copy.empty()) return;
    if (copy.size() != static_cast<std::size_t>(m->getBodyLength()) + 5) std::abort();
    for (auto& other : AllClasses()) DecodeExact(*other, copy.data(), copy.size());
  } else if (auto* text = dynamic_cast<CKVLTextMessage*>(m)) {
    if (text->getTag().GetLength() > 99) std::abort();
  }
}

// What a consumer sees of a message, its epoch number aside.
std::string Describe(const CKVLMessage* m) {
  std::string d = std::to_string(m->id()) + ":";
  if (const auto* frame = dynamic_cast<const CKVLFrameMessage*>(m))
    d.append(frame->getFrameCopy().begin(), frame->getFrameCopy().end());
  else if (const auto* text = dynamic_cast<const CKVLTextMessage*>(m))
    d += std::string(text->getTag().c_str()) + "|" + std::to_string(text->getText().GetLength());
  else
    d += std::to_string(m->getBodyLength());
  return d;
}

// A model over a receiver driver that never runs, in its alternate mode, so
// that laser heights are cached too.
class FuzzModel : public CReceiverModelImpl {
 public:
  FuzzModel() {
    deviceProxy->SetDevice(new CKVLReceiver());
    SetDeviceAltMode(true);
  }
};

FuzzModel& Model() {
  static FuzzModel model;
  return model;
}

// What the receiver driver does with a message: the model's handler of its id.
void Handle(CKVLMessage& m) {
  IReceiverDeviceSink& sink = Model();
  const auto id = static_cast<std::size_t>(m.id());
  const auto& handlers = ReceiverSinkHandlers();
  if (id < handlers.size() && handlers[id] != nullptr) handlers[id](sink, m);
}

// Values taken from the input in turn; zero once it is used up.
class Taker {
 public:
  Taker(const unsigned char* bytes, std::size_t n) : bytes_(bytes), n_(n) {}
  template <class T>
  T take() {
    T value{};
    const std::size_t count = std::min(sizeof(T), n_ - std::min(at_, n_));
    if (count > 0) std::memcpy(&value, bytes_ + at_, count);
    at_ += sizeof(T);
    return value;
  }

 private:
  const unsigned char* bytes_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// The NMEA and station handlers of the model, with messages and parser
// state made of the input.
void FeedOtherSinks(const unsigned char* bytes, std::size_t n) {
  Taker in(bytes, n);
  NmeaEpochState& state = GetNmeaEpochState();
  state.gpsWeek = in.take<std::uint32_t>();
  state.timeOfWeek = in.take<double>();
  state.gsvValidUntil = in.take<double>();
  state.gsaValidUntil = in.take<double>();
  state.fixValidUntil = in.take<double>();
  state.gsvDecoded = in.take<std::uint8_t>();
  state.ggaDecoded = in.take<std::uint8_t>();
  state.rmcDecoded = in.take<std::uint8_t>();
  state.gsvGroupComplete = in.take<std::uint8_t>();
  for (NmeaSatelliteSlot& slot : state.slots) {
    const auto flags = in.take<std::uint8_t>();
    slot.used = flags & 1;
    slot.inView = (flags >> 1) & 1;
  }
  INmeaDeviceSink& nmea = Model();
  NmeaGgaMessage gga;
  gga.solutionType = in.take<std::int32_t>();
  gga.latitude = in.take<double>();
  gga.longitude = in.take<double>();
  gga.height = in.take<double>();
  NmeaRmcMessage rmc;
  rmc.modeCode = in.take<std::uint32_t>();
  rmc.heightValid = in.take<std::uint8_t>();
  rmc.height = in.take<double>();
  rmc.northVelocity = in.take<double>();
  NmeaGsaMessage gsa;
  gsa.fixType = in.take<std::uint32_t>();
  gsa.satellitesUsed = in.take<std::uint32_t>();
  gsa.hdop = in.take<float>();
  gsa.vdop = in.take<float>();
  gsa.pdop = in.take<float>();
  gsa.dopValid = in.take<std::uint8_t>();
  NmeaGstMessage gst;
  gst.latitudeError = in.take<double>();
  gst.longitudeError = in.take<double>();
  gst.altitudeError = in.take<double>();
  NmeaGsvMessage gsv;
  NmeaGrsMessage grs;
  NmeaTextReply text;
  for (int round = 0; round < 2; ++round) {
    switch (in.take<std::uint8_t>() % 7) {
      case 0:
        nmea.OnGGA(gga);
        break;
      case 1:
        nmea.OnRMC(rmc);
        break;
      case 2:
        nmea.OnGSA(gsa);
        break;
      case 3:
        nmea.OnGST(gst);
        break;
      case 4:
        nmea.OnGSV(gsv);
        break;
      case 5:
        nmea.OnGRS(grs);
        break;
      default:
        nmea.OnText(text);
        break;
    }
  }
  CStationDataMessage station;
  for (double& value : station.block.values) value = in.take<double>();
  for (bool& present : station.block.valuesPresent) present = (in.take<std::uint8_t>() & 1) != 0;
  station.block.modePresent = (in.take<std::uint8_t>() & 1) != 0;
  station.block.mode = in.take<std::int32_t>();
  // Keys from a small range, so that snapshots are replaced as well as added.
  station.block.sequenceNumber = in.take<std::uint8_t>() % 16;
  IStationDeviceSink& stations = Model();
  stations.OnStationData(station);
  ReceiverStateRecord out;
  Model().GetStationStateByKey(static_cast<std::uint32_t>(station.block.sequenceNumber), out);
}

void Drain(CKVLMessageStream& stream, std::vector<std::string>* seen = nullptr, bool handle = false) {
  bool needMore = false;
  for (int guard = 0; guard < 100000; ++guard) {
    CKVLMessage* m = stream.ParseNextMessage(needMore);
    if (m != nullptr) {
      Inspect(m);
      if (seen != nullptr) seen->push_back(Describe(m));
      if (handle) Handle(*m);
      continue;
    }
    if (needMore || stream.GetUnreadCount() == 0) return;
  }
  std::abort();  // the stream stopped making progress
}

// The same bytes given whole: what the chunked streams must have decoded too.
std::vector<std::string> DecodeWhole(CKVLMessageStream& stream, const unsigned char* bytes, std::size_t n) {
  std::vector<std::string> seen;
  stream.Clear();
  if (!stream.AppendData(bytes, static_cast<int>(n))) std::abort();
  Drain(stream, &seen);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte seeds the append sizes; the rest is the received stream.
  std::uint32_t seed = 0x9E3779B9u ^ data[0];
  const unsigned step = 1 + data[0] % 64;
  const unsigned char* bytes = data + 1;
  const std::size_t n = size - 1;

  // Built once: making the prototypes on every run would cost more than the run.
  static CKVLMessageBuffer buffer;
  static CKVLEchoMessageBuffer echo;
  static CKVLMessageBuffer wholeBuffer;
  static CKVLEchoMessageBuffer wholeEcho;
  static CKVLBlockQueueStream queue(2048);
  auto* port = vrn::comm::vrn_ports::NullPort::getInstance();
  buffer.Clear();
  echo.Clear();
  // Within the capacity no append is refused, so splitting must change nothing.
  const bool compare = n > 0 && n < CKVLMessageBuffer::kCapacity;
  std::vector<std::string> expected[2];
  if (compare) {
    expected[0] = DecodeWhole(wholeBuffer, bytes, n);
    expected[1] = DecodeWhole(wholeEcho, bytes, n);
  }
  std::vector<std::string> seen[2];

  std::size_t at = 0;
  while (at < n) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    const std::size_t chunk = std::min<std::size_t>(n - at, 1 + seed % (3 * step));
    CKVLMessageStream* const streams[] = {&buffer, &echo};
    for (int i = 0; i < 2; ++i) {
      CKVLMessageStream& s = *streams[i];
      // A full buffer refuses: drain and offer the chunk again.
      if (!s.AppendData(bytes + at, static_cast<int>(chunk))) {
        Drain(s, &seen[i], i == 0);
        s.AppendData(bytes + at, static_cast<int>(chunk));
      }
      Drain(s, &seen[i], i == 0);
    }
    queue.PushBlock(std::make_shared<const std::vector<unsigned char>>(bytes + at, bytes + at + chunk));
    for (int reads = 0; reads < 64 && queue.ReadFromPort(*port); ++reads) Drain(queue);
    at += chunk;
  }
  if (compare && (seen[0] != expected[0] || seen[1] != expected[1])) std::abort();
  // Leave no queued block to the next run.
  while (queue.ReadFromPort(*port)) queue.Clear();
  queue.Clear();

  // Every class on the raw bytes, at the first offsets, bounded by what is there.
  auto& all = AllClasses();
  for (std::size_t offset = 0; offset < n && offset < 16; ++offset) {
    CKVLMessage& m = *all[(bytes[offset] + offset) % all.size()];
    DecodeExact(m, bytes + offset, n - offset);
    if (m.isValid()) Handle(m);
  }

  FeedOtherSinks(bytes, n);

  std::string_view tag;
  std::string_view text;
  const std::string_view whole(reinterpret_cast<const char*>(bytes), n);
  kvl_command::ParseReplyBody(whole, tag, text);
  if (tag.size() > kvl_command::kMaxReplyTag || text.size() > kvl_command::kMaxReplyText) std::abort();
  kvl_command::CheckConnectionTestAnswer(whole);
  kvl_command::IsSafeCommandText(whole);
  char line[kvl_command::kLineBufferSize];
  kvl_command::FrameCommandLine(whole, line, sizeof line);
  kvl_command::FrameMachineControlLine(whole, line, sizeof line);
  return 0;
}
