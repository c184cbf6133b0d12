// The notification-area icon through Shell_NotifyIconW (version 4 events), its popup
// menu, and the icon added again when the taskbar comes back (TaskbarCreated).
#include <windows.h>
#include <shellapi.h>
#include <windowsx.h>

#include "platform/win32/tray.hpp"

namespace corvella::platform::win32 {
namespace {

constexpr UINT kTrayMessage = WM_APP + 10;
constexpr UINT kIconId = 1;
constexpr WORD kFirstCommand = 2000;
constexpr wchar_t kTrayClass[] = L"CorvellaTray";

// Gives null for a zero side or a buffer that is not exactly width * height * 4 bytes: 16 by 16
// takes 1024. The caller owns the icon returned.
HICON icon_from_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || rgba.size() != std::size_t(width) * height * 4) return nullptr;
  BITMAPV5HEADER h{};
  h.bV5Size = sizeof h;
  h.bV5Width = LONG(width);
  h.bV5Height = -LONG(height);  // rows top to bottom
  h.bV5Planes = 1;
  h.bV5BitCount = 32;
  h.bV5Compression = BI_BITFIELDS;
  // Read as little-endian 32-bit pixels, these masks put blue in the lowest byte, which is why the
  // loop below swaps red and blue.
  h.bV5RedMask = 0x00FF0000;
  h.bV5GreenMask = 0x0000FF00;
  h.bV5BlueMask = 0x000000FF;
  h.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC dc = GetDC(nullptr);
  const OwnedBitmap colour(CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&h), DIB_RGB_COLORS, &bits, nullptr, 0));
  ReleaseDC(nullptr, dc);
  if (!colour || !bits) return nullptr;
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < rgba.size(); i += 4) {  // RGBA to BGRA
    // A pixel 10 20 30 FF is stored as 30 20 10 FF. Rows of 32-bit pixels need no padding, so one
    // flat index serves both buffers.
    out[i] = rgba[i + 2];
    out[i + 1] = rgba[i + 1];
    out[i + 2] = rgba[i];
    out[i + 3] = rgba[i + 3];
  }
  const OwnedBitmap mask(CreateBitmap(int(width), int(height), 1, 1, nullptr));
  // The icon has copies of both bitmaps.
  ICONINFO info{TRUE, 0, 0, mask.get(), colour.get()};
  return CreateIconIndirect(&info);
}

}  // namespace

// The tray is on the heap before build() runs because the window keeps its raw address. When
// build() fails, the half-built tray is destroyed here and the caller gets only the error.
Result<std::unique_ptr<Tray>> Tray::make(TrayOptions options) {
  std::unique_ptr<Tray> tray(new Tray(std::move(options)));
  if (auto built = tray->build(); !built) return std::unexpected(built.error());
  return tray;
}

Tray::~Tray() {
  // The shell knows the icon by window and id, so it is deleted here, while the window member is
  // still alive.
  if (hwnd_) {
    NOTIFYICONDATAW data = base();
    Shell_NotifyIconW(NIM_DELETE, &data);
  }
}

Result<void> Tray::build() {
  // Registered once per process and the result remembered, so later trays share the class, or the
  // failure.
  static const bool registered = [] {
    WNDCLASSEXW wc{sizeof wc};
    wc.lpfnWndProc = &Tray::proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayClass;
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return fail("the tray's window class cannot be registered");
  // Needed before the window exists: proc compares incoming messages with it, and a value still 0
  // would match WM_NULL.
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window (not message-only: those never hear TaskbarCreated).
  hwnd_.reset(
      CreateWindowExW(0, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), this));
  if (!hwnd_) return fail("the tray's window cannot be created");
  icon_.reset(icon_from_rgba(options_.icon_rgba, options_.icon_width, options_.icon_height));
  if (!icon_) return fail("the tray icon image is not valid");
  menu_.reset(CreatePopupMenu());
  // Separators take no number: Open, separator, Quit become 2000 and 2001, and ids_ leads from
  // those back to the items' own ids.
  WORD next = kFirstCommand;
  for (const auto& item : options_.menu) {
    if (item.kind == MenuItem::Kind::Separator) {
      AppendMenuW(menu_.get(), MF_SEPARATOR, 0, nullptr);
    } else {
      const WORD id = next++;
      ids_.emplace(id, item.id);
      AppendMenuW(menu_.get(), MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED), id, widen(item.label).c_str());
    }
  }
  // Comes last, since it hands the shell both the window and the icon made above.
  if (!add()) return fail("the tray icon cannot be added");
  return {};
}

bool Tray::present() { return FindWindowW(L"Shell_TrayWnd", nullptr) != nullptr; }

NOTIFYICONDATAW Tray::base() const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = hwnd_.get();
  data.uID = kIconId;
  return data;
}

bool Tray::add() {
  NOTIFYICONDATAW data = base();
  // Under version 4 the shell shows the standard tooltip only with NIF_SHOWTIP.
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
  data.uCallbackMessage = kTrayMessage;
  data.hIcon = icon_.get();
  const std::wstring tip = widen(options_.tooltip);
  // Cuts a tip that is too long and still ends it with a null.
  lstrcpynW(data.szTip, tip.c_str(), int(std::size(data.szTip)));
  if (!Shell_NotifyIconW(NIM_ADD, &data)) return false;
  // The version belongs to the added icon, so it is set after each NIM_ADD; on_icon unpacks its
  // parameters by the version 4 layout.
  data.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &data);
  return true;
}

LRESULT CALLBACK Tray::proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept {
  // Messages that arrive before this one find no pointer stored and get the default handling.
  if (msg == WM_NCCREATE)
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lp)->lpCreateParams));
  auto* self = reinterpret_cast<Tray*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  try {
    if (msg == kTrayMessage) return self->on_icon(wp, lp), 0;
    if (msg == self->taskbar_created_) {
      // Explorer restarted: the icon is gone with the old taskbar until added again.
      if (self->add() && self->options_.on_host_changed) self->options_.on_host_changed(true);
      return 0;
    }
    // A zero high word marks a menu choice. A number missing from ids_ is dropped quietly.
    if (msg == WM_COMMAND && HIWORD(wp) == 0) {
      auto it = self->ids_.find(LOWORD(wp));
      if (it != self->ids_.end() && self->options_.on_menu) self->options_.on_menu(it->second);
      return 0;
    }
  } catch (...) {
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Version 4: LOWORD(lp) is the event, HIWORD(lp) the icon, wp the pointer position.
void Tray::on_icon(WPARAM wp, LPARAM lp) {
  TrayEvent event;
  event.id = options_.id;
  // The macros keep the sign, so a pointer on a monitor left of the primary one stays negative:
  // 0xFFF6 reads as -10.
  event.position = {GET_X_LPARAM(wp), GET_Y_LPARAM(wp)};
  NOTIFYICONIDENTIFIER which{sizeof which, hwnd_.get(), kIconId, {}};
  RECT r{};
  // When the shell cannot tell the rectangle, the event still goes out with its default one.
  if (SUCCEEDED(Shell_NotifyIconGetRect(&which, &r))) {
    event.rect_position = {r.left, r.top};
    event.rect_size = {std::uint32_t(r.right - r.left), std::uint32_t(r.bottom - r.top)};
  }
  using Kind = TrayEvent::Kind;
  using Button = TrayEvent::Button;
  using Phase = TrayEvent::Phase;
  struct Row {
    UINT message;
    Kind kind;
    Button button;
    Phase phase;
  };
  // Messages without a row raise no event. For a move, the button and phase are only fillers.
  static constexpr Row kRows[] = {
      {WM_LBUTTONDOWN, Kind::Click, Button::Left, Phase::Press},
      {WM_LBUTTONUP, Kind::Click, Button::Left, Phase::Release},
      {WM_RBUTTONDOWN, Kind::Click, Button::Right, Phase::Press},
      {WM_RBUTTONUP, Kind::Click, Button::Right, Phase::Release},
      {WM_MBUTTONDOWN, Kind::Click, Button::Middle, Phase::Press},
      {WM_MBUTTONUP, Kind::Click, Button::Middle, Phase::Release},
      {WM_LBUTTONDBLCLK, Kind::DoubleClick, Button::Left, Phase::Release},
      {WM_RBUTTONDBLCLK, Kind::DoubleClick, Button::Right, Phase::Release},
      {WM_MOUSEMOVE, Kind::Move, Button::Left, Phase::Release},
  };
  const UINT message = LOWORD(lp);
  // These come in addition to the button messages, so a right click reports its press and release
  // through on_event and also opens the menu.
  if (message == WM_CONTEXTMENU || (message == NIN_SELECT && options_.menu_on_left_click)) {
    show_menu(event.position);
    return;
  }
  for (const auto& row : kRows) {
    if (row.message != message) continue;
    event.kind = row.kind;
    event.button = row.button;
    event.phase = row.phase;
    if (options_.on_event) options_.on_event(event);
    return;
  }
}

void Tray::show_menu(PhysicalPosition at) {
  // NOTE: the menu closes when clicked elsewhere only if its owner is in front.
  SetForegroundWindow(hwnd_.get());
  // Blocks in the menu's own message loop; the choice reaches proc as WM_COMMAND.
  TrackPopupMenuEx(menu_.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, hwnd_.get(), nullptr);
  // The empty message makes the window's queue turn once more, without which the next menu may
  // close as soon as it opens.
  PostMessageW(hwnd_.get(), WM_NULL, 0, 0);
}

}  // namespace corvella::platform::win32
