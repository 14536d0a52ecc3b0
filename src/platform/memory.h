#pragma once

#include <cstddef>
#include <new>

// Raw blocks for objects that are later destroyed through their own deleting
// destructor. A null result means the object is not made.
namespace vrnutils {

inline void* BlockAlloc(std::size_t size) { return ::operator new(size, std::nothrow); }
inline void BlockFree(void* block) { ::operator delete(block); }

}  // namespace vrnutils
