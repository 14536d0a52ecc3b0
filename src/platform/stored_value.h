#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/export.h"

namespace qfutils {

// The reversible transform that PIN codes and pass phrases pass through before
// they are stored: authenticated encryption under a random key of this
// installation, kept in "/stored-value.key" of the data folder (mode 0600).
// A stored value is a format version byte, the nonce and the ciphertext.
class SONDREL_API StoredValueTransform {
 public:
  // The transform of the current data folder, made on first use there and kept
  // for the life of the process; null when its key cannot be read or made, or
  // when someone else could change it: a folder or key file not of this user or
  // writable by group or others, or a key file that is a symbolic link.
  static StoredValueTransform* Get();

  // Replaces the bytes with their stored form (longer than the input); false
  // when the input is too long to encrypt.
  bool Protect(std::vector<std::uint8_t>& bytes);
  // Replaces a stored form with the bytes it was made from; false (bytes
  // untouched) when it was altered, cut or made under another key.
  bool Reveal(std::vector<std::uint8_t>& bytes);

  StoredValueTransform(const StoredValueTransform&) = delete;
  StoredValueTransform& operator=(const StoredValueTransform&) = delete;

 private:
  explicit StoredValueTransform(const std::array<std::uint8_t, 32>& key);
  std::array<std::uint8_t, 32> key_;
};

}  // namespace qfutils
