#include "autoconnect/changed_address.h"

#include "platform/trace.h"
#include "platform/ui_hooks.h"

namespace autoconnect {

bool ConfirmChangedAddress(const std::wstring& name, const std::wstring& stored, const std::wstring& found) {
  if (found == stored) return true;
  const std::wstring question =
      L"\"" + name + L"\" answered from " + found + L" instead of " + stored + L". Connect to it there?";
  if (vrnutils::AskQuestion(question) == vrnutils::kAnswerYes) return true;
  vrnutils::TraceW(L"Device %ls found at %ls: not connected there, the address stays %ls", name.c_str(),
                   found.c_str(), stored.c_str());
  return false;
}

void StoreChangedAddress(CVrnStringW& stored, const std::wstring& found) {
  if (stored.str() == found) return;
  vrnutils::TraceW(L"Device address changed from %ls to %ls", stored.c_str(), found.c_str());
  stored = CVrnStringW(found);
}

}  // namespace autoconnect
