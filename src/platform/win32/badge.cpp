#include "platform/win32/badge.hpp"

#include <string>

namespace corvella::platform::win32 {
namespace {

using OwnedDc = Owned<HDC, &DeleteDC>;

constexpr COLORREF kBadgeRed = RGB(0xD9, 0x2D, 0x20);

// Selects an object into a DC for a scope and puts the previous one back.
class Selected {
 public:
  Selected(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
  ~Selected() { SelectObject(dc_, previous_); }
  Selected(const Selected&) = delete;
  Selected& operator=(const Selected&) = delete;

 private:
  HDC dc_;
  HGDIOBJ previous_;
};

}  // namespace

OwnedIcon render_badge_icon(std::string_view label, int size) {
  if (size <= 0) return {};
  HDC screen = GetDC(nullptr);
  OwnedDc dc(CreateCompatibleDC(screen));
  // A device-dependent colour bitmap and a 1-bit mask: the icon is transparent where
  // the mask is set and the colour is black, so nothing needs per-pixel alpha.
  OwnedBitmap colour(CreateCompatibleBitmap(screen, size, size));
  ReleaseDC(nullptr, screen);
  OwnedBitmap mask(CreateBitmap(size, size, 1, 1, nullptr));
  if (!dc || !colour || !mask) return {};
  const RECT all{0, 0, size, size};

  {
    Selected bitmap(dc.get(), mask.get());
    FillRect(dc.get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    Selected brush(dc.get(), GetStockObject(BLACK_BRUSH));
    Selected pen(dc.get(), GetStockObject(NULL_PEN));
    Ellipse(dc.get(), 0, 0, size + 1, size + 1);
  }
  {
    Selected bitmap(dc.get(), colour.get());
    FillRect(dc.get(), &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    OwnedBrush red(CreateSolidBrush(kBadgeRed));
    Selected brush(dc.get(), red.get());
    Selected pen(dc.get(), GetStockObject(NULL_PEN));
    Ellipse(dc.get(), 0, 0, size + 1, size + 1);
    // Three characters ("99+") need a smaller face than one or two to fit the circle.
    const int height = label.size() > 2 ? size * 9 / 16 : size * 3 / 4;
    OwnedFont font(CreateFontW(-height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                               CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS, L"Segoe UI"));
    Selected face(dc.get(), font.get());
    SetBkMode(dc.get(), TRANSPARENT);
    SetTextColor(dc.get(), RGB(0xFF, 0xFF, 0xFF));
    const std::wstring text(label.begin(), label.end());  // digits and '+' only
    RECT box = all;
    DrawTextW(dc.get(), text.c_str(), int(text.size()), &box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  ICONINFO info{TRUE, 0, 0, mask.get(), colour.get()};
  return OwnedIcon(CreateIconIndirect(&info));  // copies both bitmaps
}

}  // namespace corvella::platform::win32
