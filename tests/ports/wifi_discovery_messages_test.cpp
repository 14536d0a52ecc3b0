#include "ports/wifi_discovery_messages.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ports/wifi_discovery.h"
#include "ports/wifi_scanner_discovery.h"

namespace {

using namespace vrn::comm;
using namespace vrn::comm::wifi_discovery;

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

unsigned Sum(const std::string& text) {
  unsigned sum = 0;
  for (const char c : text) sum += static_cast<unsigned char>(c);
  return sum % 256;
}

// The text with its checksum, computed here independently of the builder.
std::string WithSum(const std::string& text, const char* format = "%02X") {
  char digits[8];
  std::snprintf(digits, sizeof digits, format, Sum(text));
  return text + digits;
}

TEST(InstrumentRequest, CarriesTheLocalAddressAndTheByteSumWithoutATerminatingZero) {
  const struct {
    const char* local;
    std::string expected;
  } rows[] = {
      {"192.168.1.20", WithSum("@IPBCC,192.168.1.20,") + "\r"},
      {"", WithSum("@IPBCC,255.255.255.255,") + "\r"},
  };
  for (const auto& row : rows) {
    std::uint8_t room[kDatagramSize] = {};
    std::size_t length = 0;
    ASSERT_TRUE(BuildInstrumentRequest(room, length, row.local)) << row.local;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(room), length), row.expected) << row.local;
  }
  std::uint8_t room[kDatagramSize];
  std::size_t length = 0;
  ASSERT_TRUE(BuildInstrumentRequest(room, length, "192.168.1.20"));
  EXPECT_EQ(length, 23u);
  // A room too small takes nothing.
  std::uint8_t small[22];
  EXPECT_FALSE(BuildInstrumentRequest(small, length, "192.168.1.20"));
  EXPECT_EQ(length, 0u);
}

// Four printable bytes (no ',') whose sum makes the text's sum 0 modulo 256.
std::string PadToZeroSum(const std::string& rest) {
  const unsigned need = (256 - Sum(rest)) % 256 + 256;  // at least four printable bytes' worth
  std::string pad(4, 'A');
  unsigned left = need - 4 * 'A';
  for (char& c : pad) {
    const unsigned add = std::min(left, static_cast<unsigned>('z' - 'A'));
    c = static_cast<char>(c + add);
    left -= add;
  }
  return pad;
}

TEST(InstrumentReply, IsCheckedAndReadFieldByField) {
  const std::string zeroSum = "@IPBCS," + PadToZeroSum("@IPBCS,,N1,N2,") + ",N1,N2,";
  ASSERT_EQ(Sum(zeroSum), 0u);
  const std::string over(96, 'x');
  const std::string full95(95, 'y');
  const struct {
    const char* name;
    std::string datagram;
    bool taken;
    const char* part1;
    const char* part2;
  } rows[] = {
      {"plain", WithSum("@IPBCS,x,Name1,Name2,"), true, "Name1", "Name2"},
      {"lower-case digits", WithSum("@IPBCS,x,Name1,Name2,", "%02x"), true, "Name1", "Name2"},
      {"bytes after the digits", WithSum("@IPBCS,x,A,B,") + "\r\njunk", true, "A", "B"},
      {"a zero ends the text", WithSum("@IPBCS,x,A,B,") + std::string("\0,,zz", 5), true, "A", "B"},
      {"sum over the last comma", WithSum("@IPBCS,x,A,B,more,"), true, "A", "B"},
      {"no digits, sum 0", zeroSum, true, "N1", "N2"},
      {"names of 95", WithSum("@IPBCS,x," + full95 + "," + full95 + ","), true, full95.c_str(),
       full95.c_str()},
      {"wrong sum", "@IPBCS,x,Name1,Name2,00", false, "", ""},
      {"no digits, sum not 0", "@IPBCS,x,Name1,Name2,", false, "", ""},
      {"other tag", WithSum("@IPBCX,x,Name1,Name2,"), false, "", ""},
      {"no comma", "@IPBCS", false, "", ""},
      {"empty first name", WithSum("@IPBCS,x,,Name2,"), false, "", ""},
      {"empty unused field", WithSum("@IPBCS,,A,B,"), false, "", ""},
      {"second name missing", WithSum("@IPBCS,x,A,"), false, "", ""},
      {"first name of 96", WithSum("@IPBCS,x," + over + ",B,"), false, "", ""},
      {"second name of 200", WithSum("@IPBCS,x,A," + std::string(200, 'z') + ","), false, "", ""},
      {"empty", "", false, "", ""},
  };
  for (const auto& row : rows) {
    // Exactly the datagram's bytes on the heap, so that a read past them shows.
    const std::vector<std::uint8_t> datagram = Bytes(row.datagram);
    ReplyNames names;
    EXPECT_EQ(ParseInstrumentReply(datagram, names), row.taken) << row.name;
    if (!row.taken) continue;
    EXPECT_EQ(names.part1, row.part1) << row.name;
    EXPECT_EQ(names.part2, row.part2) << row.name;
  }
}

TEST(InstrumentReply, AWholeReceiveBufferWithoutZeroIsReadWithinItsLength) {
  std::string text = WithSum("@IPBCS,x,A,B,");
  text.resize(kDatagramSize, 'Q');
  const std::vector<std::uint8_t> datagram = Bytes(text);
  ReplyNames names;
  ASSERT_TRUE(ParseInstrumentReply(datagram, names));
  EXPECT_EQ(names.part1, "A");
  // A name field that runs to the end of a full buffer is refused, not read past.
  std::string runOn = "@IPBCS,x,";
  runOn.resize(kDatagramSize, 'R');
  EXPECT_FALSE(ParseInstrumentReply(Bytes(runOn), names));
}

TEST(InstrumentReply, TheBuilderGivesWhatTheParserTakes) {
  ReplyNames names;
  ASSERT_TRUE(ParseInstrumentReply(Bytes(BuildInstrumentReply("9", "Name1", "Name2")), names));
  EXPECT_EQ(names.part1, "Name1");
  EXPECT_EQ(names.part2, "Name2");
}

TEST(RemoteControllerMessages, RequestIsSentWithItsZeroAndRepliesAreMatchedByCode) {
  std::uint8_t room[kDatagramSize];
  std::size_t length = 0;
  ASSERT_TRUE(BuildRemoteControllerRequest(room, length));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(room), length), std::string("XandelDS\0", 9));
  EXPECT_EQ(RemoteControllerReplyCode(6), 12u);
  EXPECT_EQ(RemoteControllerReplyCode(13), 57u);

  const std::vector<std::uint8_t> padded = {'a', 'b', 'c', 'd', 12, 0, 0, 0, 'R', 'C', '1', 0, 0, 0, 0};
  const struct {
    const char* name;
    std::vector<std::uint8_t> datagram;
    std::uint32_t code;
    bool taken;
    std::string controller;
  } rows[] = {
      {"code 57", BuildRemoteControllerReply(57, "Unit 7"), 57, true, "Unit 7"},
      {"padding after the name", padded, 12, true, "RC1"},
      {"name to the end", {0, 0, 0, 0, 57, 0, 0, 0, 'Z'}, 57, true, "Z"},
      {"no name", {0, 0, 0, 0, 57, 0, 0, 0}, 57, true, ""},
      {"other code", BuildRemoteControllerReply(57, "Unit 7"), 12, false, ""},
      {"own request", {'X', 'a', 'n', 'd', 'e', 'l', 'D', 'S', 0}, 57, false, ""},
      {"own request, code 12", {'X', 'a', 'n', 'd', 'e', 'l', 'D', 'S', 0}, 12, false, ""},
      {"shorter than the code", {0, 0, 0, 0, 57, 0, 0}, 57, false, ""},
  };
  for (const auto& row : rows) {
    std::string name;
    EXPECT_EQ(ParseRemoteControllerReply(row.datagram, row.code, name), row.taken) << row.name;
    if (row.taken) {
      EXPECT_EQ(name, row.controller) << row.name;
    }
  }
}

TEST(ScannerMessages, TheDecoderTakesAMessageInPiecesAndTellsTheBytesAfterIt) {
  std::vector<std::uint8_t> second;
  ASSERT_TRUE(scanner::BuildSecondResponse("Scan", "X7", "10.1.2.3", second));
  std::vector<std::uint8_t> both = scanner::BuildFirstResponse(0, 0);
  const std::size_t firstSize = both.size();
  both.insert(both.end(), second.begin(), second.end());

  scanner::Decoder decoder;
  EXPECT_EQ(decoder.feed(both), second.size());
  ASSERT_TRUE(decoder.complete());
  std::uint8_t error = 9;
  std::uint8_t subcode = 9;
  ASSERT_TRUE(decoder.firstResponse(error, subcode));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(decoder.accepted());

  // The second message a byte at a time.
  decoder.reset();
  for (std::size_t i = firstSize; i < both.size(); ++i) {
    EXPECT_FALSE(decoder.complete());
    EXPECT_EQ(decoder.feed({&both[i], 1}), 0u);
  }
  ReplyNames names;
  std::string address;
  ASSERT_TRUE(decoder.secondResponse(names, address));
  EXPECT_EQ(names.part1, "Scan");
  EXPECT_EQ(names.part2, "X7");
  EXPECT_EQ(address, "10.1.2.3");

  // A wrong sum byte completes the message but does not accept it.
  second.back() ^= 0x01;
  decoder.reset();
  decoder.feed(second);
  EXPECT_TRUE(decoder.complete());
  EXPECT_FALSE(decoder.accepted());

  EXPECT_FALSE(scanner::BuildSecondResponse(std::string(96, 'n'), "", "10.1.2.3", second));
}

TEST(ScannerMessages, NameLengthsBeyondTheBodyAreRefused) {
  // Body: name 1 claims 40 bytes where 3 follow.
  std::vector<std::uint8_t> frame = {
      scanner::kIdentifier, scanner::kVersion, scanner::kSecondResponse, 8, 40, 'a', 'b', 'c', 0, 10, 1, 2};
  unsigned sum = 0;
  for (const std::uint8_t b : frame) sum += b;
  frame.push_back(static_cast<std::uint8_t>(sum));
  scanner::Decoder decoder;
  decoder.feed(frame);
  ASSERT_TRUE(decoder.accepted());
  ReplyNames names;
  std::string address;
  EXPECT_FALSE(decoder.secondResponse(names, address));
}

// The strategies' parsers, without a search: what each datagram gives and
// what it leaves in the list.
std::uint32_t Ip(const char* dotted) { return ::inet_addr(dotted); }

TEST(DiscoveryParsers, TheFirstReplyOfAnAddressWinsAndNamesAreFoundByTheirDisplayName) {
  CWiFi_Ipbc_Available ipbc;
  const std::string reply = BuildInstrumentReply("1", "Name1", "Name2");
  const auto* data = reinterpret_cast<const unsigned char*>(reply.data());
  const auto size = static_cast<unsigned>(reply.size());
  EXPECT_EQ(ipbc.ParseReply(Ip("10.0.0.7"), data, size), CWiFiDevicesAvailableBase::kDeviceTaken);
  const std::string other = BuildInstrumentReply("1", "Other", "One");
  EXPECT_EQ(ipbc.ParseReply(Ip("10.0.0.7"), reinterpret_cast<const unsigned char*>(other.data()),
                            static_cast<unsigned>(other.size())),
            CWiFiDevicesAvailableBase::kDeviceTaken);
  EXPECT_EQ(ipbc.ParseReply(Ip("10.0.0.9"), data, size), CWiFiDevicesAvailableBase::kDeviceTaken);
  const std::vector<WiFiFoundDevice> found = ipbc.GetFoundDevices();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].address, L"10.0.0.7");
  EXPECT_EQ(found[0].GetDisplayName(), L"Name1 Name2");
  EXPECT_EQ(found[1].address, L"10.0.0.9");
  int index = -1;
  EXPECT_TRUE(ipbc.FindByName(L"Name1 Name2", index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(ipbc.FindByName(L"Other One", index));
  EXPECT_FALSE(ipbc.FindByName(L"Name1", index));
  EXPECT_EQ(ipbc.ParseReply(Ip("10.0.0.8"), data, size - 1), CWiFiDevicesAvailableBase::kReplyRejected);
}

TEST(DiscoveryParsers, DisplayNameJoinsTheNonEmptyParts) {
  const struct {
    const wchar_t* part1;
    const wchar_t* part2;
    const wchar_t* shown;
  } rows[] = {{L"A", L"B", L"A B"}, {L"A", L"", L"A"}, {L"", L"B", L"B"}, {L"", L"", L""}};
  for (const auto& row : rows) {
    WiFiFoundDevice device;
    device.namePart1 = row.part1;
    device.namePart2 = row.part2;
    EXPECT_EQ(device.GetDisplayName(), row.shown) << row.part1 << "|" << row.part2;
  }
}

TEST(DiscoveryParsers, RemoteControllerNameIsUtf8WithLatin1ForInvalidBytes) {
  CWiFi_Xandel_Available xandel(13);
  const std::vector<std::uint8_t> reply = {0, 0, 0, 0, 57, 0, 0, 0, 'R', 0xC3, 0xA9, ' ', 0xE9, 0, 0};
  ASSERT_EQ(xandel.ParseReply(Ip("10.0.0.5"), reply.data(), static_cast<unsigned>(reply.size())),
            CWiFiDevicesAvailableBase::kDeviceTaken);
  const auto found = xandel.GetFoundDevices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].namePart1, L"R\u00e9 \u00e9");
  EXPECT_TRUE(found[0].namePart2.IsEmpty());
  EXPECT_EQ(found[0].address, L"10.0.0.5");
  // The same reply with the other link type's code is not one.
  CWiFi_Xandel_Available type6(6);
  EXPECT_EQ(type6.ParseReply(Ip("10.0.0.5"), reply.data(), static_cast<unsigned>(reply.size())),
            CWiFiDevicesAvailableBase::kReplyRejected);
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DiscoveryParsers, ScannerResponsesAreTakenInOneDatagramOrTwo) {
  std::vector<std::uint8_t> second;
  ASSERT_TRUE(scanner::BuildSecondResponse("Scan", "X7", "10.1.2.3", second));
  const std::vector<std::uint8_t> first = scanner::BuildFirstResponse(0, 0);
  std::uint8_t request[kDatagramSize];
  std::size_t requestLength = 0;
  ASSERT_TRUE(scanner::BuildRequest(request, requestLength));
  std::vector<std::uint8_t> badSum = second;
  badSum.back() ^= 0x5A;
  std::vector<std::uint8_t> version2 = first;
  version2[1] = 2;
  version2.back() = static_cast<std::uint8_t>(version2.back() + 1);
  using Base = CWiFiDevicesAvailableBase;
  const struct {
    const char* name;
    std::vector<std::vector<std::uint8_t>> datagrams;
    std::vector<int> results;
    bool found;
  } rows[] = {
      {"both in one", {Join(first, second)}, {Base::kDeviceTaken}, true},
      {"one after the other", {first, second}, {Base::kReplyIncomplete, Base::kDeviceTaken}, true},
      {"second alone", {second}, {Base::kDeviceTaken}, true},
      {"split second",
       {{second.begin(), second.begin() + 5}, {second.begin() + 5, second.end()}},
       {Base::kReplyIncomplete, Base::kDeviceTaken},
       true},
      {"own request", {{request, request + requestLength}}, {Base::kReplyIncomplete}, false},
      {"search failed", {Join(scanner::BuildFirstResponse(3, 1), second)}, {Base::kReplyRejected}, false},
      {"wrong version", {Join(version2, second)}, {Base::kReplyRejected}, false},
      {"wrong sum", {badSum}, {Base::kReplyRejected}, false},
      {"first then wrong sum", {Join(first, badSum)}, {Base::kReplyRejected}, false},
  };
  for (const auto& row : rows) {
    CWiFi_QNBScanner_Available scannerDiscovery;
    std::vector<int> results;
    for (const auto& datagram : row.datagrams)
      results.push_back(scannerDiscovery.ParseReply(Ip("10.9.9.9"), datagram.data(),
                                                    static_cast<unsigned>(datagram.size())));
    EXPECT_EQ(results, row.results) << row.name;
    const auto found = scannerDiscovery.GetFoundDevices();
    ASSERT_EQ(found.size(), row.found ? 1u : 0u) << row.name;
    // The address is the one the message names, not the sender's.
    if (row.found) {
      EXPECT_EQ(found[0].address, L"10.1.2.3") << row.name;
      EXPECT_EQ(found[0].GetDisplayName(), L"Scan X7") << row.name;
    }
  }
}

}  // namespace
