#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "device/receiver_caps.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// One "STR" record of an NTRIP caster's source table, and what the
// application asks of it. Nothing here opens a connection.
class SONDREL_API NtripSourceTableEntry {
 public:
  // The record's fields, by slot.
  enum Slot : int {
    kMountpoint = 0,
    kIdentifier,
    kSolution,
    kLatitude,
    kLongitude,
    kNavSystem,
    kCountry,
    kCarrier,
    kFormat,
    kFormatDetails,
    kNmea,
    kGenerator,
    kNetwork,
    kComprEncryp,
    kAuthentication,
    kFee,
    kBitrate,
    kMisc,
    kType,
    kSlotCount
  };

  // Every slot empty but the type, "STR".
  NtripSourceTableEntry();
  NtripSourceTableEntry(const NtripSourceTableEntry&);
  NtripSourceTableEntry& operator=(const NtripSourceTableEntry&);
  ~NtripSourceTableEntry();

  // Empties the identifier, then, for a line beginning "STR;", stores its
  // ";" fields in their slots and returns true. Slots past the line's last
  // field keep what they held; a 19th field is cut at its first ";".
  static bool Parse(const CVrnStringT<wchar_t>& line, NtripSourceTableEntry& entry);
  // The non-empty slots in slot order, each followed by ";".
  static CVrnStringT<wchar_t> ToString(const NtripSourceTableEntry& entry);

  CVrnStringT<wchar_t> GetMountpoint() const;
  CVrnStringT<wchar_t> GetFormat() const;
  CVrnStringT<wchar_t> GetFormatDetails() const;
  // The solution field holds a "1".
  bool IsNetworkSolution() const;
  // The nmea field holds a "1".
  bool RequiresNmea() const;
  // The format, the identifier or the mountpoint is not empty.
  bool HasContent() const;
  void ClearIdentifier();
  // 2 for a mountpoint naming "ilvent" and "rtk", 1 for "ilvent" alone, else 0
  // (letter case ignored).
  int GetCasterKind() const;

  const CVrnStringT<wchar_t>& slot(int index) const { return slots_[static_cast<std::size_t>(index)]; }
  void setSlot(int index, const CVrnStringT<wchar_t>& text) {
    slots_[static_cast<std::size_t>(index)] = text;
  }

  // Carried through copies, never interpreted.
  CVrnStringT<wchar_t> extra1;
  CVrnStringT<wchar_t> extra2;

 private:
  std::array<CVrnStringT<wchar_t>, kSlotCount> slots_;
};

// Mountpoints compared case-sensitively.
SONDREL_API bool operator==(const NtripSourceTableEntry& a, const NtripSourceTableEntry& b);
SONDREL_API bool operator<(const NtripSourceTableEntry& a, const NtripSourceTableEntry& b);

// The entry as a source-table line in the record's field order;
// "IGNORE_VALUE" without an entry.
SONDREL_API CVrnStringT<wchar_t> NtripSourceTableEntryToLine(
    const std::optional<NtripSourceTableEntry>& entry);

// The mountpoint field of a source-table line (its first field when the line
// does not begin "STR;"); the whole line when no ";" ends that field.
SONDREL_API CVrnStringT<wchar_t> GetMountpointFromLine(const CVrnStringT<wchar_t>& line);

// True when the host names the built-in caster (its host name or address, as
// the settings give them) and the mountpoint holds its mountpoint tag. With
// those settings empty no caster is the built-in one.
SONDREL_API bool IsDefaultCasterSpecialMountpoint(CVrnStringT<wchar_t> host, CVrnStringT<wchar_t> mountpoint);

// Correction-format codes.
enum NtripCorrectionFormat : std::int32_t {
  kCorrectionUnknown = 0,
  kCorrectionRtcm = 1,
  kCorrectionCmr = 2,
  kCorrectionRtcm3 = 3,
  kCorrectionRtcmType22 = 4,
  kCorrectionVrnEnc = 5,
};

// What a receiver of the given firmware would get from a stream of this
// format text and format details.
SONDREL_API std::int32_t ClassifyCorrectionFormat(const CVrnStringT<wchar_t>& text,
                                                  const CVrnStringT<wchar_t>& details,
                                                  const FirmwareVersion& version);
// The first known format of the entry's format, identifier and mountpoint.
SONDREL_API std::int32_t ClassifyEntryCorrectionFormat(const NtripSourceTableEntry& entry,
                                                       const FirmwareVersion& version);

// The file a caster's source table is cached in: the cache folder ("/cache/"
// in the data folder, created when missing) + "SourceTable" + "<host>_<port>" + ".ini". Characters of the
// host outside A-Z, a-z, 0-9, '.', '_' and '-' become '_', so the file stays
// in its folder whatever the host holds.
SONDREL_API CVrnStringT<wchar_t> GetSourceTableCachePath(const CVrnStringT<wchar_t>& host, std::int32_t port);
