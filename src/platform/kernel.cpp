/*
 * Maps opaque handle values to shared objects through one mutex-guarded slot table, and holds the
 * helpers that set the last error along with a call's result. Insert stores an object and returns
 * its handle, Find turns a handle into a shared reference, and Remove empties the slot so the
 * handle stops resolving. CloseHandle builds on Remove and tells the object once the table lock is
 * released.
 */
#include "platform/kernel.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel_object.h"
#include "platform/win_error.h"

// The handle table. Each kind of object lives in its own file: waits,
// events and mutexes in kernel_wait.cpp, threads in kernel_thread.cpp,
// files in kernel_file.cpp, serial devices in kernel_comm.cpp.
namespace platform {
namespace kernel {
namespace {

static_assert(sizeof(void*) == 8, "handles carry a 32-bit generation above a 24-bit index");

struct Slot {
  std::uint32_t generation = 1;
  std::shared_ptr<Object> object;
};

constexpr unsigned kIndexBits = 24;
constexpr std::uintptr_t kIndexMask = (std::uintptr_t{1} << kIndexBits) - 1;

struct Table {
  std::mutex lock;
  std::vector<Slot> slots;
  std::vector<std::uint32_t> freeSlots;
};

// Never destroyed: threads may still end, and close handles, while the process exits.
Table& Handles() {
  static Table* table = new Table;
  return *table;
}

// Splits a handle into slot index and generation. The low 24 bits hold index + 1, so no valid
// handle is null: slot 0 at generation 1 is 0x1000001. Values with bits above the 56 in use are
// refused, but the outputs may already be written then.
bool Decode(HANDLE handle, std::uint32_t& index, std::uint32_t& generation) {
  const auto value = reinterpret_cast<std::uintptr_t>(handle);
  if ((value & kIndexMask) == 0 || handle == kInvalidHandle) return false;
  index = static_cast<std::uint32_t>((value & kIndexMask) - 1);
  generation = static_cast<std::uint32_t>(value >> kIndexBits);
  return (value >> kIndexBits) <= std::numeric_limits<std::uint32_t>::max();
}

}  // namespace

State& Shared() {
  static State* state = new State;  // never destroyed, as the table
  return *state;
}

HANDLE Insert(std::shared_ptr<Object> object) {
  Table& t = Handles();
  std::scoped_lock guard(t.lock);
  std::uint32_t index = 0;
  if (!t.freeSlots.empty()) {
    index = t.freeSlots.back();
    t.freeSlots.pop_back();
  } else {
    // The last usable index is 0xFFFFFE, since index + 1 must fit in 24 bits.
    if (t.slots.size() >= kIndexMask) return nullptr;
    index = static_cast<std::uint32_t>(t.slots.size());
    t.slots.emplace_back();
  }
  Slot& slot = t.slots[index];
  slot.object = std::move(object);
  return reinterpret_cast<HANDLE>((std::uintptr_t{slot.generation} << kIndexBits) | (index + 1));
}

// The returned reference keeps the object alive even if another thread closes the handle
// meanwhile.
std::shared_ptr<Object> Find(HANDLE handle) {
  std::uint32_t index = 0, generation = 0;
  if (!Decode(handle, index, generation)) return nullptr;
  Table& t = Handles();
  std::scoped_lock guard(t.lock);
  if (index >= t.slots.size() || t.slots[index].generation != generation) return nullptr;
  return t.slots[index].object;
}

std::shared_ptr<Object> Remove(HANDLE handle) {
  std::uint32_t index = 0, generation = 0;
  if (!Decode(handle, index, generation)) return nullptr;
  Table& t = Handles();
  std::scoped_lock guard(t.lock);
  if (index >= t.slots.size()) return nullptr;
  Slot& slot = t.slots[index];
  if (slot.generation != generation || !slot.object) return nullptr;
  std::shared_ptr<Object> object = std::move(slot.object);
  slot.object.reset();
  // Makes old handles to this slot fail after reuse: 0x1000001 is followed by 0x2000001. On
  // wrap-around 0 is skipped.
  if (++slot.generation == 0) slot.generation = 1;
  t.freeSlots.push_back(index);
  return object;
}

bool WaitableObject::acquire(std::uint32_t, OwnedMutexes&) { return false; }

bool Fail(std::uint32_t code) {
  SetLastError(code);
  return false;
}

bool Succeed() {
  SetLastError(kErrorSuccess);
  return true;
}

bool ResultOf(std::uint32_t code) { return code == kErrorSuccess ? Succeed() : Fail(code); }

HANDLE FailOpen(std::uint32_t code) {
  SetLastError(code);
  return kInvalidHandle;
}

}  // namespace kernel

bool CloseHandle(HANDLE handle) {
  std::shared_ptr<kernel::Object> object = kernel::Remove(handle);
  if (!object) return kernel::Fail(kErrorInvalidHandle);
  // Other threads may still hold references from Find, so this can run well before the object is
  // destroyed.
  object->handleClosed();
  return kernel::Succeed();
}

}  // namespace platform
