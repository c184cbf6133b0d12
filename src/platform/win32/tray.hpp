#pragma once
// The notification-area icon of the Windows backend (tray.cpp).
#include <windows.h>

#include <map>
#include <memory>
#include <string>

#include "platform/tray.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform::win32 {

// The icon through Shell_NotifyIconW (version 4 events) and its popup menu, added again
// when the taskbar comes back (TaskbarCreated); removed with its window when this goes.
class Tray {
 public:
  static Result<std::unique_ptr<Tray>> make(TrayOptions options);
  // Whether a taskbar is there to show the icon.
  static bool present();
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

 private:
  explicit Tray(TrayOptions options) : options_(std::move(options)) {}
  Result<void> build();
  NOTIFYICONDATAW base() const;
  bool add();
  static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) noexcept;
  void on_icon(WPARAM wp, LPARAM lp);
  void show_menu(PhysicalPosition at);

  TrayOptions options_;
  UINT taskbar_created_ = 0;
  OwnedIcon icon_;
  OwnedMenu menu_;
  std::map<WORD, std::string> ids_;
  // Last, so it goes first: its procedure reads the members above until it is gone.
  OwnedWindow hwnd_;
};

}  // namespace corvella::platform::win32
