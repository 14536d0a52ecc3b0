#include "runtime/error_text.h"

#include "runtime/exceptions.h"

// Placeholder bodies until the error-text lookup lands.
namespace aux_std {
bool CWinException::GetTitle(std::wstring& text) const {
  text.clear();
  return false;
}
bool CWinException::GetDescription(std::wstring& text) const {
  text.clear();
  return false;
}
int CStdException::Report(void*, unsigned int, const wchar_t*, int) const { return -1; }
}  // namespace aux_std
