/*
 * Feeds CFrequencyCheckListener with built receiver messages and checks how it sorts a satellite's
 * frequency deviation against a band of 10 Hz either side. DO carries the drift, SI the satellite
 * numbers, DC the measured Doppler and NS the GLONASS channels. The deviation is drift times
 * carrier minus Doppler, with SI and DC paired by index. handle() gathers a cycle and posts an
 * event, computeResults() turns a complete cycle into codes, and two getters read them back. The
 * last test makes these calls from three threads at once.
 */
#include "listeners/frequency_check_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "device/app_messages.h"
#include "receiver/message_stream.h"
#include "receiver/messages.h"
#include "support/recording_event_sink.h"

namespace {

using testsupport::Posted;
using testsupport::RecordingEventSink;

// Copies the elements as they lie in memory, so the payload has the host's byte order and
// sizeof(T) bytes per element. T must be trivially copyable.
template <typename T>
std::string Bytes(const std::vector<T>& values) {
  std::string out;
  for (const T& v : values) out.append(reinterpret_cast<const char*>(&v), sizeof(T));
  return out;
}

std::unique_ptr<CKVLMessage> Message(std::string_view id, CKVLMessage::ECheckSumType kind,
                                     const std::string& payload, bool damaged = false) {
  std::vector<unsigned char> frame = BuildKVLFrame(id, kind, payload);
  // XOR with a non-zero value always changes the last byte; decodeFrame() then still leaves a
  // message to hand over, but its isValid() is false.
  if (damaged) frame.back() ^= 0x5A;
  std::int32_t numericId = -1;
  // The numericId < 0 test keeps the first row with this text; without a match the id stays -1.
  for (const KVLDescriptorRow& row : KVLBuiltInDescriptors())
    if (numericId < 0 && row.idText == id) numericId = row.numericId;
  std::unique_ptr<CKVLMessage> message = CreateKVLMessage(numericId);
  // ADD_FAILURE does not leave the test, so a null pointer goes back and the caller's handle()
  // check fails too.
  if (message == nullptr) {
    ADD_FAILURE() << "no message " << id;
    return message;
  }
  message->decodeFrame(frame.data(), frame.size());
  EXPECT_EQ(message->isValid(), !damaged) << id;
  return message;
}

// What the receiver sends for one epoch.
struct Epoch {
  // Relative drift without a unit: times the carrier in Hz it gives Hz.
  float drift;
  // Entry i belongs to doppler[i]; lists of different lengths make computeResults() keep the old
  // codes.
  std::vector<std::uint8_t> satellites;
  std::vector<std::int32_t> doppler;  // 0.0001 Hz
};

void Drift(CRTListener& listener, float drift) {
  EXPECT_TRUE(listener.handle(Message("DO", CKVLMessage::CS_BINARY, Bytes(std::vector<float>{drift})).get()));
}
void Numbers(CRTListener& listener, const std::vector<std::uint8_t>& satellites, bool damaged = false) {
  EXPECT_TRUE(listener.handle(Message("SI", CKVLMessage::CS_BINARY, Bytes(satellites), damaged).get()));
}
void Doppler(CRTListener& listener, const std::vector<std::int32_t>& values) {
  EXPECT_TRUE(listener.handle(Message("DC", CKVLMessage::CS_BINARY, Bytes(values)).get()));
}
void Channels(CRTListener& listener, const std::string& records, const std::string& count) {
  const std::string body = "," + count + "," + records + "@";
  EXPECT_TRUE(listener.handle(Message("NS", CKVLMessage::CS_TEXT, body).get()));
}

void Give(CRTListener& listener, const Epoch& epoch) {
  // SI begins a new cycle and DC completes it, so the Doppler has to follow the numbers; the other
  // way round the listener would still wait for a DC.
  Drift(listener, epoch.drift);
  Numbers(listener, epoch.satellites);
  Doppler(listener, epoch.doppler);
}

// A drift of 2^-27 puts 11.738 Hz on the GPS carrier and, on the GLONASS
// channels, 11.906 Hz (k = -7), 11.936 Hz (k = 0) and 11.961 Hz (k = +6).
constexpr float kDrift = 0x1p-27f;

TEST(FrequencyCheckListener, ClassifiesTheDeviationAgainstTheTenHertzBand) {
  // A Doppler of 0x7FFFFFFF counts as no measurement, while one less is an ordinary value:
  // 2147483646 * 0.0001 gives -214748.3646 Hz, hence kBelow. Both ends of the band are within.
  struct Row {
    std::uint8_t satellite;
    std::int32_t doppler;
    std::uint32_t code;
  };
  // Drift 0: the deviation is minus the measured Doppler.
  const Row rows[] = {
      {5, 50000, CFrequencyCheckListener::kWithin},    // -5 Hz
      {6, 200000, CFrequencyCheckListener::kBelow},    // -20 Hz
      {7, -200000, CFrequencyCheckListener::kAbove},   // +20 Hz
      {8, 100000, CFrequencyCheckListener::kWithin},   // -10 Hz exactly
      {9, -100000, CFrequencyCheckListener::kWithin},  // +10 Hz exactly
      {10, 100001, CFrequencyCheckListener::kBelow},   // -10.0001 Hz
      {11, -100001, CFrequencyCheckListener::kAbove},  // +10.0001 Hz
      {12, 0x7FFFFFFF, CFrequencyCheckListener::kNoValue},
      {13, 0x7FFFFFFE, CFrequencyCheckListener::kBelow},
      {130, 0, CFrequencyCheckListener::kWithin},
      {40, 150000, CFrequencyCheckListener::kBelow},  // GLONASS keys
      {70, -150000, CFrequencyCheckListener::kAbove},
  };
  Epoch epoch{0.0f, {}, {}};
  for (const Row& row : rows) {
    epoch.satellites.push_back(row.satellite);
    epoch.doppler.push_back(row.doppler);
  }
  CFrequencyCheckListener listener(nullptr);
  Give(listener, epoch);
  listener.computeResults();
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.satellite));
    // Numbers 38 to 70 are GLONASS; their results are read under the number minus 45, so 40
    // becomes -5 and 70 becomes 25.
    const bool glonass = row.satellite >= 38 && row.satellite <= 70;
    EXPECT_EQ(glonass ? listener.getGlonassResult(row.satellite - 45) : listener.getResult(row.satellite),
              row.code);
    // The other getter must know nothing of the satellite, so the two sets of results stay apart.
    EXPECT_EQ(glonass ? listener.getResult(row.satellite) : listener.getGlonassResult(row.satellite - 45),
              CFrequencyCheckListener::kNoValue);
  }
  EXPECT_EQ(listener.getResult(99), CFrequencyCheckListener::kNoValue);  // never seen
}

TEST(FrequencyCheckListener, GlonassSatellitesAreCheckedOnTheCarrierOfTheirChannel) {
  struct Row {
    std::uint8_t satellite;
    std::int32_t doppler;
    std::uint32_t code;
  };
  const Row rows[] = {
      {5, 17370, CFrequencyCheckListener::kAbove},    // GPS carrier: 10.0008 Hz
      {6, 217370, CFrequencyCheckListener::kWithin},  // -9.9992 Hz
      // Satellite 40 on channel -7: 9.95 Hz (its number in the channel's place would give 10.15).
      {40, 19565, CFrequencyCheckListener::kWithin},
      // Satellite 41 on channel +6: 10.013 Hz; 42, which the NS text does not
      // list, on channel 0: 9.988 Hz.
      {41, 19480, CFrequencyCheckListener::kAbove},
      {42, 19480, CFrequencyCheckListener::kWithin},
      // Not listed either: 9.90 Hz on channel 0 (its number in the channel's place: 10.09).
      {45, 20358, CFrequencyCheckListener::kWithin},
  };
  Epoch epoch{kDrift, {}, {}};
  for (const Row& row : rows) {
    epoch.satellites.push_back(row.satellite);
    epoch.doppler.push_back(row.doppler);
  }
  CFrequencyCheckListener listener(nullptr);
  // The first field of a record plus 37 is the satellite number, the second its channel:
  // {3,-7,...} puts satellite 40 on channel -7 and {4,6,...} puts 41 on +6.
  Channels(listener, "{3,-7,30,120,{44},53},{4,6,20,10,{40},53}", "02");
  Give(listener, epoch);
  listener.computeResults();
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.satellite));
    const bool glonass = row.satellite >= 38;
    EXPECT_EQ(glonass ? listener.getGlonassResult(row.satellite - 45) : listener.getResult(row.satellite),
              row.code);
  }
  // The channels come from the last NS text alone.
  Channels(listener, "{4,-7,20,10,{40},53}", "01");
  Give(listener, epoch);
  // Satellite 41 goes from kAbove to kWithin with the same Doppler of 1.948 Hz, because its
  // carrier moves from 1605.375 MHz to 1598.0625 MHz and the shift from 11.961 Hz to 11.906 Hz.
  listener.computeResults();
  EXPECT_EQ(listener.getGlonassResult(40 - 45), CFrequencyCheckListener::kWithin);  // channel 0 now: 9.98 Hz
  EXPECT_EQ(listener.getGlonassResult(41 - 45), CFrequencyCheckListener::kWithin);  // channel -7: 9.96 Hz
}

TEST(FrequencyCheckListener, ASatelliteOnChannelZeroWithTheDriftAloneIsAboveTheBand) {
  CFrequencyCheckListener listener(nullptr);
  Give(listener, {1e-8f, {40}, {0}});  // about 16 Hz near 1.6 GHz
  listener.computeResults();
  EXPECT_EQ(listener.getGlonassResult(-5), CFrequencyCheckListener::kAbove);
  EXPECT_EQ(CFrequencyCheckListener::GlonassCarrierHz(0), 1602000000.0);
  // Channels are 562500 Hz apart: 1602000000 - 7 * 562500 = 1598062500.
  EXPECT_EQ(CFrequencyCheckListener::GlonassCarrierHz(-7), 1598062500.0);
}

TEST(FrequencyCheckListener, TheEventComesOnceDriftNumbersAndDopplerAreIn) {
  auto sink = std::make_shared<RecordingEventSink>();
  std::unique_ptr<CFrequencyCheckListener> listener(CreateFrequencyCheckListener(sink));
  ASSERT_NE(listener, nullptr);
  Doppler(*listener, {0});
  Numbers(*listener, {5});
  Doppler(*listener, {0});
  EXPECT_EQ(sink->count(), 0u);  // no drift yet
  EXPECT_FALSE(listener->isReady());
  // The drift is not tied to a cycle: it may come after the DC, and the later cycles here need no
  // new DO.
  Drift(*listener, 0.0f);
  EXPECT_TRUE(listener->isReady());  // the last DC still counts
  Numbers(*listener, {5});
  EXPECT_FALSE(listener->isReady());
  Doppler(*listener, {0});
  EXPECT_EQ(sink->take(), std::vector{Posted(AppMessage(5032), 0, 0)});
  // A damaged SI keeps the numbers it does not replace, but starts a new cycle.
  Numbers(*listener, {9}, true);
  EXPECT_FALSE(listener->isReady());
  Doppler(*listener, {-200000});
  EXPECT_EQ(sink->take(), std::vector{Posted(AppMessage(5032), 0, 0)});
  // The +20 Hz lands on satellite 5, kept from the last good SI; satellite 9 from the damaged one
  // gets no value.
  listener->computeResults();
  EXPECT_EQ(listener->getResult(5), CFrequencyCheckListener::kAbove);
  EXPECT_EQ(listener->getResult(9), CFrequencyCheckListener::kNoValue);

  EXPECT_FALSE(listener->handle(nullptr));
  EXPECT_FALSE(listener->handle(
      Message("GT", CKVLMessage::CS_BINARY, Bytes(std::vector<std::uint32_t>{1}) + "ab").get()));
  EXPECT_FALSE(listener->isOwnedByList());
}

TEST(FrequencyCheckListener, TheResultsStayWhenACycleIsIncompleteOrItsCountsDiffer) {
  CFrequencyCheckListener listener(nullptr);
  Give(listener, {0.0f, {5, 40}, {200000, 0}});
  listener.computeResults();
  EXPECT_EQ(listener.getResult(5), CFrequencyCheckListener::kBelow);
  // Three numbers against two Doppler values. A Doppler of 0 would make satellite 5 kWithin, so
  // the kBelow that stays shows that no part of this cycle was used.
  Give(listener, {0.0f, {5, 40, 7}, {0, 0}});
  listener.computeResults();
  EXPECT_EQ(listener.getResult(5), CFrequencyCheckListener::kBelow);
  EXPECT_EQ(listener.getResult(7), CFrequencyCheckListener::kNoValue);
  Numbers(listener, {5, 40});  // Doppler not in yet
  listener.computeResults();
  EXPECT_EQ(listener.getResult(5), CFrequencyCheckListener::kBelow);
  Doppler(listener, {0, 0});
  listener.computeResults();
  EXPECT_EQ(listener.getResult(5), CFrequencyCheckListener::kWithin);
  EXPECT_EQ(listener.getGlonassResult(-5), CFrequencyCheckListener::kWithin);
}

// The receiver thread hands epochs while the application computes and reads.
TEST(FrequencyCheckListener, TheApplicationReadsWhileTheReceiverThreadWrites) {
  auto sink = std::make_shared<RecordingEventSink>();
  CFrequencyCheckListener listener(sink);
  // handle() takes raw pointers, so the messages are built up front and must outlive the receiver
  // thread.
  const auto drift = Message("DO", CKVLMessage::CS_BINARY, Bytes(std::vector<float>{0.0f}));
  const auto numbers = Message("SI", CKVLMessage::CS_BINARY, Bytes(std::vector<std::uint8_t>{5, 40}));
  const auto doppler = Message("DC", CKVLMessage::CS_BINARY, Bytes(std::vector<std::int32_t>{200000, 0}));
  const auto channels = Message("NS", CKVLMessage::CS_TEXT, ",01,{3,-7,30,120,{44},53}@");
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    for (int i = 0; i < 500; ++i) {
      listener.handle(drift.get());
      listener.handle(channels.get());
      listener.handle(numbers.get());
      listener.handle(doppler.get());
    }
    done = true;
  });
  // One application thread computes while another reads; what they see is
  // kept only so that the reads are not left out.
  std::atomic<std::uint32_t> seen{0};
  std::thread reader([&] {
    while (!done) seen |= listener.getResult(5) | listener.getGlonassResult(-5);
  });
  while (!done) {
    // This may fall between an SI and its DC, when the codes must stay as they are.
    listener.computeResults();
    seen |= listener.isReady() ? 0x100u : 0;
  }
  // Both threads use locals by reference and must be joined before these go; destroying a joinable
  // std::thread ends the program.
  reader.join();
  receiver.join();
  // Computing once more after the writer has ended makes the result certain: -20 Hz on satellite
  // 5.
  listener.computeResults();
  EXPECT_EQ(listener.getResult(5), CFrequencyCheckListener::kBelow);
  // The drift comes first in each round, so all 500 rounds complete a cycle and post one event.
  EXPECT_EQ(sink->count(), 500u);
}

}  // namespace
