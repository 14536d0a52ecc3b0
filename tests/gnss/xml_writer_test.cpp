/*
 * Writes documents with XmlWriter into a temporary folder and checks the bytes on disk, the
 * results of Open and Close, and that values survive the way back through XmlExpatHybridParser.
 * The writer's calls go in the order Open, elements, Close, and the target file exists only after
 * a successful Close. TextOf is the reading side: it parses a file and keeps the text of one named
 * element.
 */
#include "gnss/xml_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "gnss/xml_parser.h"
#include "support/temp_dir.h"

namespace {

using vrnutils::XmlWriter;

std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

// The text of the first element of that name.
class TextOf final : public vrn::XmlExpatHybridParser {
 public:
  explicit TextOf(std::string name) : name_(std::move(name)) {}
  std::wstring text;

 protected:
  // Returning false would end the parse before the wanted element is reached.
  bool OnStartElement(const Element&) override { return true; }
  bool OnEndElement(const Element& element) override {
    // An empty text doubles as the mark for nothing found yet, so an element without text is
    // passed over and a later one of that name can still fill it.
    if (element.name() == name_ && text.empty()) text = element.AsText();
    return true;
  }

 private:
  std::string name_;
};

TEST(XmlWriter, WritesTheDocumentWhenClosedAndEndsOpenElements) {
  testsupport::TempDir dir;
  XmlWriter writer(Wide(dir.file("a.xml")), "Root");
  ASSERT_TRUE(writer.Open());
  writer.BeginElement("GPS");
  writer.BeginElement("Satellite", "prn", L"7");
  writer.WriteIntElement("toa", -5);
  writer.WriteRealElement("e", 0.5, 6);
  writer.WriteTextElement("SatId", L"x");
  // GPS and Root stay open on purpose of the check below: Close has to write their end tags.
  writer.EndElement("Satellite");
  // The file appears only at the close.
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.xml")));
  ASSERT_TRUE(writer.Close());
  EXPECT_EQ(testsupport::ReadText(dir.file("a.xml")),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<Root>\n"
            "  <GPS>\n"
            "    <Satellite prn=\"7\">\n"
            "      <toa>-5</toa>\n"
            "      <e>0.5</e>\n"
            "      <SatId>x</SatId>\n"
            "    </Satellite>\n"
            "  </GPS>\n"
            "</Root>\n");
  // Nothing is left beside it.
  int entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) entries += entry.exists() ? 1 : 0;
  EXPECT_EQ(entries, 1);
}

TEST(XmlWriter, OpenAndCloseReportFailure) {
  testsupport::TempDir dir;
  XmlWriter missingFolder(Wide(dir.file("none/a.xml")), "Root");
  EXPECT_FALSE(missingFolder.Open());
  // Close after a failed Open reports failure too, so a caller that looks only at Close still
  // learns of it.
  EXPECT_FALSE(missingFolder.Close());

  XmlWriter notOpened(Wide(dir.file("a.xml")), "Root");
  EXPECT_FALSE(notOpened.Close());
  EXPECT_FALSE(std::filesystem::exists(dir.file("a.xml")));

  // A folder where the file should be cannot be replaced.
  std::filesystem::create_directory(dir.file("taken.xml"));
  XmlWriter blocked(Wide(dir.file("taken.xml")), "Root");
  // Open succeeds although the target is a folder, because the target is first touched at the
  // close.
  ASSERT_TRUE(blocked.Open());
  EXPECT_FALSE(blocked.Close());
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken.xml")));
}

TEST(XmlWriter, RealNumbersReadBackExactly) {
  // A float widened to double has digits that six places cannot hold. Its row gives no text, so
  // only the value read back is checked.
  const double tiny = static_cast<double>(1.1920929e-9F);
  const struct {
    double value;
    const char* text;
  } rows[] = {
      {0.5, "0.5"},
      {12345678.0, "12345678"},
      {-0.25, "-0.25"},
      {static_cast<double>(0.1F), "0.10000000149011612"},
      {tiny, nullptr},
      {3.141592653589793, "3.141592653589793"},
      {2458849.375, "2458849.375"},
      {static_cast<double>(std::numeric_limits<float>::max()), "3.4028234663852886e+38"},
      {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
      {INFINITY, "inf"},
  };
  for (const auto& row : rows) {
    // The 6 does not cap the digits: 0.1F as a double needs 17 of them, since 0.1 would read back
    // as another double. The smallest denormal gets by with six.
    const std::string text = vrnutils::XmlRealText(row.value, 6);
    if (row.text != nullptr) {
      EXPECT_EQ(text, row.text) << row.value;
    }
    // Compared with ==, with no tolerance, because the text must give back the very same double.
    EXPECT_EQ(vrn::XmlExpatHybridParser::Element("v", text).AsDouble(), row.value) << text;
  }
  EXPECT_TRUE(std::isnan(vrn::XmlExpatHybridParser::Element("v", vrnutils::XmlRealText(NAN, 6)).AsDouble()));
}

TEST(XmlWriter, TextAndAttributesAreEscapedAndReadBackAsWritten) {
  testsupport::TempDir dir;
  // Holds the five markup characters, a tab, a CR, an LF, a non-ASCII letter and a character
  // beyond U+FFFF.
  const std::wstring name = L"A&B <\"q\"> 'x'\tcr\r\nlf \u00e4\U0001F600";
  XmlWriter writer(Wide(dir.file("a.xml")), "Root");
  ASSERT_TRUE(writer.Open());
  writer.BeginElement("Satellite", "SatId", name);
  writer.WriteTextElement("SatId", name);
  // A character XML cannot hold becomes U+FFFD, so the file stays readable.
  writer.WriteTextElement("Bad", std::wstring(L"a\x01"
                                              L"b") +
                                     L'\0' + L"\xFFFE");
  ASSERT_TRUE(writer.Close());
  const std::string text = testsupport::ReadText(dir.file("a.xml"));
  // An XML reader turns a raw tab or line break in an attribute into a blank, so these have to be
  // written as character references to survive.
  EXPECT_NE(text.find("SatId=\"A&amp;B &lt;&quot;q&quot;&gt; &apos;x&apos;&#9;cr&#13;&#10;lf"),
            std::string::npos);

  TextOf satId("SatId");
  satId.ParseFile(Wide(dir.file("a.xml")), 4096);
  EXPECT_EQ(satId.text, name);
  TextOf bad("Bad");
  bad.ParseFile(Wide(dir.file("a.xml")), 4096);
  // Three characters were replaced: U+0001, U+0000 and U+FFFE. The a and b around them stay in
  // place.
  EXPECT_EQ(bad.text, L"a\uFFFDb\uFFFD\uFFFD");
  // xmllint agrees that the document is well-formed.
  const std::string command = "xmllint --noout '" + dir.file("a.xml") + "' 2>&1";
  // Needs xmllint on the path; without it the shell's status is not 0 and the test fails.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
