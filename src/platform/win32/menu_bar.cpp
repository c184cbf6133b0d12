// The application menu as a native menu bar: plain entries reach the handler by
// identifier, standard entries act here. Accelerators of plain entries work both when
// the window has the keyboard and when the webview has it (AcceleratorKeyPressed).
#include <array>
#include <cctype>

#include "platform/win32/backend.hpp"

namespace corvella::platform::win32 {
namespace {

constexpr WORD kFirstCommand = 1000;

struct StandardEntry {
  StandardAction action;
  std::string_view label;     // the default label
  std::string_view shortcut;  // shown beside the label; the page gets the keys itself
  WORD key;                   // the letter of the synthesised Ctrl+key, 0 for none
};

constexpr std::array kStandard{
    StandardEntry{StandardAction::Quit, "&Exit", "", 0},
    StandardEntry{StandardAction::Undo, "Undo", "Ctrl+Z", 'Z'},
    StandardEntry{StandardAction::Redo, "Redo", "Ctrl+Y", 'Y'},
    StandardEntry{StandardAction::Cut, "Cu&t", "Ctrl+X", 'X'},
    StandardEntry{StandardAction::Copy, "&Copy", "Ctrl+C", 'C'},
    StandardEntry{StandardAction::Paste, "&Paste", "Ctrl+V", 'V'},
    StandardEntry{StandardAction::SelectAll, "Select &All", "Ctrl+A", 'A'},
    StandardEntry{StandardAction::Fullscreen, "Toggle Full Screen", "", 0},
};

const StandardEntry& standard(StandardAction action) {
  for (const auto& e : kStandard)
    if (e.action == action) return e;
  return kStandard.front();
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Control down, the key down, the key up, Control up: the focused page does what the
// shortcut does in a browser.
void send_ctrl_key(WORD key) {
  std::array<INPUT, 4> inputs{};
  const WORD keys[] = {VK_CONTROL, key, key, VK_CONTROL};
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    inputs[i].type = INPUT_KEYBOARD;
    inputs[i].ki.wVk = keys[i];
    inputs[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

bool key_down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator a;
  while (!text.empty()) {
    const auto plus = text.find('+');
    const std::string part = upper(text.substr(0, plus));
    text = plus == std::string_view::npos ? std::string_view() : text.substr(plus + 1);
    if (part == "CMDORCTRL" || part == "COMMANDORCONTROL" || part == "CTRL" || part == "CONTROL") {
      a.ctrl = true;
    } else if (part == "SHIFT") {
      a.shift = true;
    } else if (part == "ALT") {
      a.alt = true;
    } else if (part.size() == 1 && std::isalnum(static_cast<unsigned char>(part[0]))) {
      a.key = UINT(part[0]);
    } else if (part.size() >= 2 && part[0] == 'F' && std::isdigit(static_cast<unsigned char>(part[1]))) {
      const int n = std::atoi(part.c_str() + 1);
      if (n < 1 || n > 24) return std::nullopt;
      a.key = UINT(VK_F1 + n - 1);
    } else {
      return std::nullopt;
    }
  }
  if (a.key == 0) return std::nullopt;
  return a;
}

namespace {

std::string accelerator_label(const Accelerator& a) {
  std::string s;
  if (a.ctrl) s += "Ctrl+";
  if (a.shift) s += "Shift+";
  if (a.alt) s += "Alt+";
  if (a.key >= VK_F1 && a.key <= VK_F24)
    s += "F" + std::to_string(a.key - VK_F1 + 1);
  else
    s += char(a.key);
  return s;
}

}  // namespace

HMENU Win32App::build_menu_bar(const std::vector<MenuItem>& items) {
  commands_.clear();
  accelerators_.clear();
  WORD next = kFirstCommand;
  std::function<void(HMENU, const std::vector<MenuItem>&)> fill = [&](HMENU menu, const std::vector<MenuItem>& list) {
    for (const auto& item : list) {
      const UINT enabled = item.enabled ? MF_ENABLED : MF_GRAYED;
      switch (item.kind) {
        case MenuItem::Kind::Separator: AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
        case MenuItem::Kind::Submenu: {
          HMENU sub = CreatePopupMenu();
          fill(sub, item.children);
          AppendMenuW(menu, MF_POPUP | MF_STRING | enabled, reinterpret_cast<UINT_PTR>(sub),
                      widen(item.label).c_str());
          break;
        }
        case MenuItem::Kind::Standard: {
          const auto& entry = standard(item.action);
          std::string text = item.label.empty() ? std::string(entry.label) : item.label;
          if (!entry.shortcut.empty()) text += "\t" + std::string(entry.shortcut);
          const WORD id = next++;
          commands_.emplace(id, item);
          AppendMenuW(menu, MF_STRING | enabled, id, widen(text).c_str());
          break;
        }
        case MenuItem::Kind::Plain: {
          std::string text = item.label;
          const WORD id = next++;
          if (auto a = parse_accelerator(item.accelerator)) {
            a->command = id;
            accelerators_.push_back(*a);
            text += "\t" + accelerator_label(*a);
          }
          commands_.emplace(id, item);
          AppendMenuW(menu, MF_STRING | enabled, id, widen(text).c_str());
          break;
        }
      }
    }
  };
  HMENU bar = CreateMenu();
  fill(bar, items);

  std::vector<ACCEL> table;
  for (const auto& a : accelerators_) {
    BYTE flags = FVIRTKEY;
    if (a.ctrl) flags |= FCONTROL;
    if (a.shift) flags |= FSHIFT;
    if (a.alt) flags |= FALT;
    table.push_back(ACCEL{flags, WORD(a.key), a.command});
  }
  accel_table_.reset(table.empty() ? nullptr : CreateAcceleratorTableW(table.data(), int(table.size())));
  return bar;
}

Result<void> Win32App::set_menu(std::vector<MenuItem> menu, MenuHandler handler) {
  menu_ = std::move(menu);
  menu_handler_ = std::move(handler);
  // The application's menu goes to every window that has none of its own.
  for (auto& [label, w] : windows_) {
    HMENU bar = build_menu_bar(menu_);
    if (!bar) return fail("the menu bar cannot be created");
    w->attach_menu(bar);
  }
  return {};
}

void Win32App::run_menu_command(WORD id) {
  auto it = commands_.find(id);
  if (it == commands_.end()) return;
  const MenuItem& item = it->second;
  if (item.kind == MenuItem::Kind::Plain) {
    if (menu_handler_) menu_handler_(item.id);
    return;
  }
  if (item.kind != MenuItem::Kind::Standard) return;
  if (item.action == StandardAction::Quit) {
    (void)request_exit(0);
    return;
  }
  // The standard full-screen entry has no action of its own on Windows.
  if (const WORD key = standard(item.action).key) send_ctrl_key(key);
}

bool Win32App::run_accelerator(UINT key) {
  const bool ctrl = key_down(VK_CONTROL), shift = key_down(VK_SHIFT), alt = key_down(VK_MENU);
  for (const auto& a : accelerators_) {
    if (a.key == key && a.ctrl == ctrl && a.shift == shift && a.alt == alt) {
      run_menu_command(a.command);
      return true;
    }
  }
  return false;
}

}  // namespace corvella::platform::win32
