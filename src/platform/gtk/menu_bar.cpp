// The application menu as a GTK menu bar at the top of the (frameless) window.
#include <array>

#include "platform/accelerator.hpp"
#include "platform/gtk/backend.hpp"

namespace corvella::platform::gtk {
namespace {

// "&" access keys become GTK's "_" mnemonics; literal underscores are doubled.
std::string mnemonic(std::string_view label) {
  // Read left to right, "Save && E&xit my_app" becomes "Save & E_xit my__app": a doubled "&" is a
  // literal one, a single "&" marks the next character, and an underscore in the text is kept from
  // being taken for a marker.
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    const char c = label[i];
    // The length check must come before the look-ahead: a string_view has no terminator to read.
    // Without the extra step past the second "&", that one would be read again as an access key.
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

// Searched only for key codes that gdk_accelerator handles neither as characters nor as function
// keys.
struct KeyvalRow {
  Key key;
  guint keyval;
};
constexpr std::array<KeyvalRow, 17> kKeyvals{{
    {Key::Space, GDK_KEY_space},
    {Key::Tab, GDK_KEY_Tab},
    {Key::Enter, GDK_KEY_Return},
    {Key::Escape, GDK_KEY_Escape},
    {Key::Backspace, GDK_KEY_BackSpace},
    {Key::Delete, GDK_KEY_Delete},
    {Key::Insert, GDK_KEY_Insert},
    {Key::Home, GDK_KEY_Home},
    {Key::End, GDK_KEY_End},
    {Key::PageUp, GDK_KEY_Page_Up},
    {Key::PageDown, GDK_KEY_Page_Down},
    {Key::Up, GDK_KEY_Up},
    {Key::Down, GDK_KEY_Down},
    {Key::Left, GDK_KEY_Left},
    {Key::Right, GDK_KEY_Right},
    {Key::Plus, GDK_KEY_plus},
    {Key::Minus, GDK_KEY_minus},
}};

}  // namespace

// Starts from the defaults of GdkAccelerator, so a key that no branch knows leaves keyval at its
// default. In C++ OR-ing GDK flags yields an integer, hence the cast back at each step.
GdkAccelerator gdk_accelerator(const Accelerator& a) {
  GdkAccelerator out;
  if (a.has(kControl)) out.mods = GdkModifierType(out.mods | GDK_CONTROL_MASK);
  if (a.has(kShift)) out.mods = GdkModifierType(out.mods | GDK_SHIFT_MASK);
  if (a.has(kAlt)) out.mods = GdkModifierType(out.mods | GDK_MOD1_MASK);
  if (a.key < 0x100) {
    // Letters bind as GTK names them: the lower-case keyval.
    out.keyval = gdk_unicode_to_keyval(g_ascii_tolower(char(a.key)));
  } else if (a.key >= std::uint16_t(Key::F1) && a.key <= kF24) {
    // The GDK function keyvals are consecutive, so the offset carries over: F5 is 4 past F1 and
    // gives GDK_KEY_F1 + 4, which is GDK_KEY_F5.
    out.keyval = GDK_KEY_F1 + (a.key - std::uint16_t(Key::F1));
  } else {
    for (const auto& row : kKeyvals)
      if (std::uint16_t(row.key) == a.key) out.keyval = row.keyval;
  }
  return out;
}

namespace {

// What one menu entry needs when it fires. Handler and item are copies, so the menu description
// may go once the bar is built; window and app are borrowed and must outlive the entry.
struct ItemContext {
  GtkShellWindow* window;
  GtkApp* app;
  MenuHandler handler;
  MenuItem item;
};

// Runs for a click and for a bound shortcut alike. Exceptions stop here, since they must not
// unwind through GTK's C frames.
void on_activate(GtkMenuItem*, gpointer data) {
  auto* ctx = static_cast<ItemContext*>(data);
  try {
    switch (ctx->item.kind) {
      case MenuItem::Kind::Plain:
        if (ctx->handler) ctx->handler(ctx->item.id);
        break;
      case MenuItem::Kind::Standard: {
        const auto& entry = standard_entry(ctx->item.action);
        switch (entry.on_linux) {
          case StandardBehaviour::Exit: (void)ctx->app->request_exit(0); break;
          case StandardBehaviour::ToggleFullscreen: {
            // A failed query counts as "not full screen", so the entry then asks for full screen.
            auto on = ctx->window->is_fullscreen();
            (void)ctx->window->set_fullscreen(!(on && *on));
            break;
          }
          case StandardBehaviour::EditingCommand: (void)ctx->window->run_editing_command(entry.editing_command); break;
          default: break;
        }
        break;
      }
      default: break;
    }
  } catch (...) {
  }
}

// Calls itself for submenus, so nesting may have any depth. The widget comes back with a floating
// reference, which the append in the caller takes over.
GtkWidget* build_item(const MenuItem& item, GtkShellWindow& window, GtkApp& app, const MenuHandler& handler,
                      GtkAccelGroup* accel) {
  if (item.kind == MenuItem::Kind::Separator) return gtk_separator_menu_item_new();
  std::string label = item.label;
  std::string_view shown_accelerator;  // standard entries: shown, not bound
  if (item.kind == MenuItem::Kind::Standard) {
    const auto& entry = standard_entry(item.action);
    label = mnemonic(item.label.empty() ? entry.label : std::string_view(item.label));
    shown_accelerator = entry.accelerator;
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
    // Leaves before a context is made: opening a submenu never reaches on_activate, and its own
    // accelerator is ignored.
    return widget;
  }
  // The signal connection owns the context and deletes it when the handler is disconnected, at the
  // latest with the widget.
  auto* ctx = new ItemContext{&window, &app, handler, item};
  g_signal_connect_data(
      widget, "activate", G_CALLBACK(&on_activate), ctx,
      [](gpointer d, GClosure*) { delete static_cast<ItemContext*>(d); }, GConnectFlags(0));
  // set_menu has checked every plain entry's accelerator.
  if (item.kind == MenuItem::Kind::Plain && !item.accelerator.empty()) {
    if (auto a = parse_accelerator(item.accelerator)) {
      const auto g = gdk_accelerator(*a);
      // Bound to the "activate" signal, so the shortcut takes the same path as a click.
      gtk_widget_add_accelerator(widget, "activate", accel, g.keyval, g.mods, GTK_ACCEL_VISIBLE);
    }
  } else if (!shown_accelerator.empty()) {
    if (auto a = parse_accelerator(shown_accelerator)) {
      const auto g = gdk_accelerator(*a);
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
      // Changes only the text drawn beside the label; the accelerator group never learns of the
      // key, so it is not intercepted here.
      if (GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), g.keyval, g.mods);
    }
  }
  return widget;
}

}  // namespace

// The top-level counterpart of build_item. It shows no widget, and GTK 3 creates these hidden, so
// the bar must still be shown after it is placed.
GtkWidget* build_menu_bar(const std::vector<MenuItem>& menu, GtkShellWindow& window, GtkApp& app,
                          const MenuHandler& handler, GtkAccelGroup* accel) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const auto& item : menu)
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), build_item(item, window, app, handler, accel));
  return bar;
}

}  // namespace corvella::platform::gtk
