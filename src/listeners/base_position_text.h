#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/export.h"

// The texts in which a receiver reports a base position: the answers to its
// base set-up queries and the reference text a rover receives from its
// base. Both give angles as a hemisphere letter and degrees, minutes and
// seconds ("N55d45m12.5s"; "N55.75d0m0s" is the same form); a letter other
// than n/N (latitude) or e/E (longitude) makes the angle negative. A text
// whose numbers are not finite, or whose angles lie beyond +-90 or +-180
// degrees, gives no position. Numbers read the same in every locale.
namespace base_position_text {

// Degrees, degrees and the height as the receiver reported it.
struct SetupPosition {
  double latitude = 0.0;
  double longitude = 0.0;
  double height = 0.0;
};

// Reads "<h>DdMmSs,<h>DdMmSs,H", after a "{" when braced. False, and out
// untouched, unless all nine values are there.
SONDREL_API bool ReadSetupPosition(std::wstring_view text, bool braced, SetupPosition& out);

// What a base reference text gives after its datum tag "{W84,", field by
// field (a comma after each):
//   1-4   latitude hemisphere, degrees "d", minutes "m", seconds "s"
//   5-8   longitude, likewise
//   9     height, metres
//   10    height kind (a letter; "V" is a vertical measured height)
//   11    measured height, metres
//   12-14 a letter and two numbers, not used
//   15    base type letter
//   16    a letter, not used
//   17    base identifier
//   18    antenna, up to 512 characters other than "," and "}"
//   19    up to 256 such characters, not used
//   20    a quoted text of up to 256 characters, not used
//   21    last number, then "}"
struct ReferenceText {
  static constexpr std::size_t kMaxAntennaLength = 512;

  double latitude = 0.0;   // degrees, signed
  double longitude = 0.0;  // degrees, signed
  double height = 0.0;
  char heightKind = 0;
  double measuredHeight = 0.0;
  char baseType = 0;
  std::int32_t baseIdentifier = 0;
  // The text's own bytes; empty when the text stops before it.
  std::string antenna;
  // -1 when the text stops before it.
  std::int32_t lastNumber = -1;
};

// Reads the reference text from its first "{W84,". Fields 1 to 17 must be
// there; the rest may be left out, and reading ends at the first that
// does not match. False, and out untouched, when there is no "{W84,", a
// field up to 17 is missing or a value is refused (see above).
SONDREL_API bool ReadReferenceText(std::string_view text, ReferenceText& out);

// The text cut to width characters or padded with blanks on the right.
SONDREL_API std::wstring PadOrCutToWidth(std::wstring_view text, std::size_t width);

}  // namespace base_position_text
