#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/export.h"

// The support runtime's exceptions: every failed system call and every broken
// precondition is thrown as one of these, naming the source line, the source
// file, the failing call and an error code.
namespace aux_std {

class SONDREL_API CStdException {
 public:
  // A null file or function leaves that text empty.
  CStdException(int line, const wchar_t* file, const wchar_t* function);
  virtual ~CStdException();

  virtual std::wstring GetCodeText() const = 0;
  virtual std::shared_ptr<CStdException> Clone() const = 0;
  [[noreturn]] virtual void Raise() const = 0;
  virtual bool GetTitle(std::wstring& text) const = 0;
  virtual bool GetDescription(std::wstring& text) const = 0;
  // Shows the exception in the runtime's message dialog; the button that
  // closed it, or -1 when the dialog cannot be shown.
  virtual int Report(void* parentWindow, unsigned int style, const wchar_t* contextText,
                     int contextNumber) const;

  int GetLine() const { return line_; }
  std::wstring GetFile() const { return file_; }
  std::wstring GetFunction() const { return function_; }

 private:
  int line_;
  std::wstring file_;
  std::wstring function_;
};

// A Win32, Windows Sockets or COM error code.
class SONDREL_API CWinException : public CStdException {
 public:
  CWinException(int line, const wchar_t* file, const wchar_t* function, std::uint32_t code);

  std::uint32_t GetError() const { return code_; }

  // "0x%X" for a code that is negative as a signed 32-bit value, else "%d".
  std::wstring GetCodeText() const override;
  std::shared_ptr<CStdException> Clone() const override;
  [[noreturn]] void Raise() const override;
  // String 101 of the library's resources, translated.
  bool GetTitle(std::wstring& text) const override;
  // From the system's message table, then the error-text file; else the
  // "Unknown error" text and false.
  bool GetDescription(std::wstring& text) const override;

 private:
  std::uint32_t code_;
};

// A refusal that a connected instrument sent as text.
class SONDREL_API CCommException : public CStdException {
 public:
  CCommException(int line, const wchar_t* file, const wchar_t* function, const wchar_t* text,
                 const wchar_t* source);

  std::wstring GetText() const { return text_; }
  std::wstring GetSource() const { return source_; }

  std::wstring GetCodeText() const override;
  std::shared_ptr<CStdException> Clone() const override;
  [[noreturn]] void Raise() const override;
  bool GetTitle(std::wstring& text) const override;
  bool GetDescription(std::wstring& text) const override;

 private:
  std::wstring text_;
  std::wstring source_;
};

// The quoted source text of a throw site: "..\..\..\..\..\ext\<folder>\<file>".
SONDREL_API std::wstring SourceText(const wchar_t* folder, const wchar_t* fileName);

}  // namespace aux_std

// Throws a CWinException from a wrapper; source is the wrapper file's SourceText.
#define AUX_THROW_WIN(source, function, code) \
  throw ::aux_std::CWinException(__LINE__, (source).c_str(), function, static_cast<std::uint32_t>(code))
