#include "runtime/thread.h"

#include "platform/win_error.h"
#include "runtime/exceptions.h"

namespace aux_std {
namespace {

const std::wstring& Source() {
  static const std::wstring source = SourceText(L"AuxStd", L"Thread.cpp");
  return source;
}

}  // namespace

CThread::CThread() : CHandle(nullptr) {}

void CThread::Close() {
  m_id = 0;
  CHandle::Close();
}

platform::HANDLE CThread::Create(void* security, std::size_t stackSize,
                                 platform::ThreadStartRoutine procedure, void* parameter,
                                 std::uint32_t flags) {
  Close();
  std::uint32_t id = 0;
  m_handle = platform::CreateThread(security, stackSize, procedure, parameter, flags, &id);
  if (m_handle == nullptr) {
    m_handle = m_none;
    AUX_THROW_WIN(Source(), L"CreateThread", platform::GetLastError());
  }
  m_id = id;
  return m_handle;
}

platform::HANDLE CThread::Create(platform::ThreadStartRoutine procedure, void* parameter) {
  return Create(nullptr, 0, procedure, parameter, 0);
}

}  // namespace aux_std
