#include "gnss/ntrip_source_table.h"

#include <string>

#include "platform/app_settings.h"
#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace {

using WString = CVrnStringT<wchar_t>;
using Slot = NtripSourceTableEntry::Slot;

// Slot of each field of an STR line, in the line's order: type, mountpoint,
// identifier, format, format-details, carrier, nav-system, network, country,
// latitude, longitude, nmea, solution, generator, compr-encryp,
// authentication, fee, bitrate, misc.
constexpr int kLineToSlot[NtripSourceTableEntry::kSlotCount] = {
    Slot::kType,           Slot::kMountpoint, Slot::kIdentifier, Slot::kFormat,    Slot::kFormatDetails,
    Slot::kCarrier,        Slot::kNavSystem,  Slot::kNetwork,    Slot::kCountry,   Slot::kLatitude,
    Slot::kLongitude,      Slot::kNmea,       Slot::kSolution,   Slot::kGenerator, Slot::kComprEncryp,
    Slot::kAuthentication, Slot::kFee,        Slot::kBitrate,    Slot::kMisc};

constexpr const wchar_t* kRecordPrefix = L"STR;";

// ASCII letters only: the needles are ASCII, and no locale may change a match.
std::wstring AsciiLower(std::wstring text) {
  for (wchar_t& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return text;
}

bool Holds(const std::wstring& text, const wchar_t* what) { return text.find(what) != std::wstring::npos; }

bool StartsWithRecordPrefix(const WString& line) { return line.str().starts_with(kRecordPrefix); }

// A setting that is empty names nothing.
bool HoldsSetting(const std::wstring& text, const std::wstring& setting) {
  return !setting.empty() && Holds(text, AsciiLower(setting).c_str());
}

bool IsSafeNameChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' ||
         c == L'_' || c == L'-';
}

}  // namespace

NtripSourceTableEntry::NtripSourceTableEntry() { slots_[kType] = L"STR"; }
NtripSourceTableEntry::NtripSourceTableEntry(const NtripSourceTableEntry&) = default;
NtripSourceTableEntry& NtripSourceTableEntry::operator=(const NtripSourceTableEntry&) = default;
NtripSourceTableEntry::~NtripSourceTableEntry() = default;

bool NtripSourceTableEntry::Parse(const WString& line, NtripSourceTableEntry& entry) {
  entry.ClearIdentifier();
  if (!StartsWithRecordPrefix(line)) return false;
  std::wstring rest = line.str();
  for (const int slot : kLineToSlot) {
    if (rest.empty()) break;
    const std::size_t end = rest.find(L';');
    if (end == std::wstring::npos) {
      entry.slots_[static_cast<std::size_t>(slot)] = WString(rest);
      rest.clear();
    } else {
      entry.slots_[static_cast<std::size_t>(slot)] = WString(rest.substr(0, end));
      rest.erase(0, end + 1);
    }
  }
  return true;
}

WString NtripSourceTableEntry::ToString(const NtripSourceTableEntry& entry) {
  WString out;
  for (const WString& slot : entry.slots_) {
    if (slot.IsEmpty()) continue;
    out += slot;
    out += L';';
  }
  return out;
}

WString NtripSourceTableEntry::GetMountpoint() const { return slots_[kMountpoint]; }
WString NtripSourceTableEntry::GetFormat() const { return slots_[kFormat]; }
WString NtripSourceTableEntry::GetFormatDetails() const { return slots_[kFormatDetails]; }
bool NtripSourceTableEntry::IsNetworkSolution() const { return slots_[kSolution].Find(L'1') >= 0; }
bool NtripSourceTableEntry::RequiresNmea() const { return slots_[kNmea].Find(L'1') >= 0; }

bool NtripSourceTableEntry::HasContent() const {
  return !slots_[kFormat].IsEmpty() || !slots_[kIdentifier].IsEmpty() || !slots_[kMountpoint].IsEmpty();
}

void NtripSourceTableEntry::ClearIdentifier() { slots_[kIdentifier] = WString(); }

int NtripSourceTableEntry::GetCasterKind() const {
  const std::wstring mountpoint = AsciiLower(slots_[kMountpoint].str());
  if (!Holds(mountpoint, L"ilvent")) return 0;
  return Holds(mountpoint, L"rtk") ? 2 : 1;
}

bool operator==(const NtripSourceTableEntry& a, const NtripSourceTableEntry& b) {
  return a.slot(NtripSourceTableEntry::kMountpoint) == b.slot(NtripSourceTableEntry::kMountpoint);
}

bool operator<(const NtripSourceTableEntry& a, const NtripSourceTableEntry& b) {
  return a.slot(NtripSourceTableEntry::kMountpoint).str() < b.slot(NtripSourceTableEntry::kMountpoint).str();
}

WString NtripSourceTableEntryToLine(const std::optional<NtripSourceTableEntry>& entry) {
  if (!entry) return L"IGNORE_VALUE";
  WString out;
  constexpr int kLast = NtripSourceTableEntry::kSlotCount - 1;
  for (int i = 0; i < kLast; ++i) {
    out += entry->slot(kLineToSlot[i]);
    out += L';';
  }
  out += entry->slot(kLineToSlot[kLast]);
  return out;
}

WString GetMountpointFromLine(const WString& line) {
  const int start = StartsWithRecordPrefix(line) ? 4 : 0;
  const int end = line.Find(L';', start);
  if (end > 0) return line.Mid(start, end - start);
  return line;
}

bool IsDefaultCasterSpecialMountpoint(WString host, WString mountpoint) {
  const qfutils::DeviceSettings settings = qfutils::GetDeviceSettings();
  const std::wstring lowHost = AsciiLower(host.str());
  if (!HoldsSetting(lowHost, settings.defaultCasterHost) &&
      !HoldsSetting(lowHost, settings.defaultCasterAddress))
    return false;
  return HoldsSetting(AsciiLower(mountpoint.str()), settings.defaultCasterMountpointTag);
}

std::int32_t ClassifyCorrectionFormat(const WString& text, const WString& details,
                                      const FirmwareVersion& version) {
  WString upper = text;
  upper.MakeUpper();
  const std::wstring& t = upper.str();
  if (Holds(t, L"VRN-ENC")) {
    constexpr FirmwareVersion kFirstWithOwnFormat{5, 5, 0};
    return IsVersionLess(version, kFirstWithOwnFormat) ? kCorrectionRtcm3 : kCorrectionVrnEnc;
  }
  if (Holds(t, L"RTCM3") || Holds(t, L"RTCM 3") || Holds(t, L"RTCM_3")) return kCorrectionRtcm3;
  if (Holds(t, L"CMR")) return kCorrectionCmr;
  if (Holds(t, L"RTCM")) {
    // The details as given: message numbers have no letter case.
    if (Holds(details.str(), L"24")) return kCorrectionRtcm;
    if (Holds(details.str(), L"22")) return kCorrectionRtcmType22;
    return kCorrectionRtcm;
  }
  if (Holds(t, L"MSM")) return kCorrectionRtcm3;
  return kCorrectionUnknown;
}

std::int32_t ClassifyEntryCorrectionFormat(const NtripSourceTableEntry& entry,
                                           const FirmwareVersion& version) {
  for (const int slot : {NtripSourceTableEntry::kFormat, NtripSourceTableEntry::kIdentifier,
                         NtripSourceTableEntry::kMountpoint}) {
    const std::int32_t code = ClassifyCorrectionFormat(entry.slot(slot), entry.GetFormatDetails(), version);
    if (code != kCorrectionUnknown) return code;
  }
  return kCorrectionUnknown;
}

namespace {

WString GetNtripCacheFolder() {
  const std::string folder = platform::DataFolder() + "/cache";
  if (!platform::MakeFolders(folder))
    vrnutils::TraceA("[GetNtripCacheFolder] Cannot create %s.", folder.c_str());
  return WString(platform::Utf8ToWide(folder + "/"));
}

}  // namespace

WString GetSourceTableCachePath(const WString& host, std::int32_t port) {
  std::wstring name = host.str();
  for (wchar_t& c : name)
    if (!IsSafeNameChar(c)) c = L'_';
  name += platform::Format(L"_%d", port);
  return GetNtripCacheFolder() + WString(L"SourceTable") + WString(name) + WString(L".ini");
}
