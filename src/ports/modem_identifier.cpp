#include "ports/modem_identifier.h"

#include <limits>
#include <vector>

#include "platform/trace.h"

namespace vrn::comm::vrn_ports {
namespace {

struct ModemRow {
  std::wstring_view id;
  std::uint32_t type;
};

constexpr ModemRow kRadioModems[] = {
    {L"Dunmor|DU401", 1},        {L"Dunmor|DU435", 2},   {L"Halvex|Rdm-A", 3},
    {L"Satel|SATELLINE-3AS", 4}, {L"Halvex|Rdm-G", 5},   {L"Halvex|Rdm-F", 6},
    {L"Halvex|Rdm-E", 7},        {L"Satel|EASy-35W", 8}, {L"Satel|EASy-35W_SURV", 9},
    {L"Halvex|Rdm-D_SURV", 10},  {L"Halvex|Rdm-C", 11},  {L"Halvex|Rdm-B", 12},
    {L"Halvex|Alinco", 13},
};

constexpr ModemRow kCellularModems[] = {
    {L"Wavecom|Q24/G", 1},  {L"Wavecom|Q24/C", 2},   {L"Wavecom|Q26/G", 3},   {L"Wavecom|Q26Elite", 4},
    {L"Motorola|G24", 5},   {L"Motorola|H24", 6},    {L"Motorola|C24", 7},    {L"Cinterion|MC52i", 8},
    {L"Cinterion|HC25", 9}, {L"Cinterion|HC28", 10}, {L"Cinterion|PHS8", 11},
};

template <std::size_t N>
std::uint32_t FindType(const ModemRow (&table)[N], std::wstring_view id) {
  for (const ModemRow& row : table) {
    if (row.id == id) return row.type;
  }
  return 0;
}

// The leading decimal digits; 0 when there are none. A number too large for
// 32 bits stays at the largest one instead of wrapping.
std::int32_t LeadingNumber(std::wstring_view text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  std::int64_t value = 0;
  for (const wchar_t c : text) {
    if (c < L'0' || c > L'9') break;
    value = value * 10 + (c - L'0');
    if (value > kMax) return static_cast<std::int32_t>(kMax);
  }
  return static_cast<std::int32_t>(value);
}

void GuardShouldBe(int line, const char* expression, bool expected) {
  vrnutils::ReportGuardFailure(__FILE__, line, expression, expected ? "should be true." : "should be false.");
}

using TypeFromId = std::uint32_t (*)(std::wstring_view);

bool SplitModemToken(std::wstring_view part, TypeFromId table, std::int32_t& number, std::uint32_t& type) {
  const std::size_t at = part.find(L'@');
  if (at == std::wstring_view::npos) {
    GuardShouldBe(__LINE__, "radio_splitter_index == -1", false);
    return false;
  }
  type = table(part.substr(0, at));
  number = LeadingNumber(part.substr(at + 1));
  return true;
}

bool ParseTokens(ModemIdentifier& record, std::wstring_view text) {
  std::vector<std::wstring_view> tokens;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(L';', start);
    tokens.push_back(
        text.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
    if (end == std::wstring_view::npos) break;
    start = end + 1;
  }
  if (tokens.empty()) {
    GuardShouldBe(__LINE__, "iter == tokens.end()", false);
    return false;
  }
  if (!tokens[0].empty() &&
      !SplitModemToken(tokens[0], RadioModemTypeFromId, record.radioModemNumber, record.radioModemType)) {
    GuardShouldBe(__LINE__, "radio_modem_info_obtained", true);
    return false;
  }
  if (tokens.size() > 1 && !tokens[1].empty() &&
      !SplitModemToken(tokens[1], CellularModemTypeFromId, record.cellularModemNumber,
                       record.cellularModemType)) {
    GuardShouldBe(__LINE__, "cellular_modem_info_obtained", true);
    return false;
  }
  return true;
}

}  // namespace

ModemIdentifier::ModemIdentifier()
    : valid(0), radioModemNumber(0), cellularModemNumber(0), radioModemType(0), cellularModemType(0) {}

void ModemIdentifier::Parse(ModemIdentifier& record, std::wstring_view text) {
  record.valid = 0;
  if (text.empty() || text == L"\"\"") return;
  if (!ParseTokens(record, text)) {
    GuardShouldBe(__LINE__, "identifier_successfully_parsed", true);
    return;
  }
  record.valid = 1;
}

std::uint32_t RadioModemTypeFromId(std::wstring_view id) {
  const std::uint32_t type = FindType(kRadioModems, id);
  if (type == 0) VRN_GUARD_FAIL("Unexpected radio modem type");
  return type;
}

std::uint32_t CellularModemTypeFromId(std::wstring_view id) {
  const std::uint32_t type = FindType(kCellularModems, id);
  if (type == 0) VRN_GUARD_FAIL("Unexpected cellular modem type");
  return type;
}

}  // namespace vrn::comm::vrn_ports
