#include "ports/comm_convert.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>

#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace comm_convert {
namespace {

constexpr std::array<std::int32_t, 12> kBaudRates = {921600, 460800, 230400, 153600, 115200, 57600,
                                                     38400,  19200,  9600,   4800,   2400,   1200};
constexpr unsigned int kUnknownRateIndex = 6;  // 38400
static_assert(kBaudRates[kUnknownRateIndex] == 38400);

// The controller's ports. A numbered row names first..last as
// <prefix><firstNumber..>: ; the others carry one fixed name.
struct ControllerPortRow {
  std::int32_t first;
  std::int32_t last;
  const wchar_t* name;
  bool numbered;
  std::int32_t firstNumber;
};

constexpr ControllerPortRow kControllerPorts[] = {
    {1, 256, L"COM", true, 1},
    {400, 409, L"GPD", true, 0},
    {1001, 1001, L"TCP/IP", false, 0},
    {2001, 2001, L"Bluetooth", false, 0},
    {2002, 2002, L"Bluetooth2", false, 0},
};

constexpr const wchar_t* kInvalidPortName = L"Invalid";

// White space as the C locale's iswspace sees it.
bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

struct DecimalScan {
  bool digits = false;    // at least one digit was read
  bool overflow = false;  // the value does not fit 32 bits
  std::int64_t value = 0;
};

// Reads blanks, an optional sign and digits, the way %d and _wtol start.
DecimalScan ScanDecimal(std::wstring_view text) {
  constexpr std::uint64_t kCap = std::uint64_t{1} << 31;
  DecimalScan scan;
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
  std::uint64_t magnitude = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    scan.digits = true;
    if (magnitude <= kCap) magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  // Past kCap the magnitude stops growing; it is out of range either way.
  const std::uint64_t limit = negative ? kCap : kCap - 1;
  scan.overflow = magnitude > limit;
  const std::int64_t m = static_cast<std::int64_t>(std::min(magnitude, limit));
  scan.value = negative ? -m : m;
  return scan;
}

// swscanf(name, L"<prefix>%d", &value) == 1, without the locale.
bool ScanPrefixedNumber(std::wstring_view name, std::wstring_view prefix, std::int32_t& value) {
  if (!name.starts_with(prefix)) return false;
  const DecimalScan scan = ScanDecimal(name.substr(prefix.size()));
  if (!scan.digits || scan.overflow) return false;
  value = static_cast<std::int32_t>(scan.value);
  return true;
}

// The port-status reply's markers: each field runs from the end of one marker
// to the start of the next.
constexpr std::array<std::string_view, 4> kStatusMarkers = {",\"S:", ",C:", ",L:", "\","};
constexpr std::size_t kMaxStatusField = 255;
// A link text longer than this and wrapped as "@A<16 characters>...@"
// carries its name in those 16.
constexpr std::size_t kPlainLinkMaxLength = 42;
constexpr int kWrappedLinkNameLength = 16;

}  // namespace

std::int32_t BaudIndexToRate(unsigned int index) {
  return index < kBaudRates.size() ? kBaudRates[index] : kBaudRates[0];
}

unsigned int BaudRateToIndex(std::int32_t rate) {
  for (std::size_t i = 0; i < kBaudRates.size(); ++i)
    if (kBaudRates[i] == rate) return static_cast<unsigned int>(i);
  VRN_GUARD_FAIL("Unknown baud rate");
  return kUnknownRateIndex;
}

unsigned int BaudTextToIndex(const CVrnStringW& text) {
  const DecimalScan scan = ScanDecimal(text.str());
  return BaudRateToIndex(static_cast<std::int32_t>(scan.value));
}

CVrnStringA BaudIndexToText(unsigned int index) {
  return CVrnStringA(platform::Format("%d", BaudIndexToRate(index)));
}

CVrnStringW BaudIndexToTextW(unsigned int index) {
  return CVrnStringW(platform::Format(L"%d", BaudIndexToRate(index)));
}

CVrnStringW ComPortName(std::int32_t number) { return CVrnStringW(platform::Format(L"COM%d:", number)); }

CVrnStringW PortNumberToName(std::int32_t number) {
  for (const ControllerPortRow& row : kControllerPorts) {
    if (number < row.first || number > row.last) continue;
    if (!row.numbered) return CVrnStringW(row.name);
    return CVrnStringW(platform::Format(L"%ls%d:", row.name, number - row.first + row.firstNumber));
  }
  return CVrnStringW(kInvalidPortName);
}

bool PortNameToNumber(const CVrnStringW& name, std::int32_t& number) {
  for (const ControllerPortRow& row : kControllerPorts) {
    if (!row.numbered) continue;
    std::int32_t n = 0;
    if (!ScanPrefixedNumber(name.str(), row.name, n)) continue;
    if (n < row.firstNumber || n > row.firstNumber + (row.last - row.first)) continue;
    number = row.first + (n - row.firstNumber);
    return true;
  }
  number = 0;
  return false;
}

CVrnStringA FormatW84Position(double latitude, double longitude, double height) {
  char latLetter = 'N';
  if (latitude < 0) {
    latitude = -latitude;
    latLetter = 'S';
  }
  char lonLetter = 'E';
  if (longitude < 0) {
    longitude = -longitude;
    lonLetter = 'W';
  }
  // The letter carries the sign: a negative zero must not print as "-0.0".
  latitude = std::fabs(latitude);
  longitude = std::fabs(longitude);
  return CVrnStringA(platform::Format("W84,%c%14.11fd0m0s,%c%015.11fd0m0s,%+.5f", latLetter, latitude,
                                      lonLetter, longitude, height));
}

bool ParsePortStatusReply(const CVrnStringA& reply, CVrnStringW& s, CVrnStringW& c, CVrnStringW& l) {
  const std::string_view text(reply.str());
  std::array<std::size_t, kStatusMarkers.size()> at{};
  for (std::size_t i = 0; i < kStatusMarkers.size(); ++i) at[i] = text.find(kStatusMarkers[i]);

  // Each marker is its first occurrence, found on its own. A field is taken
  // when its end marker starts at or after the end of its start marker, so
  // `,"S:,C:` gives an empty S that still counts as present.
  const auto take = [&](std::size_t i, CVrnStringW& out) {
    out = CVrnStringW();
    if (at[i] == std::string_view::npos || at[i + 1] == std::string_view::npos) return false;
    const std::size_t from = at[i] + kStatusMarkers[i].size();
    if (at[i + 1] < from) return false;
    out = CVrnStringW(platform::Utf8ToWide(text.substr(from, std::min(at[i + 1] - from, kMaxStatusField))));
    out.Trim();
    return true;
  };
  take(0, s);
  take(1, c);
  const bool haveLink = take(2, l);

  const std::wstring& link = l.str();
  if (link.size() > kPlainLinkMaxLength && link.starts_with(L"@A") && link.ends_with(L'@')) {
    l = l.Mid(2, kWrappedLinkNameLength);
    l.Trim();
  }
  return haveLink;
}

}  // namespace comm_convert

namespace {

// A receiver's internal ports by id: the long name (the short one drops
// "dev/") and whether the port is set up with a baud rate.
struct ReceiverPortRow {
  std::int32_t id;
  std::string_view name;
  bool takesRate;
};

constexpr std::int32_t kModeSwitchedPortId = 100004;

constexpr ReceiverPortRow kReceiverPorts[] = {
    {-1, "cur/term", false},
    {0, "dev/ser/a", true},
    {1, "dev/ser/b", true},
    {2, "dev/ser/c", true},
    {3, "dev/ser/d", true},
    {100000, "dev/modem/a", false},
    // Named by the receiver's port mode; this is the name it is recognised by.
    {kModeSwitchedPortId, "dev/mvp/c", false},
    {200000, "dev/mvp/a", false},
    {200001, "dev/mvp/b", false},
    {300000, "dev/btsp/a", true},
    {300101, "dev/btsvc/a", false},
    {300201, "dev/btc/a", false},
    {300501, "dev/bth/a", false},
    {400000, "dev/tcp/a", true},
    {400001, "dev/tcp/b", true},
    {400002, "dev/tcp/c", true},
    {400003, "dev/tcp/d", true},
    {400004, "dev/tcp/e", true},
    {400005, "dev/tcp/f", true},
    {400006, "dev/tcp/g", true},
    {400007, "dev/tcp/h", true},
    {400008, "dev/tcp/i", true},
    {400009, "dev/tcp/j", true},
    {400100, "dev/tcpc/a", true},
    {450000, "dev/udp/a", true},
    {460000, "dev/ble/a", false},
    {500000, "dev/usb/a", true},
};

// Names are searched as substrings in this order and the first hit wins, so
// the order decides between names that contain one another.
constexpr std::int32_t kNameSearchOrder[] = {
    -1,     400000, 450000, 400001, 400002, 400003, 400004, 400005, 400006,
    400007, 400008, 400009, 100004, 100000, 200000, 200001, 0,      1,
    2,      3,      300000, 300201, 300101, 500000, 300501, 460000, 400100,
};

constexpr const ReceiverPortRow* FindReceiverPort(std::int32_t id) {
  for (const ReceiverPortRow& row : kReceiverPorts)
    if (row.id == id) return &row;
  return nullptr;
}

constexpr auto kNameSearchRows = [] {
  std::array<ReceiverPortRow, std::size(kNameSearchOrder)> rows{};
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = *FindReceiverPort(kNameSearchOrder[i]);
  return rows;
}();
static_assert(std::size(kNameSearchOrder) == std::size(kReceiverPorts), "every port is searched for");

constexpr std::string_view kLongPrefix = "dev/";

constexpr std::string_view FormOf(std::string_view longName, bool longForm) {
  if (!longForm && longName.starts_with(kLongPrefix)) return longName.substr(kLongPrefix.size());
  return longName;
}

// Names of id 100004 by port mode 0, 1 and any other.
constexpr std::string_view kModeSwitchedNames[] = {"dev/tcp/a", "dev/mvp/c", "dev/ntrip/a"};
constexpr std::int32_t kStartPortMode = 2;

std::atomic<std::int32_t> g_portModes[2] = {kStartPortMode, kStartPortMode};

std::int32_t PortModeOf(int receiverIndex) {
  if (receiverIndex < 0 || receiverIndex >= static_cast<int>(std::size(g_portModes))) return kStartPortMode;
  return g_portModes[receiverIndex].load();
}

constexpr char kPortLetters[] = {'a', 'b', 'c', 'd'};

struct MultiBaseRow {
  double frameLength;
  double delays[4];
};

// By base count 1..4; base k of n sends after delays[k - 1].
constexpr MultiBaseRow kMultiBaseTiming[] = {
    {1.0, {0.03}},
    {0.45, {0.03, 0.53}},
    {0.283, {0.03, 0.363, 0.696}},
    {0.2, {0.03, 0.28, 0.53, 0.78}},
};

const MultiBaseRow* MultiBaseRowFor(int count) {
  if (count < 1 || count > static_cast<int>(std::size(kMultiBaseTiming))) return nullptr;
  return &kMultiBaseTiming[count - 1];
}

}  // namespace

CVrnStringA ReceiverPortIdToName(std::int32_t id, bool longForm, int receiverIndex) {
  const ReceiverPortRow* row = FindReceiverPort(id);
  if (row == nullptr) return {};
  std::string_view name = row->name;
  if (id == kModeSwitchedPortId) {
    const std::int32_t mode = PortModeOf(receiverIndex);
    name = kModeSwitchedNames[mode == 0 || mode == 1 ? mode : 2];
  }
  return CVrnStringA(FormOf(name, longForm));
}

std::int32_t ReceiverPortNameToId(const CVrnStringA& text, bool longForm) {
  const std::string_view haystack(text.str());
  for (const ReceiverPortRow& row : kNameSearchRows)
    if (haystack.find(FormOf(row.name, longForm)) != std::string_view::npos) return row.id;
  return -1;
}

char ReceiverPortIndexToLetter(int index) {
  if (index == -1) return ' ';
  if (index < 0 || index >= static_cast<int>(std::size(kPortLetters))) return 'c';
  return kPortLetters[index];
}

int ReceiverPortIdToLetter(std::int32_t id) {
  struct LetterRun {
    std::int32_t first;
    std::int32_t last;
    char letter;  // of the first id; the run counts up from it
  };
  static constexpr LetterRun kRuns[] = {
      {0, 3, 'A'},           {100000, 100000, 'M'}, {100004, 100004, 'n'}, {200000, 200000, 'a'},
      {200001, 200001, 'b'}, {300000, 300000, 'N'}, {300201, 300201, 'O'}, {300501, 300501, 'L'},
      {400000, 400004, 'E'}, {400005, 400009, 'V'}, {400100, 400100, 'J'}, {450000, 450000, 'K'},
      {460000, 460000, '#'}, {500000, 500000, 'U'},
  };
  for (const LetterRun& run : kRuns)
    if (id >= run.first && id <= run.last) return run.letter + (id - run.first);
  return -1;
}

bool ReceiverPortTakesRate(std::int32_t id) {
  const ReceiverPortRow* row = FindReceiverPort(id);
  return row == nullptr || row->takesRate;
}

void SetReceiverPortMode(int index, std::int32_t mode) {
  if (index < 0 || index >= static_cast<int>(std::size(g_portModes))) return;
  g_portModes[index].store(mode);
}

bool IsReceiverPortModeSet(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(g_portModes))) return false;
  return g_portModes[index].load() != 0;
}

void ResetReceiverPortModes() {
  for (auto& mode : g_portModes) mode.store(kStartPortMode);
}

double MultiBaseFrameLength(const MultiBaseSettings& settings) {
  const MultiBaseRow* row = MultiBaseRowFor(settings.count);
  return row != nullptr ? row->frameLength : 0.0;
}

double MultiBaseFrameDelay(int k, int n) {
  const MultiBaseRow* row = MultiBaseRowFor(n);
  if (row == nullptr) return 0.0;
  // A single base owns the whole frame, whatever k says.
  if (n == 1) return row->delays[0];
  if (k < 1 || k > n) return 0.0;
  return row->delays[k - 1];
}

double MultiBaseFrameDelayFor(const MultiBaseSettings& settings, int k) {
  return MultiBaseFrameDelay(k, settings.count);
}
