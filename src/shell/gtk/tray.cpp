/*
 * Shows the program's tray icon through one of two backends, chosen in make_tray by asking the
 * session bus whether a StatusNotifierWatcher is running. Both backends own a copy of the
 * callbacks and a TrayMenu that refers to that copy, so activating a menu item ends in on_menu
 * with the item's id. Only the status icon also reports mouse buttons, through on_event. The
 * indicator instead keeps an icon file on disk for as long as it lives. Destroying the Tray takes
 * the icon, the menu and that file away.
 */
#include "shell/gtk/tray.hpp"

#include <utility>
#include <vector>

#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "shell/gtk/glib_util.hpp"
#include "shell/gtk/pixbuf.hpp"

namespace veltrun::shell::gtk {

namespace {

constexpr std::string_view kWatcherName = "org.kde.StatusNotifierWatcher";

// The menu both backends show; item activation reports the item's id.
class TrayMenu {
 public:
  TrayMenu(const std::vector<TrayMenuItem>& items, const TrayHandlers& callbacks)
      : callbacks_(callbacks), menu_(GTK_MENU(gtk_menu_new())) {
    // A new menu carries a floating reference; sinking it makes this object an owner, which the
    // unref in the destructor balances.
    g_object_ref_sink(menu_);
    ids_.reserve(items.size());
    for (const TrayMenuItem& item : items) {
      ids_.push_back(item.id);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      GtkWidget* widget = gtk_menu_item_new_with_label(items[i].text.c_str());
      gtk_widget_set_sensitive(widget, items[i].enabled);
      // The widget stores the item's position, not a pointer to its id. Index 0 becomes a null
      // pointer, which GObject treats as no data, and reading it back gives null, so 0 again: the
      // first item still works.
      g_object_set_data(G_OBJECT(widget), "veltrun-index", GSIZE_TO_POINTER(i));
      connect(widget, "activate", &TrayMenu::on_activate, this);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), widget);
    }
    gtk_widget_show_all(GTK_WIDGET(menu_));
  }
  ~TrayMenu() {
    // Destroying the menu first takes it down along with its items, even if others still hold
    // references; our own reference keeps the pointer valid until the unref.
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
  TrayMenu(const TrayMenu&) = delete;
  TrayMenu& operator=(const TrayMenu&) = delete;

  GtkMenu* menu() const { return menu_; }

 private:
  static void on_activate(GtkMenuItem* item, gpointer self) {
    auto* menu = static_cast<TrayMenu*>(self);
    auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(item), "veltrun-index"));
    if (index < menu->ids_.size() && menu->callbacks_.on_menu) {
      menu->callbacks_.on_menu(menu->ids_[index]);
    }
  }

  // A reference, not a copy: the owner must keep its handlers alive, and at the same place, for as
  // long as the menu exists.
  const TrayHandlers& callbacks_;
  GtkMenu* menu_;
  std::vector<std::string> ids_;
};

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

// GtkStatusIcon is deprecated in GTK 3 but remains the only XEmbed tray icon it has.
class StatusIconTray final : public Tray {
 public:
  StatusIconTray(const TrayConfig& config, TrayHandlers callbacks)
      : callbacks_(std::move(callbacks)),
        menu_(config.menu, callbacks_),
        menu_on_left_click_(config.menu_on_left_click) {
    GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from_rgba(config.icon);
    // Pixels that fail the check give an empty status icon rather than an error, unlike in
    // IndicatorTray::make.
    icon_ = pixbuf ? gtk_status_icon_new_from_pixbuf(pixbuf.get()) : gtk_status_icon_new();
    gtk_status_icon_set_name(icon_, config.id.c_str());
    connect(icon_, "button-press-event", &StatusIconTray::on_button, this);
    connect(icon_, "button-release-event", &StatusIconTray::on_button, this);
    connect(icon_, "popup-menu", &StatusIconTray::on_popup_menu, this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }
  ~StatusIconTray() override {
    // Disconnected before the unref, since another reference could keep the icon alive and its
    // signals would then reach a destroyed tray.
    g_signal_handlers_disconnect_by_data(icon_, this);
    gtk_status_icon_set_visible(icon_, FALSE);
    g_object_unref(icon_);
  }
  StatusIconTray(const StatusIconTray&) = delete;
  StatusIconTray& operator=(const StatusIconTray&) = delete;

 private:
  // Translates a GDK button event into a TrayEvent; other buttons and event types, such as a
  // triple click, are dropped. GDK sends a double click as press, release, press, double press,
  // release, so on_event sees Down, Up, Down, DoubleClick, Up.
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    TrayEvent tray_event;
    switch (event->button) {
      case 1:
        tray_event.button = MouseButton::Left;
        break;
      case 2:
        tray_event.button = MouseButton::Middle;
        break;
      case 3:
        tray_event.button = MouseButton::Right;
        break;
      default:
        return FALSE;
    }
    switch (event->type) {
      case GDK_BUTTON_PRESS:
        tray_event.state = ButtonState::Down;
        break;
      case GDK_BUTTON_RELEASE:
        tray_event.state = ButtonState::Up;
        break;
      case GDK_2BUTTON_PRESS:
        tray_event.kind = TrayEvent::Kind::DoubleClick;
        tray_event.state = ButtonState::Down;
        break;
      default:
        return FALSE;
    }
    if (self->callbacks_.on_event) {
      self->callbacks_.on_event(tray_event);
    }
    // Acts on the release only, so one click opens the menu once, and after on_event has seen the
    // same release.
    if (self->menu_on_left_click_ && tray_event.button == MouseButton::Left &&
        tray_event.kind == TrayEvent::Kind::Click && tray_event.state == ButtonState::Up) {
      gtk_menu_popup_at_pointer(self->menu_.menu(), reinterpret_cast<GdkEvent*>(event));
    }
    return FALSE;  // the icon's own handling (the menu on the right button) goes on
  }

  static void on_popup_menu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* self = static_cast<StatusIconTray*>(data);
    // With a null event GTK takes the position from the event it is currently handling.
    gtk_menu_popup_at_pointer(self->menu_.menu(), nullptr);
  }

  // Must stay declared before menu_, which is built with a reference to it and has to be destroyed
  // first.
  TrayHandlers callbacks_;
  TrayMenu menu_;
  bool menu_on_left_click_;
  GtkStatusIcon* icon_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

// The indicator needs its icon as a file; it lives in a directory of our own under the user's
// runtime directory (mode 0700) and goes with the icon.
class IndicatorTray final : public Tray {
 public:
  static std::expected<std::unique_ptr<Tray>, std::string> make(const TrayConfig& config,
                                                                TrayHandlers callbacks,
                                                                std::string_view identifier) {
    std::string pattern =
        std::string(g_get_user_runtime_dir()) + "/" + std::string(identifier) + "-tray-XXXXXX";
    // Replaces the six X's in place, so from here on pattern holds the real name of the directory.
    if (g_mkdtemp(pattern.data()) == nullptr) {
      return std::unexpected("cannot create the tray icon's directory " + pattern);
    }
    // Built before the icon is checked or written, so that each failure below removes the
    // directory through the destructor. indicator_ is still null then, which the destructor allows
    // for.
    std::unique_ptr<IndicatorTray> tray(new IndicatorTray(std::move(callbacks), config, pattern));
    GObjectPtr<GdkPixbuf> pixbuf = pixbuf_from_rgba(config.icon);
    if (!pixbuf) {
      return std::unexpected("the tray icon image is not valid RGBA data");
    }
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf.get(), tray->icon_file_.c_str(), "png", &error, nullptr)) {
      return std::unexpected("cannot write the tray icon: " + take_error_text(error));
    }
    // The icon is given by name, without ".png", and looked up in the directory passed last; the
    // name must match the file saved above.
    tray->indicator_ = app_indicator_new_with_path(config.id.c_str(), icon_name,
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   tray->directory_.c_str());
    app_indicator_set_menu(tray->indicator_, tray->menu_.menu());
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
  }

  ~IndicatorTray() override {
    if (indicator_ != nullptr) {
      app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator_);
    }
    // The file goes first, because a directory can only be removed when it is empty.
    g_remove(icon_file_.c_str());
    g_rmdir(directory_.c_str());
  }
  IndicatorTray(const IndicatorTray&) = delete;
  IndicatorTray& operator=(const IndicatorTray&) = delete;

 private:
  static constexpr const char* icon_name = "tray-icon";

  IndicatorTray(TrayHandlers callbacks, const TrayConfig& config, std::string directory)
      : callbacks_(std::move(callbacks)),
        menu_(config.menu, callbacks_),
        directory_(std::move(directory)),
        icon_file_(directory_ + "/" + icon_name + ".png") {}

  TrayHandlers callbacks_;
  TrayMenu menu_;
  // Must stay declared before icon_file_, whose initialiser reads this member after the
  // constructor's parameter has been moved from.
  std::string directory_;
  std::string icon_file_;
  AppIndicator* indicator_ = nullptr;
};

}  // namespace

// Asks the bus daemon whether the watcher's name has an owner. A missing bus, a failed call or no
// answer within 2000 ms all count as no, which leads make_tray to the status icon. The calls are
// synchronous, so the calling thread waits for them.
bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", std::string(kWatcherName).c_str()),
      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // Must be a gboolean, which is the size of an int: "b" makes g_variant_get write that much, more
  // than a bool holds.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// The choice is made once, at the time of the call: a watcher that starts later does not change an
// existing tray. If the indicator fails, its error is returned and the status icon is not tried
// instead.
std::expected<std::unique_ptr<Tray>, std::string> make_tray(const TrayConfig& config,
                                                            TrayHandlers callbacks,
                                                            std::string_view identifier) {
  if (status_notifier_watcher_present()) {
    return IndicatorTray::make(config, std::move(callbacks), identifier);
  }
  return std::unique_ptr<Tray>(new StatusIconTray(config, std::move(callbacks)));
}

}  // namespace veltrun::shell::gtk
