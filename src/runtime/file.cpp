/*
 * Wraps the system's file calls around the handle that the base class owns and closes. Opening
 * stores the handle, the other methods work on it, and a failure becomes an exception naming the
 * call and its error. A pending overlapped operation is the exception to that and is reported as
 * false. Positions and sizes cross the system interface as two 32-bit halves and are joined here
 * to 64 bits.
 */
#include "runtime/file.h"

#include "platform/win_error.h"
#include "runtime/exceptions.h"

namespace aux_std {
namespace {

// Built on first use and kept, so the reference stays valid for later throws.
const std::wstring& Source() {
  static const std::wstring source = SourceText(L"AuxStd", L"File.cpp");
  return source;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined. Low
// 5 and high 1 give 4294967301.
std::uint64_t Join(std::uint32_t low, std::uint32_t high) { return (std::uint64_t{high} << 32) | low; }

}  // namespace

// CreateFile reports failure with the invalid handle value and not with null, so that value has to
// stand for "no file" in the base class.
CFile::CFile() : CHandle(platform::kInvalidHandle) {}

CFile::CFile(const wchar_t* name, std::uint32_t access, std::uint32_t sharing, void* security,
             std::uint32_t creation, std::uint32_t flags, platform::HANDLE templateFile)
    : CHandle(platform::kInvalidHandle) {
  // Not the virtual Open: a derived class is not built yet.
  CFile::Open(name, access, sharing, security, creation, flags, templateFile);
}

void CFile::Open(const wchar_t* name, std::uint32_t access, std::uint32_t sharing, void* security,
                 std::uint32_t creation, std::uint32_t flags, platform::HANDLE templateFile) {
  // The old file is closed before the new one is tried, so a failed open leaves the object without
  // a file. If closing throws, nothing is opened.
  Close();
  m_handle = platform::CreateFileW(name, access, sharing, security, creation, flags, templateFile);
  if (m_handle == platform::kInvalidHandle) AUX_THROW_WIN(Source(), L"CreateFile", platform::GetLastError());
}

// True does not promise that size bytes arrived; count tells how many did. After false, the buffer
// and the overlapped record must stay alive until the operation has ended.
bool CFile::Read(void* buffer, std::uint32_t size, std::uint32_t& count, platform::OVERLAPPED* overlapped) {
  count = 0;
  if (platform::ReadFile(m_handle, buffer, size, &count, overlapped)) return true;
  // The error is saved at once, because later system calls may replace it before it is thrown.
  const std::uint32_t error = platform::GetLastError();
  if (error == platform::kErrorIoPending) return false;
  AUX_THROW_WIN(Source(), L"ReadFile", error);
}

bool CFile::Write(const void* buffer, std::uint32_t size, std::uint32_t& count,
                  platform::OVERLAPPED* overlapped) {
  count = 0;
  if (platform::WriteFile(m_handle, buffer, size, &count, overlapped)) return true;
  const std::uint32_t error = platform::GetLastError();
  // As with reading, pending is no failure: the data must stay unchanged in the buffer until the
  // write completes.
  if (error == platform::kErrorIoPending) return false;
  AUX_THROW_WIN(Source(), L"WriteFile", error);
}

void CFile::Flush() {
  if (!platform::FlushFileBuffers(m_handle))
    AUX_THROW_WIN(Source(), L"FlushFileBuffers", platform::GetLastError());
}

// Moving by zero from the current position changes nothing and returns where the pointer is.
std::uint64_t CFile::GetPosition() { return Seek(0, 0, platform::kFileCurrent); }

std::uint64_t CFile::Seek(std::int32_t lowOffset, std::int32_t highOffset, std::uint32_t origin) {
  // The call reads the high half of the distance from here and writes the high half of the new
  // position back. Both halves form one signed number: one byte back is low -1 with high -1, while
  // low -1 with high 0 moves 4294967295 bytes forward.
  std::int32_t high = highOffset;
  const std::uint32_t low = platform::SetFilePointer(m_handle, lowOffset, &high, origin);
  // 0xFFFFFFFF is also a valid low part: only the last error tells.
  if (low == platform::kInvalidSetFilePointer) {
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::kErrorSuccess) AUX_THROW_WIN(Source(), L"SetFilePointer", error);
  }
  return Join(low, static_cast<std::uint32_t>(high));
}

std::uint64_t CFile::GetSize() {
  std::uint32_t high = 0;
  const std::uint32_t low = platform::GetFileSize(m_handle, &high);
  // A file whose size has the low half 0xFFFFFFFF returns this value too, so the last error has to
  // decide.
  if (low == platform::kInvalidFileSize) {
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::kErrorSuccess) AUX_THROW_WIN(Source(), L"GetFileSize", error);
  }
  return Join(low, high);
}

void CFile::SetLength(std::int32_t low, std::int32_t high) {
  // SetEndOfFile cuts or extends at the current position, so the seek must come first. The pointer
  // is left at the new end.
  Seek(low, high, platform::kFileBegin);
  if (!platform::SetEndOfFile(m_handle)) AUX_THROW_WIN(Source(), L"SetEndOfFile", platform::GetLastError());
}

}  // namespace aux_std
