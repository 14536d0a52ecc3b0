#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/vrn_string.h"

// Conversions shared by everything that names a link: baud rates, the
// controller's own ports, a receiver's internal ports, the WGS-84 position
// text, the port-status reply and the multi-base output-frame timing.
namespace comm_convert {

// Baud index 0..11 <-> rate, fastest first. An index past the table reads as
// the fastest rate.
SONDREL_API std::int32_t BaudIndexToRate(unsigned int index);
// Exact match only; any other rate writes a guard line and gives the index of 38400.
SONDREL_API unsigned int BaudRateToIndex(std::int32_t rate);
// The text is read like _wtol (blanks, sign, digits up to the first other
// character, 0 when none); a value past 32 bits saturates, so it never matches.
SONDREL_API unsigned int BaudTextToIndex(const CVrnStringW& text);
SONDREL_API CVrnStringA BaudIndexToText(unsigned int index);
SONDREL_API CVrnStringW BaudIndexToTextW(unsigned int index);

// "COM<n>:" for any number, in or out of the controller's range.
SONDREL_API CVrnStringW ComPortName(std::int32_t number);
// The controller's port name ("COM3:", "GPD5:", "TCP/IP", ...), "Invalid" for an unknown number.
SONDREL_API CVrnStringW PortNumberToName(std::int32_t number);
// Reads "COM<n>" (1..256) or "GPD<n>" (0..9, giving 400 + n); text after the
// number is ignored. On failure number is 0.
SONDREL_API bool PortNameToNumber(const CVrnStringW& name, std::int32_t& number);

// "W84,N dd.ddd..d0m0s,Eddd.ddd..d0m0s,+h.hhhhh": degrees without sign, the
// hemisphere letter carries it.
SONDREL_API CVrnStringA FormatW84Position(double latitude, double longitude, double height);

// Reads the S, C and L fields of a port-status reply (`..,"S:<s>,C:<c>,L:<l>",..`).
// Fields come out trimmed and at most 255 characters long; a missing field is
// empty. True when the L field was present.
SONDREL_API bool ParsePortStatusReply(const CVrnStringA& reply, CVrnStringW& s, CVrnStringW& c,
                                      CVrnStringW& l);

}  // namespace comm_convert

// A receiver's multi-base settings: count bases share one channel, each
// sending in its own slot of the output frame.
struct MultiBaseSettings {
  std::uint8_t enabled = 0;
  std::int32_t count = 1;
  double delay = 0.03;
};

// The name of a receiver's internal port in its command language, long form
// "dev/ser/a" or short form "ser/a"; empty for an unknown id. Id 100004 is
// named by the port mode of the receiver index (an index other than 0 or 1
// reads as the start mode 2).
SONDREL_API CVrnStringA ReceiverPortIdToName(std::int32_t id, bool longForm, int receiverIndex);
// The first known name found anywhere in the text, in a fixed search order;
// -1 when none. Searching the short forms also finds the long ones.
SONDREL_API std::int32_t ReceiverPortNameToId(const CVrnStringA& text, bool longForm);
// 0..3 -> 'a'..'d', -1 -> ' ', anything else 'c'.
SONDREL_API char ReceiverPortIndexToLetter(int index);
// The letter that names a receiver port in proxy channels and chunk frames,
// as its character code; -1 for an id without one.
SONDREL_API int ReceiverPortIdToLetter(std::int32_t id);
// False for the ports that carry no baud rate (modem, radio, Bluetooth
// services, the current terminal).
SONDREL_API bool ReceiverPortTakesRate(std::int32_t id);

// Port mode per receiver index 0 and 1 (process-wide, 2 at start): 0 names id
// 100004 "tcp/a", 1 "mvp/c", any other "ntrip/a". Other indexes are ignored.
SONDREL_API void SetReceiverPortMode(int index, std::int32_t mode);
// True when the index's mode is not 0; false for an index other than 0 or 1.
SONDREL_API bool IsReceiverPortModeSet(int index);
// Back to the start modes (2, 2).
SONDREL_API void ResetReceiverPortModes();

// Frame length in seconds for the record's base count (1..4), 0.0 otherwise.
SONDREL_API double MultiBaseFrameLength(const MultiBaseSettings& settings);
// Send delay of base k of n; 0.0 for an n outside 1..4 or a k outside 1..n,
// except that a single base always sends after 0.03 s.
SONDREL_API double MultiBaseFrameDelay(int k, int n);
SONDREL_API double MultiBaseFrameDelayFor(const MultiBaseSettings& settings, int k);
