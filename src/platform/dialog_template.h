#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/export.h"

// Dialog templates in the system's standard layout (DLGTEMPLATE followed by
// DWORD-aligned DLGITEMTEMPLATE records), all numbers little-endian:
//   style u32, exStyle u32, item count u16, x y cx cy i16, menu, class, title,
//   [point size u16, face] when the style has DS_SETFONT (0x40);
//   per item: style u32, exStyle u32, x y cx cy i16, id u16, class, title,
//   creation data size u16 and that many bytes.
// A name field is 0xFFFF and an ordinal word, or a zero-terminated UTF-16
// text. The class ordinals 0x80, 0x81 and 0x82 are "Button", "Edit" and
// "Static". The extended layout (first words 1, 0xFFFF) is not read.
namespace platform {

struct DialogItemTemplate {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::uint16_t id = 0;
  std::wstring className;
  std::wstring title;
};

struct DialogTemplate {
  std::uint32_t style = 0;
  std::uint32_t exStyle = 0;
  std::int16_t x = 0, y = 0, cx = 0, cy = 0;
  std::wstring menu;  // an ordinal reads as "#<n>"
  std::wstring className;
  std::wstring title;
  std::uint16_t pointSize = 0;
  std::wstring face;
  std::vector<DialogItemTemplate> items;
};

// Every field is checked against the end of the bytes; false when one does
// not fit, when a text runs past the end, or for the extended layout.
SONDREL_API bool ParseDialogTemplate(std::span<const std::uint8_t> bytes, DialogTemplate& out);
// Where the font's point size (a u16) lies in a standard template or in an
// extended one of version 1 (style at byte 12, menu from byte 26). False when
// the template has no font, is of another version or a field does not fit.
SONDREL_API bool FindPointSize(std::span<const std::uint8_t> bytes, std::size_t& offset);
// The bytes of a template; a class name "Button", "Edit" or "Static" is
// written as its ordinal.
SONDREL_API std::vector<std::uint8_t> WriteDialogTemplate(const DialogTemplate& dialog);

// Dialog units to pixels: the layer's dialog font has base units of 8 x 16
// pixels, so one unit is 2 pixels either way.
inline constexpr int kPixelsPerDialogUnit = 2;

}  // namespace platform
