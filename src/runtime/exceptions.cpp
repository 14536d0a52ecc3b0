/*
 * Holds what the exception classes carry and how they answer for their code text, title and
 * description. The base keeps the throw site, and each derived class adds its own cause: a number
 * or an instrument's text. Clone and Raise copy the complete object, so an exception can be kept
 * behind a base pointer and thrown again later with its own type. The texts are worked out on
 * request and not stored.
 */
#include "runtime/exceptions.h"

#include "platform/format.h"

namespace aux_std {
namespace {

// Pairs the exact text received, braces included, with the wording shown for it.
struct RefusalRow {
  const wchar_t* key;
  const wchar_t* description;
};

// Refusals an instrument sends, and how they read; the first equal key wins.
constexpr RefusalRow kRefusals[] = {
    {L"{2,,wrong command}", L"Wrong command"},
    {L"{2,,1st parameter missed}", L"1st parameter missed"},
    {L"{2,,wrong 1st parameter}", L"Wrong 1st parameter"},
    {L"{2,,2nd parameter missed}", L"2nd parameter missed"},
    {L"{2,,wrong 2nd parameter}", L"Wrong 2nd parameter"},
    {L"{2,,value missed}", L"Value missed"},
    {L"{2,,value out of range}", L"Value out of range"},
    {L"{2,,wrong file name}", L"Wrong file name"},
    {L"{2,,file open error}", L"File open error"},
    {L"{2,,file system not mounted}", L"File system not mounted"},
    {L"{2,,file read error}", L"File read error"},
    {L"{2,,file already exists}", L"File already exists"},
    {L"{2,,can't create file}", L"Can't create file"},
    {L"{2,,can't remove file}", L"Can't remove file"},
    {L"{2,,broken file}", L"Broken file"},
    {L"{2,,incompatible file version}", L"Incompatible file version"},
    {L"{2,,file write error}", L"File write error"},
    {L"{2,,data transfer open}", L"Data transfer open"},
    {L"{2,,data transfer error}", L"Data transfer error"},
    {L"{2,,wrong option name}", L"Wrong option name"},
    {L"{2,,bad option date}", L"Bad option date"},
    {L"{2,,bad option value}", L"Bad option value"},
    {L"{2,,option disabled}", L"Option disabled"},
    {L"{2,,terminated by user}", L"Terminated by user"},
    {L"{2,,wrong receiver id}", L"Wrong receiver id"},
    {L"{2,,access denied}", L"Access denied"},
    {L"{2,,operation in progress}", L"Operation in progress"},
    {L"{2,,no file system device}", L"No file system device"},
    {L"{2,,dup loop}", L"Dup loop"},
    {L"{2,,not supported}", L"Not supported"},
    {L"{2,,device is not accessible}", L"Device is not accessible"},
    {L"{2,,wrong hardware version}", L"Wrong hardware version"},
    {L"{2,,incompatible file version}", L"Incompatible file version"},
    {L"{2,,can't lock}", L"Can't lock"},
    {L"{2,,memory card is busy}", L"Memory card is busy"},
    {L"{2,,data transfer delay}", L"Data transfer delay"},
    {L"{22,Unable to retrieve sourcetable}", L"Unable to retrieve sourcetable"},
};

// Building a std::wstring from a null pointer is undefined, so null has to be caught before the
// conversion.
std::wstring OrEmpty(const wchar_t* text) { return text != nullptr ? std::wstring(text) : std::wstring(); }

}  // namespace

CStdException::CStdException(int line, const wchar_t* file, const wchar_t* function)
    : line_(line), file_(OrEmpty(file)), function_(OrEmpty(function)) {}

CStdException::~CStdException() = default;

CWinException::CWinException(int line, const wchar_t* file, const wchar_t* function, std::uint32_t code)
    : CStdException(line, file, function), code_(code) {}

// The sign bit decides the form: code 5 gives "5", while 0x80004005 is negative as a signed value
// and gives "0x80004005".
std::wstring CWinException::GetCodeText() const {
  const auto signedCode = static_cast<std::int32_t>(code_);
  return signedCode < 0 ? platform::Format(L"0x%X", code_) : platform::Format(L"%d", signedCode);
}

// Copies by the type named here. A class derived from this one must override both Clone and Raise,
// or its own part is cut off.
std::shared_ptr<CStdException> CWinException::Clone() const { return std::make_shared<CWinException>(*this); }

// The thrown object is a copy, so the exception that Raise is called on may be destroyed while the
// copy is in flight.
void CWinException::Raise() const { throw *this; }

CCommException::CCommException(int line, const wchar_t* file, const wchar_t* function, const wchar_t* text,
                               const wchar_t* source)
    : CStdException(line, file, function), text_(OrEmpty(text)), source_(OrEmpty(source)) {}

std::wstring CCommException::GetCodeText() const { return text_; }

std::shared_ptr<CStdException> CCommException::Clone() const {
  return std::make_shared<CCommException>(*this);
}

void CCommException::Raise() const { throw *this; }

// The source serves as the title as it stands, without translation here.
bool CCommException::GetTitle(std::wstring& text) const {
  text = source_;
  return true;
}

bool CCommException::GetDescription(std::wstring& text) const {
  for (const RefusalRow& row : kRefusals) {
    // The whole text must match, including case: "{2,,access denied}" reads as "Access denied",
    // but one extra space at the end would miss the row.
    if (text_ == row.key) {
      text = row.description;
      return true;
    }
  }
  // An unlisted refusal is shown as it was received and still counts as described, so this method
  // has no false result.
  text = text_;
  return true;
}

// The quotes are part of the result: "AuxStd" and "File.cpp" give
// "..\..\..\..\..\ext\AuxStd\File.cpp" with a quote at each end. A null part leaves its place
// empty.
std::wstring SourceText(const wchar_t* folder, const wchar_t* fileName) {
  return L"\"..\\..\\..\\..\\..\\ext\\" + OrEmpty(folder) + L"\\" + OrEmpty(fileName) + L"\"";
}

}  // namespace aux_std
