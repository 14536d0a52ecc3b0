#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/kernel.h"
#include "runtime/file.h"

namespace aux_std {

// A serial device opened as a file: "COMn:" or a device path. Each call
// throws CWinException named after its system call when that fails.
class SONDREL_API CCommPort : public CFile {
 public:
  CCommPort() = default;

  using CFile::Open;
  // Read and write, no sharing, open existing. Throws "CreateFile".
  virtual void Open(const wchar_t* name, std::uint32_t flags);

  void SetupComm(std::uint32_t inputSize, std::uint32_t outputSize);
  void Purge(std::uint32_t flags);
  void EscapeFunction(std::uint32_t function);
  void ClearError(std::uint32_t& errors, platform::COMSTAT& status);
  void GetModemStatus(std::uint32_t& status);
  void GetProperties(platform::COMMPROP& properties);
  void GetState(platform::DCB& dcb);
  // Works on a copy: the caller's record is not touched.
  void SetState(const platform::DCB& dcb);
  void SetMask(std::uint32_t mask);
  void SetTimeouts(const platform::COMMTIMEOUTS& timeouts);
  // True when an event came, false while pending (997). Throws "WaitCommEvent".
  bool WaitEvent(std::uint32_t& mask, platform::OVERLAPPED* overlapped = nullptr);
};

}  // namespace aux_std
