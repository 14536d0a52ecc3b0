#include "runtime/comm_port.h"

#include "platform/win_error.h"
#include "runtime/exceptions.h"

namespace aux_std {
namespace {

const std::wstring& Source() {
  static const std::wstring source = SourceText(L"AuxStd", L"CommPort.cpp");
  return source;
}

}  // namespace

#define COMM_CALL(call, name) \
  if (!(call)) AUX_THROW_WIN(Source(), name, platform::GetLastError())

void CCommPort::Open(const wchar_t* name, std::uint32_t flags) {
  CFile::Open(name, platform::kGenericRead | platform::kGenericWrite, 0, nullptr, platform::kOpenExisting,
              flags, nullptr);
}

void CCommPort::SetupComm(std::uint32_t inputSize, std::uint32_t outputSize) {
  COMM_CALL(platform::SetupComm(m_handle, inputSize, outputSize), L"SetupComm");
}

void CCommPort::Purge(std::uint32_t flags) { COMM_CALL(platform::PurgeComm(m_handle, flags), L"PurgeComm"); }

void CCommPort::EscapeFunction(std::uint32_t function) {
  COMM_CALL(platform::EscapeCommFunction(m_handle, function), L"EscapeCommFunction");
}

void CCommPort::ClearError(std::uint32_t& errors, platform::COMSTAT& status) {
  COMM_CALL(platform::ClearCommError(m_handle, &errors, &status), L"ClearCommError");
}

void CCommPort::GetModemStatus(std::uint32_t& status) {
  COMM_CALL(platform::GetCommModemStatus(m_handle, &status), L"GetCommModemStatus");
}

void CCommPort::GetProperties(platform::COMMPROP& properties) {
  COMM_CALL(platform::GetCommProperties(m_handle, &properties), L"GetCommProperties");
}

void CCommPort::GetState(platform::DCB& dcb) {
  COMM_CALL(platform::GetCommState(m_handle, &dcb), L"GetCommState");
}

void CCommPort::SetState(const platform::DCB& dcb) {
  platform::DCB copy = dcb;
  COMM_CALL(platform::SetCommState(m_handle, &copy), L"SetCommState");
}

void CCommPort::SetMask(std::uint32_t mask) {
  COMM_CALL(platform::SetCommMask(m_handle, mask), L"SetCommMask");
}

void CCommPort::SetTimeouts(const platform::COMMTIMEOUTS& timeouts) {
  platform::COMMTIMEOUTS copy = timeouts;
  COMM_CALL(platform::SetCommTimeouts(m_handle, &copy), L"SetCommTimeouts");
}

bool CCommPort::WaitEvent(std::uint32_t& mask, platform::OVERLAPPED* overlapped) {
  if (platform::WaitCommEvent(m_handle, &mask, overlapped)) return true;
  const std::uint32_t error = platform::GetLastError();
  if (error == platform::kErrorIoPending) return false;
  AUX_THROW_WIN(Source(), L"WaitCommEvent", error);
}

#undef COMM_CALL

}  // namespace aux_std
