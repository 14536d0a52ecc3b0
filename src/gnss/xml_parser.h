#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/export.h"

// The streaming XML reader of the utility library, over expat: the document
// is handed to expat in chunks, and a derived reader is called at the start
// and the end of every element, with the element's text at its end.
// Attributes are not handed on. A document type declaration is refused, so
// no entity of the document's own is ever expanded.
namespace vrn {

// The id that stands for "no name" in a tag dictionary.
inline constexpr std::uint16_t kNoXmlTag = 0xFFFF;

// Element names a reader knows, each with a 16-bit id.
class SONDREL_API XmlTagDictionary {
 public:
  virtual ~XmlTagDictionary();
  virtual std::uint16_t GetOrAdd(std::string_view name) = 0;
  // True, with the id, when the name was added.
  virtual bool Find(std::string_view name, std::uint16_t& id) const = 0;
};

// A document past one of these is refused. They bound what a damaged or
// hostile file can make the reader spend; the library's own files stay far below.
inline constexpr std::size_t kMaxXmlFileBytes = 16u << 20;
inline constexpr int kMaxXmlDepth = 32;
inline constexpr std::size_t kMaxXmlTextBytes = 64u << 10;  // the text of one element

class SONDREL_API XmlExpatHybridParser {
 public:
  class SONDREL_API Exception : public std::runtime_error {
   public:
    // line is the document's line, 0 when the error is not at a place in it.
    Exception(const std::string& what, unsigned long line);
    unsigned long line() const { return line_; }

   private:
    unsigned long line_;
  };

  // One element as the handlers see it: its name (UTF-8, as written) and, at
  // its end, its text (the character data directly inside it).
  class SONDREL_API Element {
   public:
    Element(std::string_view name, std::string_view text) : name_(name), text_(text) {}
    std::string_view name() const { return name_; }
    std::string_view text() const { return text_; }
    // The text as a decimal integer (white space around it allowed); throws
    // Exception when it is not one or is out of the 32-bit range.
    std::int32_t AsInt() const;
    // The text as a real number in decimal or exponent form ("inf" and "nan"
    // as well), never by the process locale; throws Exception when it is not one.
    double AsDouble() const;
    std::wstring AsText() const;

   private:
    std::string_view name_;
    std::string_view text_;
  };

  explicit XmlExpatHybridParser(std::shared_ptr<XmlTagDictionary> tags = nullptr);
  virtual ~XmlExpatHybridParser();
  XmlExpatHybridParser(const XmlExpatHybridParser&) = delete;
  XmlExpatHybridParser& operator=(const XmlExpatHybridParser&) = delete;

  // Parses the file, chunkSize bytes at a time. Throws Exception when the file
  // is missing or cannot be read, is past a limit above, is not well-formed,
  // or a handler returns false; what the handlers were given until then stays
  // theirs. A missing file says so in the exception's text ("no file").
  void ParseFile(const std::wstring& path, std::size_t chunkSize);
  // As ParseFile, on a document in memory.
  void ParseText(std::string_view document, std::size_t chunkSize);

  // The names the reader gave; null when it gave none.
  XmlTagDictionary* tags() const { return tags_.get(); }

 protected:
  // False stops the parse, which then throws.
  virtual bool OnStartElement(const Element& element) = 0;
  virtual bool OnEndElement(const Element& element) = 0;

 private:
  struct Run;

  std::shared_ptr<XmlTagDictionary> tags_;
};

}  // namespace vrn
