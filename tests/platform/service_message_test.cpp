#include "platform/service_message.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace qfutils;
using Bytes = std::vector<std::uint8_t>;

// A login's two responses as a station sends them: (0, 0) errors, then the
// settings port 50002 and the stream port 50010.
const Bytes kLoginResponse1 = {0x5A, 0xA5, 0x01, 0xAA, 0x10, 0x27, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08,
                               0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBE, 0xCA};
const Bytes kLoginResponse2 = {0x5A, 0xA5, 0x01, 0xAA, 0x10, 0x27, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
                               0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0x52, 0xC3, 0x00, 0x00, 0x5A, 0xC3, 0x00, 0x00, 0x5C, 0x5D};
// A keep-alive's second response with error code 7, subcode -3.
const Bytes kKeepAliveRefused = {0x5A, 0xA5, 0x01, 0xAA, 0x98, 0x3A, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x08,
                                 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0xFD, 0xFF, 0xFF, 0xFF, 0x6D, 0x70};

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ServiceMessage, ChecksumIsCrc16WithTheStandardCheckValue) {
  const std::string check = "123456789";
  EXPECT_EQ(ServiceChecksum({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0x29B1);
}

TEST(ServiceMessage, RequestsHaveTheirGoldenBytes) {
  struct Row {
    const char* name;
    std::size_t (*build)(std::span<std::uint8_t>);
    Bytes bytes;
  };
  const Row rows[] = {
      {"login", [](std::span<std::uint8_t> b) { return BuildLoginRequest(b, true); },
       {0x5A, 0xA5, 0x01, 0xAA, 0x10, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x65,
        0xD2}},
      {"logout", [](std::span<std::uint8_t> b) { return BuildLoginRequest(b, false); },
       {0x5A, 0xA5, 0x01, 0xAA, 0x10, 0x27, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x44,
        0xC2}},
      {"keep-alive", [](std::span<std::uint8_t> b) { return BuildKeepAliveRequest(b); },
       {0x5A, 0xA5, 0x01, 0xAA, 0x98, 0x3A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x9A,
        0x71}},
      {"sparse on", [](std::span<std::uint8_t> b) { return BuildSparseScanRequest(b, true); },
       {0x5A, 0xA5, 0x01, 0xAA, 0x31, 0x23, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0xBA,
        0xB7}},
      {"stream off", [](std::span<std::uint8_t> b) { return BuildStreamRequest(b, false); },
       {0x5A, 0xA5, 0x01, 0xAA, 0xCA, 0x32, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xED,
        0x83}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::array<std::uint8_t, kServiceRequestBufferSize> buffer{};
    const std::size_t n = row.build(buffer);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)), row.bytes);
    // One byte short of the message: nothing is built.
    std::vector<std::uint8_t> small(row.bytes.size() - 1);
    EXPECT_EQ(row.build(small), 0u);
  }
}

TEST(ServiceMessage, ResponseFedInPiecesGivesItsFields) {
  ServiceMessage m;
  for (std::size_t i = 0; i < kLoginResponse2.size(); i += 5) {
    EXPECT_FALSE(m.isComplete());
    const std::size_t n = std::min<std::size_t>(5, kLoginResponse2.size() - i);
    EXPECT_EQ(m.feed({kLoginResponse2.data() + i, n}), 0u);
  }
  ASSERT_TRUE(m.isComplete());
  EXPECT_NE(m.headerComplete(), 0);
  EXPECT_NE(m.payloadComplete(), 0);
  EXPECT_NE(m.trailerComplete(), 0);
  EXPECT_EQ(m.version(), 1);
  EXPECT_EQ(m.commandNumber(), kServiceLoginCommand);
  EXPECT_EQ(m.responseNumber(), 2);
  EXPECT_EQ(m.responseId(), kServiceResponseId);
  EXPECT_NE(m.checksumValid(), 0);
  std::int32_t code = -1, subcode = -1;
  EXPECT_TRUE(ReadServiceError(m, code, subcode));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(subcode, 0);
  std::uint32_t settings = 0, stream = 0;
  EXPECT_TRUE(ReadServicePorts(m, settings, stream));
  EXPECT_EQ(settings, 50002u);
  EXPECT_EQ(stream, 50010u);
}

TEST(ServiceMessage, TwoResponsesInOneReadLeaveTheSecondUnused) {
  const Bytes both = Concat({kLoginResponse1, kLoginResponse2});
  ServiceMessage m;
  const std::size_t unused = m.feed(both);
  ASSERT_EQ(unused, kLoginResponse2.size());
  EXPECT_EQ(m.responseNumber(), 1);
  EXPECT_EQ(m.feed(kLoginResponse2), kLoginResponse2.size());  // a complete message takes nothing more
  m.reset();
  EXPECT_FALSE(m.isComplete());
  EXPECT_EQ(m.feed({both.data() + both.size() - unused, unused}), 0u);
  ASSERT_TRUE(m.isComplete());
  EXPECT_EQ(m.responseNumber(), 2);
  EXPECT_NE(m.checksumValid(), 0);
}

TEST(ServiceMessage, ErrorFieldsAreSigned) {
  ServiceMessage m;
  m.feed(kKeepAliveRefused);
  std::int32_t code = 0, subcode = 0;
  ASSERT_TRUE(ReadServiceError(m, code, subcode));
  EXPECT_EQ(code, 7);
  EXPECT_EQ(subcode, -3);
  std::uint32_t settings = 11, stream = 12;
  EXPECT_FALSE(ReadServicePorts(m, settings, stream));  // no port fields in this payload
  EXPECT_EQ(settings, 11u);
  EXPECT_EQ(stream, 12u);
}

TEST(ServiceMessage, DamagedOrIncompleteMessagesAreToldApart) {
  {
    SCOPED_TRACE("a payload byte changed");
    Bytes damaged = kLoginResponse2;
    damaged[20] ^= 0x01;
    ServiceMessage m;
    m.feed(damaged);
    EXPECT_TRUE(m.isComplete());
    EXPECT_EQ(m.checksumValid(), 0);
  }
  {
    SCOPED_TRACE("garbage before the header, and a lone first sync byte");
    ServiceMessage m;
    EXPECT_EQ(m.feed(Concat({{0x00, 0x5A, 0x13, 0x5A}, kLoginResponse1})), 0u);
    EXPECT_TRUE(m.isComplete());
    EXPECT_NE(m.checksumValid(), 0);
    EXPECT_EQ(m.commandNumber(), kServiceLoginCommand);
  }
  {
    SCOPED_TRACE("a header whose payload length is over the limit is skipped");
    Bytes huge = kLoginResponse1;
    huge[12] = 0x01;  // payload length 0x00010001 bytes
    huge[14] = 0x01;
    ServiceMessage m;
    EXPECT_EQ(m.feed(Bytes(huge.begin(), huge.begin() + kServiceHeaderSize)), 0u);
    EXPECT_EQ(m.headerComplete(), 0);
    m.feed(kLoginResponse1);
    EXPECT_TRUE(m.isComplete());
    EXPECT_NE(m.checksumValid(), 0);
  }
  {
    SCOPED_TRACE("without its trailer a message gives no fields");
    ServiceMessage m;
    m.feed(Bytes(kLoginResponse2.begin(), kLoginResponse2.end() - 1));
    EXPECT_NE(m.payloadComplete(), 0);
    EXPECT_FALSE(m.isComplete());
    std::int32_t code = 5, subcode = 6;
    EXPECT_FALSE(ReadServiceError(m, code, subcode));
    EXPECT_EQ(code, 5);
  }
}

TEST(ServiceMessage, StreamPacketInItsDatagramsChecksOut) {
  // Header, 8 info bytes (index 7, 3 points), 300 point bytes, trailer.
  const Bytes info = {0x07, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
  Bytes data(300);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  const Bytes header = {0x5A, 0xA5, 0x01, 0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x01, 0x00, 0x00};
  const Bytes trailer = {0xCD, 0xF8};
  ServiceMessage m;
  const Bytes* parts[] = {&header, &info, &data, &trailer};
  for (const Bytes* part : parts) EXPECT_EQ(m.feed(*part), 0u);
  ASSERT_TRUE(m.isComplete());
  EXPECT_NE(m.checksumValid(), 0);
  ASSERT_EQ(m.payload().size(), 308u);
  EXPECT_EQ(ReadServiceU32(m.payload().first(4)), 7u);
  EXPECT_EQ(ReadServiceU32(m.payload().subspan(4, 4)), 3u);
  EXPECT_EQ(ReadServiceU32(m.payload().first(3)), 0u);  // fewer than 4 bytes
}

TEST(ServiceMessage, BuiltMessageParsesBack) {
  const std::uint8_t payload[] = {1, 2, 3};
  std::array<std::uint8_t, 64> buffer{};
  const std::size_t n = BuildServiceMessage(buffer, -5, 2, 0x42, payload);
  ASSERT_EQ(n, kServiceHeaderSize + 3 + kServiceTrailerSize);
  ServiceMessage m;
  EXPECT_EQ(m.feed({buffer.data(), n}), 0u);
  EXPECT_TRUE(m.isComplete());
  EXPECT_NE(m.checksumValid(), 0);
  EXPECT_EQ(m.commandNumber(), -5);
  EXPECT_EQ(m.responseId(), 0x42);
  EXPECT_EQ(Bytes(m.payload().begin(), m.payload().end()), Bytes({1, 2, 3}));
}

}  // namespace
