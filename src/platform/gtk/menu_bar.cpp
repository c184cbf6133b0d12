// The application menu as a GTK menu bar at the top of the (frameless) window.
#include "platform/gtk/backend.hpp"

namespace corvella::platform::gtk {
namespace {

struct StandardEntry {
  StandardAction action;
  const char* default_label;  // mnemonic form, "_" marks the access key
  const char* accelerator;    // shown in the menu only, see below
  const char* editing_command;
};

// NOTE: the edit shortcuts are displayed but not bound: the keys go to the page as
// typed, so the page's own handlers and the browser behaviour of Ctrl+Z, Ctrl+C...
// stay as they are. Choosing the entry runs the editing command in the focused page.
constexpr StandardEntry kStandard[] = {
    {StandardAction::Quit, "_Quit", nullptr, nullptr},
    {StandardAction::Undo, "_Undo", "<Control>z", "undo"},
    {StandardAction::Redo, "_Redo", "<Control>y", "redo"},
    {StandardAction::Cut, "Cu_t", "<Control>x", "cut"},
    {StandardAction::Copy, "_Copy", "<Control>c", "copy"},
    {StandardAction::Paste, "_Paste", "<Control>v", "paste"},
    {StandardAction::SelectAll, "Select _All", "<Control>a", "select_all"},
    {StandardAction::Fullscreen, "Toggle Full Screen", nullptr, nullptr},
};

const StandardEntry& standard_entry(StandardAction a) {
  for (const auto& e : kStandard)
    if (e.action == a) return e;
  return kStandard[0];
}

// "&" access keys become GTK's "_" mnemonics; literal underscores are doubled.
std::string mnemonic(std::string_view label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    if (c == '&' && i + 1 < label.size() && label[i + 1] == '&') {
      out.push_back('&');
      ++i;
    } else if (c == '&') {
      out.push_back('_');
    } else if (c == '_') {
      out += "__";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// "CmdOrCtrl+R" -> GDK key and modifiers.
bool parse_accelerator(std::string_view text, guint* key, GdkModifierType* mods) {
  *mods = GdkModifierType(0);
  *key = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto plus = text.find('+', start);
    const std::string part(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) {
      *key = part.size() == 1 ? gdk_unicode_to_keyval(g_ascii_tolower(part[0])) : gdk_keyval_from_name(part.c_str());
      break;
    }
    if (part == "CmdOrCtrl" || part == "CommandOrControl" || part == "Ctrl" || part == "Control")
      *mods = GdkModifierType(*mods | GDK_CONTROL_MASK);
    else if (part == "Shift")
      *mods = GdkModifierType(*mods | GDK_SHIFT_MASK);
    else if (part == "Alt")
      *mods = GdkModifierType(*mods | GDK_MOD1_MASK);
    start = plus + 1;
  }
  return *key != 0 && *key != GDK_KEY_VoidSymbol;
}

struct ItemContext {
  GtkShellWindow* window;
  GtkApp* app;
  MenuHandler handler;
  MenuItem item;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* ctx = static_cast<ItemContext*>(data);
  try {
    switch (ctx->item.kind) {
      case MenuItem::Kind::Plain:
        if (ctx->handler) ctx->handler(ctx->item.id);
        break;
      case MenuItem::Kind::Standard: {
        const auto& entry = standard_entry(ctx->item.action);
        if (ctx->item.action == StandardAction::Quit) {
          (void)ctx->app->request_exit(0);
        } else if (ctx->item.action == StandardAction::Fullscreen) {
          auto on = ctx->window->is_fullscreen();
          (void)ctx->window->set_fullscreen(!(on && *on));
        } else if (entry.editing_command) {
          (void)ctx->window->run_editing_command(entry.editing_command);
        }
        break;
      }
      default:
        break;
    }
  } catch (...) {
  }
}

GtkWidget* build_item(const MenuItem& item, GtkShellWindow& window, GtkApp& app, const MenuHandler& handler,
                      GtkAccelGroup* accel) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  std::string label = item.label;
  const char* accel_text = nullptr;
  if (item.kind == MenuItem::Kind::Standard) {
    const auto& entry = standard_entry(item.action);
    label = item.label.empty() ? std::string(entry.default_label) : mnemonic(item.label);
    accel_text = entry.accelerator;
  } else {
    label = mnemonic(item.label);
  }
  GtkWidget* widget = gtk_menu_item_new_with_mnemonic(label.c_str());
  gtk_widget_set_sensitive(widget, item.enabled);
  if (item.kind == MenuItem::Kind::Submenu) {
    GtkWidget* sub = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(sub), accel);
    for (const auto& child : item.children)
      gtk_menu_shell_append(GTK_MENU_SHELL(sub), build_item(child, window, app, handler, accel));
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
    return widget;
  }
  auto* ctx = new ItemContext{&window, &app, handler, item};
  g_signal_connect_data(widget, "activate", G_CALLBACK(&on_activate), ctx,
                        [](gpointer d, GClosure*) { delete static_cast<ItemContext*>(d); }, GConnectFlags(0));
  guint key = 0;
  GdkModifierType mods{};
  if (item.kind == MenuItem::Kind::Plain && !item.accelerator.empty() &&
      parse_accelerator(item.accelerator, &key, &mods)) {
    gtk_widget_add_accelerator(widget, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
  } else if (accel_text) {
    gtk_accelerator_parse(accel_text, &key, &mods);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
    if (GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
  }
  return widget;
}

}  // namespace

GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkShellWindow& window, GtkApp& app,
                          const MenuHandler& handler, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu) gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(item, window, app, handler, accel));
  return bar;
}

}  // namespace corvella::platform::gtk
