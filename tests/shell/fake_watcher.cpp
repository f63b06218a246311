// A StatusNotifierWatcher for the desktop tests: it owns org.kde.StatusNotifierWatcher on the
// session bus, as a desktop with a StatusNotifierItem tray does, and prints "ready" once the
// name is owned, then one line per registered item: "registered <sender> <service>".
#include <cstdio>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace {

// GDBus dispatches only the members declared here and checks argument types against them, so the
// handlers below can unpack parameters without testing their type.
constexpr const char* introspection = R"xml(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)xml";

// State shared by the callbacks, which get it as their user data. It lives on main's stack, which
// lasts as long as the loop that runs them, and they all run on that loop's thread, so it needs no
// lock.
struct Watcher {
  GDBusNodeInfo* node = nullptr;
  GMainLoop* loop = nullptr;
  std::vector<std::string> items;
};

void on_call(GDBusConnection* connection, const char* sender, const char* path,
             const char* interface, const char* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  // A host registration needs no work and falls through to the empty reply. Each call must be
  // answered, or the caller would wait until its timeout.
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    // "&s" borrows the string from the parameters: it is not freed here and must not be used once
    // the invocation has been answered.
    g_variant_get(parameters, "(&s)", &service);
    std::printf("registered %s %s\n", sender, service);
    // Output to a pipe is buffered in blocks, so without the flush a waiting test would not see
    // the line.
    std::fflush(stdout);
    // The two parts are joined without a separator: sender :1.42 and service /Item give
    // :1.42/Item.
    watcher->items.push_back(std::string(sender) + service);
    g_dbus_connection_emit_signal(connection, nullptr, path, interface,
                                  "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", watcher->items.back().c_str()), nullptr);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const char*, const char*, const char*, const char* name,
                      GError**, gpointer data) {
  auto* watcher = static_cast<Watcher*>(data);
  std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") {
    // Claims a host even though none has registered, so that an application which looks for one
    // first still offers its item.
    return g_variant_new_boolean(TRUE);
  }
  if (property == "ProtocolVersion") {
    return g_variant_new_int32(0);
  }
  GVariantBuilder items;
  // The explicit type makes an empty list valid too; a builder could not infer it without
  // elements.
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const std::string& item : watcher->items) {
    g_variant_builder_add(&items, "s", item.c_str());
  }
  return g_variant_builder_end(&items);
}

// Runs once the bus is connected but before the name is requested, so the object already answers
// when clients see the name appear.
void on_bus(GDBusConnection* connection, const char*, gpointer data) {
  static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
  auto* watcher = static_cast<Watcher*>(data);
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher",
                                    watcher->node->interfaces[0], &vtable, watcher, nullptr,
                                    nullptr);
}

void on_name(GDBusConnection*, const char*, gpointer) {
  std::printf("ready\n");
  std::fflush(stdout);
}

// Also runs if there is no session bus or another process already owns the name.
void on_lost(GDBusConnection*, const char* name, gpointer data) {
  std::fprintf(stderr, "fake watcher: could not own %s\n", name);
  g_main_loop_quit(static_cast<Watcher*>(data)->loop);
}

}  // namespace

int main() {
  Watcher watcher;
  watcher.node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  watcher.loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, on_lost, &watcher, nullptr);
  g_main_loop_run(watcher.loop);
  // Only on_lost quits the loop, so getting here means failure; otherwise the process runs until
  // it is stopped from outside.
  return 1;
}
