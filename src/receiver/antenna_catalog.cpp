/*
 * Antenna data is looked up here by name or number and turned into offsets, identifiers and raised
 * positions. IAntennaCatalog supplies defaults that need only the row passed in,
 * CMemoryAntennaCatalog keeps the rows in a map ordered by name, and CFileAntennaCatalog fills
 * that map once from a settings file. Queries with an antenna record go through Row, which matches
 * the name exactly, and fall back to plain values when there is no row. The find methods return
 * pointers into the map, so they hold only while the catalogue lives.
 */
#include "receiver/antenna_catalog.h"

#include <string_view>

#include "platform/conversions.h"
#include "platform/data_folder.h"
#include "platform/settings_file.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace {

constexpr std::uint32_t kAllPresent = 7;

// Other flag bits are ignored: 15 passes, while 5 fails because bit 1, the second value, is
// missing.
bool Complete(const GeodeticPosition& position) { return (position.flags & kAllPresent) == kAllPresent; }

GeodeticPosition Raised(const GeodeticPosition& mark, double by) {
  // Starting from a copy keeps the two angles and the flags of the mark; only the height changes.
  GeodeticPosition out = mark;
  out.height = mark.height + by;
  return out;
}

bool ReadInput(const std::wstring& text, int& out) {
  // Only these exact lower-case words are read; for anything else out keeps its value.
  if (text == L"ext") {
    out = IAntennaCatalog::kInputExternal;
  } else if (text == L"int") {
    out = IAntennaCatalog::kInputInternal;
  } else {
    return false;
  }
  return true;
}

// "0.0,0.0,0.0021" is cut at commas 3 and 7, giving values starting at 0, 4 and 8. "0.0,0.0" fails
// on its second value, where a comma is still due. Earlier values may already be written when it
// fails, so the caller must drop the result, as ReadRow's caller does.
bool ReadOffsets(const std::wstring& text, std::array<double, 3>& out) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t comma = text.find(L',', start);
    const bool last = i + 1 == out.size();
    // Two commas exactly: a fourth value is as wrong as a missing third.
    if (last != (comma == std::wstring::npos)) return false;
    if (!vrnutils::ParseDouble(text.substr(start, last ? std::wstring::npos : comma - start), out[i]))
      return false;
    start = comma + 1;
  }
  return true;
}

bool ReadFlag(const std::wstring& text, bool& out) {
  if (text != L"0" && text != L"1") return false;
  out = text == L"1";
  return true;
}

// False at the first key whose value does not read; unknown keys are
// ignored, so that a newer file still loads.
bool ReadRow(const vrnutils::SettingsSection& section, AntennaCatalogRow& row) {
  // The default has to be set before the loop, so that an id key can replace it.
  row.identifier = section.name;
  for (const auto& [key, value] : section.values) {
    bool ok = true;
    if (key == L"id") {
      row.identifier = value;
    } else if (key == L"serial") {
      row.serial = value;
    } else if (key == L"input") {
      ok = ReadInput(value, row.input);
    } else if (key == L"l2l1") {
      ok = ReadOffsets(value, row.phaseOffsets);
    } else if (key == L"cmr") {
      ok = vrnutils::ParseInt(value, row.cmrType);
    } else if (key == L"phase") {
      ok = vrnutils::ParseDouble(value, row.phaseCentreHeight);
    } else if (key == L"test") {
      ok = ReadFlag(value, row.ownTest);
    } else if (key == L"convert") {
      // Parsing into a local leaves heightConversion without a value unless the number reads. An
      // explicit 0 does set it, and NeedsHeightConversion then says true although the height stays
      // the same.
      double metres = 0.0;
      ok = vrnutils::ParseDouble(value, metres);
      if (ok) row.heightConversion = metres;
    }
    if (!ok) return false;
  }
  return true;
}

}  // namespace

IAntennaCatalog::~IAntennaCatalog() = default;

const AntennaCatalogRow* IAntennaCatalog::FindByName(const CVrnStringW&) const { return nullptr; }

const AntennaCatalogRow* IAntennaCatalog::FindByNumber(std::int32_t) const { return nullptr; }

bool IAntennaCatalog::NeedsHeightConversion(const AntennaCatalogRow& antenna) const {
  return antenna.heightConversion.has_value();
}

double IAntennaCatalog::ConvertHeight(const AntennaCatalogRow& antenna, double height) const {
  // With a conversion of 0.034 a height of 1.5 becomes 1.534; a row without one returns the height
  // unchanged, so calling this without asking NeedsHeightConversion first does no harm.
  return height + antenna.heightConversion.value_or(0.0);
}

double IAntennaCatalog::VerticalOffset(const AntennaCatalogRow& antenna) const {
  return antenna.phaseCentreHeight;
}

void IAntennaCatalog::DeriveUpperPoint(const AntennaCatalogRow&, const AntennaPoint& lower,
                                       AntennaPoint& upper) const {
  upper = lower;
}

void IAntennaCatalog::DeriveLowerPoint(const AntennaCatalogRow&, const AntennaPoint& upper,
                                       AntennaPoint& lower) const {
  lower = upper;
}

void CMemoryAntennaCatalog::Add(const CVrnStringW& name, const AntennaCatalogRow& row) {
  // Adding a name again replaces its row in place. Map entries do not move, so pointers handed out
  // earlier stay valid but then show the new values.
  rows_.insert_or_assign(name.str(), row);
}

void CMemoryAntennaCatalog::SetIdentifierPrefixes(char maker, char secondBrand) {
  makerPrefix_ = maker;
  secondBrandPrefix_ = secondBrand;
}

// Unlike FindByName this does not strip trailing blanks, so a padded record name finds no row.
const AntennaCatalogRow* CMemoryAntennaCatalog::Row(const AntennaRecord& antenna) const {
  const auto found = rows_.find(antenna.name.str());
  return found != rows_.end() ? &found->second : nullptr;
}

int CMemoryAntennaCatalog::InputKind(const AntennaRecord& antenna) const {
  const AntennaCatalogRow* row = Row(antenna);
  // -1 is also what a row without an input key holds, so an unknown antenna and one with no stated
  // input look the same.
  return row != nullptr ? row->input : -1;
}

std::optional<AntennaCatalogEntry> CMemoryAntennaCatalog::FindAntenna(const AntennaRecord& antenna) const {
  const AntennaCatalogRow* row = Row(antenna);
  if (row == nullptr) return std::nullopt;
  AntennaCatalogEntry entry;
  entry.phaseOffsets = row->phaseOffsets;
  entry.cmrType = row->cmrType;
  // Derived from the row's serial, so the flag agrees with what SerialNumber returns.
  entry.noOwnSerial = row->serial.IsEmpty();
  entry.ownTest = row->ownTest;
  return entry;
}

CVrnStringW CMemoryAntennaCatalog::IdentifierText(const AntennaRecord& antenna) const {
  const AntennaCatalogRow* row = Row(antenna);
  return row != nullptr ? row->identifier : antenna.name;
}

CVrnStringW CMemoryAntennaCatalog::SerialNumber(const AntennaRecord& antenna) const {
  const AntennaCatalogRow* row = Row(antenna);
  return row != nullptr ? row->serial : CVrnStringW();
}

double CMemoryAntennaCatalog::PhaseCentreOffset(const AntennaRecord& antenna) const {
  const AntennaCatalogRow* row = Row(antenna);
  // A record height of 1.5 and a phase-centre height of 0.0664 give 1.5664; without a row the
  // result is 1.5, the same as ReferencePointOffset.
  return antenna.height + (row != nullptr ? row->phaseCentreHeight : 0.0);
}

double CMemoryAntennaCatalog::ReferencePointOffset(const AntennaRecord& antenna) const {
  // The catalogue is not asked, so this also holds for antennas it does not know.
  return antenna.height;
}

bool CMemoryAntennaCatalog::PhaseCentrePosition(const AntennaRecord& antenna, const GeodeticPosition& mark,
                                                GeodeticPosition& out) const {
  // A mark lacking any of its three values is refused and out is left untouched. Otherwise a mark
  // at height 100 with an offset of 1.5664 gives 101.5664.
  if (!Complete(mark)) return false;
  out = Raised(mark, PhaseCentreOffset(antenna));
  return true;
}

bool CMemoryAntennaCatalog::ReferencePointPosition(const AntennaRecord& antenna, const GeodeticPosition& mark,
                                                   GeodeticPosition& out) const {
  if (!Complete(mark)) return false;
  out = Raised(mark, ReferencePointOffset(antenna));
  return true;
}

char CMemoryAntennaCatalog::IdentifierPrefix(std::int32_t kind) const {
  return kind == 1 ? secondBrandPrefix_ : makerPrefix_;
}

const AntennaCatalogRow* CMemoryAntennaCatalog::FindByName(const CVrnStringW& name) const {
  std::wstring key = name.str();
  // The name is tried as given first, so a row that was itself added with trailing blanks can
  // still be found.
  if (const auto found = rows_.find(key); found != rows_.end()) return &found->second;
  // Received names come padded to a fixed width.
  const std::size_t end = key.find_last_not_of(L' ');
  // A name of blanks only has no last character to keep and is erased from 0, leaving an empty
  // key.
  key.erase(end == std::wstring::npos ? 0 : end + 1);
  // Equal sizes mean that nothing was stripped, and a second search would only repeat the first.
  if (key.size() == name.str().size()) return nullptr;
  const auto found = rows_.find(key);
  return found != rows_.end() ? &found->second : nullptr;
}

const AntennaCatalogRow* CMemoryAntennaCatalog::FindByNumber(std::int32_t number) const {
  // Rows without a CMR type hold 0, so searching for 0 would return the first of them as if it
  // were a match.
  if (number == 0) return nullptr;
  // Rows are visited in name order; when several share a type, the one whose name sorts first is
  // returned.
  for (const auto& [name, row] : rows_)
    if (row.cmrType == number) return &row;
  return nullptr;
}

CFileAntennaCatalog::CFileAntennaCatalog(const std::string& path) {
  bool ok = false;
  vrnutils::SettingsImage image;
  vrnutils::ReadSettingsFile(ok, platform::Utf8ToWide(path), image);
  if (!ok) return;
  for (const auto& [name, section] : image) {
    // Entries before the first section belong to no antenna.
    if (name.empty()) continue;
    // A fresh row for each section keeps values read before a failure, or from the section before,
    // out of the next antenna.
    AntennaCatalogRow row;
    if (!ReadRow(section, row)) {
      vrnutils::TraceA("CFileAntennaCatalog: %s: antenna \"%s\" left out, a value does not read",
                       path.c_str(), platform::WideToUtf8(name).c_str());
      continue;
    }
    // The key is the section name even when id gives another identifier; lookups by name do not
    // search the identifier.
    Add(name, row);
  }
}

std::string CFileAntennaCatalog::DefaultPath() { return platform::DataFile("/antennas.ini"); }
