#include "app_menu.hpp"

#include <webkit2/webkit2.h>

#include "gtk_backend.hpp"
#include "gtk_window.hpp"

namespace shell::gtk {

namespace {

using Action = AppMenu::Action;

struct Item {
  const char* text;  // nullptr: a separator
  Action action;
  const char* accelerator;  // shown in the popup; nullptr: none
};

// The menu in its order: application, File, Edit, View, Window (Services, Hide Others and the
// empty Help menu have no counterpart on this desktop).
constexpr Item kItems[] = {
    {"About", Action::About, nullptr},
    {nullptr, Action::About, nullptr},
    {"Hide", Action::Hide, "<Control>h"},
    {"Quit", Action::Quit, "<Control>q"},
    {nullptr, Action::About, nullptr},
    {"Close Window", Action::Close, "<Control>w"},
    {nullptr, Action::About, nullptr},
    {"Undo", Action::Undo, "<Control>z"},
    {"Redo", Action::Redo, "<Shift><Control>z"},
    {nullptr, Action::About, nullptr},
    {"Cut", Action::Cut, "<Control>x"},
    {"Copy", Action::Copy, "<Control>c"},
    {"Paste", Action::Paste, "<Control>v"},
    {"Select All", Action::SelectAll, "<Control>a"},
    {nullptr, Action::About, nullptr},
    {"Full Screen", Action::Fullscreen, "F11"},
    {nullptr, Action::About, nullptr},
    {"Minimize", Action::Minimize, "<Control>m"},
    {"Zoom", Action::Zoom, nullptr},
};

// What the accelerator group of every window binds; the edit keys stay with the web view.
struct Binding {
  guint key;
  GdkModifierType modifiers;
  Action action;
};
constexpr Binding kBindings[] = {
    {GDK_KEY_q, GDK_CONTROL_MASK, Action::Quit},       {GDK_KEY_w, GDK_CONTROL_MASK, Action::Close},
    {GDK_KEY_m, GDK_CONTROL_MASK, Action::Minimize},   {GDK_KEY_F11, GdkModifierType(0), Action::Fullscreen},
    {GDK_KEY_h, GDK_CONTROL_MASK, Action::Hide},
};

struct Activation {
  AppMenu* menu;
  Action action;
  std::string label;  // for popup items: the window the menu was opened in
};

std::string label_of(GObject* acceleratable) {
  auto* window = static_cast<GtkNativeWindow*>(g_object_get_data(acceleratable, AppMenu::kWindowKey));
  return window ? window->label() : std::string();
}

gboolean on_accelerator(GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  activation->menu->perform(activation->action, label_of(acceleratable));
  return TRUE;
}

void on_item(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  activation->menu->perform(activation->action, activation->label);
}

void free_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

}  // namespace

AppMenu::AppMenu(GtkBackend& backend, std::string name, std::string version)
    : backend_(backend), name_(std::move(name)), version_(std::move(version)) {}

void AppMenu::attach(GtkNativeWindow& window) {
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const Binding& binding : kBindings) {
    GClosure* closure = g_cclosure_new(G_CALLBACK(on_accelerator), new Activation{this, binding.action, {}},
                                       free_activation);
    gtk_accel_group_connect(group, binding.key, binding.modifiers, GTK_ACCEL_VISIBLE, closure);
  }
  GClosure* popup = g_cclosure_new(
      G_CALLBACK(+[](GtkAccelGroup*, GObject* acceleratable, guint, GdkModifierType, gpointer data) -> gboolean {
        auto* self = static_cast<Activation*>(data)->menu;
        if (auto* w = static_cast<GtkNativeWindow*>(g_object_get_data(acceleratable, kWindowKey))) self->popup(*w);
        return TRUE;
      }),
      new Activation{this, Action::About, {}}, free_activation);
  gtk_accel_group_connect(group, GDK_KEY_F10, GdkModifierType(0), GTK_ACCEL_VISIBLE, popup);
  gtk_window_add_accel_group(window.gtk_window(), group);
  g_object_unref(group);
}

void AppMenu::popup(GtkNativeWindow& window) {
  GtkWidget* menu = gtk_menu_new();
  for (const Item& item : kItems) {
    if (!item.text) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
      continue;
    }
    const std::string text = item.action == Action::About ? "About " + name_ : item.text;
    GtkWidget* entry = gtk_menu_item_new_with_label(text.c_str());
    if (item.accelerator) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(item.accelerator, &key, &modifiers);
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(entry))), key, modifiers);
    }
    g_signal_connect_data(entry, "activate", G_CALLBACK(on_item), new Activation{this, item.action, window.label()},
                          free_activation, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(window.gtk_window()), nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destroyed after the chosen item has been activated.
                     g_idle_add([](gpointer m) { gtk_widget_destroy(GTK_WIDGET(m)); return G_SOURCE_REMOVE; }, shell);
                   }),
                   nullptr);
  gtk_menu_popup_at_widget(GTK_MENU(menu), GTK_WIDGET(window.gtk_window()), GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
}

void AppMenu::perform(Action action, const std::string& label) {
  GtkNativeWindow* window = nullptr;
  for (GtkNativeWindow* open : backend_.open_windows()) {
    if (open->label() == label) window = open;
  }
  auto edit = [window](const char* command) {
    if (window) webkit_web_view_execute_editing_command(window->web_view(), command);
  };
  switch (action) {
    case Action::Quit:
      backend_.host().request_exit(0);
      return;
    case Action::Close:
      // A close request, as the window system sends it: the window-event handlers may cancel it.
      if (window) backend_.host().window_event(label, WindowEvent::close_requested());
      return;
    case Action::Hide: {
      const std::vector<GtkNativeWindow*> windows = backend_.open_windows();
      for (GtkNativeWindow* open : windows) open->hide();
      return;
    }
    case Action::About:
      gtk_show_about_dialog(window ? window->gtk_window() : nullptr, "program-name", name_.c_str(), "version",
                            version_.c_str(), nullptr);
      return;
    case Action::Minimize:
      if (window) window->minimize();
      return;
    case Action::Fullscreen:
      if (window) window->toggle_fullscreen();
      return;
    case Action::Zoom:
      if (window) window->toggle_maximize();
      return;
    case Action::Undo:
      edit(WEBKIT_EDITING_COMMAND_UNDO);
      return;
    case Action::Redo:
      edit(WEBKIT_EDITING_COMMAND_REDO);
      return;
    case Action::Cut:
      edit(WEBKIT_EDITING_COMMAND_CUT);
      return;
    case Action::Copy:
      edit(WEBKIT_EDITING_COMMAND_COPY);
      return;
    case Action::Paste:
      edit(WEBKIT_EDITING_COMMAND_PASTE);
      return;
    case Action::SelectAll:
      edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
      return;
  }
}

}  // namespace shell::gtk
