#pragma once

#include "platform/export.h"
#include "platform/ole_variant.h"

// The runtime's rules for VARIANT values: conversion with a number base for
// integers written as text, and the ordering of two values by the first
// one's type.
namespace aux_std {

// Converts value in place to target. With base 0 the platform's conversion
// alone; otherwise (2..36) a text becomes an integer type, and an integer
// type becomes text, in that base (the empty text is 0): base 16 accepts one
// trailing "h" and pads with zeros to two digits per byte of the source
// type; a negative value in a base other than 10 is written as its 32-bit
// two's complement. A text is checked against 32 bits (signed or unsigned by
// the target) and narrowed from there. A boolean converts as 1 or 0, and to text as "True" or
// "False". On failure the value is left as the failing step left it, and
// throwOnFailure throws CWinException "__func__" 0x80020005.
SONDREL_API bool ChangeType(platform::LCID locale, platform::VARTYPE target, platform::VARIANT& value,
                            int base, bool throwOnFailure);

// Negative when a sorts before b, 0 when equal or not comparable, positive
// otherwise. b is converted (as a copy) to a's type in locale 1033; texts
// order as wcscmp orders them (-1, 0 or 1) but whole, a NUL inside included;
// booleans put false first, NaN compares as equal.
SONDREL_API int CompareVariants(const platform::VARIANT& a, const platform::VARIANT& b);

// -1, 0 or 1; 0 when either is not a number.
SONDREL_API int CompareFloat(float a, float b);
SONDREL_API int CompareDouble(double a, double b);

}  // namespace aux_std
