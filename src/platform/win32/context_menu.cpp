// The app's own context menu on WebView2: the engine's menu for what was clicked,
// rebuilt from the portable model (platform/context_menu.hpp). Engine items that do an
// entry's job are kept as they are (their action and label are the engine's); "Open
// Link in Browser" is the shell's own item; the browser's others go.
#include <windows.h>

#include <array>
#include <vector>

#include "platform/context_menu.hpp"
#include "platform/win32/backend.hpp"

namespace corvella::platform::win32 {
namespace {

using ItemPtr = ComPtr<ICoreWebView2ContextMenuItem>;

// The engine names its items in lower camel case, the same in every language.
struct EngineItem {
  std::wstring_view name;
  ContextEntry entry;
};
// NOTE: every spelling item (each suggestion, "Add to dictionary"...) is named
// "spellCheck"; they are kept together, in the engine's order.
constexpr std::array<EngineItem, 7> kEngineItems{{
    {L"spellCheck", ContextEntry::SpellingSuggestions},
    {L"copyLinkLocation", ContextEntry::CopyLinkAddress},
    {L"copyImage", ContextEntry::CopyImage},
    {L"cut", ContextEntry::Cut},
    {L"copy", ContextEntry::Copy},
    {L"paste", ContextEntry::Paste},
    {L"selectAll", ContextEntry::SelectAll},
}};

// What the shell's own item runs for an editing entry the engine left out (it offers no
// "Select all" on a selection, for one).
struct EditingCommand {
  ContextEntry entry;
  std::string_view command;  // see Webview::run_editing_command
};
constexpr std::array<EditingCommand, 4> kEditingCommands{{
    {ContextEntry::Cut, "cut"},
    {ContextEntry::Copy, "copy"},
    {ContextEntry::Paste, "paste"},
    {ContextEntry::SelectAll, "select_all"},
}};

// The shell's own item: `label`, running `chosen` when it is picked, its handler kept in
// `handlers`. Null when the engine cannot make items.
ItemPtr own_item(ICoreWebView2Environment9* environment, Subscriptions& handlers, std::string_view label,
                 std::function<void()> chosen) {
  ItemPtr item;
  if (!environment ||
      FAILED(environment->CreateContextMenuItem(widen(label).c_str(), nullptr,
                                                COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND, item.out())) ||
      !item)
    return {};
  // The handler holds what it needs, never the window itself: the menu may outlive it.
  if (!handlers.add(item.get(), &ICoreWebView2ContextMenuItem::add_CustomItemSelected,
                    &ICoreWebView2ContextMenuItem::remove_CustomItemSelected,
                    IID_ICoreWebView2CustomItemSelectedEventHandler,
                    [chosen = std::move(chosen)](ICoreWebView2ContextMenuItem*, IUnknown*) {
                      chosen();
                      return S_OK;
                    }))
    return {};
  return item;
}

bool read_bool(const std::function<HRESULT(BOOL*)>& get) {
  BOOL value = FALSE;
  return SUCCEEDED(get(&value)) && value;
}

}  // namespace

void Win32Window::on_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  // A menu opens only once the one before has closed: its items are done with.
  menu_item_handlers_.clear();
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  ComPtr<ICoreWebView2ContextMenuTarget> on;
  if (FAILED(args->get_MenuItems(items.out())) || !items || FAILED(args->get_ContextMenuTarget(on.out())) || !on)
    return;

  ContextMenuTarget target;
  target.editable = read_bool([&](BOOL* v) { return on->get_IsEditable(v); });
  target.has_selection = read_bool([&](BOOL* v) { return on->get_HasSelection(v); });
  if (read_bool([&](BOOL* v) { return on->get_HasLinkUri(v); }))
    target.link_url = read_string([&](LPWSTR* s) { return on->get_LinkUri(s); });
  COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND kind = COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_PAGE;
  on->get_Kind(&kind);
  target.image = kind == COREWEBVIEW2_CONTEXT_MENU_TARGET_KIND_IMAGE;

  // The engine's items that do one of the entries' jobs, by entry.
  std::vector<std::pair<ContextEntry, ItemPtr>> engine;
  UINT32 count = 0;
  items->get_Count(&count);
  for (UINT32 i = 0; i < count; ++i) {
    ItemPtr item;
    if (FAILED(items->GetValueAtIndex(i, item.out())) || !item) continue;
    const std::wstring name = widen(read_string([&](LPWSTR* s) { return item->get_Name(s); }));
    for (const auto& known : kEngineItems)
      if (known.name == name) engine.emplace_back(known.entry, item);
  }
  for (const auto& [entry, item] : engine)
    target.misspelled = target.misspelled || entry == ContextEntry::SpellingSuggestions;

  auto environment9 = environment_.query<ICoreWebView2Environment9>(IID_ICoreWebView2Environment9);
  std::vector<ItemPtr> menu;
  bool separate = false;  // a separator goes in before the next item, if one comes
  auto add = [&](ItemPtr item) {
    if (!item) return;
    if (separate && !menu.empty())
      if (ItemPtr line; environment9 && SUCCEEDED(environment9->CreateContextMenuItem(
                                            L"", nullptr, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR, line.out())))
        menu.push_back(std::move(line));
    separate = false;
    menu.push_back(std::move(item));
  };
  for (const ContextEntry entry : context_menu_entries(target)) {
    switch (entry) {
      case ContextEntry::Separator: separate = true; break;
      case ContextEntry::AddToDictionary: break;  // among the engine's spelling items
      case ContextEntry::OpenLinkInBrowser:
        if (options_.on_open_link_outside)
          add(own_item(environment9.get(), menu_item_handlers_, context_entry_label(entry),
                       [open = options_.on_open_link_outside, url = target.link_url] { open(url); }));
        break;
      default: {
        bool kept = false;
        for (const auto& [e, item] : engine)
          if (e == entry) {
            add(item);
            kept = true;
          }
        for (const auto& editing : kEditingCommands)
          if (!kept && editing.entry == entry)
            add(own_item(environment9.get(), menu_item_handlers_, context_entry_label(entry),
                         [weak = weak_from_this(), command = editing.command] {
                           if (auto window = weak.lock()) (void)window->run_editing_command(command);
                         }));
      }
    }
  }

  while (count > 0 && SUCCEEDED(items->RemoveValueAtIndex(count - 1))) --count;
  for (UINT32 i = 0; i < menu.size(); ++i) items->InsertValueAtIndex(i, menu[i].get());
  // Nothing to offer: no menu at all, not an empty one.
  if (menu.empty()) args->put_Handled(TRUE);
}

}  // namespace corvella::platform::win32
