/*
 * Imitates the drawing calls of a window system by writing each one down as a DrawOp in the
 * context it was aimed at. Contexts and objects live in tables of one process-wide state under one
 * mutex, and a handle is the address of its entry, looked up before it is used. The helpers up to
 * DropContext, apart from Keep, expect the caller to hold that mutex; Keep, Record and Blit take
 * it themselves. Between BeginPaint and EndPaint a window's drawing gathers in a context, and
 * EndPaint moves it to the table that LastPainting reads.
 */
#include "platform/device_context.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/resources.h"
#include "platform/window_tree.h"

namespace platform {

enum class ObjectKind { Font, Bitmap, Icon };

// One type stands for fonts, bitmaps and icons; kind tells which fields count: font for a font,
// size and pixels for a bitmap, size and iconId for an icon.
struct GdiObject {
  ObjectKind kind = ObjectKind::Font;
  bool stock = false;
  int selections = 0;  // contexts that hold it selected
  LOGFONTW font;
  SIZE size;
  std::vector<std::uint32_t> pixels;
  unsigned iconId = 0;
};

// The drawing state and the recording of one context. The window is null for the screen and for
// memory contexts; the bitmap stays null unless memory is set, since SelectObject refuses one
// elsewhere.
struct DeviceContext {
  HWND window = nullptr;
  bool memory = false;
  HGDIOBJ font = nullptr;
  HGDIOBJ bitmap = nullptr;
  COLORREF textColour = 0;
  int bkMode = OPAQUE;
  int stretchMode = 1;
  std::vector<DrawOp> ops;
};

namespace {

// At this limit a bitmap takes 8192 * 8192 * 4 bytes, which is 256 MiB.
constexpr int kLargestBitmapSide = 8192;

// Never destroyed: fonts shared by the process are deleted by other statics at exit.
struct Gdi {
  std::mutex lock;
  std::map<const GdiObject*, std::unique_ptr<GdiObject>> objects;
  std::map<const DeviceContext*, std::unique_ptr<DeviceContext>> contexts;
  std::map<const void*, std::vector<DrawOp>> paintings;  // by window
  // The stock objects are members and not rows of the objects table, so FindObject compares their
  // addresses before it searches there.
  GdiObject systemFont;
  GdiObject defaultBitmap;  // of a new memory context, 1 x 1
};

Gdi& TheGdi() {
  static Gdi* gdi = [] {
    auto* made = new Gdi;
    made->systemFont.stock = true;
    made->systemFont.font = {-16, 700, 0, L"System"};
    made->defaultBitmap.stock = true;
    made->defaultBitmap.kind = ObjectKind::Bitmap;
    made->defaultBitmap.size = {1, 1};
    made->defaultBitmap.pixels.assign(1, 0);
    return made;
  }();
  return *gdi;
}

// The pointer returned may be used only while the lock is held, as another thread could delete the
// object afterwards.
GdiObject* FindObject(Gdi& gdi, HGDIOBJ object) {
  if (object == &gdi.systemFont || object == &gdi.defaultBitmap) return object;
  const auto it = gdi.objects.find(object);
  return it != gdi.objects.end() ? it->second.get() : nullptr;
}

// Enters a new object in the table; its address is its handle.
GdiObject* Keep(std::unique_ptr<GdiObject> made) {
  // The address is taken before the move, which leaves made empty. The mutex is not recursive, so
  // a caller must not hold it already.
  GdiObject* handle = made.get();
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  gdi.objects.emplace(handle, std::move(made));
  return handle;
}

DeviceContext* FindContext(Gdi& gdi, HDC dc) {
  const auto it = gdi.contexts.find(dc);
  return it != gdi.contexts.end() ? it->second.get() : nullptr;
}

HDC NewContext(Gdi& gdi, HWND window, bool memory) {
  auto made = std::make_unique<DeviceContext>();
  made->window = window;
  made->memory = memory;
  // The stock font and bitmap are put in without raising their selections; Unselect copes with
  // that by stopping at 0, and DeleteObject refuses stock objects whatever their count.
  made->font = &gdi.systemFont;
  if (memory) {
    made->bitmap = &gdi.defaultBitmap;
  }
  HDC dc = made.get();
  gdi.contexts.emplace(dc, std::move(made));
  return dc;
}

void Unselect(Gdi& gdi, HGDIOBJ object) {
  if (GdiObject* found = FindObject(gdi, object); found != nullptr && found->selections > 0)
    --found->selections;
}

void DropContext(Gdi& gdi, HDC dc) {
  DeviceContext* context = FindContext(gdi, dc);
  if (context == nullptr) return;
  // Without these two calls, a font or bitmap still selected in the dropped context would keep its
  // count and could not be deleted any more.
  Unselect(gdi, context->font);
  Unselect(gdi, context->bitmap);
  gdi.contexts.erase(dc);
}

bool Record(HDC dc, DrawOp op) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* context = FindContext(gdi, dc);
  if (context == nullptr) return false;
  context->ops.push_back(std::move(op));
  return true;
}

// Adds the blit itself, then a copy of all the source has recorded so far, in the source's own
// coordinates. A source holding a fill and a text thus adds three entries to the target. Later
// drawing in the source does not reach the target.
bool Blit(HDC target, DrawOp op, HDC source) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* to = FindContext(gdi, target);
  const DeviceContext* from = FindContext(gdi, source);
  // A context cannot be blitted onto itself: inserting a vector's own range into it is undefined.
  if (to == nullptr || from == nullptr || to == from) return false;
  if (op.kind == DrawKind::StretchBlit) op.mode = to->stretchMode;
  to->ops.push_back(op);
  to->ops.insert(to->ops.end(), from->ops.begin(), from->ops.end());
  return true;
}

}  // namespace

HDC GetDC(HWND window) {
  if (window != nullptr && !IsWindow(window)) return nullptr;
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  return NewContext(gdi, window, false);
}

// Drops a context of either kind along with its recording; only EndPaint saves one for
// LastPainting. The window is not compared.
bool ReleaseDC(HWND /*window*/, HDC dc) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  if (FindContext(gdi, dc) == nullptr) return false;
  DropContext(gdi, dc);
  return true;
}

HDC CreateCompatibleDC(HDC /*dc*/) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  return NewContext(gdi, nullptr, true);
}

bool DeleteDC(HDC dc) { return ReleaseDC(nullptr, dc); }

HDC BeginPaint(HWND window, PAINTSTRUCT* paint) {
  if (paint == nullptr || !IsWindow(window)) return nullptr;
  const bool erase = ValidateWindow(window);
  // The context has to exist before WM_ERASEBKGND goes out, because the handler receives it as its
  // WPARAM. No lock is held during the send, so the handler can draw into it.
  paint->hdc = GetDC(window);
  GetClientRect(window, &paint->rcPaint);
  // True only when erasing was asked for and the handler answered 0, which leaves the background
  // to the painting code.
  paint->fErase = erase && SendMessageW(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0;
  return paint->hdc;
}

bool EndPaint(HWND window, const PAINTSTRUCT* paint) {
  if (paint == nullptr) return false;
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* context = FindContext(gdi, paint->hdc);
  // A context from another window is refused and stays open, as is one already ended.
  if (context == nullptr || context->window != window) return false;
  // Rows of windows that no longer exist are removed here, so the table does not grow with every
  // window ever painted.
  std::erase_if(gdi.paintings,
                [](const auto& row) { return !IsWindow(static_cast<HWND>(const_cast<void*>(row.first))); });
  // The recording replaces the window's previous one, and has to be moved out before DropContext
  // destroys the context.
  gdi.paintings[window] = std::move(context->ops);
  DropContext(gdi, paint->hdc);
  return true;
}

// Returns a copy, which stays valid when the window paints again.
std::vector<DrawOp> LastPainting(HWND window) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const auto it = gdi.paintings.find(window);
  return it != gdi.paintings.end() ? it->second : std::vector<DrawOp>{};
}

std::vector<DrawOp> Recording(HDC dc) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const DeviceContext* context = FindContext(gdi, dc);
  return context != nullptr ? context->ops : std::vector<DrawOp>{};
}

int GetDeviceCaps(HDC dc, int index) {
  {
    // The lock covers just the check of the handle and is released before the screen is queried.
    // The answers are the screen's, whichever context asks.
    Gdi& gdi = TheGdi();
    std::scoped_lock guard(gdi.lock);
    if (FindContext(gdi, dc) == nullptr) return 0;
  }
  const ScreenInfo screen = VirtualScreen();
  switch (index) {
    case HORZRES:
      return screen.width;
    case VERTRES:
      return screen.height;
    case BITSPIXEL:
      return 32;
    case LOGPIXELSX:
    case LOGPIXELSY:
      return screen.dpi;
    default:
      return 0;
  }
}

HGDIOBJ GetStockObject(int index) { return index == SYSTEM_FONT ? &TheGdi().systemFont : nullptr; }

HFONT CreateFontIndirectW(const LOGFONTW& font) {
  // The longest name accepted has 31 characters.
  if (font.lfFaceName.empty() || font.lfFaceName.size() >= 32) return nullptr;  // LF_FACESIZE
  auto made = std::make_unique<GdiObject>();
  made->font = font;
  return Keep(std::move(made));
}

bool GetFontDescription(HFONT font, LOGFONTW* out) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const GdiObject* found = FindObject(gdi, font);
  if (found == nullptr || found->kind != ObjectKind::Font || out == nullptr) return false;
  *out = found->font;
  return true;
}

HBITMAP CreateDIBSection32(HDC /*dc*/, int width, int height, std::uint32_t** bits) {
  if (width < 1 || height < 1 || width > kLargestBitmapSide || height > kLargestBitmapSide) return nullptr;
  auto made = std::make_unique<GdiObject>();
  made->kind = ObjectKind::Bitmap;
  made->size = {width, height};
  made->pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  // The pixels are never resized after this, so the pointer holds until the bitmap is deleted.
  // Writing through it records no DrawOp.
  if (bits != nullptr) *bits = made->pixels.data();
  return Keep(std::move(made));
}

bool GetBitmapSize(HBITMAP bitmap, SIZE* size) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const GdiObject* found = FindObject(gdi, bitmap);
  if (found == nullptr || found->kind != ObjectKind::Bitmap || size == nullptr) return false;
  *size = found->size;
  return true;
}

// Swaps the object into the context's slot for its kind and returns the one it displaces. Null
// means failure only, since a slot that gets this far already holds an object. Selecting the old
// object back lowers the count of the new one, which DeleteObject needs to see at 0.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* context = FindContext(gdi, dc);
  GdiObject* found = FindObject(gdi, object);
  if (context == nullptr || found == nullptr || found->kind == ObjectKind::Icon) return nullptr;
  HGDIOBJ& slot = found->kind == ObjectKind::Font ? context->font : context->bitmap;
  if (found->kind == ObjectKind::Bitmap && !context->memory) return nullptr;
  const HGDIOBJ before = slot;
  // Lowering before raising keeps the count right when the same object is selected again: 1, 0, 1.
  Unselect(gdi, before);
  ++found->selections;
  slot = object;
  return before;
}

bool DeleteObject(HGDIOBJ object) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const GdiObject* found = FindObject(gdi, object);
  // Icons are left to DestroyIcon, which needs no look at selections because SelectObject turns
  // icons away.
  if (found == nullptr || found->stock || found->selections > 0 || found->kind == ObjectKind::Icon)
    return false;
  gdi.objects.erase(object);
  return true;
}

HICON LoadImageW(ModuleHandle module, unsigned id, unsigned type, int width, int height, unsigned /*flags*/) {
  std::vector<std::uint8_t> bytes;
  // The bytes are loaded only to find out whether the icon exists. The object keeps the id and the
  // size asked for, not the image.
  if (type != IMAGE_ICON || width < 1 || height < 1 || !LoadResourceBytes(module, kResourceIcon, id, bytes))
    return nullptr;
  auto made = std::make_unique<GdiObject>();
  made->kind = ObjectKind::Icon;
  made->iconId = id;
  made->size = {width, height};
  return Keep(std::move(made));
}

bool DestroyIcon(HICON icon) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const GdiObject* found = FindObject(gdi, icon);
  if (found == nullptr || found->kind != ObjectKind::Icon) return false;
  gdi.objects.erase(icon);
  return true;
}

bool GetIconInfo(HICON icon, unsigned* id, SIZE* size) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const GdiObject* found = FindObject(gdi, icon);
  if (found == nullptr || found->kind != ObjectKind::Icon) return false;
  if (id != nullptr) *id = found->iconId;
  if (size != nullptr) *size = found->size;
  return true;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* context = FindContext(gdi, dc);
  // An unknown context also gives 0, which is the initial text colour too, so the result does not
  // tell the two apart.
  return context != nullptr ? std::exchange(context->textColour, colour) : 0;
}

int SetBkMode(HDC dc, int mode) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* context = FindContext(gdi, dc);
  return context != nullptr ? std::exchange(context->bkMode, mode) : 0;
}

int GetBkMode(HDC dc) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  const DeviceContext* context = FindContext(gdi, dc);
  return context != nullptr ? context->bkMode : 0;
}

int SetStretchBltMode(HDC dc, int mode) {
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* context = FindContext(gdi, dc);
  return context != nullptr ? std::exchange(context->stretchMode, mode) : 0;
}

bool FillSolidRect(HDC dc, const RECT& rect, COLORREF colour) {
  DrawOp op;
  op.kind = DrawKind::Fill;
  op.rect = rect;
  op.colour = colour;
  return Record(dc, op);
}

bool GradientFillRect(HDC dc, const RECT& rect, COLORREF from, COLORREF to, unsigned direction) {
  DrawOp op;
  op.kind = DrawKind::Gradient;
  op.rect = rect;
  op.colour = from;
  op.colour2 = to;
  op.flags = direction;
  return Record(dc, op);
}

bool DrawFrameControl(HDC dc, const RECT& rect, unsigned type, unsigned state) {
  DrawOp op;
  op.kind = DrawKind::FrameControl;
  op.rect = rect;
  op.type = type;
  op.state = state;
  return Record(dc, op);
}

int DrawTextW(HDC dc, const std::wstring& text, const RECT& rect, unsigned flags) {
  DrawOp op;
  op.kind = DrawKind::Text;
  op.rect = rect;
  op.text = text;
  op.flags = flags;
  // The lock is taken here and Record is not used, because font and colour must be read from the
  // context in the same step that stores the entry.
  Gdi& gdi = TheGdi();
  std::scoped_lock guard(gdi.lock);
  DeviceContext* context = FindContext(gdi, dc);
  if (context == nullptr) return 0;
  const GdiObject* font = FindObject(gdi, context->font);
  // The description is copied, so the entry still names the font after it has been deleted.
  if (font != nullptr) op.font = font->font;
  op.colour = context->textColour;
  context->ops.push_back(std::move(op));
  // Nothing is measured: the height of the rectangle stands in for that of the text.
  return rect.height();
}

bool DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height) {
  unsigned id = 0;
  // GetIconInfo has released the lock by the time Record takes it. Only the id goes into the
  // entry, so the icon may be destroyed afterwards.
  if (!GetIconInfo(icon, &id, nullptr)) return false;
  DrawOp op;
  op.kind = DrawKind::Icon;
  op.rect = {x, y, x + width, y + height};
  op.iconId = id;
  return Record(dc, op);
}

bool BitBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
            unsigned rop) {
  DrawOp op;
  op.kind = DrawKind::Blit;
  // Rectangles hold edges, not sizes: x 10 with width 16 gives a right edge of 26.
  op.rect = {x, y, x + width, y + height};
  op.source = {sourceX, sourceY, sourceX + width, sourceY + height};
  op.type = rop;
  return Blit(target, op, source);
}

bool StretchBlt(HDC target, int x, int y, int width, int height, HDC source, int sourceX, int sourceY,
                int sourceWidth, int sourceHeight, unsigned rop) {
  DrawOp op;
  op.kind = DrawKind::StretchBlit;
  op.rect = {x, y, x + width, y + height};
  op.source = {sourceX, sourceY, sourceX + sourceWidth, sourceY + sourceHeight};
  op.type = rop;
  // The stretch mode is filled in by Blit, which reads it from the target under the lock.
  return Blit(target, op, source);
}

}  // namespace platform
