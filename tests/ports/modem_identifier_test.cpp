#include "ports/modem_identifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_codec.h"
#include "support/trace_capture.h"

namespace vrn::comm::vrn_ports {
namespace {

// What follows "GUARD ERROR: " in each guard line, in order.
std::vector<std::string> GuardTails(const testsupport::TraceCapture& trace) {
  const std::string marker = "] GUARD ERROR: ";
  std::vector<std::string> tails;
  for (const std::string& line : trace.lines()) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos) tails.push_back(line.substr(at + marker.size()));
  }
  return tails;
}

constexpr const char* kUnknownRadio = "(\"Unexpected radio modem type\")";
constexpr const char* kUnknownCellular = "(\"Unexpected cellular modem type\")";
constexpr const char* kNoAt = "(radio_splitter_index == -1) should be false.";
constexpr const char* kRadioFailed = "(radio_modem_info_obtained) should be true.";
constexpr const char* kCellularFailed = "(cellular_modem_info_obtained) should be true.";
constexpr const char* kNotParsed = "(identifier_successfully_parsed) should be true.";

TEST(ModemIdentifier, ParsesIdentifierTexts) {
  const struct {
    const wchar_t* text;
    bool valid;
    std::int32_t radioNumber;
    std::uint32_t radioType;
    std::int32_t cellularNumber;
    std::uint32_t cellularType;
    std::vector<std::string> guards;
  } rows[] = {
      {L"Satel|SATELLINE-3AS@3;Cinterion|PHS8@12", true, 3, 4, 12, 11, {}},
      {L"Halvex|Alinco@7", true, 7, 13, 0, 0, {}},
      {L";Motorola|H24@2", true, 0, 0, 2, 6, {}},
      {L";", true, 0, 0, 0, 0, {}},
      {L"Dunmor|DU401@1;", true, 1, 1, 0, 0, {}},
      // Text after a second separator is never looked at.
      {L"Dunmor|DU435@5;Wavecom|Q24/G@6;no at sign", true, 5, 2, 6, 1, {}},
      // The number is read from its leading digits only.
      {L"Halvex|Rdm-C@42abc;Wavecom|Q26Elite@x9", true, 42, 11, 0, 4, {}},
      {L"Halvex|Rdm-B@", true, 0, 12, 0, 0, {}},
      // Too many digits for 32 bits: the largest number, never a wrapped one.
      {L"Halvex|Rdm-A@12345678901234567890", true, 2147483647, 3, 0, 0, {}},
      {L"Halvex|Rdm-A@2147483647", true, 2147483647, 3, 0, 0, {}},
      {L"Halvex|Rdm-A@2147483648", true, 2147483647, 3, 0, 0, {}},
      // Ids compare exactly, case included; an unknown one still parses.
      {L"halvex|rdm-a@9;Nokia|X@4", true, 9, 0, 4, 0, {kUnknownRadio, kUnknownCellular}},
      {L"Satel|EASy-35W@1", true, 1, 8, 0, 0, {}},
      {L"Satel|EASy-35W_SURV@1", true, 1, 9, 0, 0, {}},
      {L"Halvex|Rdm-A", false, 0, 0, 0, 0, {kNoAt, kRadioFailed, kNotParsed}},
      {L";Motorola|G24", false, 0, 0, 0, 0, {kNoAt, kCellularFailed, kNotParsed}},
      {L"", false, 0, 0, 0, 0, {}},
      {L"\"\"", false, 0, 0, 0, 0, {}},
  };
  for (const auto& row : rows) {
    const std::string name = platform::WideToUtf8(row.text);
    testsupport::TraceCapture trace;
    ModemIdentifier record;
    ModemIdentifier::Parse(record, row.text);
    EXPECT_EQ(record.valid != 0, row.valid) << name;
    EXPECT_EQ(record.radioModemNumber, row.radioNumber) << name;
    EXPECT_EQ(record.radioModemType, row.radioType) << name;
    EXPECT_EQ(record.cellularModemNumber, row.cellularNumber) << name;
    EXPECT_EQ(record.cellularModemType, row.cellularType) << name;
    EXPECT_EQ(GuardTails(trace), row.guards) << name;
  }
}

TEST(ModemIdentifier, EveryTableIdHasItsType) {
  const wchar_t* radio[] = {
      L"Dunmor|DU401", L"Dunmor|DU435", L"Halvex|Rdm-A",   L"Satel|SATELLINE-3AS", L"Halvex|Rdm-G",
      L"Halvex|Rdm-F", L"Halvex|Rdm-E", L"Satel|EASy-35W", L"Satel|EASy-35W_SURV", L"Halvex|Rdm-D_SURV",
      L"Halvex|Rdm-C", L"Halvex|Rdm-B", L"Halvex|Alinco"};
  const wchar_t* cellular[] = {L"Wavecom|Q24/G",  L"Wavecom|Q24/C",  L"Wavecom|Q26/G", L"Wavecom|Q26Elite",
                               L"Motorola|G24",   L"Motorola|H24",   L"Motorola|C24",  L"Cinterion|MC52i",
                               L"Cinterion|HC25", L"Cinterion|HC28", L"Cinterion|PHS8"};
  for (std::uint32_t i = 0; i < std::size(radio); ++i)
    EXPECT_EQ(RadioModemTypeFromId(radio[i]), i + 1) << platform::WideToUtf8(radio[i]);
  for (std::uint32_t i = 0; i < std::size(cellular); ++i)
    EXPECT_EQ(CellularModemTypeFromId(cellular[i]), i + 1) << platform::WideToUtf8(cellular[i]);
}

TEST(ModemIdentifier, ParseClearsValidBeforeReading) {
  ModemIdentifier record;
  ModemIdentifier::Parse(record, L"Halvex|Rdm-A@1");
  ASSERT_EQ(record.valid, 1);
  ModemIdentifier::Parse(record, L"");
  EXPECT_EQ(record.valid, 0);
}

}  // namespace
}  // namespace vrn::comm::vrn_ports
