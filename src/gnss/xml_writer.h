#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"

// The XML writer of the utility library: the document is built in memory and
// replaces its file in one atomic step when it is closed, so a failed or
// interrupted save leaves the old file as it was. Texts and attribute values
// are escaped; a character XML cannot hold becomes U+FFFD.
namespace vrnutils {

class SONDREL_API XmlWriter {
 public:
  XmlWriter(std::wstring path, std::string rootName);

  // Starts the document with its declaration and root element; false, and
  // nothing is written, when the file's folder is not there.
  bool Open();
  void BeginElement(std::string_view name);
  void BeginElement(std::string_view name, std::string_view attribute, std::wstring_view value);
  void WriteIntElement(std::string_view name, std::int32_t value);
  // The value with `precision` significant digits when they read back as the
  // same double, else in the shortest form that does: no digit is lost.
  void WriteRealElement(std::string_view name, double value, int precision);
  void WriteTextElement(std::string_view name, std::wstring_view text);
  // Ends the innermost open element, which must be the one named.
  void EndElement(std::string_view name);
  // Ends every open element (the root as well) and writes the file; false
  // when the document was not opened or the file could not be replaced.
  bool Close();

  // The text written so far.
  const std::string& text() const { return text_; }

 private:
  void Indent();

  std::wstring path_;
  std::string root_;
  std::string text_;
  std::vector<std::string> open_;
  bool opened_ = false;
};

// The real number as XmlWriter writes it.
SONDREL_API std::string XmlRealText(double value, int precision);
// Text escaped for an XML element or attribute value.
SONDREL_API std::string XmlEscaped(std::wstring_view text);

}  // namespace vrnutils
