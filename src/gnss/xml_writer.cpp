#include "gnss/xml_writer.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "platform/files.h"
#include "platform/format.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace vrnutils {
namespace {

// Characters XML 1.0 allows in a document.
bool IsXmlChar(wchar_t c) {
  const auto u = static_cast<std::uint32_t>(static_cast<char32_t>(c));
  if (u < 0x20) return u == 0x09 || u == 0x0A || u == 0x0D;
  if (u >= 0xD800 && u <= 0xDFFF) return false;
  return u <= 0xFFFD || (u >= 0x10000 && u <= 0x10FFFF);
}

bool ReadsBackAs(const std::string& text, double value) {
  double back = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
  return ec == std::errc() && end == text.data() + text.size() && back == value;
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string XmlRealText(double value, int precision) {
  if (precision > 0 && std::isfinite(value)) {
    std::string text = platform::Format("%.*g", precision, value);
    if (ReadsBackAs(text, value)) return text;
  }
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string("0");
}

std::string XmlEscaped(std::wstring_view text) {
  std::wstring clean;
  clean.reserve(text.size());
  for (const wchar_t c : text) clean.push_back(IsXmlChar(c) ? c : L'\uFFFD');
  std::string out;
  for (const char c : platform::WideToUtf8(clean)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      // As references, so that a reader's line-end and attribute
      // normalisation gives them back unchanged.
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

XmlWriter::XmlWriter(std::wstring path, std::string rootName)
    : path_(std::move(path)), root_(std::move(rootName)) {}

bool XmlWriter::Open() {
  opened_ = false;
  text_.clear();
  open_.clear();
  const std::string file = platform::WideToUtf8(path_);
  if (file.empty() || !platform::PathExists(FolderOf(file))) return false;
  opened_ = true;
  text_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  BeginElement(root_);
  return true;
}

void XmlWriter::Indent() { text_.append(2 * open_.size(), ' '); }

void XmlWriter::BeginElement(std::string_view name) {
  Indent();
  text_ += '<';
  text_ += name;
  text_ += ">\n";
  open_.emplace_back(name);
}

void XmlWriter::BeginElement(std::string_view name, std::string_view attribute, std::wstring_view value) {
  Indent();
  text_ += '<';
  text_ += name;
  text_ += ' ';
  text_ += attribute;
  text_ += "=\"";
  text_ += XmlEscaped(value);
  text_ += "\">\n";
  open_.emplace_back(name);
}

void XmlWriter::WriteIntElement(std::string_view name, std::int32_t value) {
  Indent();
  text_ += platform::Format("<%.*s>%d</%.*s>\n", static_cast<int>(name.size()), name.data(), value,
                            static_cast<int>(name.size()), name.data());
}

void XmlWriter::WriteRealElement(std::string_view name, double value, int precision) {
  Indent();
  text_ += '<';
  text_ += name;
  text_ += '>';
  text_ += XmlRealText(value, precision);
  text_ += "</";
  text_ += name;
  text_ += ">\n";
}

void XmlWriter::WriteTextElement(std::string_view name, std::wstring_view text) {
  Indent();
  text_ += '<';
  text_ += name;
  text_ += '>';
  text_ += XmlEscaped(text);
  text_ += "</";
  text_ += name;
  text_ += ">\n";
}

void XmlWriter::EndElement(std::string_view name) {
  if (!VRN_GUARD(!open_.empty() && open_.back() == name)) return;
  open_.pop_back();
  Indent();
  text_ += "</";
  text_ += name;
  text_ += ">\n";
}

bool XmlWriter::Close() {
  if (!opened_) return false;
  while (!open_.empty()) EndElement(std::string(open_.back()));
  opened_ = false;
  return platform::WriteFileAtomically(platform::WideToUtf8(path_),
                                       reinterpret_cast<const std::uint8_t*>(text_.data()), text_.size());
}

}  // namespace vrnutils
