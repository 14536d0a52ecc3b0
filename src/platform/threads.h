#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/export.h"

// Named threads of the utility library. Linux cannot end a thread by force:
// a thread that outlives its stop limit is traced and detached, and keeps
// whatever it uses; its owner must never free that under it.
namespace vrnutils {

using ThreadProc = unsigned long (*)(void* parameter);
// 0 is no thread.
using ThreadHandle = std::uintptr_t;

// Starts proc(parameter) on a new thread named `name` (cut to 15 characters).
// Returns 0 when no thread could be made. flags and threadId are not used
// (threadId, when given, receives a number of the thread).
SONDREL_API ThreadHandle CreateNamedThread(const char* sourcePath, int line, const char* name,
                                           ThreadProc proc, void* parameter, unsigned flags = 0,
                                           unsigned long* threadId = nullptr);

// Records a new thread for diagnostics.
SONDREL_API void RegisterThread(ThreadHandle handle);

// Waits up to limitMs (on the layer's clock) for the thread to end. When it
// ends, it is joined and true is returned; otherwise `text` is traced, the
// thread is detached and false is returned. The handle is closed either way.
SONDREL_API bool StopThread(ThreadHandle handle, unsigned int limitMs, const wchar_t* text);

// True while the thread's procedure has not returned.
SONDREL_API bool IsThreadRunning(ThreadHandle handle);
// The value its procedure returned; false while it runs or for an unknown handle.
SONDREL_API bool GetThreadExitCode(ThreadHandle handle, unsigned long& code);
// Forgets a handle without waiting: a thread still running is detached.
SONDREL_API void CloseThreadHandle(ThreadHandle handle);

// Calls `stop` once when the process exits, before its static objects are
// destroyed: Linux keeps every thread running while exit destroys them, so an
// owner of threads ends them here, while what they use is still whole.
// Registered on the main thread, it runs before every static destructor (the
// exiting thread's thread-local objects go first); registered on another
// thread, before those of the objects made before the call (an unload of
// the library runs it then too). Each function is kept once; the latest
// runs first.
SONDREL_API void StopThreadsAtExit(void (*stop)());

// For diagnostics: the handles of threads named `name` (as cut) that were
// neither stopped nor closed, whether the thread still runs or not; a handle
// its owner lost stays counted.
SONDREL_API std::size_t OpenThreadHandles(const char* name);

}  // namespace vrnutils
