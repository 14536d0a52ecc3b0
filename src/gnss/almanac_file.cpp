/*
 * Loads and saves an almanac store as XML, with one section per constellation and one "Satellite"
 * element per record. Tables of fields drive both directions: the writer walks them to emit
 * elements, and the reader matches closing tags against them to fill a record. A record is opened
 * at the start of "Satellite", filled as its children end, and handed to the store when
 * "Satellite" ends. Loading and saving share one mutex, which also covers the reader's state and
 * the flag that makes a save move an unreadable file aside first.
 */
#include "gnss/almanac_file.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "gnss/xml_writer.h"
#include "platform/data_folder.h"
#include "platform/files.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace vrn::comm::vrn_gnss {
namespace {

// ---- Fields ------------------------------------------------------------------

enum class FieldKind { Int, Real, Text };

// A field's value on its way to or from the file. Integers are widened to 32
// bits by their own sign; 32-bit floats to doubles.
struct FieldValue {
  // Says which of the three members below holds the value; the other two keep their defaults.
  FieldKind kind = FieldKind::Int;
  std::int32_t i = 0;
  double d = 0;
  std::wstring t;

  // Chooses the kind from the field's type at compile time. A type that is neither integer nor
  // floating point must offer str() here and construction from a wide string in To.
  template <class T>
  static FieldValue Of(T value) {
    FieldValue v;
    if constexpr (std::is_integral_v<T>) {
      v.kind = FieldKind::Int;
      // 8-bit fields are signed numbers: the sign is kept.
      v.i = static_cast<std::int32_t>(value);  // NOLINT(bugprone-signed-char-misuse)
    } else if constexpr (std::is_floating_point_v<T>) {
      v.kind = FieldKind::Real;
      v.d = static_cast<double>(value);
    } else {
      v.kind = FieldKind::Text;
      v.t = value.str();
    }
    return v;
  }

  // Integers keep their low bits; a real past the range of a float field does not fit.
  template <class T>
  bool To(T& out) const {
    if constexpr (std::is_integral_v<T>) {
      // Going through unsigned types makes narrowing a plain cut of the high bits: 300 into an
      // 8-bit field gives 44, and -1 stays -1 in a signed one. A 32-bit unsigned 4294967295
      // travels as -1 and comes back unchanged.
      out = static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<std::uint32_t>(i)));
    } else if constexpr (std::is_same_v<T, float>) {
      // Checked before the cast, because converting a finite double outside float's range is
      // undefined. 1e39 is refused and the output left untouched, while infinities and NaN pass
      // through.
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(FLT_MAX)) return false;
      out = static_cast<float>(d);
    } else if constexpr (std::is_floating_point_v<T>) {
      out = d;
    } else {
      out = T(t);
    }
    return true;
  }
};

// Tests the type in the same order as FieldValue::Of, so the kind stored in a table agrees with
// the kind the getter produces. The reader relies on this to pick the right conversion before it
// has a value.
template <class T>
constexpr FieldKind KindOf() {
  if constexpr (std::is_integral_v<T>) return FieldKind::Int;
  if constexpr (std::is_floating_point_v<T>) return FieldKind::Real;
  return FieldKind::Text;
}

// One child element of "Satellite": its name and how the record's field is
// read and set. Fields are packed, so they are only ever copied by value.
template <class R>
struct Field {
  // Written to the file as it stands, but matched in small letters when read.
  std::string_view name;
  FieldKind kind;
  // Plain function pointers: the lambdas that fill them capture nothing.
  FieldValue (*get)(const R&);
  // Returns false and leaves the record as it was when the value does not fit the field.
  bool (*set)(R&, const FieldValue&);
};

// R is a type and member a field name: neither can stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define ALMANAC_FIELD_AS(R, xmlName, member)                                                 \
  Field<R> {                                                                                 \
    xmlName, KindOf<decltype(std::declval<R&>().member)>(),                                  \
        [](const R& r) { return FieldValue::Of(r.member); }, [](R& r, const FieldValue& v) { \
          decltype(std::declval<R&>().member) x{};                                           \
          if (!v.To(x)) return false;                                                        \
          r.member = x;                                                                      \
          return true;                                                                       \
        }                                                                                    \
  }
// NOLINTEND(bugprone-macro-parentheses)
#define ALMANAC_FIELD(R, member) ALMANAC_FIELD_AS(R, #member, member)

// The order here is the order of the elements in the file. The names come from the members
// themselves, so renaming a member also changes the file format, and older files would lose that
// value on loading. This holds for the tables below too.
const Field<GPSAlmanac> kGpsFields[] = {
    ALMANAC_FIELD(GPSAlmanac, prncode),  ALMANAC_FIELD(GPSAlmanac, gpsweek),
    ALMANAC_FIELD(GPSAlmanac, toa),      ALMANAC_FIELD(GPSAlmanac, healthA),
    ALMANAC_FIELD(GPSAlmanac, healthS),  ALMANAC_FIELD(GPSAlmanac, config),
    ALMANAC_FIELD(GPSAlmanac, af1),      ALMANAC_FIELD(GPSAlmanac, af0),
    ALMANAC_FIELD(GPSAlmanac, rootA),    ALMANAC_FIELD(GPSAlmanac, e),
    ALMANAC_FIELD(GPSAlmanac, m0),       ALMANAC_FIELD(GPSAlmanac, Omega0),
    ALMANAC_FIELD(GPSAlmanac, omega),    ALMANAC_FIELD(GPSAlmanac, i0),
    ALMANAC_FIELD(GPSAlmanac, Omegadot),
};

const Field<GLONASSAlmanac> kGlonassFields[] = {
    ALMANAC_FIELD(GLONASSAlmanac, prncode),   ALMANAC_FIELD(GLONASSAlmanac, gpsweek),
    ALMANAC_FIELD(GLONASSAlmanac, health),    ALMANAC_FIELD(GLONASSAlmanac, e),
    ALMANAC_FIELD(GLONASSAlmanac, toa),       ALMANAC_FIELD(GLONASSAlmanac, i0),
    ALMANAC_FIELD(GLONASSAlmanac, tlambda),   ALMANAC_FIELD(GLONASSAlmanac, lambda),
    ALMANAC_FIELD(GLONASSAlmanac, omega),     ALMANAC_FIELD(GLONASSAlmanac, dtr),
    ALMANAC_FIELD(GLONASSAlmanac, deltatdot), ALMANAC_FIELD(GLONASSAlmanac, tau),
};

const Field<GalileoAlmanac> kGalileoFields[] = {
    ALMANAC_FIELD(GalileoAlmanac, nSVN),      ALMANAC_FIELD(GalileoAlmanac, fDelRootA),
    ALMANAC_FIELD(GalileoAlmanac, fEcc),      ALMANAC_FIELD(GalileoAlmanac, fDeltai),
    ALMANAC_FIELD(GalileoAlmanac, fOmega0),   ALMANAC_FIELD(GalileoAlmanac, fOmegaDot),
    ALMANAC_FIELD(GalileoAlmanac, fArgPer),   ALMANAC_FIELD(GalileoAlmanac, fM0),
    ALMANAC_FIELD(GalileoAlmanac, fAf0),      ALMANAC_FIELD(GalileoAlmanac, fAf1),
    ALMANAC_FIELD(GalileoAlmanac, nHealS),    ALMANAC_FIELD(GalileoAlmanac, lToa),
    ALMANAC_FIELD(GalileoAlmanac, nIODa),     ALMANAC_FIELD(GalileoAlmanac, nWNa),
    ALMANAC_FIELD(GalileoAlmanac, nSignalFl), ALMANAC_FIELD(GalileoAlmanac, xWNaCnt),
};

// Some names match those of other tables once in small letters, such as Toa here and toa for GPS.
// That does no harm, since the reader searches only the table of the record that is open. Within
// one table, names must differ by more than case, or the first would take both values.
const Field<BeiDouAlmanac> kBeiDouFields[] = {
    ALMANAC_FIELD(BeiDouAlmanac, Sv),     ALMANAC_FIELD(BeiDouAlmanac, Toa),
    ALMANAC_FIELD(BeiDouAlmanac, RootA),  ALMANAC_FIELD(BeiDouAlmanac, Ecc),
    ALMANAC_FIELD(BeiDouAlmanac, ArgPer), ALMANAC_FIELD(BeiDouAlmanac, M0),
    ALMANAC_FIELD(BeiDouAlmanac, Omega0), ALMANAC_FIELD(BeiDouAlmanac, OmegaDot),
    ALMANAC_FIELD(BeiDouAlmanac, Deltai), ALMANAC_FIELD(BeiDouAlmanac, A0),
    ALMANAC_FIELD(BeiDouAlmanac, A1),     ALMANAC_FIELD(BeiDouAlmanac, WNa),
    ALMANAC_FIELD(BeiDouAlmanac, Hea),    ALMANAC_FIELD(BeiDouAlmanac, WNaCnt),
};

const Field<WAASAlmanac> kWaasFields[] = {
    ALMANAC_FIELD(WAASAlmanac, WAAS_PRN), ALMANAC_FIELD(WAASAlmanac, GPS_PRN),
    ALMANAC_FIELD(WAASAlmanac, id),       ALMANAC_FIELD(WAASAlmanac, healthS),
    ALMANAC_FIELD(WAASAlmanac, tod),      ALMANAC_FIELD(WAASAlmanac, xg),
    ALMANAC_FIELD(WAASAlmanac, yg),       ALMANAC_FIELD(WAASAlmanac, zg),
    ALMANAC_FIELD(WAASAlmanac, vxg),      ALMANAC_FIELD(WAASAlmanac, vyg),
    ALMANAC_FIELD(WAASAlmanac, vzg),      ALMANAC_FIELD(WAASAlmanac, tow),
    ALMANAC_FIELD(WAASAlmanac, wn),
};

const Field<QZSSAlmanac> kQzssFields[] = {
    ALMANAC_FIELD(QZSSAlmanac, sv),       ALMANAC_FIELD(QZSSAlmanac, wna),
    ALMANAC_FIELD(QZSSAlmanac, toa),      ALMANAC_FIELD(QZSSAlmanac, healthA),
    ALMANAC_FIELD(QZSSAlmanac, healthS),  ALMANAC_FIELD(QZSSAlmanac, config),
    ALMANAC_FIELD(QZSSAlmanac, af1),      ALMANAC_FIELD(QZSSAlmanac, af0),
    ALMANAC_FIELD(QZSSAlmanac, rootA),    ALMANAC_FIELD(QZSSAlmanac, ecc),
    ALMANAC_FIELD(QZSSAlmanac, m0),       ALMANAC_FIELD(QZSSAlmanac, omega0),
    ALMANAC_FIELD(QZSSAlmanac, argPer),   ALMANAC_FIELD(QZSSAlmanac, deli),
    ALMANAC_FIELD(QZSSAlmanac, omegaDot),
};

const Field<IrnssAlmanac> kIrnssFields[] = {
    ALMANAC_FIELD(IrnssAlmanac, PRN),      ALMANAC_FIELD(IrnssAlmanac, week),
    ALMANAC_FIELD(IrnssAlmanac, sow),      ALMANAC_FIELD(IrnssAlmanac, af0),
    ALMANAC_FIELD(IrnssAlmanac, af1),      ALMANAC_FIELD(IrnssAlmanac, ISC),
    ALMANAC_FIELD(IrnssAlmanac, omegaDot), ALMANAC_FIELD(IrnssAlmanac, omega0),
    ALMANAC_FIELD(IrnssAlmanac, m0),       ALMANAC_FIELD(IrnssAlmanac, ecc),
    ALMANAC_FIELD(IrnssAlmanac, rootA),    ALMANAC_FIELD(IrnssAlmanac, argPer),
    ALMANAC_FIELD(IrnssAlmanac, incl0),
};

// "long" is a C++ keyword and cannot be a member name, so the element name is given separately
// from the member.
const Field<LbandAlmanac> kLbandFields[] = {
    ALMANAC_FIELD(LbandAlmanac, SatId),
    ALMANAC_FIELD_AS(LbandAlmanac, "long", longitude),
};

#undef ALMANAC_FIELD
#undef ALMANAC_FIELD_AS

// ---- Sections ------------------------------------------------------------------

// What the file and its reader know of one constellation: its section (number
// and element), its fields, the store's setter and its records in a snapshot.
template <class R>
struct Section;

// Ties a record type to everything the generic code needs. The primary template is only declared,
// so using a type without a section here fails to compile.
#define ALMANAC_SECTION(R, number, element, fieldTable, setter, member)                          \
  template <>                                                                                    \
  struct Section<R> {                                                                            \
    static constexpr int kNumber = number;                                                       \
    static constexpr std::string_view kElement = element;                                        \
    static constexpr const auto& kFields = fieldTable;                                           \
    static void Store(AlmanacStore& store, std::shared_ptr<R> r) { store.setter(std::move(r)); } \
    static const auto& Records(const AlmanacStoreContents& c) { return c.member; }               \
  };
// Numbers index the reader's arrays and must be distinct and lie from 1 to kSectionCount; 0 means
// that no section has been entered. The element text is part of the file format: a changed
// spelling would leave that section of existing files unrecognized.
ALMANAC_SECTION(GPSAlmanac, 1, "GPS", kGpsFields, SetGpsAlmanac, gps)
ALMANAC_SECTION(GLONASSAlmanac, 2, "GLONAS", kGlonassFields, SetGlonassAlmanac, glonass)
ALMANAC_SECTION(GalileoAlmanac, 3, "Galileo", kGalileoFields, SetGalileoAlmanac, galileo)
ALMANAC_SECTION(BeiDouAlmanac, 4, "BeiDou", kBeiDouFields, SetBeiDouAlmanac, beidou)
ALMANAC_SECTION(WAASAlmanac, 5, "WAAS", kWaasFields, SetWaasAlmanac, waas)
ALMANAC_SECTION(QZSSAlmanac, 6, "QZSS", kQzssFields, SetQzssAlmanac, qzss)
ALMANAC_SECTION(IrnssAlmanac, 7, "IRNSS", kIrnssFields, SetIrnssAlmanac, irnss)
ALMANAC_SECTION(LbandAlmanac, 8, "LBand", kLbandFields, SetLbandAlmanac, lband)
#undef ALMANAC_SECTION

template <class... R>
struct RecordTypes {
  // Calls f.template operator()<R>() for each type in order.
  template <class F>
  static void ForEach(F&& f) {
    (f.template operator()<R>(), ...);
  }
};
// The file's order of sections.
using FileOrder = RecordTypes<GPSAlmanac, GLONASSAlmanac, GalileoAlmanac, BeiDouAlmanac, WAASAlmanac,
                              QZSSAlmanac, IrnssAlmanac, LbandAlmanac>;
// Must equal the highest section number. The reader's arrays have one slot more, nine in all, so
// that a number indexes them directly and slot 0 stays unused.
inline constexpr int kSectionCount = 8;
constexpr std::string_view kSatelliteElement = "Satellite";

// Changes only ASCII letters and does not depend on the locale: "RootA" becomes "roota".
// Registration and lookup both go through it, which is what makes tag matching ignore case.
std::string SmallLetters(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A fresh record as the reader starts it.
template <class R>
std::shared_ptr<R> FreshRecord() {
  auto record = std::make_shared<R>();
  // A file without a "long" element then leaves the longitude marked unknown instead of looking
  // like a real value.
  if constexpr (std::is_same_v<R, LbandAlmanac>) record->longitude = kUnknownLbandLongitude;
  return record;
}

// ---- Writing -------------------------------------------------------------------

// The real form's least precision; more digits are written where needed.
constexpr int kRealPrecision = 6;

template <class R>
void WriteSection(vrnutils::XmlWriter& writer, const AlmanacStoreContents& contents) {
  // The section element is written even when there are no records, so a saved file has all the
  // sections.
  writer.BeginElement(Section<R>::kElement);
  // Every record in the snapshot must be non-null, since it is dereferenced without a test.
  for (const auto& [key, record] : Section<R>::Records(contents)) {
    // The L-band key is a text type and the other keys are numbers, so the branch must be resolved
    // at compile time. The reader ignores this attribute: it rebuilds a record from the child
    // elements alone.
    if constexpr (std::is_same_v<R, LbandAlmanac>)
      writer.BeginElement(kSatelliteElement, "SatId", key.str());
    else
      writer.BeginElement(kSatelliteElement, "prn", std::to_wstring(key));
    for (const Field<R>& field : Section<R>::kFields) {
      const FieldValue value = field.get(*record);
      switch (value.kind) {
        case FieldKind::Int:
          writer.WriteIntElement(field.name, value.i);
          break;
        case FieldKind::Real:
          writer.WriteRealElement(field.name, value.d, kRealPrecision);
          break;
        case FieldKind::Text:
          writer.WriteTextElement(field.name, value.t);
          break;
      }
    }
    writer.EndElement(kSatelliteElement);
  }
  writer.EndElement(Section<R>::kElement);
}

}  // namespace

// ---- Reader ----------------------------------------------------------------------

// The records being read, looked at in this order: GPS, QZSS, GLONASS,
// Galileo, BeiDou, WAAS, IRNSS, L-band.
struct AlmanacXmlReader::OpenRecords {
  // OnEndElement gives an end tag to the first open record in this order, which differs from the
  // file's order of sections.
  std::tuple<std::shared_ptr<GPSAlmanac>, std::shared_ptr<QZSSAlmanac>, std::shared_ptr<GLONASSAlmanac>,
             std::shared_ptr<GalileoAlmanac>, std::shared_ptr<BeiDouAlmanac>, std::shared_ptr<WAASAlmanac>,
             std::shared_ptr<IrnssAlmanac>, std::shared_ptr<LbandAlmanac>>
      records;
  // Per section number, the tag id of each field of that section (in field
  // order), its section element's id; and the id of "Satellite".
  std::vector<std::uint16_t> fieldIds[kSectionCount + 1];
  // Slot 0 is never filled or compared; searches start at 1.
  std::uint16_t sectionIds[kSectionCount + 1] = {};
  std::uint16_t satelliteId = vrn::kNoXmlTag;

  void ReleaseAll() {
    std::apply([](auto&... open) { (open.reset(), ...); }, records);
  }
};

namespace {

// Ids are appended in table order, so position n in the id list and entry n of the field table
// describe the same field. EndInRecord depends on that pairing.
template <class R>
void Register(detail::AlmanacXmlTagCache& names, std::uint16_t (&sectionIds)[kSectionCount + 1],
              std::vector<std::uint16_t> (&fieldIds)[kSectionCount + 1]) {
  sectionIds[Section<R>::kNumber] = names.GetOrAdd(SmallLetters(Section<R>::kElement));
  for (const Field<R>& field : Section<R>::kFields)
    fieldIds[Section<R>::kNumber].push_back(names.GetOrAdd(SmallLetters(field.name)));
}

}  // namespace

// Makes a tag cache of its own, which the parser base and this reader then share.
AlmanacXmlReader::AlmanacXmlReader(AlmanacStore& store)
    : AlmanacXmlReader(store, std::make_shared<detail::AlmanacXmlTagCache>()) {}

// The base is initialized first and receives a copy of the pointer; only afterwards is the
// parameter moved into the member.
AlmanacXmlReader::AlmanacXmlReader(AlmanacStore& store, std::shared_ptr<detail::AlmanacXmlTagCache> names)
    : vrn::XmlExpatHybridParser(names),
      store_(store),
      names_(std::move(names)),
      open_(std::make_unique<OpenRecords>()) {
  // All names must be registered before parsing starts, because the handlers only look names up
  // and pass over those they do not find.
  FileOrder::ForEach([&]<class R>() { Register<R>(*names_, open_->sectionIds, open_->fieldIds); });
  open_->satelliteId = names_->GetOrAdd(SmallLetters(kSatelliteElement));
}

// Defined here, where OpenRecords is a complete type, as destroying the owning pointer requires.
AlmanacXmlReader::~AlmanacXmlReader() = default;

// Forgets the current section and any half-read record, so an aborted parse cannot leak into the
// next one. The registered tag ids stay.
void AlmanacXmlReader::Reset() {
  section_ = 0;
  open_->ReleaseAll();
}

bool AlmanacXmlReader::OnStartElement(const Element& element) {
  std::uint16_t id = vrn::kNoXmlTag;
  // Unknown elements are passed over without an error, so a file may carry elements that this code
  // does not know.
  if (!names_->Find(SmallLetters(element.name()), id)) return true;
  for (int number = 1; number <= kSectionCount; ++number)
    if (id == open_->sectionIds[number]) section_ = number;
  if (id != open_->satelliteId) return true;
  // A satellite outside any section has no type. Dropping the open records keeps its children from
  // being written into an earlier one.
  if (section_ == 0) {
    open_->ReleaseAll();
    return true;
  }
  // Compares the section number with each record type and opens a fresh record only in the slot
  // that matches: with section 4, only the BeiDou slot is set. A record already open in that slot
  // is replaced without being stored.
  std::apply(
      [&](auto&... open) {
        ((Section<typename std::remove_reference_t<decltype(open)>::element_type>::kNumber == section_
              ? void(open = FreshRecord<typename std::remove_reference_t<decltype(open)>::element_type>())
              : void()),
         ...);
      },
      open_->records);
  return true;
}

namespace {

// The end of an element while a record of R is open; false when a value cannot be read.
template <class R>
bool EndInRecord(std::shared_ptr<R>& open, std::uint16_t id, int& section, std::uint16_t sectionId,
                 std::uint16_t satelliteId, const std::vector<std::uint16_t>& fieldIds, AlmanacStore& store,
                 const vrn::XmlExpatHybridParser::Element& element) {
  if (id == sectionId) {
    section = 0;  // the record stays open
    return true;
  }
  if (id == satelliteId) {
    // The store gets its own copy, then the slot is emptied, so later elements cannot alter a
    // stored record. Fields missing from the file keep the values of a fresh record; nothing here
    // checks that the record is complete.
    Section<R>::Store(store, std::make_shared<R>(*open));
    open.reset();
    return true;
  }
  // An element that is not a field of this record falls out of the loop and counts as success.
  for (std::size_t n = 0; n < fieldIds.size(); ++n) {
    if (fieldIds[n] != id) continue;
    const Field<R>& field = Section<R>::kFields[n];
    FieldValue value;
    value.kind = field.kind;
    // A conversion that throws is turned into a false result here, so the exception does not
    // travel up through the parser callback.
    try {
      switch (field.kind) {
        case FieldKind::Int:
          value.i = element.AsInt();
          break;
        case FieldKind::Real:
          value.d = element.AsDouble();
          break;
        case FieldKind::Text:
          value.t = element.AsText();
          break;
      }
    } catch (...) {
      return false;
    }
    // Also false for a number that was read but does not fit, such as 1e39 for a float field.
    return field.set(*open, value);
  }
  return true;
}

}  // namespace

bool AlmanacXmlReader::OnEndElement(const Element& element) {
  std::uint16_t id = vrn::kNoXmlTag;
  if (!names_->Find(SmallLetters(element.name()), id)) return true;
  // Makes sure that one end tag reaches one record only. Testing the slots alone would not do,
  // because handling "Satellite" empties a slot and the walk would go on to any later open one.
  bool handled = false;
  bool result = true;
  std::apply(
      [&](auto&... open) {
        (([&] {
           using R = typename std::remove_reference_t<decltype(open)>::element_type;
           // With no record open, an end tag changes nothing, and the section number stays until
           // another section starts or the reader is reset.
           if (handled || !open) return;
           handled = true;
           result = EndInRecord(open, id, section_, open_->sectionIds[Section<R>::kNumber],
                                open_->satelliteId, open_->fieldIds[Section<R>::kNumber], store_, element);
         }()),
         ...);
      },
      open_->records);
  return result;
}

// ---- File store ------------------------------------------------------------------

AlmanacFileStore::AlmanacFileStore() : reader_(*this) {}

// An empty path selects the default file, as GetFilePath shows.
AlmanacFileStore::AlmanacFileStore(std::wstring path) : path_(std::move(path)), reader_(*this) {}

AlmanacFileStore::~AlmanacFileStore() = default;

std::wstring AlmanacFileStore::GetFilePath() const {
  // The default path is worked out on each call, not stored, so it follows whatever data folder is
  // reported at that moment.
  if (!path_.empty()) return path_;
  return platform::Utf8ToWide(platform::DataFolder() + "/" + kAlmanacFileName);
}

bool AlmanacFileStore::LoadOrSave(bool load) { return load ? LoadFile() : SaveFile(); }

// The chunk size the file is handed to the parser in.
constexpr std::size_t kLoadChunkBytes = 4096;

bool AlmanacFileStore::LoadFile() {
  // Held for the whole load, because the single reader and keepAside_ are shared with other loads
  // and saves.
  std::scoped_lock lock(fileMutex_);
  const std::wstring path = GetFilePath();
  reader_.Reset();
  try {
    // Records reach the store as each "Satellite" ends, so a failure midway leaves those read
    // before it in the store even though the load returns false.
    reader_.ParseFile(path, kLoadChunkBytes);
  } catch (const vrn::XmlExpatHybridParser::Exception& e) {
    const std::string file = platform::WideToUtf8(path);
    // A missing file also returns false, but there is nothing to preserve. Only a file that exists
    // and could not be parsed sets the flag, and a later successful load does not clear it.
    if (platform::PathExists(file)) {
      keepAside_ = true;
      vrnutils::TraceA("AlmanacFileStore::LoadFile(): %s: %s; kept until the next save moves it aside",
                       file.c_str(), e.what());
    }
    reader_.Reset();
    return false;
  }
  reader_.Reset();
  return true;
}

bool AlmanacFileStore::SaveFile() {
  std::scoped_lock lock(fileMutex_);
  const std::wstring path = GetFilePath();
  const std::string file = platform::WideToUtf8(path);
  vrnutils::XmlWriter writer(path, kAlmanacRootElement);
  // Opening comes before the move, so when it fails the old file keeps its name and the flag stays
  // set.
  if (!writer.Open()) return false;
  if (keepAside_ && platform::PathExists(file)) {
    const std::string aside = file + kAlmanacKeptAsideSuffix;
    // On failure the save stops before any section is written. The flag remains set, so the next
    // save tries the move again.
    if (std::rename(file.c_str(), aside.c_str()) != 0) {
      vrnutils::TraceA("AlmanacFileStore::SaveFile(): cannot move %s aside; not replaced", file.c_str());
      return false;
    }
    vrnutils::TraceA("AlmanacFileStore::SaveFile(): the unreadable file is now %s", aside.c_str());
  }
  // Also reached when the flag was set but the file has since gone. From here on, later saves
  // replace the file without moving it, until another load fails.
  keepAside_ = false;
  // One consistent view, taken under the store's lock; the file is written without it.
  const AlmanacStoreContents contents = Contents();
  FileOrder::ForEach([&]<class R>() { WriteSection<R>(writer, contents); });
  // The save counts as successful only if closing the writer does.
  return writer.Close();
}

}  // namespace vrn::comm::vrn_gnss
