#include "gnss/xml_parser.h"

#include <expat.h>

#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/text_codec.h"

namespace vrn {
namespace {

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void ThrowBadValue(std::string_view what, std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string message = "not ";
  message += what;
  message += ": \"";
  message += text.substr(0, kShown);
  message += text.size() > kShown ? "...\"" : "\"";
  throw XmlExpatHybridParser::Exception(message, 0);
}

}  // namespace

XmlTagDictionary::~XmlTagDictionary() = default;

XmlExpatHybridParser::Exception::Exception(const std::string& what, unsigned long line)
    : std::runtime_error(line == 0 ? what : what + " (line " + std::to_string(line) + ")"), line_(line) {}

std::int32_t XmlExpatHybridParser::Element::AsInt() const {
  std::string_view text = Trimmed(text_);
  const std::string_view shown = text;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    ThrowBadValue("an integer", shown);
  return value;
}

double XmlExpatHybridParser::Element::AsDouble() const {
  std::string_view text = Trimmed(text_);
  const std::string_view shown = text;
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) ThrowBadValue("a number", shown);
  return value;
}

std::wstring XmlExpatHybridParser::Element::AsText() const { return platform::Utf8ToWide(text_); }

// One parse: the expat parser, the open elements' texts and the first error.
struct XmlExpatHybridParser::Run {
  explicit Run(XmlExpatHybridParser& owner) : owner(owner), parser(XML_ParserCreate(nullptr)) {}
  ~Run() {
    if (parser != nullptr) XML_ParserFree(parser);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Expat may still deliver parts of the event under way after a stop.
  bool stopped() const { return !error.empty(); }

  // Keeps the first reason and stops expat; its XML_Parse then fails.
  void Stop(std::string why) {
    if (error.empty()) {
      error = std::move(why);
      errorLine = XML_GetCurrentLineNumber(parser);
    }
    XML_StopParser(parser, XML_FALSE);
  }

  static void OnStart(void* data, const XML_Char* name, const XML_Char** /*attributes*/) {
    auto& run = *static_cast<Run*>(data);
    if (run.stopped()) return;
    if (run.depth >= kMaxXmlDepth) return run.Stop("elements nested too deeply");
    if (static_cast<std::size_t>(run.depth) == run.texts.size()) run.texts.emplace_back();
    run.texts[static_cast<std::size_t>(run.depth)].clear();
    ++run.depth;
    run.Call(&XmlExpatHybridParser::OnStartElement, Element(name, {}));
  }

  static void OnEnd(void* data, const XML_Char* name) {
    auto& run = *static_cast<Run*>(data);
    if (run.stopped()) return;
    if (run.depth <= 0) return run.Stop("an element ends that never began");
    --run.depth;
    run.Call(&XmlExpatHybridParser::OnEndElement,
             Element(name, run.texts[static_cast<std::size_t>(run.depth)]));
  }

  static void OnText(void* data, const XML_Char* text, int length) {
    auto& run = *static_cast<Run*>(data);
    if (run.stopped() || run.depth <= 0 || length <= 0) return;
    std::string& into = run.texts[static_cast<std::size_t>(run.depth - 1)];
    if (into.size() + static_cast<std::size_t>(length) > kMaxXmlTextBytes)
      return run.Stop("an element's text is too long");
    into.append(text, static_cast<std::size_t>(length));
  }

  static void OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Run*>(data)->Stop("a document type declaration is refused");
  }

  static void OnEntity(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                       const XML_Char*, const XML_Char*, const XML_Char*) {
    static_cast<Run*>(data)->Stop("an entity declaration is refused");
  }

  // Exceptions must not cross expat's C frames: a throw stops the parse.
  void Call(bool (XmlExpatHybridParser::*handler)(const Element&), const Element& element) {
    try {
      if (!(owner.*handler)(element))
        Stop("the reader refused element \"" + std::string(element.name()) + "\"");
    } catch (const std::exception& e) {
      Stop("element \"" + std::string(element.name()) + "\": " + e.what());
    } catch (...) {
      Stop("element \"" + std::string(element.name()) + "\": the reader failed");
    }
  }

  void Parse(std::string_view document, std::size_t chunkSize) {
    if (parser == nullptr) throw Exception("no memory for the XML parser", 0);
    XML_SetUserData(parser, this);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetElementHandler(parser, &Run::OnStart, &Run::OnEnd);
    XML_SetCharacterDataHandler(parser, &Run::OnText);
    XML_SetStartDoctypeDeclHandler(parser, &Run::OnDoctype);
    XML_SetEntityDeclHandler(parser, &Run::OnEntity);
    if (chunkSize == 0) chunkSize = document.size();
    std::size_t at = 0;
    for (;;) {
      const std::size_t n = std::min(chunkSize, document.size() - at);
      const bool last = at + n == document.size();
      if (XML_Parse(parser, document.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
          XML_STATUS_OK) {
        if (!error.empty()) throw Exception(error, errorLine);
        throw Exception(XML_ErrorString(XML_GetErrorCode(parser)), XML_GetCurrentLineNumber(parser));
      }
      if (last) return;
      at += n;
    }
  }

  XmlExpatHybridParser& owner;
  XML_Parser parser;
  int depth = 0;
  std::vector<std::string> texts;  // one per open element, kept for reuse
  std::string error;
  unsigned long errorLine = 0;
};

XmlExpatHybridParser::XmlExpatHybridParser(std::shared_ptr<XmlTagDictionary> tags) : tags_(std::move(tags)) {}

XmlExpatHybridParser::~XmlExpatHybridParser() = default;

void XmlExpatHybridParser::ParseText(std::string_view document, std::size_t chunkSize) {
  if (document.size() > kMaxXmlFileBytes) throw Exception("the document is too large", 0);
  Run run(*this);
  run.Parse(document, chunkSize);
}

void XmlExpatHybridParser::ParseFile(const std::wstring& path, std::size_t chunkSize) {
  const std::string file = platform::WideToUtf8(path);
  const auto size = platform::SizeAtPath(file);
  if (!size) throw Exception("no file " + file, 0);
  // Checked before reading, so a huge file costs no time.
  if (*size > kMaxXmlFileBytes) throw Exception("the file is too large: " + file, 0);
  std::vector<std::uint8_t> bytes;
  if (!platform::ReadWholeFile(file, bytes, kMaxXmlFileBytes)) throw Exception("cannot read " + file, 0);
  ParseText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), chunkSize);
}

}  // namespace vrn
