#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"
#include "platform/kernel.h"
#include "runtime/kernel_objects.h"

namespace aux_std {

// A thread handle and its id; Wait() waits for the thread to end.
class SONDREL_API CThread : public CHandle {
 public:
  CThread();

  // Clears the id, then closes the handle. The thread itself runs on.
  void Close() override;

  // Closes any thread held, starts a new one and returns its handle.
  // Throws "CreateThread".
  platform::HANDLE Create(void* security, std::size_t stackSize, platform::ThreadStartRoutine procedure,
                          void* parameter, std::uint32_t flags);
  platform::HANDLE Create(platform::ThreadStartRoutine procedure, void* parameter);

  std::uint32_t GetId() const { return m_id; }

 private:
  std::uint32_t m_id = 0;
};

}  // namespace aux_std
