#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "device/gnss_settings.h"
#include "device/receiver_data.h"
#include "platform/export.h"
#include "platform/vrn_string.h"

// The antenna catalogue the base and rover set-up asks about an antenna
// record: its input, identifier, serial number, offsets and the positions of
// its phase centre and reference point over a mark. The closed calibration
// library of the original is not part of this build; the interface stands
// for it, with an in-memory catalogue and a file-backed one below.

// A geodetic position: degrees, degrees, metres and the flags of the three
// values present (bits 0, 1 and 2).
using GeodeticPosition = GnssSettingsSecondPart::Position;

// A point of a received base: degrees, degrees, metres and its kind word.
using AntennaPoint = ReceiverData::PositionBlock;

struct AntennaCatalogRow;

// What the catalogue knows of one antenna, as the set-up steps read it.
struct SONDREL_API AntennaCatalogEntry {
  // The L2/L1 phase-centre offsets, metres, in the order they are sent.
  std::array<double, 3> phaseOffsets{};
  // The antenna type a CMR base announces.
  std::int32_t cmrType = 0;
  // The entry has no serial number of its own.
  bool noOwnSerial = true;
  // The entry's own test: the receiver knows the antenna by its name, so the
  // phase centre stands for the reference point too.
  bool ownTest = false;
};

class SONDREL_API IAntennaCatalog {
 public:
  static constexpr int kInputExternal = 0;
  static constexpr int kInputInternal = 1;

  IAntennaCatalog() = default;
  virtual ~IAntennaCatalog();
  IAntennaCatalog(const IAntennaCatalog&) = delete;
  IAntennaCatalog& operator=(const IAntennaCatalog&) = delete;

  // 0 external, 1 internal; any other value is neither.
  virtual int InputKind(const AntennaRecord& antenna) const = 0;
  virtual std::optional<AntennaCatalogEntry> FindAntenna(const AntennaRecord& antenna) const = 0;
  // The identifier text the receiver is given for the antenna.
  virtual CVrnStringW IdentifierText(const AntennaRecord& antenna) const = 0;
  virtual CVrnStringW SerialNumber(const AntennaRecord& antenna) const = 0;
  // Metres, vertical: mark to phase centre.
  virtual double PhaseCentreOffset(const AntennaRecord& antenna) const = 0;
  // Metres, vertical: mark to antenna reference point.
  virtual double ReferencePointOffset(const AntennaRecord& antenna) const = 0;
  // The phase-centre and reference-point positions over the mark; false
  // when they cannot be computed.
  virtual bool PhaseCentrePosition(const AntennaRecord& antenna, const GeodeticPosition& mark,
                                   GeodeticPosition& out) const = 0;
  virtual bool ReferencePointPosition(const AntennaRecord& antenna, const GeodeticPosition& mark,
                                      GeodeticPosition& out) const = 0;
  // The lower-case letter before a base antenna's name in its identifier:
  // one for antennas of kind 1 (the second brand), one for all others.
  virtual char IdentifierPrefix(std::int32_t kind) const = 0;

  // The antenna a received base names. A base that names one the
  // catalogue does not know stands for this entry, when there is one.
  static constexpr const wchar_t* kUnknownAntenna = L"UNKNOWN";
  // By name, trailing blanks not counted, or by the CMR type a CMR base
  // sends (a row of type 0 has none). Null when there is no such row; a
  // row lives as long as its catalogue. Null in the base: no antennas.
  virtual const AntennaCatalogRow* FindByName(const CVrnStringW& name) const;
  virtual const AntennaCatalogRow* FindByNumber(std::int32_t number) const;
  // A height measured to the antenna's own mark, as a height of its
  // reference point.
  virtual bool NeedsHeightConversion(const AntennaCatalogRow& antenna) const;
  virtual double ConvertHeight(const AntennaCatalogRow& antenna, double height) const;
  // Metres, vertical: reference point up to phase centre.
  virtual double VerticalOffset(const AntennaCatalogRow& antenna) const;
  // The point over or under another, before the vertical offset is added
  // or taken off. Offsets are vertical only, so it is the other point.
  virtual void DeriveUpperPoint(const AntennaCatalogRow& antenna, const AntennaPoint& lower,
                                AntennaPoint& upper) const;
  virtual void DeriveLowerPoint(const AntennaCatalogRow& antenna, const AntennaPoint& upper,
                                AntennaPoint& lower) const;
};

// One antenna as a catalogue holds it.
struct SONDREL_API AntennaCatalogRow {
  CVrnStringW identifier;
  // Empty: the antenna has no serial number of its own.
  CVrnStringW serial;
  int input = -1;
  std::array<double, 3> phaseOffsets{};
  std::int32_t cmrType = 0;
  // Metres, vertical: reference point to phase centre.
  double phaseCentreHeight = 0.0;
  bool ownTest = false;
  // Metres added to a height measured to the antenna's own mark to give
  // the height of its reference point; none when heights need no change.
  std::optional<double> heightConversion;
};

// Antennas by the record's name, exact match. Offsets are vertical only: the
// reference point lies the record's height above the mark and the phase
// centre the row's phase-centre height above that; an antenna not in the
// catalogue has its phase centre at its reference point, its own name as
// identifier and neither input. A received base's antenna is found by the
// name it was added under or by its CMR type.
class SONDREL_API CMemoryAntennaCatalog : public IAntennaCatalog {
 public:
  // Defaults of the identifier prefixes; hosts whose receivers name
  // antennas otherwise set their own.
  static constexpr char kMakerPrefix = 'm';
  static constexpr char kSecondBrandPrefix = 's';

  void Add(const CVrnStringW& name, const AntennaCatalogRow& row);
  void SetIdentifierPrefixes(char maker, char secondBrand);
  std::size_t Size() const { return rows_.size(); }

  int InputKind(const AntennaRecord& antenna) const override;
  std::optional<AntennaCatalogEntry> FindAntenna(const AntennaRecord& antenna) const override;
  CVrnStringW IdentifierText(const AntennaRecord& antenna) const override;
  CVrnStringW SerialNumber(const AntennaRecord& antenna) const override;
  double PhaseCentreOffset(const AntennaRecord& antenna) const override;
  double ReferencePointOffset(const AntennaRecord& antenna) const override;
  bool PhaseCentrePosition(const AntennaRecord& antenna, const GeodeticPosition& mark,
                           GeodeticPosition& out) const override;
  bool ReferencePointPosition(const AntennaRecord& antenna, const GeodeticPosition& mark,
                              GeodeticPosition& out) const override;
  char IdentifierPrefix(std::int32_t kind) const override;
  const AntennaCatalogRow* FindByName(const CVrnStringW& name) const override;
  const AntennaCatalogRow* FindByNumber(std::int32_t number) const override;

 private:
  const AntennaCatalogRow* Row(const AntennaRecord& antenna) const;

  std::map<std::wstring, AntennaCatalogRow> rows_;
  char makerPrefix_ = kMakerPrefix;
  char secondBrandPrefix_ = kSecondBrandPrefix;
};

// The catalogue of a settings file, read once when it is made. One section
// per antenna, named as the record's name; every key may be left out:
//
//   [ANT-100 NONE]
//   id = ANT-100          identifier text (default: the name)
//   serial = 12345        the antenna's own serial number (default: none)
//   input = ext           "ext" or "int" (default: neither)
//   l2l1 = 0.0,0.0,0.0021 the three L2/L1 offsets, metres
//   cmr = 7               CMR antenna type
//   phase = 0.0664        metres from reference point up to phase centre
//   test = 1              the entry's own test (1 true, 0 false)
//   convert = 0.034       metres from the antenna's mark up to its reference
//                         point, for heights measured to the mark
//
// Numbers are read with '.' whatever the locale. A section with a value that
// does not read is left out whole, with a trace line; a file that cannot be
// read gives an empty catalogue.
class SONDREL_API CFileAntennaCatalog : public CMemoryAntennaCatalog {
 public:
  explicit CFileAntennaCatalog(const std::string& path);
  // "/antennas.ini" in the data folder.
  static std::string DefaultPath();
};
