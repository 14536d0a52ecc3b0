/*
 * Checks that almanac records survive the trip from a store to its XML file and back, and how the
 * reader treats files it did not write itself. Most tests fill a store or write a document by
 * hand, save or load it, and compare text, keys or raw payload bytes. A second store on the same
 * path stands for a later run, since it starts empty and knows only what the file holds. The
 * damage tests also follow the ".bad" copy that a save leaves beside the new file after a failed
 * load.
 */
#include "gnss/almanac_file.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using namespace vrn::comm::vrn_gnss;

// A packed field as a value: a reference to one would not be aligned.
template <class T>
T Value(T v) {
  return v;
}

// The store takes its path as a wide string, while the test helpers work with narrow ones.
std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

bool WellFormed(const std::string& path) {
  // The shell runs xmllint, which exits with 0 for a well-formed document; the quotes keep a path
  // with spaces in one piece. The result is also false if the tool cannot be run.
  const std::string command = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(command.c_str()) == 0;
}

// A record whose payload is the byte pattern of the seed. Every byte is
// below 0x80, so no float or double of it is a NaN or infinite.
template <class R>
std::shared_ptr<R> Patterned(unsigned seed) {
  auto r = std::make_shared<R>();
  auto& payload = r->payload();
  unsigned char bytes[sizeof payload];
  // Seed 1 gives 1, 38, 75, 112, 22 and so on. As 37 is odd, the values repeat only after 128
  // bytes, so fields that were swapped or shifted show up in the comparison.
  for (std::size_t i = 0; i < sizeof bytes; ++i)
    bytes[i] = static_cast<unsigned char>((seed + i * 37u) & 0x7F);
  std::memcpy(&payload, bytes, sizeof bytes);
  return r;
}

template <class R>
bool SamePayload(const R& a, const R& b) {
  // Compares bytes and not numbers, so one lost bit of a float fails, as does a zero that changed
  // its sign.
  return std::memcmp(&a.payload(), &b.payload(), sizeof a.payload()) == 0;
}

class AlmanacFile : public ::testing::Test {
 protected:
  // Must stay above file_, whose initializer asks it for the path.
  testsupport::TempDir dir_;
  std::string file_ = dir_.file("alm.xml");
};

TEST_F(AlmanacFile, EmptyStoreWritesTheRootAndEverySectionInOrder) {
  AlmanacFileStore store(Wide(file_));
  // False asks for a save; the default-file test below uses true for a load.
  ASSERT_TRUE(store.LoadOrSave(false));
  EXPECT_EQ(testsupport::ReadText(file_),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<HALVEX_Alm>\n"
            "  <GPS>\n  </GPS>\n"
            "  <GLONAS>\n  </GLONAS>\n"
            "  <Galileo>\n  </Galileo>\n"
            "  <BeiDou>\n  </BeiDou>\n"
            "  <WAAS>\n  </WAAS>\n"
            "  <QZSS>\n  </QZSS>\n"
            "  <IRNSS>\n  </IRNSS>\n"
            "  <LBand>\n  </LBand>\n"
            "</HALVEX_Alm>\n");
  EXPECT_TRUE(WellFormed(file_));
}

TEST_F(AlmanacFile, GpsRecordIsWrittenWithItsKeyAndFifteenChildren) {
  AlmanacFileStore store(Wide(file_));
  auto gps = std::make_shared<GPSAlmanac>();
  gps->prncode = 7;
  // A negative week shows that the field is written as a signed number.
  gps->gpsweek = -2;
  gps->Omegadot = -7.8e-9F;
  // A float is written with the digits of its double value, so 0.0123F appears as
  // 0.012299999594688416 and reads back as the same float.
  gps->i0 = 0.0123F;
  store.SetGpsAlmanac(gps);
  ASSERT_TRUE(store.SaveFile());
  const std::string text = testsupport::ReadText(file_);
  const auto begin = text.find("    <Satellite prn=\"7\">\n");
  // Without a match, substr below would throw instead of giving a readable failure.
  ASSERT_NE(begin, std::string::npos) << text;
  const auto end = text.find("    </Satellite>\n", begin);
  // Takes everything up to the closing tag, so an extra child or a changed order fails the
  // comparison as well.
  const std::string satellite = text.substr(begin, end - begin);
  EXPECT_EQ(satellite,
            "    <Satellite prn=\"7\">\n"
            "      <prncode>7</prncode>\n"
            "      <gpsweek>-2</gpsweek>\n"
            "      <toa>0</toa>\n"
            "      <healthA>0</healthA>\n"
            "      <healthS>0</healthS>\n"
            "      <config>0</config>\n"
            "      <af1>0</af1>\n"
            "      <af0>0</af0>\n"
            "      <rootA>0</rootA>\n"
            "      <e>0</e>\n"
            "      <m0>0</m0>\n"
            "      <Omega0>0</Omega0>\n"
            "      <omega>0</omega>\n"
            "      <i0>0.012299999594688416</i0>\n"
            "      <Omegadot>-7.799999757196474e-09</Omegadot>\n");
}

TEST_F(AlmanacFile, RecordOfEachConstellationReadsBackExactly) {
  AlmanacFileStore saved(Wide(file_));
  const auto gps = Patterned<GPSAlmanac>(1);
  const auto glonass = Patterned<GLONASSAlmanac>(2);
  const auto galileo = Patterned<GalileoAlmanac>(3);
  const auto beidou = Patterned<BeiDouAlmanac>(4);
  const auto waas = Patterned<WAASAlmanac>(5);
  const auto qzss = Patterned<QZSSAlmanac>(6);
  const auto irnss = Patterned<IrnssAlmanac>(7);
  // Values at the edges of their types, with signs.
  const auto edges = Patterned<GPSAlmanac>(8);
  // The lowest value of a signed 16-bit field; healthA and wn below take the highest of an
  // unsigned 8-bit and 16-bit field.
  edges->gpsweek = -32768;
  edges->toa = INT32_MIN;
  edges->healthA = 255;
  // Below the smallest normal float, so a reader that turned such values into zero would be
  // noticed.
  edges->af1 = -FLT_MIN / 8;  // a subnormal float
  edges->af0 = -FLT_MAX;
  edges->Omegadot = 1.1920929e-7F;
  const auto waasEdges = Patterned<WAASAlmanac>(9);
  waasEdges->wn = 65535;
  waasEdges->xg = -123456789;
  const auto glonassEdges = Patterned<GLONASSAlmanac>(10);
  glonassEdges->health = -1;
  glonassEdges->tlambda = -DBL_MIN;
  // The closest double below 604800, where neighbours lie about 1.2e-10 apart. Written with fewer
  // digits it would read back as 604800.
  glonassEdges->toa = 604799.99999999988;
  auto lband = std::make_shared<LbandAlmanac>();
  // Holds the characters that XML reserves, both kinds of quotes and a letter outside ASCII, so
  // escaping and UTF-8 conversion are both exercised.
  lband->SatId = L"A&B <\"sat\"> 'x' \u00e4";
  lband->longitude = -15.5F;
  saved.SetGpsAlmanac(gps);
  saved.SetGpsAlmanac(edges);
  saved.SetGlonassAlmanac(glonass);
  saved.SetGlonassAlmanac(glonassEdges);
  saved.SetGalileoAlmanac(galileo);
  saved.SetBeiDouAlmanac(beidou);
  saved.SetWaasAlmanac(waas);
  saved.SetWaasAlmanac(waasEdges);
  saved.SetQzssAlmanac(qzss);
  saved.SetIrnssAlmanac(irnss);
  saved.SetLbandAlmanac(lband);
  ASSERT_TRUE(saved.SaveFile());
  EXPECT_TRUE(WellFormed(file_));

  // A separate store, so whatever it holds afterwards came out of the file.
  AlmanacFileStore loaded(Wide(file_));
  ASSERT_TRUE(loaded.LoadFile());
  const AlmanacStoreContents a = saved.Contents();
  const AlmanacStoreContents b = loaded.Contents();
  // Equal sizes together with at(key), which throws for a missing key, show that both stores hold
  // the same set of keys.
  ASSERT_EQ(b.gps.size(), 2u);
  for (const auto& [key, record] : a.gps) EXPECT_TRUE(SamePayload(*record, *b.gps.at(key))) << "GPS " << key;
  ASSERT_EQ(b.glonass.size(), 2u);
  for (const auto& [key, record] : a.glonass) EXPECT_TRUE(SamePayload(*record, *b.glonass.at(key))) << key;
  ASSERT_EQ(b.waas.size(), 2u);
  for (const auto& [key, record] : a.waas) EXPECT_TRUE(SamePayload(*record, *b.waas.at(key))) << key;
  ASSERT_EQ(b.galileo.size(), 1u);
  EXPECT_TRUE(SamePayload(*galileo, *b.galileo.begin()->second));
  ASSERT_EQ(b.beidou.size(), 1u);
  EXPECT_TRUE(SamePayload(*beidou, *b.beidou.begin()->second));
  ASSERT_EQ(b.qzss.size(), 1u);
  EXPECT_TRUE(SamePayload(*qzss, *b.qzss.begin()->second));
  ASSERT_EQ(b.irnss.size(), 1u);
  EXPECT_TRUE(SamePayload(*irnss, *b.irnss.begin()->second));
  ASSERT_EQ(b.lband.size(), 1u);
  // Compared field by field, because SatId is a string object whose bytes would not tell whether
  // the texts are equal.
  EXPECT_EQ(b.lband.begin()->second->SatId, lband->SatId);
  EXPECT_EQ(b.lband.begin()->second->longitude, -15.5F);
}

// A document around the sections given.
std::string Document(const std::string& sections) {
  return "<?xml version=\"1.0\"?>\n<HALVEX_Alm>\n" + sections + "</HALVEX_Alm>\n";
}

TEST_F(AlmanacFile, ReaderFollowsTheFilesRulesOfNamesSectionsAndKeys) {
  // Each row is a document body and the keys it must leave in the store. For example, prncode 263
  // does not fit its 8-bit field and is stored as 263 - 256 = 7.
  const struct {
    const char* what;
    std::string sections;
    // The keys stored: GPS, GLONASS and L-band.
    std::vector<int> gps;
    std::vector<int> glonass;
    std::vector<std::wstring> lband;
  } rows[] = {
      {"names in any case", "<gps><SATELLITE><PRNCODE>3</PRNCODE></SATELLITE></gps>", {3}, {}, {}},
      {"key from the child, not from prn",
       "<GPS><Satellite prn=\"9\"><prncode>4</prncode></Satellite></GPS>",
       {4},
       {},
       {}},
      {"integer widths truncate", "<GPS><Satellite><prncode>263</prncode></Satellite></GPS>", {7}, {}, {}},
      {"satellite before any section creates nothing",
       "<Satellite><prncode>5</prncode></Satellite><GPS><Satellite><prncode>6</prncode></Satellite></GPS>",
       {6},
       {},
       {}},
      // In a well-formed file a section ends inside a record only as an element of its own.
      {"a section's end closes it and keeps the record open",
       "<GLONAS><Satellite><prncode>40</prncode><GLONAS/></Satellite></GLONAS>",
       {},
       {40},
       {}},
      {"then a Satellite outside any section drops the open record",
       "<GLONAS><Satellite><prncode>40</prncode><GLONAS/><Satellite/></Satellite></GLONAS>",
       {},
       {},
       {}},
      {"unknown elements and fields are ignored",
       "<GPS><Satellite><x-y>1</x-y><nope>2</nope><prncode>8</prncode><omega2>z</omega2></Satellite></"
       "GPS><Other/>",
       {8},
       {},
       {}},
      {"fields of another constellation are ignored",
       "<GPS><Satellite><prncode>2</prncode><tlambda>x</tlambda></Satellite></GPS>",
       {2},
       {},
       {}},
      {"L-band by its name",
       "<LBand><Satellite SatId=\"x\"><SatId>SATX</SatId></Satellite></LBand>",
       {},
       {},
       {L"SATX"}},
  };
  for (const auto& row : rows) {
    // Rows share one path, so each overwrites the document of the row before and reads it with a
    // new store.
    testsupport::WriteText(file_, Document(row.sections));
    AlmanacFileStore store(Wide(file_));
    // The load succeeds even in rows with unknown elements, misplaced satellites or text such as
    // "z" in a field the section does not have.
    EXPECT_TRUE(store.LoadFile()) << row.what;
    const AlmanacStoreContents c = store.Contents();
    std::vector<int> gps;
    // No row expects more than one key of a kind, so the order of iteration does not matter here.
    for (const auto& [key, r] : c.gps) gps.push_back(key);
    std::vector<int> glonass;
    for (const auto& [key, r] : c.glonass) glonass.push_back(key);
    std::vector<std::wstring> lband;
    for (const auto& [key, r] : c.lband) lband.push_back(key.str());
    EXPECT_EQ(gps, row.gps) << row.what;
    EXPECT_EQ(glonass, row.glonass) << row.what;
    EXPECT_EQ(lband, row.lband) << row.what;
  }
}

TEST_F(AlmanacFile, LbandWithoutLongitudeKeepsTheUnknownValue) {
  testsupport::WriteText(file_, Document("<LBand><Satellite><SatId>S1</SatId></Satellite></LBand>"));
  AlmanacFileStore store(Wide(file_));
  ASSERT_TRUE(store.LoadFile());
  std::shared_ptr<const LbandAlmanac> r;
  ASSERT_TRUE(store.GetLbandAlmanac(CVrnStringW(L"S1"), r));
  // This is the largest finite float, the value a record keeps when the file gives no longitude.
  EXPECT_EQ(r->longitude, 3.4028235e38F);
  std::uint32_t bits = 0;
  // Copies the bits out, as reading the float through an integer pointer would be undefined.
  // 0x7F7FFFFF has the highest finite exponent and a mantissa of all ones.
  std::memcpy(&bits, &r->longitude, sizeof bits);
  EXPECT_EQ(bits, 0x7F7FFFFFu);
}

TEST_F(AlmanacFile, SixDigitFileIsRead) {
  testsupport::WriteText(file_,
                         Document("<GPS><Satellite prn=\"1\"><prncode>1</prncode><af1>0.000000</af1>"
                                  "<e>0.004567</e><Omegadot>-7.80032e-09</Omegadot></Satellite></GPS>"));
  AlmanacFileStore store(Wide(file_));
  ASSERT_TRUE(store.LoadFile());
  std::shared_ptr<const GPSAlmanac> r;
  ASSERT_TRUE(store.GetGpsAlmanac(1, r));
  EXPECT_EQ(Value(r->af1), 0.0F);
  // The text must round to the same float as the literal, so the comparison is exact and needs no
  // tolerance.
  EXPECT_EQ(Value(r->e), 0.004567F);
  EXPECT_EQ(Value(r->Omegadot), -7.80032e-09F);
}

TEST_F(AlmanacFile, LoadAddsToWhatTheStoreHolds) {
  testsupport::WriteText(file_,
                         Document("<GPS><Satellite><prncode>1</prncode><toa>5</toa></Satellite></GPS>"));
  AlmanacFileStore store(Wide(file_));
  auto kept = std::make_shared<GPSAlmanac>();
  kept->prncode = 2;
  store.SetGpsAlmanac(kept);
  auto replaced = std::make_shared<GPSAlmanac>();
  // Has the same key as the record in the file but a toa of 0, so the 5 checked below can only
  // come from the load.
  replaced->prncode = 1;
  store.SetGpsAlmanac(replaced);
  ASSERT_TRUE(store.LoadFile());
  std::shared_ptr<const GPSAlmanac> r;
  EXPECT_TRUE(store.GetGpsAlmanac(2, r));
  ASSERT_TRUE(store.GetGpsAlmanac(1, r));
  EXPECT_EQ(Value(r->toa), 5);
}

TEST_F(AlmanacFile, DamagedFileGivesWhatCameBeforeAndIsMovedAsideAtTheNextSave) {
  AlmanacFileStore saved(Wide(file_));
  // Seeds 0, 2, 4 and 6 give four records with different keys, which is the count the truncated
  // row expects.
  for (unsigned n = 0; n < 4; ++n) saved.SetGpsAlmanac(Patterned<GPSAlmanac>(n * 2));
  saved.SetGlonassAlmanac(Patterned<GLONASSAlmanac>(3));
  ASSERT_TRUE(saved.SaveFile());
  const std::string whole = testsupport::ReadText(file_);
  // The cut falls shortly after the GLONASS section begins: the four GPS records are complete by
  // then, and the GLONASS record is not.
  const std::string cut = whole.substr(0, whole.find("<GLONAS>") + 40);

  // A record counts once it has closed without an error. In the "bad number" row, record 1 is
  // stored, record 2 fails at "12x" and record 3 is not reached, which leaves 1. In the last row
  // 1e39 exceeds the float range of about 3.4e38, so even a record with a valid key is not stored.
  const struct {
    const char* what;
    std::string text;
    std::size_t gps;
  } rows[] = {
      {"truncated", cut, 4},
      {"bad number",
       Document("<GPS><Satellite><prncode>1</prncode></Satellite><Satellite><prncode>2</prncode>"
                "<toa>12x</toa></Satellite><Satellite><prncode>3</prncode></Satellite></GPS>"),
       1},
      {"float out of range", Document("<GPS><Satellite><prncode>1</prncode><e>1e39</e></Satellite></GPS>"),
       0},
  };
  for (const auto& row : rows) {
    testsupport::WriteText(file_, row.text);
    // Removes the copy left by the row before, so the one checked below must come from this row.
    // It is no error if there is none.
    std::filesystem::remove(file_ + ".bad");
    AlmanacFileStore store(Wide(file_));
    // False does not mean an empty store: the records read before the damage are kept, as the next
    // check shows.
    EXPECT_FALSE(store.LoadFile()) << row.what;
    EXPECT_EQ(store.Contents().gps.size(), row.gps) << row.what;
    EXPECT_TRUE(store.Contents().glonass.empty()) << row.what;
    // The damaged file stays until a save, which keeps it beside the new one.
    EXPECT_EQ(testsupport::ReadText(file_), row.text) << row.what;
    ASSERT_TRUE(store.SaveFile()) << row.what;
    EXPECT_EQ(testsupport::ReadText(file_ + ".bad"), row.text) << row.what;
    EXPECT_TRUE(WellFormed(file_)) << row.what;
    // A second save replaces the good file and leaves the damaged one alone.
    std::filesystem::remove(file_ + ".bad");
    ASSERT_TRUE(store.SaveFile()) << row.what;
    EXPECT_FALSE(std::filesystem::exists(file_ + ".bad")) << row.what;
  }
}

TEST_F(AlmanacFile, MissingFileLoadsNothingAndIsNoDamage) {
  AlmanacFileStore store(Wide(file_));
  // The result is the same as for a damaged file, so only the absence of a ".bad" file after the
  // save tells the two cases apart.
  EXPECT_FALSE(store.LoadFile());
  ASSERT_TRUE(store.SaveFile());
  EXPECT_FALSE(std::filesystem::exists(file_ + ".bad"));
}

TEST_F(AlmanacFile, HostileFileIsRefused) {
  std::string laughs = "<?xml version=\"1.0\"?>\n<!DOCTYPE HALVEX_Alm [\n <!ENTITY a \"aaaaaaaaaa\">\n";
  // Each entity repeats the one before it ten times. With a at 10 characters, b has 100 and j,
  // nine steps on, would expand to 10^10 characters.
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(" <!ENTITY ") + c + " \"";
    for (int k = 0; k < 10; ++k) laughs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<HALVEX_Alm><LBand><Satellite><SatId>&j;</SatId></Satellite></LBand></HALVEX_Alm>\n";
  testsupport::WriteText(file_, laughs);
  AlmanacFileStore bomb(Wide(file_));
  EXPECT_FALSE(bomb.LoadFile());
  // The satellite's name depends on that expansion, so no L-band record may appear.
  EXPECT_TRUE(bomb.Contents().lband.empty());

  testsupport::WriteText(file_, Document("<GPS><Satellite><prncode>1</prncode></Satellite></GPS>"));
  // Extends the file with zero bytes to 100 MiB, while the document at its front stays complete.
  std::filesystem::resize_file(file_, 100u << 20);
  AlmanacFileStore huge(Wide(file_));
  EXPECT_FALSE(huge.LoadFile());
  // Unlike the damaged files above, this one yields nothing, although its first record could be
  // read.
  EXPECT_TRUE(huge.Contents().gps.empty());
}

TEST_F(AlmanacFile, DefaultFileIsInTheDataFolder) {
  // Created before the store, whose default path is expected inside this folder.
  testsupport::ScopedDataFolder folder;
  AlmanacFileStore store;
  EXPECT_EQ(store.GetFilePath(), Wide(folder.file("alm.xml")));
  auto gps = std::make_shared<GPSAlmanac>();
  gps->prncode = 3;
  store.SetGpsAlmanac(gps);
  ASSERT_TRUE(store.LoadOrSave(false));
  // Also uses the default path, so finding record 3 shows that saving and loading agree on it.
  AlmanacFileStore again;
  ASSERT_TRUE(again.LoadOrSave(true));
  std::shared_ptr<const GPSAlmanac> r;
  EXPECT_TRUE(again.GetGpsAlmanac(3, r));
}

}  // namespace
