#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/ole_variant.h"

// The text form of a property (CProperty::ToText, FromText) and of a set.
//
// A property is one line of comma-separated items, each name=value:
//   Id="<name>"[,AP=read-only],vt=<type name>,Flags=<unsigned>,PL=<unsigned>,
//   Value=<value>[,Options={<value>,"<text>",<flag>}|{...}][,Min=<value>,Max=<value>]
// AP only for read-only access, Options for an options property, Min and Max
// for a range property. A VT_BSTR value stands between double quotes. A set
// is the text of each property followed by ";".
//
// Values are written by the platform's conversion to text, except floating
// point: the fewest significant digits, from 7 for VT_R4 and 15 for VT_R8,
// that read back as the same number, in the "." form whatever the locale.
//
// Reading names items without regard to case and trims the spaces at both
// ends of an item; the first item named "vt" gives the type, unknown items
// are ignored, a later item replaces an earlier one. An options item
// builds its list in the order written. A text that does not parse throws
// CWinException 87 (1630 for an unknown type name) and leaves the property
// as it was; a set keeps the properties read before the failing one. A text
// ends at its first NUL. Writing an access or a type that has no name
// throws 1630.
//
// Escapes. A name, value, bound, option value or option text holding one of
// the form's delimiters  , = { } | " ;  or a NUL has each of them written as
// "%" and the two upper-case hexadecimal digits of its code: %2C %3D %7B %7D
// %7C %22 %3B %00. A "%" is written as %25 only where it and the two
// characters after it would read as one of these nine codes (%25 included);
// every other "%" stays as it is. Reading splits the items first and then
// turns exactly these nine sequences, in upper case, back into their
// characters. So a text without delimiters and without such a sequence is
// written and read as it is ("100%", "%20", "C:\dir"), and every text reads
// back unchanged, a value holding a NUL whole. A text from elsewhere that
// holds one of the nine sequences reads as the character it names, except
// that a name or an option text, which cannot hold a NUL, is refused with
// code 87 when it would.
//
// An empty value or bound is written as nothing after the "=", without
// quotes for VT_BSTR too ("Value=", "Min="), and nothing reads back as an
// empty value of any type; "Value=\"\"" is the empty text.
//
// Flags read as _wtol reads them, except that the unsigned values up to
// 4294967295 that flags are written as are kept.
namespace portlib {

// The 29 names of the form ("VT_EMPTY" .. "VT_CLSID"), matched without
// regard to case; any other name, and any other type, throws code 1630.
SONDREL_API platform::VARTYPE VarTypeFromName(const wchar_t* name);
SONDREL_API const wchar_t* VarTypeName(platform::VARTYPE type);

// "full" for 0, "read-only" for 1; any other access throws code 1630.
SONDREL_API const wchar_t* AccessName(std::uint32_t access);

// The pieces between separators that stand outside double quotes and
// outside braces; a "}" that closes no "{" throws code 87. A separator at the
// end gives no empty last piece, two in a row an empty piece between them.
SONDREL_API std::vector<std::wstring> SplitOutsideQuotes(const std::wstring& text, wchar_t separator);

// The escapes above, for one text.
SONDREL_API std::wstring EscapePropertyText(const std::wstring& text);
SONDREL_API std::wstring UnescapePropertyText(const std::wstring& text);

}  // namespace portlib
