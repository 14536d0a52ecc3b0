#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/export.h"

// The GNSS receiver models the library knows, one row per model code: the
// name that keys a model's stored settings, the text a receiver of that
// model may give for itself, and whether it belongs to the older models
// whose configuration differs. Every model code that the listeners and the
// driver's model checks name comes from here.
struct SONDREL_API ReceiverModelRow {
  std::int32_t code;
  const char* name;
  // What the receiver's information script answers for the model, when it
  // differs from the name; null otherwise.
  const char* receiverText;
  bool older;
};

namespace receiver_models {

inline constexpr std::int32_t kUnknown = 0;
inline constexpr std::int32_t kNorvo = 1009;
inline constexpr std::int32_t kNorvoPro = 1012;
inline constexpr std::int32_t kSeltraR = 1014;
inline constexpr std::int32_t kSeltraHp = 1015;
inline constexpr std::int32_t kNmea = 1022;

// A model text that names a known model gives kind 1; any other gives
// kind 0 and code 0.
inline constexpr std::uint32_t kKnownModelKind = 1;

SONDREL_API std::span<const ReceiverModelRow> Rows();
// The row of the code; null for a code no row has.
SONDREL_API const ReceiverModelRow* ByCode(std::int32_t code);
// The row whose name or receiver text is exactly the text; null for none.
SONDREL_API const ReceiverModelRow* ByText(std::string_view text);

// The model kind and code a receiver's model text stands for.
SONDREL_API void ModelCodeFromName(std::string_view text, std::uint32_t& kind, std::uint32_t& code);

}  // namespace receiver_models
