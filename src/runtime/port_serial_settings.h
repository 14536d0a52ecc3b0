#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/export.h"
#include "platform/serial_device.h"
#include "runtime/properties.h"
#include "runtime/property_set.h"

// A serial device's control block as a property set: one property per DCB
// field, named like the field, with the device's choices as options and
// read-only where the device cannot change the field. The option tables are
// built when the library is loaded.
namespace portlib {

// A capability bit of COMMPROP (or one of the library's baud bits from
// 0x80000 up) and the option it allows.
struct COptionRow {
  std::uint32_t bit;
  COptionItem option;
};

// 23 rows matched against the settable-baud word, in probe order.
SONDREL_API const std::vector<COptionRow>& BaudRateOptions();
// Bits of the provider capabilities; bit 0 is always allowed.
SONDREL_API const std::vector<COptionRow>& DtrControlOptions();
SONDREL_API const std::vector<COptionRow>& RtsControlOptions();
// Bits of the settable-data word.
SONDREL_API const std::vector<COptionRow>& ByteSizeOptions();
// Bits of the settable stop-and-parity word.
SONDREL_API const std::vector<COptionRow>& ParityOptions();
SONDREL_API const std::vector<COptionRow>& StopBitsOptions();

// The DCB flag word (fBinary in bit 0 up to fAbortOnError in bit 14), and
// back; bits 15 and up are the fDummy2 bits.
SONDREL_API std::uint32_t DcbFlagWord(const platform::DCB& dcb);
SONDREL_API void SetDcbFlagWord(platform::DCB& dcb, std::uint32_t word);

// The property found by name converted to the type (a failed conversion
// throws _com_error), else the default.
SONDREL_API std::uint32_t ReadSettingUI4(const IPropertySet& settings, const wchar_t* name,
                                         std::uint32_t defaultValue);
SONDREL_API std::uint16_t ReadSettingUI2(const IPropertySet& settings, const wchar_t* name,
                                         std::uint16_t defaultValue);
SONDREL_API std::uint8_t ReadSettingUI1(const IPropertySet& settings, const wchar_t* name,
                                        std::uint8_t defaultValue);
SONDREL_API std::int8_t ReadSettingI1(const IPropertySet& settings, const wchar_t* name,
                                      std::int8_t defaultValue);

// Sixteen bit times per byte in milliseconds, rounded up, plus 3000 in mode
// 3; 0 for baud rate 0.
SONDREL_API std::uint32_t TransmitTimeMs(std::uint32_t baudRate, std::uint32_t bytes, std::uint32_t mode);

// The settings of a device with these capabilities and control block.
SONDREL_API std::shared_ptr<IPropertySet> BuildSerialSettings(const platform::COMMPROP& properties,
                                                              const platform::DCB& dcb, std::uint32_t access);
// The control block with every field named in the set read from it (absent
// fields stay). A present property with an empty value throws CWinException
// 87: an empty baud rate would hang the line up.
SONDREL_API platform::DCB MergeSerialSettings(const IPropertySet& settings, const platform::DCB& current);

}  // namespace portlib
