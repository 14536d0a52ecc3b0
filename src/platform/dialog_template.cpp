#include "platform/dialog_template.h"

#include <algorithm>
#include <string>

#include "platform/byte_reader.h"
#include "platform/byte_writer.h"

namespace platform {
namespace {

constexpr std::uint16_t kOrdinalMark = 0xFFFF;
constexpr std::uint32_t kSetFont = 0x40;

struct ClassOrdinal {
  std::uint16_t ordinal;
  const wchar_t* name;
};
constexpr ClassOrdinal kClassOrdinals[] = {{0x80, L"Button"}, {0x81, L"Edit"}, {0x82, L"Static"}};

// A name field: an ordinal, or a text up to its terminating 0, which must lie
// inside the bytes.
bool ReadName(ByteReader& in, std::wstring& out, bool isClass) {
  out.clear();
  const std::uint16_t first = in.u16();
  if (!in.ok()) return false;
  if (first == kOrdinalMark) {
    const std::uint16_t ordinal = in.u16();
    if (!in.ok()) return false;
    if (isClass) {
      for (const ClassOrdinal& row : kClassOrdinals)
        if (row.ordinal == ordinal) out = row.name;
    }
    if (out.empty()) out = L"#" + std::to_wstring(ordinal);
    return true;
  }
  for (std::uint16_t c = first; c != 0; c = in.u16()) {
    out.push_back(static_cast<wchar_t>(c));
    if (!in.ok()) return false;
  }
  return in.ok();
}

// Items start on a DWORD boundary; padding cut off at the very end is no fault
// by itself, the item that would follow fails to read.
bool AlignToDword(ByteReader& in) {
  const std::size_t pad = (4 - in.offset() % 4) % 4;
  return in.skip(std::min(pad, in.remaining()));
}

void PutText(ByteWriter& out, const std::wstring& text) {
  for (const wchar_t c : text) out.u16(static_cast<std::uint16_t>(c));
  out.u16(0);
}
void PutClass(ByteWriter& out, const std::wstring& name) {
  for (const ClassOrdinal& row : kClassOrdinals) {
    if (name == row.name) {
      out.u16(kOrdinalMark).u16(row.ordinal);
      return;
    }
  }
  PutText(out, name);
}

}  // namespace

bool ParseDialogTemplate(std::span<const std::uint8_t> bytes, DialogTemplate& out) {
  out = DialogTemplate{};
  ByteReader in(bytes);
  out.style = in.u32();
  if (in.ok() && (out.style >> 16) == kOrdinalMark) return false;  // extended layout
  out.exStyle = in.u32();
  const std::uint16_t count = in.u16();
  out.x = in.i16();
  out.y = in.i16();
  out.cx = in.i16();
  out.cy = in.i16();
  if (!in.ok() || !ReadName(in, out.menu, false) || !ReadName(in, out.className, true) ||
      !ReadName(in, out.title, false))
    return false;
  if ((out.style & kSetFont) != 0) {
    out.pointSize = in.u16();
    if (!in.ok() || !ReadName(in, out.face, false)) return false;
  }
  // Items are read as they come; the count alone never sizes anything.
  for (std::uint16_t i = 0; i < count; ++i) {
    if (!AlignToDword(in)) return false;
    DialogItemTemplate item;
    item.style = in.u32();
    item.exStyle = in.u32();
    item.x = in.i16();
    item.y = in.i16();
    item.cx = in.i16();
    item.cy = in.i16();
    item.id = in.u16();
    if (!in.ok() || !ReadName(in, item.className, true) || !ReadName(in, item.title, false)) return false;
    // A nonzero creation-data size counts its own size word.
    const std::uint16_t extra = in.u16();
    if (!in.ok() || extra == 1 || !in.skip(extra == 0 ? 0 : extra - 2u)) return false;
    out.items.push_back(std::move(item));
  }
  return true;
}

bool FindPointSize(std::span<const std::uint8_t> bytes, std::size_t& offset) {
  ByteReader in(bytes);
  const std::uint16_t version = in.u16();
  const bool extended = in.u16() == kOrdinalMark;
  if (!in.ok() || (extended && version != 1)) return false;
  if (!in.seek(extended ? 12 : 0)) return false;
  const std::uint32_t style = in.u32();
  if (!in.ok() || (style & kSetFont) == 0 || !in.seek(extended ? 26 : 18)) return false;
  std::wstring skipped;
  if (!ReadName(in, skipped, false) || !ReadName(in, skipped, false) || !ReadName(in, skipped, false))
    return false;
  offset = in.offset();
  in.u16();
  return in.ok();
}

std::vector<std::uint8_t> WriteDialogTemplate(const DialogTemplate& dialog) {
  std::vector<std::uint8_t> bytes;
  ByteWriter out(bytes);
  out.u32(dialog.style).u32(dialog.exStyle).u16(static_cast<std::uint16_t>(dialog.items.size()));
  for (const std::int16_t v : {dialog.x, dialog.y, dialog.cx, dialog.cy}) out.i16(v);
  PutText(out, dialog.menu);
  PutText(out, dialog.className);
  PutText(out, dialog.title);
  if ((dialog.style & kSetFont) != 0) {
    out.u16(dialog.pointSize);
    PutText(out, dialog.face);
  }
  for (const DialogItemTemplate& item : dialog.items) {
    out.zeros((4 - out.size() % 4) % 4);
    out.u32(item.style).u32(item.exStyle);
    for (const std::int16_t v : {item.x, item.y, item.cx, item.cy}) out.i16(v);
    out.u16(item.id);
    PutClass(out, item.className);
    PutText(out, item.title);
    out.u16(0);
  }
  return bytes;
}

}  // namespace platform
