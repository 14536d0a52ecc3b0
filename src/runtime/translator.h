#pragma once

#include <map>
#include <string>

#include "platform/export.h"
#include "platform/module.h"
#include "platform/window_tree.h"
#include "runtime/file.h"
#include "runtime/strings.h"

// The process-wide translator of the texts the runtime shows, filled from the
// language file "xRU.lng" beside the running program.
//
// The file is UTF-16LE with the byte order mark FF FE. Each line is a text in
// square brackets, "\r" and "\n" inside standing for CR and LF; lines pair
// up as source and translation, an unpaired last line is ignored and a later
// pair wins. One malformed line (a blank one included) leaves no
// translations at all.
namespace aux_std {

class SONDREL_API CTranslator {
 public:
  CTranslator() = default;
  virtual ~CTranslator();

  // Replaces text by its translation when it has one that is not empty.
  bool Translate(std::wstring& text) const;
  // Translates the text of the window and of all its descendants, depth
  // first; an "Edit" box for digits only (ES_NUMBER) keeps its text.
  void TranslateWindow(platform::HWND window) const;

  // Fills the dictionary from the file, from its start. A file shorter than
  // 2 bytes or without the byte order mark throws CWinException "__func__"
  // 13; a malformed line leaves the dictionary empty without an error.
  void Load(CFile& file);
  // Opens the file (read sharing, existing only) and loads it. A missing
  // file or folder gives false; other failures throw.
  bool LoadFile(const std::wstring& path);

 private:
  struct TextLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const { return Less(a, b); }
  };
  std::map<std::wstring, std::wstring, TextLess> m_dictionary;
};

// The process's translator. The first call loads the language file, once per
// process whatever the outcome; callers that arrive meanwhile wait for it.
// Failures of the load leave no translations and are not reported.
SONDREL_API CTranslator& GetTranslator();

// LoadString, then Translate; false (and empty) when the resource is missing.
SONDREL_API bool LoadTranslatedString(std::wstring& out, platform::ModuleHandle module, unsigned id);

}  // namespace aux_std
