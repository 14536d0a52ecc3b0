#include "listeners/receiver_file_listener.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "device/app_messages.h"
#include "listeners/reply_text.h"
#include "platform/format.h"
#include "platform/trace.h"
#include "receiver/messages.h"

namespace {

// The replies this listener reads, in the order the tags are compared.
enum class Tag {
  kCreate,
  kRemove,
  kCurrentLog,
  kResetList,
  kFileList,
  kListUpToDate,
  kStorageInfo,
  kCurrentLogSize,
  kInitFileSystem,
  kGetAutoExport,
  kSetAutoExport,
  kStorageStatus,
  kLs,
  kLogPeriod,
};

struct TagRow {
  std::string_view text;
  Tag tag;
};

constexpr TagRow kTags[] = {
    {"CREATE", Tag::kCreate},
    {"REMOVE", Tag::kRemove},
    {"CURLOG", Tag::kCurrentLog},
    {"RESETLIST", Tag::kResetList},
    {"FILELIST", Tag::kFileList},
    {"LISTUPTODATE", Tag::kListUpToDate},
    {"FILEINFO", Tag::kStorageInfo},
    {"CFSIZE", Tag::kCurrentLogSize},
    {"INITFILEASYSTEM", Tag::kInitFileSystem},
    {"GET_STORAGE_AUTO_EXPORT", Tag::kGetAutoExport},
    {"SET_STORAGE_AUTO_EXPORT", Tag::kSetAutoExport},
    {"GET_STORAGE_STATUS", Tag::kStorageStatus},
    {"LS", Tag::kLs},
    {"LOGPERIOD", Tag::kLogPeriod},
};

constexpr const wchar_t* kStorageStates[] = {L"off",    L"used",       L"mounting", L"unmounting",
                                             L"export", L"formatting", L"checking"};

constexpr std::wstring_view kLogFolder = L"/log/";

bool IsBlank(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// A decimal as "%lld" reads one at the start of the text: blanks, an
// optional sign, at least one digit; what follows is not looked at.
// Nothing when there is no number or it does not fit 64 bits.
std::optional<std::int64_t> ScanDecimal(std::wstring_view text, std::size_t& at) {
  std::size_t i = at;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  const std::uint64_t limit = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1 : 0);
  const std::size_t digits = i;
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
    const auto digit = static_cast<std::uint64_t>(text[i] - L'0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (i == digits) return std::nullopt;
  at = i;
  if (negative)
    return value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> ScanDecimal(std::wstring_view text) {
  std::size_t at = 0;
  return ScanDecimal(text, at);
}

// ---- File times ----------------------------------------------------------------

constexpr bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

constexpr int DaysInMonth(int year, int month) {  // month 0-11
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 1 && IsLeapYear(year) ? 29 : kDays[month];
}

constexpr int DaysInYear(int year) { return IsLeapYear(year) ? 366 : 365; }

// Seconds since 1970-01-01 00:00:00 UTC of a UTC calendar time (month 0-11).
constexpr std::int64_t MakeUtcTime(int year, int month, int day, int hour, int minute, int second) {
  std::int64_t days = 0;
  for (int y = 1970; y < year; ++y) days += DaysInYear(y);
  for (int m = 0; m < month; ++m) days += DaysInMonth(year, m);
  days += day - 1;
  return days * 86400 + std::int64_t{hour} * 3600 + std::int64_t{minute} * 60 + second;
}

// Receiver file times count seconds from 1988-01-01 00:00:00 UTC.
constexpr std::int64_t kFileTimeEpoch = MakeUtcTime(1988, 0, 1, 0, 0, 0);
static_assert(kFileTimeEpoch == 567993600);

struct CalendarTime {
  int year = 1970;
  int month = 0;  // 0-11
  int day = 1;    // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The UTC calendar time of a file time, no time-zone shift.
CalendarTime FileTimeToCalendar(std::uint32_t seconds) {
  const std::int64_t instant = kFileTimeEpoch + seconds;
  std::int64_t days = instant / 86400;
  const auto rest = static_cast<int>(instant % 86400);
  CalendarTime t;
  while (days >= DaysInYear(t.year)) days -= DaysInYear(t.year++);
  while (days >= DaysInMonth(t.year, t.month)) days -= DaysInMonth(t.year, t.month++);
  t.day = static_cast<int>(days) + 1;
  t.hour = rest / 3600;
  t.minute = rest / 60 % 60;
  t.second = rest % 60;
  return t;
}

std::wstring DateText(const CalendarTime& t) {
  return platform::Format(L"%02d.%02d.%04d", t.month + 1, t.day, t.year);
}

std::wstring TimeText(const CalendarTime& t) { return platform::Format(L"%02d:%02d", t.hour, t.minute); }

// The third field of an entry as seconds since the file-time epoch: a count
// of 32 bits without sign, or nothing.
std::optional<std::uint32_t> FileTimeOf(const std::wstring& field) {
  const std::optional<std::int64_t> seconds = ScanDecimal(field);
  if (!seconds || *seconds < 0 || *seconds > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*seconds);
}

}  // namespace

// ---- Listener --------------------------------------------------------------------

CReceiverFileListener::CReceiverFileListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                             std::uint32_t context, bool ownedByList)
    : CRTListener(std::move(sink)), context(context), ownedByList(ownedByList) {}

CReceiverFileListener::~CReceiverFileListener() = default;

bool CReceiverFileListener::isOwnedByList() { return ownedByList; }

std::uint32_t CReceiverFileListener::StorageStateOf(const std::wstring& body) {
  for (std::uint32_t code = 0; code < std::size(kStorageStates); ++code)
    if (body == kStorageStates[code]) return code;
  return kUnknown;
}

bool CReceiverFileListener::handle(CMessageBase* message) {
  const CKVLTextMessage* reply = reply_text::AsReply(message);
  if (reply == nullptr) return false;
  const bool accepted = reply->id() == reply_text::kTextReply;
  const std::string_view tagText(reply->getTag().c_str(), reply->getTag().GetLength());
  const TagRow* row = nullptr;
  for (const TagRow& r : kTags)
    if (r.text == tagText) {
      row = &r;
      break;
    }
  if (row == nullptr) return false;
  const std::wstring body =
      reply_text::Trimmed(std::wstring_view(reply->getText().c_str(), reply->getText().GetLength()));

  switch (row->tag) {
    case Tag::kCreate:
      post(AppMessage(5012), accepted ? 1 : 0, context);
      return true;
    case Tag::kRemove:
      post(AppMessage(5013), context, accepted ? 1 : 0);
      return true;
    case Tag::kCurrentLog: {
      {
        std::scoped_lock guard(lock);
        if (accepted) {
          std::wstring_view name = body;
          if (name.starts_with(kLogFolder)) name.remove_prefix(kLogFolder.size());
          currentLogName = reply_text::Trimmed(name);
          currentLogSet = !currentLogName.empty();
        } else {
          currentLogName.clear();
          currentLogSet = false;
        }
      }
      post(AppMessage(5011), context, 0);
      return accepted;
    }
    case Tag::kResetList:
      ClearFileList();
      return true;
    case Tag::kFileList: {
      if (!accepted) return false;
      if (!body.empty()) {
        std::scoped_lock guard(lock);
        if (fileList.size() < kMaxFileEntries) {
          fileList.push_back(body);
        } else if (!fileListCapTraced) {
          fileListCapTraced = true;
          vrnutils::TraceA(
              "[CReceiverFileListener::handle] file list full at %zu entries: later entries are not kept",
              kMaxFileEntries);
        }
      }
      post(AppMessage(5081), context, 0);
      return true;
    }
    case Tag::kListUpToDate:
      post(AppMessage(5082), context, 0);
      return true;
    case Tag::kStorageInfo:
      return accepted && OnStorageInfo(body);
    case Tag::kCurrentLogSize:
      PostValue(AppMessage(5083), accepted && !body.empty() ? reply_text::LeadingNumber(body) : 0, "CFSIZE");
      return true;
    case Tag::kInitFileSystem:
      ClearFileList();
      post(AppMessage(5082), context, 0);
      return true;
    case Tag::kGetAutoExport:
      post(AppMessage(5086), context, body == L"on" ? 1 : 0);
      return true;
    case Tag::kSetAutoExport:
      post(AppMessage(5087), context, accepted ? 1 : 0);
      return true;
    case Tag::kStorageStatus:
      post(AppMessage(5088), context, StorageStateOf(body));
      return true;
    case Tag::kLs:
      PostValue(AppMessage(5084), body.empty() ? 0 : reply_text::LeadingNumber(body), "LS");
      return true;
    case Tag::kLogPeriod:
      return OnLogPeriod(body);
  }
  return false;
}

void CReceiverFileListener::PostValue(std::uint32_t message, std::int64_t value, const char* tag) {
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    vrnutils::TraceA(
        "[CReceiverFileListener::handle] \"%s\" value %lld does not fit its event word; not posted", tag,
        static_cast<long long>(value));
    return;
  }
  post(message, context, static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

// The text arrives in pieces: one beginning with "{" starts it again, the
// others add to it, and one ending with "}" completes it.
bool CReceiverFileListener::OnStorageInfo(const std::wstring& body) {
  if (body.empty()) return true;
  if (body.front() == L'{') {
    storageText = body;
  } else if (storageText.size() + body.size() > kMaxStorageText) {
    vrnutils::TraceA(
        "[CReceiverFileListener::handle] storage text past %zu characters without its end; dropped",
        kMaxStorageText);
    storageText.clear();
    return true;
  } else {
    storageText += body;
  }
  if (body.back() != L'}') return true;

  // "{%I64d,%I64d,": the size and the free space in bytes.
  const std::wstring_view text = storageText;
  if (text.empty() || text.front() != L'{') return true;
  std::size_t at = 1;
  const std::optional<std::int64_t> size = ScanDecimal(text, at);
  if (!size || at >= text.size() || text[at] != L',') return true;
  ++at;
  const std::optional<std::int64_t> free = ScanDecimal(text, at);
  if (!free) return true;
  // Truncated toward zero; the low 32 bits of the KiB.
  post(AppMessage(5010), static_cast<std::uint32_t>(static_cast<std::uint64_t>(*size / 1024)), context);
  post(AppMessage(5131), static_cast<std::uint32_t>(static_cast<std::uint64_t>(*free / 1024)), context);
  return true;
}

// "{seconds,...": the text between the first "{" and the first ",".
bool CReceiverFileListener::OnLogPeriod(const std::wstring& body) {
  const std::size_t brace = body.find(L'{');
  const std::size_t comma = body.find(L',');
  if (brace == std::wstring::npos || comma == std::wstring::npos || comma < brace) return false;
  double seconds = 0.0;
  if (!reply_text::ParseDouble(std::wstring_view(body).substr(brace + 1, comma - brace - 1), seconds))
    seconds = 0.0;
  const double ms = std::trunc(seconds * 1000.0);
  if (!(ms >= std::numeric_limits<std::int32_t>::min() && ms <= std::numeric_limits<std::int32_t>::max())) {
    vrnutils::TraceA(
        "[CReceiverFileListener::handle] log period %g s does not fit its event word; not posted", seconds);
    return true;
  }
  post(AppMessage(5014), static_cast<std::uint32_t>(static_cast<std::int32_t>(ms)), context);
  return true;
}

void CReceiverFileListener::ClearFileList() {
  std::scoped_lock guard(lock);
  fileList.clear();
  fileListCapTraced = false;
}

std::wstring CReceiverFileListener::GetCurrentLogName() {
  std::scoped_lock guard(lock);
  return currentLogName;
}

bool CReceiverFileListener::IsCurrentLogSet() {
  std::scoped_lock guard(lock);
  return currentLogSet;
}

std::int32_t CReceiverFileListener::GetFileCount() {
  std::scoped_lock guard(lock);
  return static_cast<std::int32_t>(fileList.size());
}

std::wstring CReceiverFileListener::GetFileEntry(std::int32_t index) {
  std::scoped_lock guard(lock);
  if (index < 0 || static_cast<std::size_t>(index) >= fileList.size()) return {};
  return fileList[static_cast<std::size_t>(index)];
}

std::vector<std::wstring> CReceiverFileListener::GetFileList() {
  std::scoped_lock guard(lock);
  return fileList;
}

CReceiverFileListener* CreateReceiverFileListener(std::shared_ptr<vrn::msgs::IEventSink> sink,
                                                  std::uint32_t context, std::uint8_t ownedByList) {
  return CreateListenerObject<CReceiverFileListener>(std::move(sink), context, ownedByList != 0);
}

// ---- Entries ------------------------------------------------------------------------

bool SplitFileEntry(const std::wstring& entry, std::wstring& name, std::wstring& second,
                    std::wstring& third) {
  if (entry.empty()) return false;
  std::size_t first = 0;
  while (first < entry.size() && entry[first] == L'{') ++first;
  // The last character goes always (the "," or "}" behind the braces), then
  // the closing braces before it, back to the second character at most.
  std::size_t end = entry.size() - 1;
  while (end >= 2 && entry[end - 1] == L'}') --end;
  const std::wstring_view rest =
      first < end ? std::wstring_view(entry).substr(first, end - first) : std::wstring_view();
  const std::size_t comma = rest.find(L',');
  if (comma == std::wstring_view::npos || comma == 0) return false;
  const std::size_t last = rest.rfind(L',');
  // Built before any output is written: an output may be the entry itself.
  std::wstring parts[3] = {
      reply_text::Trimmed(rest.substr(0, comma)),
      last > comma ? reply_text::Trimmed(rest.substr(comma + 1, last - comma - 1)) : std::wstring(),
      reply_text::Trimmed(rest.substr(last + 1)),
  };
  name = std::move(parts[0]);
  second = std::move(parts[1]);
  third = std::move(parts[2]);
  return true;
}

bool ParseFileEntry(const std::wstring& entry, std::wstring& name, std::int32_t& size, std::wstring& date) {
  std::wstring sizeField;
  std::wstring timeField;
  if (!SplitFileEntry(entry, name, sizeField, timeField)) return false;
  const std::optional<std::int64_t> bytes = ScanDecimal(sizeField);
  if (!bytes || *bytes < std::numeric_limits<std::int32_t>::min() ||
      *bytes > std::numeric_limits<std::int32_t>::max())
    return false;
  size = static_cast<std::int32_t>(*bytes);
  const std::optional<std::uint32_t> seconds = FileTimeOf(timeField);
  if (!seconds) return false;
  date = DateText(FileTimeToCalendar(*seconds));
  return true;
}

bool ParseFileEntryDateTime(const std::wstring& entry, std::wstring& name, std::wstring& sizeText,
                            std::wstring& date, std::wstring& time) {
  std::wstring timeField;
  if (!SplitFileEntry(entry, name, sizeText, timeField)) return false;
  const std::optional<std::uint32_t> seconds = FileTimeOf(timeField);
  if (!seconds) return false;
  const CalendarTime t = FileTimeToCalendar(*seconds);
  date = DateText(t);
  time = TimeText(t);
  return true;
}
