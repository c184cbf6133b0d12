#include "platform/accelerator.hpp"

namespace corvella::platform {
namespace {

struct ModifierName {
  std::string_view name;
  Modifier modifier;
};
constexpr std::array<ModifierName, 6> kModifiers{{
    {"Ctrl", kControl},
    {"Control", kControl},
    {"CmdOrCtrl", kControl},
    {"CommandOrControl", kControl},
    {"Shift", kShift},
    {"Alt", kAlt},
}};

// The order modifiers are shown in.
constexpr std::array<std::pair<Modifier, std::string_view>, 3> kModifierLabels{{
    {kControl, "Ctrl"},
    {kShift, "Shift"},
    {kAlt, "Alt"},
}};

// The same order, in xkbcommon's names.
constexpr std::array<std::pair<Modifier, std::string_view>, 3> kTriggerModifiers{{
    {kControl, "CTRL"},
    {kShift, "SHIFT"},
    {kAlt, "ALT"},
}};

// xkbcommon's keysym name of each named key.
constexpr std::array<NamedKey, kNamedKeys.size()> kKeysymNames{{
    {"space", Key::Space},
    {"Tab", Key::Tab},
    {"Return", Key::Enter},
    {"Escape", Key::Escape},
    {"BackSpace", Key::Backspace},
    {"Delete", Key::Delete},
    {"Insert", Key::Insert},
    {"Home", Key::Home},
    {"End", Key::End},
    {"Page_Up", Key::PageUp},
    {"Page_Down", Key::PageDown},
    {"Up", Key::Up},
    {"Down", Key::Down},
    {"Left", Key::Left},
    {"Right", Key::Right},
    {"plus", Key::Plus},
    {"minus", Key::Minus},
}};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// ASCII only, whatever the locale; other bytes come back unchanged.
char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// The key's code, or 0.
std::uint16_t key_code(std::string_view name) {
  if (name.size() == 1) {
    const char c = upper(name[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::uint16_t(c);
    return 0;
  }
  // The parser refuses empty parts and one-character names returned above, so name[1] exists. "F0"
  // and "F05" fail the test on the second character, match no named key and end as 0.
  if ((name[0] == 'F' || name[0] == 'f') && name.size() <= 3 && name[1] >= '1' && name[1] <= '9') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
    }
    // "F12" gives 0x100 + 12 - 1 = 0x10B; "F25" passes the digit checks and is refused here.
    if (n >= 1 && n <= 24) return std::uint16_t(std::uint16_t(Key::F1) + n - 1);
    return 0;
  }
  for (const auto& named : kNamedKeys)
    if (same_name(name, named.name)) return std::uint16_t(named.key);
  return 0;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  auto refuse = [text](const std::string& reason) {
    return fail("cannot bind the accelerator \"" + std::string(text) + "\": " + reason);
  };
  Accelerator out;
  std::string_view rest = text;
  while (true) {
    const auto plus = rest.find('+');
    const std::string_view part = rest.substr(0, plus);
    // "Ctrl+" leaves an empty last part and reports "no key"; "Ctrl++" meets another "+" first and
    // reports "an empty part".
    if (plus == std::string_view::npos) {
      if (part.empty()) return refuse("no key");
      out.key = key_code(part);
      if (out.key == 0) return refuse("unknown key \"" + std::string(part) + "\"");
      return out;
    }
    if (part.empty()) return refuse("an empty part");
    const ModifierName* found = nullptr;
    for (const auto& m : kModifiers)
      if (same_name(part, m.name)) found = &m;
    if (found == nullptr) return refuse("unknown modifier \"" + std::string(part) + "\"");
    // Repeats merge: "Ctrl+Control+R" equals "Ctrl+R".
    out.modifiers |= found->modifier;
    rest = rest.substr(plus + 1);
  }
}

namespace {

// The names one text form gives modifiers and keys; a letter is shown as `letter` makes it.
struct Spelling {
  const std::array<std::pair<Modifier, std::string_view>, 3>& modifiers;
  const std::array<NamedKey, kNamedKeys.size()>& keys;
  char (*letter)(char);
};

std::string spell(const Accelerator& a, const Spelling& with) {
  std::string out;
  for (const auto& [modifier, name] : with.modifiers)
    if (a.has(modifier)) out.append(name).push_back('+');
  if (a.key >= std::uint16_t(Key::F1) && a.key <= kF24)
    return out + "F" + std::to_string(a.key - std::uint16_t(Key::F1) + 1);
  for (const auto& named : with.keys)
    if (std::uint16_t(named.key) == a.key) return out.append(named.name);
  out.push_back(with.letter(char(a.key)));
  return out;
}

}  // namespace

std::string accelerator_label(const Accelerator& a) { return spell(a, {kModifierLabels, kNamedKeys, upper}); }

// A letter's keysym is the one it types unshifted: "n", not "N".
std::string portal_trigger(const Accelerator& a) { return spell(a, {kTriggerModifiers, kKeysymNames, lower}); }

}  // namespace corvella::platform
