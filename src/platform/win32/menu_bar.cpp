// The application menu as a native menu bar: plain entries reach the handler by
// identifier, standard entries act here. Accelerators of plain entries work both when
// the window has the keyboard and when the webview has it (AcceleratorKeyPressed).
#include <array>

#include "platform/win32/backend.hpp"

namespace corvella::platform::win32 {
namespace {

// Turns a MenuItem tree into a native menu bar and routes both clicks and shortcuts back to one
// dispatcher. set_menu comes first: it checks and stores the menu, then builds one bar per window
// through build_menu_bar, which refills commands_ and accelerators_ each time. Numbering restarts
// here on every build over the same menu_, so the bars agree on their command numbers and one map
// serves them all. run_accelerator only finds the matching number; run_menu_command does the work.
constexpr WORD kFirstCommand = 1000;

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
  // One call for all four events, so the user's own typing cannot land between them.
  SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The high bit means the key is down; the low bit is the toggle state and must be masked off.
bool key_down(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }

struct VirtualKeyRow {
  Key key;
  UINT vk;
};
constexpr std::array<VirtualKeyRow, 17> kVirtualKeys{{
    {Key::Space, VK_SPACE},
    {Key::Tab, VK_TAB},
    {Key::Enter, VK_RETURN},
    {Key::Escape, VK_ESCAPE},
    {Key::Backspace, VK_BACK},
    {Key::Delete, VK_DELETE},
    {Key::Insert, VK_INSERT},
    {Key::Home, VK_HOME},
    {Key::End, VK_END},
    {Key::PageUp, VK_PRIOR},
    {Key::PageDown, VK_NEXT},
    {Key::Up, VK_UP},
    {Key::Down, VK_DOWN},
    {Key::Left, VK_LEFT},
    {Key::Right, VK_RIGHT},
    {Key::Plus, VK_OEM_PLUS},
    {Key::Minus, VK_OEM_MINUS},
}};

}  // namespace

Win32Accelerator win32_accelerator(const Accelerator& a) {
  Win32Accelerator out;
  out.ctrl = a.has(kControl);
  out.shift = a.has(kShift);
  out.alt = a.has(kAlt);
  if (a.key < 0x100) {
    out.key = a.key;  // letters and digits are their own virtual-key codes
  } else if (a.key >= std::uint16_t(Key::F1) && a.key <= kF24) {
    // Relies on Key numbering the function keys in sequence, as Windows does: a key 3 past Key::F1
    // gives VK_F1 + 3, which is VK_F4.
    out.key = UINT(VK_F1 + (a.key - std::uint16_t(Key::F1)));
  } else {
    // A key missing from the table leaves out.key at its initial value.
    for (const auto& row : kVirtualKeys)
      if (std::uint16_t(row.key) == a.key) out.key = row.vk;
  }
  return out;
}

HMENU Win32App::build_menu_bar(const std::vector<MenuItem>& items) {
  commands_.clear();
  accelerators_.clear();
  WORD next = kFirstCommand;
  // A std::function because the lambda calls itself for submenus. It shares `next` by reference,
  // so numbers run depth first: a plain entry, a submenu of two and another plain entry get 1000,
  // 1001, 1002 and 1003. Separators and submenus use none.
  std::function<void(HMENU, const std::vector<MenuItem>&)> fill = [&](HMENU menu, const std::vector<MenuItem>& list) {
    for (const auto& item : list) {
      const UINT enabled = item.enabled ? MF_ENABLED : MF_GRAYED;
      switch (item.kind) {
        case MenuItem::Kind::Separator: AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
        case MenuItem::Kind::Submenu: {
          HMENU sub = CreatePopupMenu();
          fill(sub, item.children);
          // Once appended, the submenu belongs to its parent and is destroyed with it.
          AppendMenuW(menu, MF_POPUP | MF_STRING | enabled, reinterpret_cast<UINT_PTR>(sub), widen(item.label).c_str());
          break;
        }
        case MenuItem::Kind::Standard: {
          const auto& entry = standard_entry(item.action);
          std::string text = item.label.empty() ? std::string(entry.label) : item.label;
          // Windows sets the text after the tab in the shortcut column. Here it is only a label:
          // standard entries are not added to accelerators_.
          if (!entry.accelerator.empty()) text += "\t" + std::string(entry.accelerator);
          const WORD id = next++;
          commands_.emplace(id, item);
          AppendMenuW(menu, MF_STRING | enabled, id, widen(text).c_str());
          break;
        }
        case MenuItem::Kind::Plain: {
          std::string text = item.label;
          const WORD id = next++;
          // set_menu has checked every plain entry's accelerator.
          if (!item.accelerator.empty()) {
            if (auto a = parse_accelerator(item.accelerator)) {
              auto bound = win32_accelerator(*a);
              bound.command = id;
              accelerators_.push_back(bound);
              text += "\t" + accelerator_label(*a);
            }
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
    // FVIRTKEY makes the key a virtual-key code rather than a character, which the modifier flags
    // need.
    BYTE flags = FVIRTKEY;
    if (a.ctrl) flags |= FCONTROL;
    if (a.shift) flags |= FSHIFT;
    if (a.alt) flags |= FALT;
    table.push_back(ACCEL{flags, WORD(a.key), a.command});
  }
  // An empty menu of shortcuts gives no table, as CreateAcceleratorTableW needs at least one
  // entry.
  accel_table_.reset(table.empty() ? nullptr : CreateAcceleratorTableW(table.data(), int(table.size())));
  return bar;
}

Result<void> Win32App::set_menu(std::vector<MenuItem> menu, MenuHandler handler) {
  // Checked before anything is stored, so a rejected menu leaves the current one in place.
  if (auto checked = check_menu_accelerators(menu); !checked) return checked;
  menu_ = std::move(menu);
  menu_handler_ = std::move(handler);
  // The application's menu goes to every window that has none of its own.
  bool built = true;
  windows_.each([&](Win32Window& w) {
    // Each window needs a bar of its own, since Windows destroys a menu with its window. After the
    // first failure no more are built.
    HMENU bar = built ? build_menu_bar(menu_) : nullptr;
    if (bar) w.attach_menu(bar);
    built = built && bar;
  });
  if (!built) return fail("the menu bar cannot be created");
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
  const auto& entry = standard_entry(item.action);
  switch (entry.on_windows) {
    case StandardBehaviour::Exit: (void)request_exit(0); break;
    case StandardBehaviour::SendShortcut:
      // Only the key code is passed on, as send_ctrl_key adds Control itself: Ctrl+C gives 0x43.
      if (auto a = parse_accelerator(entry.accelerator)) send_ctrl_key(WORD(win32_accelerator(*a).key));
      break;
    default: break;  // the full-screen entry has no action of its own on Windows
  }
}

bool Win32App::run_accelerator(UINT key) {
  const bool ctrl = key_down(VK_CONTROL), shift = key_down(VK_SHIFT), alt = key_down(VK_MENU);
  for (const auto& a : accelerators_) {
    // Modifiers must match exactly, so Ctrl+Shift+S does not run an entry bound to Ctrl+S. With
    // duplicates the earliest entry in the menu wins.
    if (a.key == key && a.ctrl == ctrl && a.shift == shift && a.alt == alt) {
      run_menu_command(a.command);
      return true;
    }
  }
  return false;
}

}  // namespace corvella::platform::win32
