#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/kernel.h"
#include "runtime/kernel_objects.h"

namespace aux_std {

// An open file (or device) handle; owns nothing when the handle is the
// invalid handle value.
class SONDREL_API CFile : public CHandle {
 public:
  CFile();
  // Opens at once; throws as Open does.
  CFile(const wchar_t* name, std::uint32_t access, std::uint32_t sharing, void* security,
        std::uint32_t creation, std::uint32_t flags = platform::kFileAttributeNormal,
        platform::HANDLE templateFile = nullptr);

  // Closes what it holds, then opens with the arguments as given. Throws "CreateFile".
  virtual void Open(const wchar_t* name, std::uint32_t access, std::uint32_t sharing, void* security,
                    std::uint32_t creation, std::uint32_t flags = platform::kFileAttributeNormal,
                    platform::HANDLE templateFile = nullptr);
  // True when done, false when an overlapped operation is pending (997);
  // count is stored either way. Throws "ReadFile" / "WriteFile".
  virtual bool Read(void* buffer, std::uint32_t size, std::uint32_t& count,
                    platform::OVERLAPPED* overlapped = nullptr);
  virtual bool Write(const void* buffer, std::uint32_t size, std::uint32_t& count,
                     platform::OVERLAPPED* overlapped = nullptr);
  virtual void Flush();                 // throws "FlushFileBuffers"
  virtual std::uint64_t GetPosition();  // throws "SetFilePointer"
  // Returns the new position. Throws "SetFilePointer".
  virtual std::uint64_t Seek(std::int32_t lowOffset, std::int32_t highOffset, std::uint32_t origin);
  virtual std::uint64_t GetSize();  // throws "GetFileSize"
  // Seeks to the position from the start and ends the file there. Throws
  // "SetFilePointer" or "SetEndOfFile".
  virtual void SetLength(std::int32_t low, std::int32_t high);
};

}  // namespace aux_std
