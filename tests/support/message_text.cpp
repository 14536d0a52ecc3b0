#include "support/message_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>
#include <type_traits>

#include "receiver/data_messages.h"
#include "receiver/link_messages.h"
#include "receiver/machine_messages.h"
#include "receiver/position_messages.h"
#include "receiver/satellite_messages.h"

namespace testsupport {

std::string Quoted(std::u32string_view text) {
  std::string out = "\"";
  for (char32_t c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, c < 0x100 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    }
  }
  out += '"';
  return out;
}

std::string Quoted(std::wstring_view text) {
  std::u32string wide;
  for (wchar_t c : text) wide += static_cast<char32_t>(c);
  return Quoted(wide);
}

std::string MessageIdText(std::int32_t numericId) {
  const KVLMessageRow* row = KVLMessageRowOf(numericId);
  if (row != nullptr && row->idText[0] != '\0') return row->idText;
  return "#" + std::to_string(numericId);
}

namespace {

// "name=value" pairs after the line's head, each behind one space.
class Line {
 public:
  explicit Line(const CKVLMessage& m) {
    const KVLMessageRow* row = KVLMessageRowOf(m.id());
    const std::string_view idText = row != nullptr && row->idText[0] != '\0' ? row->idText : "??";
    out.append(idText);
    out += ' ';
    number(m.id());
    out += " L=";
    number(m.getBodyLength());
  }

  template <typename T>
  Line& add(const char* name, const T& value) {
    out += ' ';
    out += name;
    out += '=';
    put(value);
    return *this;
  }
  // A run of values, in brackets.
  template <typename Range>
  Line& list(const char* name, const Range& values) {
    out += ' ';
    out += name;
    out += "=[";
    bool first = true;
    for (const auto& v : values) {
      if (!first) out += ',';
      first = false;
      put(v);
    }
    out += ']';
    return *this;
  }
  // A run of 32-bit words, in hex.
  template <typename Range>
  Line& words(const char* name, const Range& values) {
    out += ' ';
    out += name;
    out += '=';
    return wordRun(values);
  }
  template <typename Range>
  Line& wordRun(const Range& values) {
    out += '[';
    bool first = true;
    for (std::uint32_t v : values) {
      if (!first) out += ',';
      first = false;
      hex(v);
    }
    out += ']';
    return *this;
  }
  // A text in double quotes; bytes outside printable ASCII as escapes.
  Line& text(const char* name, std::u32string_view value) {
    out += ' ';
    out += name;
    out += '=';
    out += Quoted(value);
    return *this;
  }
  Line& text(const char* name, std::string_view value) {
    std::u32string wide;
    for (char c : value) wide += static_cast<char32_t>(static_cast<unsigned char>(c));
    return text(name, wide);
  }
  Line& text(const char* name, std::wstring_view value) {
    std::u32string wide;
    for (wchar_t c : value) wide += static_cast<char32_t>(c);
    return text(name, wide);
  }
  Line& raw(std::string_view part) {
    out += part;
    return *this;
  }

  template <typename T>
  Line& number(T v) {
    chars(v);
    return *this;
  }
  void hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(v));
    out += buf;
  }

  std::string str() && { return std::move(out); }

 private:
  template <typename T>
  void put(const T& value) {
    if constexpr (std::is_same_v<T, bool>)
      out += value ? "1" : "0";
    else
      chars(value);
  }
  template <typename T>
  void chars(T value) {
    out += ExactText(value);
  }

  std::string out;
};

void Systems(Line& line, const char* name, const SatelliteSystemTable& t, unsigned mask) {
  std::string text;
  for (unsigned flag = 1; flag <= 32; flag <<= 1) {
    if ((mask & flag) == 0) continue;
    const SatelliteSystemTable::Entry e = t.at(flag);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%u:[%u,%u,%u]", text.empty() ? "" : ",", flag, unsigned{e[0]},
                  unsigned{e[1]}, unsigned{e[2]});
    text += buf;
  }
  line.raw(" ").raw(name).raw("={").raw(text).raw("}");
}

// ---- The fields of each class, in getter order ----

void Fields(const CKVLTextMessage& m, Line& line) {
  line.text("tag", std::string_view(m.getTag().str())).text("text", std::wstring_view(m.getText().str()));
}

void Fields(const CKVLMessage_Tilde& m, Line& line) { line.add("value", m.getValue()); }

void Fields(const CKVLMessage_PG& m, Line& line) {
  line.add("latitude", m.getLatitude()).add("longitude", m.getLongitude()).add("height", m.getHeight());
  line.add("sigma", m.getSigma()).add("solutionType", m.getSolutionType());
}

void Fields(const CKVLMessage_VG& m, Line& line) {
  line.list("values", m.getValues()).add("value4", m.getValue4());
}

void Fields(const CKVLMessage_DP& m, Line& line) {
  line.list("values", m.getValues()).add("value3", m.getValue3());
}

void Fields(const CKVLMessage_SP& m, Line& line) {
  line.list("values", m.getValues()).add("value10", m.getValue10());
}

void Fields(const CKVLMessage_SG& m, Line& line) {
  line.list("values", m.getValues()).add("value4", m.getValue4());
}

void Fields(const CKVLMessage_GT& m, Line& line) {
  line.add("value0", m.getValue0()).add("value1", m.getValue1());
}

void Fields(const CKVLMessage_UO& m, Line& line) { line.add("value0", m.getValue0()); }

void Fields(const CKVLMessage_DO& m, Line& line) { line.add("value0", m.getValue0()); }

void Fields(const CKVLMessage_BI& m, Line& line) {
  line.list("values", m.getValues()).add("value3", m.getValue3()).add("value4", m.getValue4());
}

void Fields(const CKVLMessage_LC& m, Line& line) {
  line.add("value0", m.getValue0()).words("words", m.getWords()).add("value4", m.getValue4());
  line.list("floats", m.getFloats());
}

void Fields(const CKVLMessage_sA& m, Line& line) {
  line.add("value0", m.getValue0()).add("value1", m.getValue1()).list("doubles", m.getDoubles());
  line.words("words", m.getWords()).add("value14", m.getValue14()).add("value15", m.getValue15());
}

void Fields(const CKVLMessage_XS& m, Line& line) {
  line.add("value0", m.getValue0()).add("value1", m.getValue1()).add("systemMask", m.getSystemMask());
  line.add("stride", m.getStride()).add("value4", m.getValue4());
  Systems(line, "systems", m.getSystems(), m.getSystemMask());
}

void Fields(const CKVLMessage_PS& m, Line& line) {
  line.add("value0", m.getValue0()).add("value7", m.getValue7());
  Systems(line, "systems", m.getSystems(), 1 | 2);
}

void Fields(const CKVLMessage_LH& m, Line& line) {
  line.add("entryCount", m.getEntryCount()).add("value1", m.getValue1()).add("value2", m.getValue2());
  line.add("bitsPerEntry", m.getBitsPerEntry()).add("value6", m.getValue6());
  line.list("identifiers", m.getIdentifiers()).raw(" entries=[");
  for (std::size_t i = 0; i < m.getEntryCount(); ++i) line.raw(i == 0 ? "" : ",").wordRun(m.getWords(i));
  line.raw("]");
}

void Fields(const CKVLMessage_SI& m, Line& line) { line.list("satellites", m.getSatellites()); }

void Fields(const CKVLMessage_SS& m, Line& line) {
  line.list("payload", m.getPayload()).add("codes", m.countCodes());
}

void Fields(const CKVLMessage_PI& m, Line& line) {
  line.add("value0", m.getValue0()).add("flagBit", m.flagBit());
}

void Fields(const CKVLMessage_rD& m, Line& line) { line.add("satelliteCount", m.getSatelliteCount()); }

void Fields(const CKVLMessage_rM& m, Line& line) { line.add("satelliteCount", m.getSatelliteCount()); }

// A record's character fields show as themselves when printable and no
// separator, else as their code.
std::string CharText(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u > 0x20 && u < 0x7F && c != ',' && c != '}' && c != '{') return std::string(1, c);
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", u);
  return buf;
}

void Fields(const CKVLMessage_DL& m, Line& line) {
  line.raw(" records=[");
  bool first = true;
  for (const CKVLMessage_DL::Record& r : m.getRecords()) {
    line.raw(first ? "{" : ",{").raw(CharText(r.kind)).raw(",").raw(CharText(r.subKind));
    for (std::int32_t v : {r.a, r.b, r.c, r.d}) line.raw(",").number(v);
    line.raw(",").number(r.e).raw("}");
    first = false;
  }
  line.raw("]");
}

void Fields(const CKVLMessage_DC& m, Line& line) { line.words("values", m.getValues()); }

void Fields(const CKVLMessage_TX& m, Line& line) { line.text("text", std::string_view(m.getText().str())); }

void Fields(const CKVLMessage_RP& m, Line& line) { line.text("text", std::string_view(m.getText().str())); }

void Fields(const CKVLMessage_LB& m, Line& line) {
  const CKVLMessage_LB::Fields& f = m.getFields();
  line.add("value0", f.value0).add("value1", f.value1).add("value2", f.value2).add("value3", f.value3);
  line.add("value4", f.value4).add("value5", f.value5).add("value6", f.value6).add("value7", f.value7);
  line.add("value8", f.value8).add("value9", f.value9).add("value10", f.value10).add("value11", f.value11);
}

void Fields(const CKVLMessage_PB& m, Line& line) {
  const CKVLMessage_PB::Fields& f = m.getFields();
  line.add("value0", f.value0).add("value1", f.value1).add("kind", f.kind).add("value2", f.value2);
  line.list("values3", f.values3).list("extra", f.extra).add("value6", f.value6).add("value7", f.value7);
  line.add("value8", f.value8).add("value9", f.value9);
}

void Head(Line& line, const MachineHead& h) {
  line.add("rttime", h.rttime).list("values4", h.values4).list("values28", h.values28);
  line.add("value48", h.value48);
}

void Fields(const CKVLMessage_ME& m, Line& line) {
  const MachineStatusBlock& b = m.getBlock();
  Head(line, b.head);
  line.list("values52", b.values52).add("value96", b.value96).add("value100", b.value100);
  line.add("value104", b.value104).add("gnssStatus", b.gnssStatus).add("bodyImuStatus", b.bodyImuStatus);
  line.add("boomImuStatus", b.boomImuStatus).add("stickImuStatus", b.stickImuStatus);
  line.add("bucketImuStatus", b.bucketImuStatus).add("kfStatus", b.kfStatus);
  line.add("controllerStatus", b.controllerStatus).list("values112", b.values112);
  line.add("value164", b.value164).add("value168", b.value168).add("received", b.received);
  std::wstring statuses;
  for (int i = CKVLMessage_ME::GNSS; i <= CKVLMessage_ME::CONTROLLER; ++i) {
    if (i != CKVLMessage_ME::GNSS) statuses += L'|';
    statuses += m.statusText(i).str();
  }
  line.text("statuses", std::wstring_view(statuses));
}

void Fields(const CKVLMessage_DN& m, Line& line) {
  Head(line, m.getBlock().head);
  line.add("value52", m.getBlock().value52).add("value53", m.getBlock().value53);
}

void Fields(const CKVLMessage_RR& m, Line& line) {
  const MachineRRBlock& b = m.getBlock();
  line.list("values0", b.values0).add("value6", b.value6).add("value8", b.value8);
}

void Fields(const CKVLMessage_MW& m, Line& line) {
  const MachineMWBlock& b = m.getBlock();
  line.add("value0", b.value0).add("value4", b.value4).add("value5", b.value5).add("value6", b.value6);
  line.add("value8", b.value8).add("value12", b.value12);
}

void Fields(const CKVLMessage_ND& m, Line& line) {
  const LaserHeightRecord& r = m.getRecord();
  line.add("lat", r.lat).add("lon", r.lon).add("gpsHt", r.gpsHt).add("trHt", r.trHt).add("sigma", r.sigma);
  line.add("soln", r.soln).add("tranBat", r.tranBat).add("recBat", r.recBat).add("error", r.error);
  line.add("vAngle", r.vAngle).add("chan", r.chan);
  const LaserHeightFlags& f = m.getFlags();
  const std::pair<bool, const char*> flags[] = {
      {f.transmitterHeight, "transmitterHeight"},
      {f.verticalAngle, "verticalAngle"},
      {f.channel, "channel"},
      {f.position, "position"},
      {f.sigma, "sigma"},
      {f.usable, "usable"},
      {f.heightDifferenceError, "heightDifferenceError"},
      {f.distanceError, "distanceError"},
      {f.cornerError, "cornerError"},
      {f.otherError, "otherError"},
  };
  line.raw(" flags={");
  bool first = true;
  for (const auto& [on, name] : flags) {
    if (!on) continue;
    line.raw(first ? "" : ",").raw(name);
    first = false;
  }
  line.raw("}");
}

void Fields(const CKVLMessage_NB& m, Line& line) {
  const LaserHeightNBBlock& b = m.getBlock();
  line.add("value0", b.value0).add("value1", b.value1).add("value5", b.value5).add("value6", b.value6);
  line.list("values7", b.values7).add("value15", b.value15).add("value16", b.value16);
  line.add("value17", b.value17).add("value18", b.value18);
}

void Fields(const CKVLMessage_BE& m, Line& line) {
  const CKVLMessage_BE::Fields& f = m.getFields();
  line.add("kind", f.kind).add("eventCode", f.eventCode).list("address", f.address).add("value10", f.value10);
}

void Fields(const CKVLMessage_BD& m, Line& line) {
  const CKVLMessage_BD::Fields& f = m.getFields();
  line.add("deviceCount", f.deviceCount).add("deviceNumber", f.deviceNumber).list("address", f.address);
  line.add("classOfDevice", f.classOfDevice).text("name", std::string_view(f.name.str()));
  line.add("signal", f.signal).add("quality", f.quality);
}

void Fields(const CKVLMessage_Bs& m, Line& line) {
  line.raw(" records=[");
  bool first = true;
  for (const CKVLMessage_Bs::Record& r : m.getRecords()) {
    line.raw(first ? "{" : ",{").number(r.portType).raw(",").raw(CharText(r.linkState)).raw(",[");
    for (std::size_t i = 0; i < r.address.size(); ++i) line.raw(i == 0 ? "" : ",").number(r.address[i]);
    line.raw("],").number(r.signal).raw(",").number(r.quality).raw("}");
    first = false;
  }
  line.raw("]");
}

void Fields(const CKVLMessage_SD& m, Line& line) {
  const CKVLMessage_SD::Fields& f = m.getFields();
  line.add("kind", f.kind);
  if (!m.hasPosition()) return;
  line.list("address", f.address).add("currentLatitude", f.currentLatitude);
  line.add("currentLongitude", f.currentLongitude).add("currentHeight", f.currentHeight);
  line.add("counter1", f.counter1).add("counter2", f.counter2).add("markedLatitude", f.markedLatitude);
  line.add("markedLongitude", f.markedLongitude).add("markedHeight", f.markedHeight);
  line.add("counter3", f.counter3).text("comment", std::string_view(f.comment.str()));
}

void Points(Line& line, const char* name, const std::array<CKVLMessage_CT::GridPoint, 16>& points) {
  line.raw(" ").raw(name).raw("=[");
  bool first = true;
  for (const CKVLMessage_CT::GridPoint& p : points) {
    line.raw(first ? "{" : ",{").number(p.value0).raw(",").number(p.value2).raw(",").number(p.value4);
    line.raw("}");
    first = false;
  }
  line.raw("]");
}

void Fields(const CKVLMessage_CT& m, Line& line) {
  line.add("subType", m.getSubType());
  switch (m.getSubType()) {
    case 21: {
      const CKVLMessage_CT::Helmert& r = m.getHelmert();
      line.add("value1", r.value1).add("value5", r.value5).add("value9", r.value9).add("value11", r.value11);
      line.list("values13", r.values13).add("value57", r.value57).add("value58Lo", r.value58Lo);
      line.add("value58Hi", r.value58Hi).add("value60Lo", r.value60Lo).add("value60Hi", r.value60Hi);
      line.add("value61Lo", r.value61Lo).add("value61Hi", r.value61Hi);
      line.text("sourceName", std::string_view(r.sourceName.str()));
      line.text("targetName", std::string_view(r.targetName.str()));
      break;
    }
    case 22: {
      const CKVLMessage_CT::MolodenskiBadekas& r = m.getMolodenskiBadekas();
      line.add("value1", r.value1).add("value5", r.value5).add("value9", r.value9).add("value11", r.value11);
      line.list("values13", r.values13).add("value57Lo", r.value57Lo).add("value57Hi", r.value57Hi);
      line.add("value58Lo", r.value58Lo).add("value58Hi", r.value58Hi).add("value60Lo", r.value60Lo);
      line.add("value60Hi", r.value60Hi).list("values61", r.values61).add("value76", r.value76);
      line.text("sourceName", std::string_view(r.sourceName.str()));
      line.text("targetName", std::string_view(r.targetName.str()));
      break;
    }
    case 23: {
      const CKVLMessage_CT::EllipsoidalGrid& r = m.getEllipsoidalGrid();
      line.add("value1", r.value1).add("value2Flag0", r.value2Flag0).add("value2Flag1", r.value2Flag1);
      line.add("value3", r.value3)
          .add("value7", r.value7)
          .add("value11", r.value11)
          .add("value13", r.value13);
      line.add("value15", r.value15).add("value16", r.value16).add("value17", r.value17);
      Points(line, "points19", r.points19);
      line.add("value115Lo", r.value115Lo).add("value115Hi", r.value115Hi).add("value116Lo", r.value116Lo);
      line.add("value116Hi", r.value116Hi).add("value117", r.value117);
      break;
    }
    case 24: {
      const CKVLMessage_CT::PlaneGrid& r = m.getPlaneGrid();
      line.add("value1", r.value1).add("value2Flag0", r.value2Flag0).add("value2Flag1", r.value2Flag1);
      line.add("value3", r.value3)
          .add("value7", r.value7)
          .add("value11", r.value11)
          .add("value13", r.value13);
      line.list("values15", r.values15);
      Points(line, "points21", r.points21);
      line.add("value117Lo", r.value117Lo).add("value117Hi", r.value117Hi).add("value118Lo", r.value118Lo);
      line.add("value118Hi", r.value118Hi).add("value119", r.value119);
      break;
    }
    case 25: {
      const CKVLMessage_CT::Projection25& r = m.getProjection25();
      line.add("value1", r.value1).add("value5", r.value5).add("value9", r.value9).add("value13", r.value13);
      line.add("value17", r.value17).add("value21", r.value21).add("value22", r.value22);
      break;
    }
    case 26: {
      const CKVLMessage_CT::Projection26& r = m.getProjection26();
      line.add("value1", r.value1).add("value5", r.value5).add("value9", r.value9).add("value13", r.value13);
      line.add("value17", r.value17).add("value21", r.value21).add("value25", r.value25);
      line.add("value26", r.value26);
      break;
    }
    case 27: {
      const CKVLMessage_CT::Projection27& r = m.getProjection27();
      line.add("value1", r.value1).add("value5", r.value5).add("value9", r.value9).add("value13", r.value13);
      line.add("value17", r.value17).add("value21", r.value21).add("value25", r.value25);
      line.add("value29", r.value29).add("value30Lo", r.value30Lo).add("value30Flag", r.value30Flag);
      break;
    }
    default:
      break;
  }
}

// A message of another class than its id's row names shows no fields, so
// that its line no longer matches.
template <typename M>
void Describe(const CKVLMessage& m, Line& line) {
  if (const auto* typed = dynamic_cast<const M*>(&m)) Fields(*typed, line);
}

// The numeric ids first to last share a class.
struct DescriberRow {
  std::int32_t first;
  std::int32_t last;
  void (*describe)(const CKVLMessage&, Line&);
};

constexpr DescriberRow kDescribers[] = {
    {2, 3, &Describe<CKVLTextMessage>},    {5, 5, &Describe<CKVLMessage_Tilde>},
    {11, 11, &Describe<CKVLMessage_ME>},   {12, 13, &Describe<CKVLMessage_DN>},
    {14, 14, &Describe<CKVLMessage_RR>},   {15, 15, &Describe<CKVLMessage_MW>},
    {16, 17, &Describe<CKVLMessage_ME>},   {18, 18, &Describe<CKVLMessage_PG>},
    {19, 19, &Describe<CKVLMessage_VG>},   {20, 20, &Describe<CKVLMessage_DP>},
    {21, 21, &Describe<CKVLMessage_SP>},   {22, 22, &Describe<CKVLMessage_PS>},
    {23, 23, &Describe<CKVLMessage_XS>},   {24, 24, &Describe<CKVLMessage_SG>},
    {25, 25, &Describe<CKVLMessage_GT>},   {26, 26, &Describe<CKVLMessage_UO>},
    {27, 28, &Describe<CKVLMessage_LH>},   {29, 29, &Describe<CKVLMessage_DL>},
    {30, 30, &Describe<CKVLMessage_DO>},   {31, 31, &Describe<CKVLMessage_DC>},
    {32, 32, &Describe<CKVLMessage_SI>},   {33, 33, &Describe<CKVLMessage_BI>},
    {34, 34, &Describe<CKVLMessage_TX>},   {35, 35, &Describe<CKVLMessage_RP>},
    {64, 64, &Describe<CKVLMessage_ND>},   {65, 65, &Describe<CKVLMessage_NB>},
    {82, 82, &Describe<CKVLMessage_SS>},   {95, 95, &Describe<CKVLMessage_PI>},
    {98, 98, &Describe<CKVLMessage_rD>},   {99, 99, &Describe<CKVLMessage_rM>},
    {100, 100, &Describe<CKVLMessage_CT>}, {101, 101, &Describe<CKVLMessage_BE>},
    {102, 102, &Describe<CKVLMessage_BD>}, {103, 103, &Describe<CKVLMessage_SD>},
    {104, 104, &Describe<CKVLMessage_Bs>}, {105, 105, &Describe<CKVLMessage_LC>},
    {106, 106, &Describe<CKVLMessage_sA>}, {109, 109, &Describe<CKVLMessage_LB>},
    {110, 110, &Describe<CKVLMessage_PB>},
};

}  // namespace

std::string MessageText::describe(const CKVLMessage& message) {
  Line line(message);
  if (const auto* epoch = dynamic_cast<const CKVLMessage_EpochEnd*>(&message)) {
    if (!firstEpoch) firstEpoch = epoch->getSequenceNumber();
    line.add("epoch", std::int64_t{epoch->getSequenceNumber()} - *firstEpoch + 1);
  }
  for (const DescriberRow& row : kDescribers)
    if (message.id() >= row.first && message.id() <= row.last) row.describe(message, line);
  return std::move(line).str();
}

bool MessageTextRecorder::feed(std::span<const unsigned char> bytes) {
  while (!bytes.empty()) {
    const int count = std::min<int>(stream.GetFreeSpace(),
                                    static_cast<int>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF)));
    if (count < 1 || !stream.AppendData(bytes.data(), count)) return false;
    bytes = bytes.subspan(static_cast<std::size_t>(count));
    takeMessages();
  }
  return true;
}

void MessageTextRecorder::takeMessages() {
  bool needMore = false;
  while (const CKVLMessage* m = stream.ParseNextMessage(needMore)) lines_.push_back(text.describe(*m));
}

std::vector<std::string> DescribeLog(std::span<const unsigned char> bytes) {
  MessageTextRecorder recorder;
  recorder.feed(bytes);
  return recorder.lines();
}

}  // namespace testsupport
