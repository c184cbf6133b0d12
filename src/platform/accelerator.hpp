#pragma once
// Keyboard shortcuts written as text ("CmdOrCtrl+R", "Ctrl+Shift+F5"): one parser for the
// menus of every backend and for the global shortcut, so a text binds the same keys
// everywhere or is refused everywhere.
//
// Grammar: modifiers and then one key, joined with "+", names matched without regard to
// case. Modifiers: Ctrl, Control, CmdOrCtrl, CommandOrControl (all Control here), Shift,
// Alt. Keys: A-Z, 0-9, F1-F24 and the names of kNamedKeys. Anything else is refused
// with one error: `cannot bind the accelerator "<text>": <reason>`.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace corvella::platform {

enum Modifier : std::uint8_t { kControl = 1, kShift = 2, kAlt = 4 };

// Key codes: 'A'-'Z' and '0'-'9' stand for themselves; the rest start at 0x100.
enum class Key : std::uint16_t {
  F1 = 0x100,  // F1 + n - 1 is Fn, up to F24
  Space = 0x200,
  Tab,
  Enter,
  Escape,
  Backspace,
  Delete,
  Insert,
  Home,
  End,
  PageUp,
  PageDown,
  Up,
  Down,
  Left,
  Right,
  Plus,
  Minus,
};
inline constexpr std::uint16_t kF24 = std::uint16_t(Key::F1) + 23;

struct NamedKey {
  std::string_view name;
  Key key;
};
inline constexpr std::array<NamedKey, 17> kNamedKeys{{
    {"Space", Key::Space},
    {"Tab", Key::Tab},
    {"Enter", Key::Enter},
    {"Escape", Key::Escape},
    {"Backspace", Key::Backspace},
    {"Delete", Key::Delete},
    {"Insert", Key::Insert},
    {"Home", Key::Home},
    {"End", Key::End},
    {"PageUp", Key::PageUp},
    {"PageDown", Key::PageDown},
    {"Up", Key::Up},
    {"Down", Key::Down},
    {"Left", Key::Left},
    {"Right", Key::Right},
    {"Plus", Key::Plus},
    {"Minus", Key::Minus},
}};

struct Accelerator {
  std::uint8_t modifiers = 0;  // Modifier bits
  std::uint16_t key = 0;       // see Key
  bool has(Modifier m) const { return (modifiers & m) != 0; }
  friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

Result<Accelerator> parse_accelerator(std::string_view text);

// The canonical text, as menus show it: "Ctrl+Shift+F5", "Alt+Space".
std::string accelerator_label(const Accelerator& accelerator);

// The trigger the desktop portal's global shortcuts take (the XDG shortcuts format):
// xkbcommon's modifier names and the key's keysym name (the unshifted one) joined with
// "+": "CTRL+ALT+n", "CTRL+SHIFT+F5", "ALT+space".
std::string portal_trigger(const Accelerator& accelerator);

}  // namespace corvella::platform
