#pragma once

#include <cstddef>
#include <string>

#include "device/command_payloads.h"
#include "platform/export.h"

// A firmware image as it is read from a file, and its check against the
// SHA-256 digest that came with it.
inline constexpr std::size_t kMaxFirmwareImageBytes = std::size_t{64} << 20;

// Reads the image into the request and, when a file path + ".sha256" lies
// beside it ("hex  name" as sha256sum writes it, or the hex alone), its
// digest. False when the image cannot be read, is empty or too large, or
// the digest file is there but holds no digest.
SONDREL_API bool ReadFirmwareImage(const std::string& path, FirmwareUpdateRequest& request);

enum class FirmwareDigestCheck { kNoDigest, kMatches, kMismatch };
// A digest that is not 64 hex digits counts as a mismatch.
SONDREL_API FirmwareDigestCheck CheckFirmwareDigest(const FirmwareUpdateRequest& request);
