/*
 * Loads a firmware image and, where one lies beside it, its SHA-256 digest into a request, and
 * later tells whether the two belong together. ReadFirmwareImage checks just the form of the
 * digest text and stores it as text. CheckFirmwareDigest turns that text into bytes, hashes the
 * image held in the request and compares, so it needs no file access.
 */
#include "receiver/firmware_image.h"

#include <sodium.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

#include "platform/conversions.h"
#include "platform/files.h"
#include "platform/trace.h"

namespace {

constexpr std::size_t kDigestBytes = crypto_hash_sha256_BYTES;
constexpr std::size_t kDigestHexDigits = 2 * kDigestBytes;
// A digest file holds one line; anything longer is not one.
constexpr std::size_t kMaxDigestFileBytes = 4096;

// Two digits make one byte, high digit first: "3f" gives 3 * 16 + 15 = 63. On false, out may
// already hold the bytes in front of the bad digit.
bool ParseDigest(const std::string& hex, std::array<unsigned char, kDigestBytes>& out) {
  if (hex.size() != kDigestHexDigits) return false;
  for (std::size_t i = 0; i < kDigestBytes; ++i) {
    const int high = vrnutils::HexDigitValue(hex[2 * i]);
    const int low = vrnutils::HexDigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace

bool ReadFirmwareImage(const std::string& path, FirmwareUpdateRequest& request) {
  std::vector<std::uint8_t> image;
  if (!platform::ReadWholeFile(path, image, kMaxFirmwareImageBytes) || image.empty()) {
    vrnutils::TraceA("Firmware image %s: cannot be read, is empty or is too large", path.c_str());
    return false;
  }
  CVrnStringA digest;
  const std::string digestPath = path + ".sha256";
  if (platform::PathExists(digestPath)) {
    std::vector<std::uint8_t> text;
    if (!platform::ReadWholeFile(digestPath, text, kMaxDigestFileBytes)) {
      vrnutils::TraceA("Firmware image %s: its digest file cannot be read", path.c_str());
      return false;
    }
    // Measures the leading run of hex digits. It must be exactly 64 long and end at white space or
    // the end of the file, so a 65th hex digit is refused rather than cut off.
    std::size_t end = 0;
    while (end < text.size() && vrnutils::IsHexDigit(text[end])) ++end;
    const bool endsThere = end == text.size() || std::isspace(text[end]) != 0;
    if (end != kDigestHexDigits || !endsThere) {
      vrnutils::TraceA("Firmware image %s: its digest file holds no SHA-256 digest", path.c_str());
      return false;
    }
    digest = CVrnStringA(std::string(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end)));
  }
  // The request is first touched here, so each false return above leaves it as it was.
  request.image = std::move(image);
  // Without a digest file this stores an empty text, which clears the digest of a reused request
  // and makes CheckFirmwareDigest answer kNoDigest.
  request.sha256 = digest;
  return true;
}

FirmwareDigestCheck CheckFirmwareDigest(const FirmwareUpdateRequest& request) {
  if (request.sha256.str().empty()) return FirmwareDigestCheck::kNoDigest;
  std::array<unsigned char, kDigestBytes> expected{};
  if (!ParseDigest(request.sha256.str(), expected)) return FirmwareDigestCheck::kMismatch;
  // A repeated call returns 1, not an error, so calling it for each check is fine; a negative
  // result means libsodium is unusable and counts as a mismatch.
  if (sodium_init() < 0) return FirmwareDigestCheck::kMismatch;
  std::array<unsigned char, kDigestBytes> actual{};
  crypto_hash_sha256(actual.data(), request.image.data(), request.image.size());
  return sodium_memcmp(actual.data(), expected.data(), kDigestBytes) == 0 ? FirmwareDigestCheck::kMatches
                                                                          : FirmwareDigestCheck::kMismatch;
}
