#pragma once

#include <cstdint>

#include "device/receiver_command.h"
#include "platform/vrn_string.h"

// How a router handler reads the fields of a command record: one reader type
// per field and conversion, so that a table row names its operation and the
// readers of its arguments, in the operation's order.
namespace command_fields {

// A reader has Read(command) and Present(command); a handler calls its
// operation only when every reader's field is present.
struct Always {
  static bool Present(const CReceiverCommand&) { return true; }
};

struct IntArg : Always {
  static std::int32_t Read(const CReceiverCommand& c) { return c.GetIntArg(); }
};

struct Arg4 : Always {
  static std::int32_t Read(const CReceiverCommand& c) { return c.getArg4(); }
};

// A value the command does not carry.
template <std::int32_t Value>
struct Constant : Always {
  static std::int32_t Read(const CReceiverCommand&) { return Value; }
};

// Non-zero is true.
template <class Field>
struct Flag : Always {
  static bool Read(const CReceiverCommand& c) { return Field::Read(c) != 0; }
};

// The low 8 bits, unsigned.
template <class Field>
struct Byte : Always {
  static unsigned char Read(const CReceiverCommand& c) {
    return static_cast<unsigned char>(Field::Read(c) & 0xFF);
  }
};

// A port letter: the low 8 bits as a signed character.
template <class Field>
struct Letter : Always {
  static char Read(const CReceiverCommand& c) {
    return static_cast<char>(static_cast<signed char>(static_cast<std::uint8_t>(Field::Read(c) & 0xFF)));
  }
};

// The low 16 bits, unsigned.
template <class Field>
struct Low16 : Always {
  static std::uint16_t Read(const CReceiverCommand& c) {
    return static_cast<std::uint16_t>(Field::Read(c) & 0xFFFF);
  }
};

// The low and the high 16 bits, each read as a signed value.
template <class Field>
struct SignedLow16 : Always {
  static std::int16_t Read(const CReceiverCommand& c) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(Field::Read(c) & 0xFFFF));
  }
};

template <class Field>
struct SignedHigh16 : Always {
  static std::int16_t Read(const CReceiverCommand& c) {
    return static_cast<std::int16_t>(
        static_cast<std::uint16_t>((static_cast<std::uint32_t>(Field::Read(c)) >> 16)));
  }
};

// The high 16 bits, non-zero is true.
template <class Field>
struct High16Flag : Always {
  static bool Read(const CReceiverCommand& c) {
    return (static_cast<std::uint32_t>(Field::Read(c)) >> 16) != 0;
  }
};

// A value sent in units of 0.0001.
template <class Field>
struct TenThousandths : Always {
  static double Read(const CReceiverCommand& c) { return Field::Read(c) * 0.0001; }
};

// A copy of the text, gone with the call.
struct Text : Always {
  static CVrnStringA Read(const CReceiverCommand& c) { return c.GetText(); }
};

struct Text2 : Always {
  static CVrnStringA Read(const CReceiverCommand& c) { return c.GetText2(); }
};

// The payload itself; the command keeps its share for the call. A command
// that lacks its payload has nothing to act on, so its operation is not
// called.
template <class P>
struct Payload {
  static bool Present(const CReceiverCommand& c) { return c.GetValueArg() != nullptr; }
  static P& Read(const CReceiverCommand& c) { return *static_cast<P*>(c.GetValueArg()); }
};

// One field of the payload, for an operation that takes the fields rather
// than the record.
template <class P, auto Member>
struct PayloadField {
  static bool Present(const CReceiverCommand& c) { return c.GetValueArg() != nullptr; }
  static auto Read(const CReceiverCommand& c) { return static_cast<const P*>(c.GetValueArg())->*Member; }
};

template <class P, auto Member>
struct PayloadFlag {
  static bool Present(const CReceiverCommand& c) { return c.GetValueArg() != nullptr; }
  static bool Read(const CReceiverCommand& c) {
    return (static_cast<const P*>(c.GetValueArg())->*Member) != 0;
  }
};

// The payload as an untyped pointer, null when there is none.
struct RawPayload : Always {
  static const void* Read(const CReceiverCommand& c) { return c.GetValueArg(); }
};

}  // namespace command_fields
