/*
 * Caches the receiver's notes and its last GPS time, and gives the notes typed meanings. SetNote
 * sends a text and usually marks the slot as missing; QueryMissingNotes, run by the notes timer,
 * asks for such slots, and OnNoteString fills them and tells the observers when the awaited last
 * one has come. GnssHelperStateSink reads and writes the log start, site name, number, antenna and
 * mode through GetNote and SetNote. The GPS time serves the elapsed logging time and supplies the
 * almanac provider with a year.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "device/app_messages.h"
#include "device/receiver_model.h"
#include "listeners/command_reply_listener.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "receiver/command_line.h"
#include "session/gnss_helper.h"

// Receiver notes and the state sink: the eight note strings that the
// receiver keeps across power cycles, read back after every change, and the
// receiver's GPS time from its GT messages.

namespace vrn::comm {

namespace {

// Valid notes are 0 to 7; note 0 has no typed accessor in the state sink below.
constexpr int kNoteCount = 8;
constexpr int kLogStartNote = 1;
constexpr int kSiteNote = 2;
constexpr int kNumberNote = 3;
constexpr int kAntennaNameNote = 4;
constexpr int kAntennaHeightNote = 5;
constexpr int kHeightKindNote = 6;
constexpr int kModeNote = 7;
// For this model code SetNote takes its own text as the stored one and does not wait for it to be
// read back.
constexpr std::uint32_t kModelKeepingNotes = 1017;
constexpr std::size_t kMaxAntennaName = 64;
// More decimals than a double holds say nothing more.
constexpr std::uint32_t kMaxHeightDecimals = 17;
constexpr std::int64_t kWeekMs = 604800000;
constexpr std::int64_t kWeekSeconds = 604800;

// Neither text contains the other, so GetAntennaSetup may search for them in either order.
constexpr const wchar_t* kSlant = L"ANTENNA_IS_SLANT";
constexpr const wchar_t* kNotSlant = L"ANTENNA_IS_NOT_SLANT";
constexpr const wchar_t* kBaseMode = L"BASE_MODE";
constexpr const wchar_t* kRoverMode = L"ROVER_MODE";

bool Contains(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The range from tab to carriage return covers codes 9 to 13, line feed, vertical tab and form
// feed among them.
bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// The longest run of characters a number of the C library's forms could
// start with, as narrow ASCII, after white space; p is left behind it.
std::string NumberText(const std::wstring& text, std::size_t& p) {
  while (p < text.size() && IsSpace(text[p])) ++p;
  // Collects by character only and does not check the form: "1.5m" gives "1.5", while "1-2" passes
  // whole and is left to from_chars, which stops after the 1.
  std::string out;
  for (; p < text.size(); ++p) {
    const wchar_t c = text[p];
    if ((c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.' || c == L'e' || c == L'E')
      out += static_cast<char>(c);
    else
      break;
  }
  return out;
}

// The leading decimal integer, as wcstol reads it in any locale (held to
// 32 bits); false when there is none.
bool LeadingInt(const std::wstring& text, std::size_t& p, int& out) {
  while (p < text.size() && IsSpace(text[p])) ++p;
  // A second position, so that p moves past the number only on success; white space is skipped
  // either way. The caller can then read the next number from p.
  std::size_t q = p;
  bool negative = false;
  if (q < text.size() && (text[q] == L'+' || text[q] == L'-')) negative = text[q++] == L'-';
  const std::size_t digits = q;
  std::int64_t value = 0;
  // The cap of 2^40 keeps value * 10 far from overflow however many digits follow, yet lies above
  // the 32-bit range, so the clamp below still gives the right end: "99999999999" becomes
  // 2147483647.
  for (; q < text.size() && text[q] >= L'0' && text[q] <= L'9'; ++q)
    value = std::min<std::int64_t>(value * 10 + (text[q] - L'0'), std::int64_t{1} << 40);
  // No digit was read, as with an empty text or a lone sign.
  if (q == digits) return false;
  p = q;
  value = negative ? -value : value;
  out = static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  return true;
}

// The leading floating-point number, as wcstod reads it but whatever the
// locale; 0.0 when there is none.
double LeadingDouble(const std::wstring& text) {
  std::size_t p = 0;
  std::string number = NumberText(text, p);
  // from_chars does not accept a leading plus sign.
  if (!number.empty() && number[0] == '+') number.erase(0, 1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A number too large for a double, such as "1e999", also gives 0.0. Characters left over behind
  // a valid number do not matter: "1.5e" is read as 1.5.
  if (error != std::errc() || end == number.data()) return 0.0;
  return value;
}

// The GT week (as the receiver sends it, modulo 1024) taken to lie in GPS
// weeks 2099 to 3122.
std::int32_t FullGpsWeek(std::uint32_t week) {
  // The split falls between 50 and 51: week 50 becomes 3122 and week 51 becomes 2099. Values from
  // 1024 up are taken as full weeks already.
  if (week <= 50) return static_cast<std::int32_t>(week + 3072);
  if (week < 1024) return static_cast<std::int32_t>(week + 2048);
  return static_cast<std::int32_t>(std::min<std::uint32_t>(week, std::numeric_limits<std::int32_t>::max()));
}

// The calendar year of a time on the GPS scale (from 6 January 1980).
std::int32_t GpsTimeToYear(std::int32_t fullWeek, double secondsOfWeek) {
  using namespace std::chrono;
  // The day within the week counts near New Year: week 2190 begins on 26 December 2021, but second
  // 518400 of it is six days later and gives 2022.
  const auto days =
      static_cast<std::int64_t>(fullWeek) * 7 + static_cast<std::int64_t>(secondsOfWeek / 86400.0);
  const year_month_day date{sys_days{year{1980} / January / 6} + std::chrono::days{days}};
  return static_cast<std::int32_t>(static_cast<int>(date.year()));
}

// Note texts go unquoted as the last argument of their line.
bool IsNoteText(const std::wstring& text) {
  return kvl_command::IsUnquotedValue(platform::WideToUtf8(text), "GnssHelper::SetNote", "note text");
}

}  // namespace

// The two time messages use both parameters for week and time of week, leaving no room for an
// index, so each receiver has a message of its own.
void GnssHelper::MapNotesMessages() {
  Map(AppMessage(5015), &GnssHelper::OnNoteString);
  Map(AppMessage(5007), &GnssHelper::OnMessage25Primary);
  Map(AppMessage(5132), &GnssHelper::OnMessage25Secondary);
  MapTimer(session_timers::kNotes, &GnssHelper::HandleNotesTimer);
}

// ---- Notes ----

bool GnssHelper::GetNote(int n, std::wstring& out, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  // Presence, not the text, decides whether a note is known: a slot marked missing gives false
  // even if an old text is still stored. On false, out is untouched.
  if (n < 0 || static_cast<std::size_t>(n) >= data->notesPresent_.size() || !data->notesPresent_[n])
    return false;
  const auto slot = static_cast<std::size_t>(n);
  std::wstring text = slot < data->notes_.size() ? data->notes_[slot] : std::wstring();
  // Strips one pair of enclosing quotes, so "Site A" in quotes reads as Site A. The length test
  // keeps a single quote character from being taken for a pair.
  if (text.size() >= 2 && text.front() == L'"' && text.back() == L'"') text = text.substr(1, text.size() - 2);
  out = std::move(text);
  return true;
}

// True means that the note was sent, not that the receiver has accepted it. A missing connection,
// a number outside 0 to 7 or an unsuitable text refuses it before anything is sent or stored.
bool GnssHelper::SetNote(int n, const std::wstring& text, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  IReceiverModel* model = Model(index);
  if (!IsReceiverConnected(model)) return false;
  if (n < 0 || n >= kNoteCount) {
    vrnutils::TraceA("GnssHelper::SetNote(): note %d refused", n);
    return false;
  }
  if (!IsNoteText(text)) return false;
  GnssHelperData* data = GetData(index);
  model->SetNoteStr(n, CVrnStringA(platform::WideToUtf8(text)));
  const auto slot = static_cast<std::size_t>(n);
  if (data->notes_.size() <= slot) data->notes_.resize(slot + 1);
  if (data->notesPresent_.size() <= slot) data->notesPresent_.resize(slot + 1, false);
  // The log start is also believed at once, so the elapsed time can be computed without waiting
  // for an answer.
  if (GetModelCode(index) == kModelKeepingNotes || n == kLogStartNote) {
    data->notes_[slot] = text;
    data->notesPresent_[slot] = true;
  } else {
    // Read back from the receiver, which may have taken it otherwise.
    data->notesPresent_[slot] = false;
  }
  // Remembers the highest note written, whose answer triggers the notification. Writing notes 4, 5
  // and 6 in a row leaves 6 here, so the observers are told once instead of three times.
  data->lastNoteIndex_ = std::max(data->lastNoteIndex_, n);
  return true;
}

void GnssHelper::ResetNotes(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  // Marks the slots as missing but leaves the old texts; the next timer tick then asks for all
  // eight, and the answer to note 7 triggers the notification.
  data->notesPresent_.assign(kNoteCount, false);
  data->lastNoteIndex_ = kNoteCount - 1;
}

void GnssHelper::NotifyNoteChange(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  PostToSet(stateObservers_, session_messages::kNotesChanged, index, 0);
  // If the site note is not known at this moment, GetNote fails and siteName_ keeps its previous
  // value.
  GetNote(kSiteNote, GetData(index)->siteName_, index);
}

void GnssHelper::QueryMissingNotes(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  IReceiverModel* model = Model(index);
  if (!IsReceiverConnected(model)) return;
  const GnssHelperData* data = GetData(index);
  // Asks in rising order, which fits the notification on the highest awaited note. An empty
  // notesPresent_ asks for nothing, so it must have been sized by ResetNotes or SetNote first.
  for (std::size_t n = 0; n < data->notesPresent_.size(); ++n)
    if (!data->notesPresent_[n]) model->QueryNoteStr(static_cast<int>(n));
}

void GnssHelper::RegisterNoteListener(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  IReceiverModel* model = Model(index);
  if (model == nullptr || data->noteListener_ != nullptr) return;
  CRTListener* listener = CreateNoteStrListener(windowSink_, index);
  if (listener == nullptr) return;
  if (!AddToList(*model, ListId::kReplyListener, listener)) {
    delete listener;
    return;
  }
  data->noteListener_ = listener;
}

void GnssHelper::UnregisterNoteListener(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  RemoveFromList(Model(index), ListId::kReplyListener, GetData(index)->noteListener_);
}

// The listener is in place before the first query so that the answer finds it, and that query goes
// out at once rather than at the first tick.
void GnssHelper::StartNotesTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  RegisterNoteListener(index);
  QueryMissingNotes(index);
  StartTimer(index, session_timers::kNotes);
}

// Repeats until nothing is missing: an answer that got lost leaves its slot marked and is asked
// for again.
void GnssHelper::HandleNotesTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  if (!IsReceiverConnected(Model(index))) return;
  RegisterNoteListener(index);
  QueryMissingNotes(index);
}

void GnssHelper::StopNotesTimer(std::uint32_t index) {
  std::scoped_lock guard(lock_);
  StopTimer(index, session_timers::kNotes);
  UnregisterNoteListener(index);
}

void GnssHelper::OnNoteString(std::uint32_t wParam, std::uint32_t lParam) {
  const std::uint32_t n = wParam;
  const std::uint32_t index = lParam;
  GnssHelperData* data = GetData(index);
  // The number comes from the message and sizes the vectors below, so it is bounded before use.
  if (data->noteListener_ == nullptr || n >= static_cast<std::uint32_t>(kNoteCount)) return;
  std::wstring text;
  // Without a text the slot stays missing, and a later tick asks again.
  if (!static_cast<CNoteStrListener*>(data->noteListener_)->getNote(n, text)) return;
  if (data->notes_.size() <= n) data->notes_.resize(n + 1);
  if (data->notesPresent_.size() <= n) data->notesPresent_.resize(n + 1, false);
  data->notes_[n] = std::move(text);
  data->notesPresent_[n] = true;
  if (static_cast<int>(n) == data->lastNoteIndex_) {
    // Set to a value no note number matches, so that a repeated answer does not notify a second
    // time.
    data->lastNoteIndex_ = -1;
    NotifyNoteChange(index);
  }
}

// ---- GPS time ----

void GnssHelper::OnGpsTime(std::uint32_t week, std::uint32_t timeOfWeekMs, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  GnssHelperData* data = GetData(index);
  data->gpsWeek_ = week;
  data->gpsTimeOfWeekMs_ = timeOfWeekMs;
  data->gpsTimeKnown_ = true;
  vrn_gnss::CAlmanacProvider* provider = data->almanacProvider_.get();
  // The year is worked out only while the provider still lacks one; later time messages end here.
  if (provider == nullptr || !provider->IsListenerYearUnknown()) return;
  // Whole seconds by integer division: 1999 ms counts as 1 s.
  const std::uint32_t wholeSeconds = timeOfWeekMs / 1000;
  const double seconds = wholeSeconds;
  provider->SetListenerYear(GpsTimeToYear(FullGpsWeek(week), seconds));
  // The almanacs now arrive with a known year.
  if (IReceiverModel* model = Model(index)) model->QueryLbandSatelliteList();
}

void GnssHelper::OnMessage25Primary(std::uint32_t wParam, std::uint32_t lParam) {
  OnGpsTime(wParam, lParam, 0);
}

void GnssHelper::OnMessage25Secondary(std::uint32_t wParam, std::uint32_t lParam) {
  OnGpsTime(wParam, lParam, 1);
}

bool GnssHelper::GetGpsTime(std::uint32_t& week, std::uint32_t& timeOfWeekMs, std::uint32_t index) {
  std::scoped_lock guard(lock_);
  const GnssHelperData* data = GetData(index);
  if (!data->gpsTimeKnown_) return false;
  week = data->gpsWeek_;
  timeOfWeekMs = data->gpsTimeOfWeekMs_;
  return true;
}

bool GnssHelperRequestSink::GetGpsTime(std::uint32_t& week, std::uint32_t& timeOfWeekMs) {
  return owner_->GetGpsTime(week, timeOfWeekMs, index_);
}

// ---- The state sink ----

bool GnssHelperStateSink::GetLogStartTime(int& week, int& timeOfWeekMs) {
  // Reads back what SetLogStartTime writes, two numbers parted by a space. For "2190 5000", the
  // first LeadingInt leaves p behind the week, and the second skips the space and reads 5000. The
  // outputs are set only when both are there.
  std::scoped_lock guard(owner_->lock_);
  std::wstring text;
  if (!owner_->GetNote(kLogStartNote, text, index_)) return false;
  std::size_t p = 0;
  int w = 0;
  int t = 0;
  if (!LeadingInt(text, p, w) || !LeadingInt(text, p, t)) return false;
  week = w;
  timeOfWeekMs = t;
  return true;
}

bool GnssHelperStateSink::SetLogStartTime(const int& week, const int& timeOfWeekMs) {
  std::scoped_lock guard(owner_->lock_);
  return owner_->SetNote(kLogStartNote, platform::Format(L"%d %d", week, timeOfWeekMs), index_);
}

bool GnssHelperStateSink::GetLogElapsedTime(vrnutils::TimeSpan& out) {
  std::scoped_lock guard(owner_->lock_);
  std::uint32_t week = 0;
  std::uint32_t timeOfWeek = 0;
  int startWeek = 0;
  int startTimeOfWeek = 0;
  if (!owner_->GetGpsTime(week, timeOfWeek, index_) || !GetLogStartTime(startWeek, startTimeOfWeek))
    return false;
  // Widened to 64 bits first, because an unsigned value minus a signed one would otherwise wrap
  // instead of going negative.
  std::int64_t dt = static_cast<std::int64_t>(timeOfWeek) - startTimeOfWeek;
  std::int64_t weeks = static_cast<std::int64_t>(week) - startWeek;
  if (dt < 0) {
    // Borrows a week. With a start at week 2190, 604790000 ms and now at week 2191, 5000 ms, dt
    // goes from -604785000 to 15000 and weeks from 1 to 0, giving 15 s. Both weeks come from the
    // receiver's own count, so neither is extended here.
    dt += kWeekMs;
    weeks -= 1;
  }
  out = vrnutils::TimeSpanFromSeconds(weeks * kWeekSeconds + dt / 1000);
  return true;
}

bool GnssHelperStateSink::GetSiteName(std::wstring& out) { return owner_->GetNote(kSiteNote, out, index_); }

bool GnssHelperStateSink::SetSiteName(const std::wstring& name) {
  return owner_->SetNote(kSiteNote, name, index_);
}

bool GnssHelperStateSink::GetNoteNumber(int& out) {
  std::scoped_lock guard(owner_->lock_);
  std::wstring text;
  if (!owner_->GetNote(kNumberNote, text, index_)) return false;
  // An empty note counts as known but leaves out at the caller's value, whereas a text without a
  // leading number sets it to 0.
  if (text.empty()) return true;
  std::size_t p = 0;
  int value = 0;
  out = LeadingInt(text, p, value) ? value : 0;
  return true;
}

bool GnssHelperStateSink::SetNoteNumber(int value) {
  return owner_->SetNote(kNumberNote, platform::Format(L"%d", value), index_);
}

bool GnssHelperStateSink::GetAntennaSetup(std::wstring& name, double& height, bool& slant) {
  std::scoped_lock guard(owner_->lock_);
  std::wstring antenna;
  std::wstring heightText;
  std::wstring kind;
  // All three notes must be known before any output is written, so a caller does not get a new
  // name with an old height.
  if (!owner_->GetNote(kAntennaNameNote, antenna, index_) ||
      !owner_->GetNote(kAntennaHeightNote, heightText, index_) ||
      !owner_->GetNote(kHeightKindNote, kind, index_))
    return false;
  name = std::move(antenna);
  height = heightText.empty() ? 0.0 : LeadingDouble(heightText);
  if (Contains(kind, kSlant)) {
    slant = true;
  } else if (Contains(kind, kNotSlant)) {
    slant = false;
  }
  return true;
}

bool GnssHelperStateSink::SetAntennaSetup(const std::wstring& name, double height, std::uint32_t decimals,
                                          bool slant) {
  std::scoped_lock guard(owner_->lock_);
  if (!IsReceiverConnected(owner_->Model(index_))) return false;
  // A name of 64 characters passes, one of 65 is refused.
  if (name.size() > kMaxAntennaName) {
    vrnutils::TraceA("GnssHelperStateSink::SetAntennaSetup(): antenna name of %zu characters refused",
                     name.size());
    return false;
  }
  // Refuses infinities as well as NaN, neither of which would read back as a height.
  if (!std::isfinite(height)) {
    vrnutils::TraceA("GnssHelperStateSink::SetAntennaSetup(): antenna height refused: not a number");
    return false;
  }
  // Checked before the first note: a refused name writes none of the three.
  if (!IsNoteText(name)) return false;
  // Limited while still unsigned, so that a huge count cannot turn negative in the cast. A height
  // of 1.5 with 3 decimals is written as 1.500.
  const int places = static_cast<int>(std::min(decimals, kMaxHeightDecimals));
  // The results are not looked at, since connection and name were checked above under the same
  // lock. Note 6 goes last and is the highest of the three.
  owner_->SetNote(kAntennaNameNote, name, index_);
  owner_->SetNote(kAntennaHeightNote, platform::Format(L"%.*f", places, height), index_);
  owner_->SetNote(kHeightKindNote, slant ? kSlant : kNotSlant, index_);
  return true;
}

bool GnssHelperStateSink::SetReceiverMode(bool base) {
  return owner_->SetNote(kModeNote, base ? kBaseMode : kRoverMode, index_);
}

bool GnssHelperStateSink::GetReceiverMode(bool& base) {
  std::scoped_lock guard(owner_->lock_);
  std::wstring text;
  if (!owner_->GetNote(kModeNote, text, index_)) return false;
  // As with the antenna kind, a known note with neither marker returns true and leaves base
  // unchanged.
  if (Contains(text, kBaseMode)) {
    base = true;
  } else if (Contains(text, kRoverMode)) {
    base = false;
  }
  return true;
}

}  // namespace vrn::comm
