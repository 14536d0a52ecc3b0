/*
 * Runs XML text and files through XmlExpatHybridParser and checks the order of its callbacks, the
 * values read from element text and the reasons given on refusal. Journal overrides the two
 * handlers, logs each call as a string and can be told to refuse or throw at one element.
 * ThrownText turns an exception into its message, so the tests can search it for the expected
 * reason.
 */
#include "gnss/xml_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using vrn::XmlExpatHybridParser;

// Writes down what the parser hands it: "<name" at a start, "name=text/" at an end.
class Journal final : public XmlExpatHybridParser {
 public:
  std::vector<std::string> events;
  std::string refuseAt;  // an end handler for this name returns false
  std::string throwAt;   // an end handler for this name throws

 protected:
  bool OnStartElement(const Element& element) override {
    events.push_back("<" + std::string(element.name()));
    return true;
  }
  bool OnEndElement(const Element& element) override {
    // Throws only if the element's text is no integer, so throwAt has to name such an element. It
    // runs before the event is logged, which leaves the element's start as the last entry.
    if (element.name() == throwAt) element.AsInt();
    events.push_back(std::string(element.name()) + "=" + std::string(element.text()) + "/");
    // Refusal comes after the logging, so the refused element is itself the last event.
    return element.name() != refuseAt;
  }
};

// The exception's text, or "" when nothing was thrown.
template <class F>
std::string ThrownText(F f) {
  // Only the parser's own exception type is caught; another type would escape and fail the test. A
  // caller that searches the result for a reason also fails when nothing was thrown, as the text
  // is then empty.
  try {
    f();
  } catch (const XmlExpatHybridParser::Exception& e) {
    return e.what();
  }
  return {};
}

const std::string kDocument =
    "<?xml version=\"1.0\"?>\n<Root>\n <GPS><Satellite "
    "prn=\"7\"><toa>61440</toa><e>1e-2</e></Satellite></GPS>\n"
    " <LBand><Satellite><SatId>A&amp;B &lt;1&gt;</SatId></Satellite></LBand>\n</Root>\n";

// Text belongs to the element directly around it: Satellite and GPS end with none, though their
// children have some. Root ends with the line breaks and blanks between its children, joined into
// one text.
const std::vector<std::string> kEvents = {
    "<Root", "<GPS",   "<Satellite", "<toa",   "toa=61440/",     "<e",          "e=1e-2/", "Satellite=/",
    "GPS=/", "<LBand", "<Satellite", "<SatId", "SatId=A&B <1>/", "Satellite=/", "LBand=/", "Root=\n \n \n/"};

TEST(XmlParser, HandsOnElementsWithTheirTextInAnyChunkSize) {
  // Chunks of 1 byte cut through every tag and entity reference, 7 cuts at uneven places, and 4096
  // takes the whole document at once.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    Journal journal;
    journal.ParseText(kDocument, chunk);
    EXPECT_EQ(journal.events, kEvents) << "chunk " << chunk;
  }
}

TEST(XmlParser, ReadsAFileInChunks) {
  testsupport::TempDir dir;
  testsupport::WriteText(dir.file("doc.xml"), kDocument);
  Journal journal;
  journal.ParseFile(std::filesystem::path(dir.file("doc.xml")).wstring(), 4096);
  EXPECT_EQ(journal.events, kEvents);
}

TEST(XmlParser, TruncatedDocumentThrowsAfterWhatCameBefore) {
  // The 12 covers the 7 characters of <LBand> and 5 more, so the text ends inside the tag
  // <Satellite>. The nine events up to the end of GPS must have been handed on by then.
  const std::string cut = kDocument.substr(0, kDocument.find("<LBand>") + 12);
  Journal journal;
  EXPECT_NE(ThrownText([&] { journal.ParseText(cut, 4096); }), "");
  ASSERT_GE(journal.events.size(), 9u);
  EXPECT_EQ(journal.events[8], "GPS=/");
}

TEST(XmlParser, ReaderRefusalOrFailureStopsTheParse) {
  // The whole document fits into one chunk, so the parse has to stop in the middle of a chunk,
  // with no event after the refused one.
  Journal refusing;
  refusing.refuseAt = "toa";
  EXPECT_NE(ThrownText([&] { refusing.ParseText(kDocument, 4096); }).find("toa"), std::string::npos);
  EXPECT_EQ(refusing.events.back(), "toa=61440/");

  Journal throwing;
  throwing.throwAt = "e";  // "1e-2" is no integer
  EXPECT_NE(ThrownText([&] { throwing.ParseText(kDocument, 4096); }).find("not an integer"),
            std::string::npos);
  EXPECT_EQ(throwing.events.back(), "<e");
}

TEST(XmlParser, ValuesAreReadFromTheText) {
  using E = XmlExpatHybridParser::Element;
  // A number is only compared where its flag is true; otherwise the conversion must throw.
  // 2147483648 is one past the largest 32-bit integer and reads only as a real, and 0.000000 is no
  // integer although its value is whole.
  const struct {
    const char* text;
    bool isInt;
    std::int32_t i;
    bool isReal;
    double d;
  } rows[] = {
      {"7", true, 7, true, 7.0},
      {" -3\n", true, -3, true, -3.0},
      {"+5", true, 5, true, 5.0},
      {"2147483647", true, 2147483647, true, 2147483647.0},
      {"-2147483648", true, INT32_MIN, true, -2147483648.0},
      {"2147483648", false, 0, true, 2147483648.0},
      {"0.000000", false, 0, true, 0.0},
      {"1.23457e-09", false, 0, true, 1.23457e-09},
      {"-0.30000001192092896", false, 0, true, -0.30000001192092896},
      {"3.4028234663852886e+38", false, 0, true, 3.4028234663852886e+38},
      {"12 3", false, 0, false, 0},
      {"1,5", false, 0, false, 0},
      {"", false, 0, false, 0},
      {"0x10", false, 0, false, 0},
      {"++1", false, 0, false, 0},
  };
  for (const auto& row : rows) {
    const E element("v", row.text);
    if (row.isInt)
      EXPECT_EQ(element.AsInt(), row.i) << row.text;
    else
      EXPECT_THROW(element.AsInt(), XmlExpatHybridParser::Exception) << row.text;
    if (row.isReal)
      EXPECT_EQ(element.AsDouble(), row.d) << row.text;
    else
      EXPECT_THROW(element.AsDouble(), XmlExpatHybridParser::Exception) << row.text;
  }
  // NaN differs from itself, so it cannot be a row of the table, which compares with ==.
  EXPECT_TRUE(std::isnan(E("v", "nan").AsDouble()));
  EXPECT_EQ(E("v", "-inf").AsDouble(), -INFINITY);
  // The element is built directly, without a parse, so <x> is plain text here; the two bytes C3 A4
  // become the single character U+00E4.
  EXPECT_EQ(E("v", "\xC3\xA4 <x>").AsText(), L"\u00e4 <x>");
}

TEST(XmlParser, HostileDocumentsAreRefused) {
  std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
      " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n";
  // Each level names the one below ten times, so lol9 would grow to 10^9 copies of a 3-byte text.
  for (int i = 2; i <= 9; ++i) {
    laughs += " <!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += "&lol" + std::to_string(i - 1) + ";";
    laughs += "\">\n";
  }
  laughs += "]>\n<lolz>&lol9;</lolz>\n";
  const std::string external =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n<r>&x;</r>\n";
  std::string deep;
  // The elements are never closed, so the depth has to be refused before the missing end tags are
  // noticed.
  for (int i = 0; i < vrn::kMaxXmlDepth + 1; ++i) deep += "<a>";
  const std::string longText = "<a>" + std::string(vrn::kMaxXmlTextBytes + 1, 'x') + "</a>";
  const struct {
    const char* what;
    std::string document;
    const char* reason;
  } rows[] = {
      {"entity bomb", laughs, "document type"},
      {"external entity", external, "document type"},
      {"deep nesting", deep, "nested too deeply"},
      {"long text", longText, "too long"},
      {"undefined entity", "<r>&lol;</r>", "undefined entity"},
      {"empty", "", "no element"},
  };
  for (const auto& row : rows) {
    Journal journal;
    EXPECT_NE(ThrownText([&] { journal.ParseText(row.document, 4096); }).find(row.reason), std::string::npos)
        << row.what;
  }
}

TEST(XmlParser, HugeOrMissingFileIsRefusedWithoutReadingIt) {
  testsupport::TempDir dir;
  const std::string huge = dir.file("huge.xml");
  testsupport::WriteText(huge, "<a>");
  std::filesystem::resize_file(huge, 100u << 20);  // sparse: nothing to write
  Journal journal;
  EXPECT_NE(
      ThrownText([&] { journal.ParseFile(std::filesystem::path(huge).wstring(), 4096); }).find("too large"),
      std::string::npos);
  // The file does begin with a start tag, so an empty journal shows that the size was refused
  // before any parsing.
  EXPECT_TRUE(journal.events.empty());
  EXPECT_NE(ThrownText([&] {
              journal.ParseFile(std::filesystem::path(dir.file("none.xml")).wstring(), 4096);
            }).find("no file"),
            std::string::npos);
}

}  // namespace
