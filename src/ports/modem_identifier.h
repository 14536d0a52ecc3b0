#pragma once

#include <cstdint>
#include <string_view>

#include "platform/export.h"

// What modems a receiver port carries, read from the receiver's identifier
// text: "<maker>|<model>@<number>" for the radio modem, ";", the same for
// the cellular modem. Either part may be empty; text after a second ";" is
// ignored.
namespace vrn::comm::vrn_ports {

struct SONDREL_API ModemIdentifier {
  ModemIdentifier();

  // Fills the record from an identifier text; valid tells whether it parsed.
  static void Parse(ModemIdentifier& record, std::wstring_view text);

  std::uint8_t valid;
  std::int32_t radioModemNumber;
  std::int32_t cellularModemNumber;
  std::uint32_t radioModemType;
  std::uint32_t cellularModemType;
};

// The type code of a "<maker>|<model>" id; 0 with a guard line when unknown.
SONDREL_API std::uint32_t RadioModemTypeFromId(std::wstring_view id);
SONDREL_API std::uint32_t CellularModemTypeFromId(std::wstring_view id);

}  // namespace vrn::comm::vrn_ports
