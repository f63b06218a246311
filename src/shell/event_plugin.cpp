/*
 * Registers the page's event commands on the call router: listen, unlisten, and two forms of emit.
 * Each handler reads its arguments one after another, answers the first bad one with a rejection
 * and stops, so nothing has changed when a call is refused. Listening and unlistening go to the
 * hub the host finds for the calling window, while emitting goes through the host's `emit` and
 * needs no hub. The handlers share one host object, which lives as long as any of them.
 */
#include "shell/event_plugin.hpp"

#include <memory>
#include <utility>

#include "shell/call_texts.hpp"
#include "shell/plugin_args.hpp"

namespace veltrun::shell {

namespace {

// Event names become keys of the page's registry and parts of scripts (always JSON-escaped);
// the same narrow alphabet as the program's own names keeps them unambiguous.
bool valid_event_name(std::string_view name) {
  if (name.empty()) {
    return false;
  }
  for (char c : name) {
    // Written as ASCII ranges, so the locale has no say and the bytes of multi-byte characters are
    // refused: "tab/close:1" passes, "tab close" fails at the space.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) {
      return false;
    }
  }
  return true;
}

std::expected<std::string, std::string> event_name(const PluginArgs& args,
                                                   std::string_view command) {
  // An error from reading the argument passes through unchanged; the alphabet is checked only when
  // there is a name.
  auto name = args.text("event");
  if (name && !valid_event_name(*name)) {
    return std::unexpected(invalid_args_text(
        "event", command,
        "event names hold only letters, digits and the characters `-`, `/`, `:` and `_`"));
  }
  return name;
}

// Taken out of the arguments, not copied: the page's tree goes on to the event as it is.
nlohmann::json take_payload(CallArgs& args) {
  auto* json = std::get_if<nlohmann::json>(&args);
  // Arguments that are not a JSON object give a null payload, the same as an object without
  // "payload".
  if (json == nullptr || !json->is_object()) return nullptr;
  auto found = json->find("payload");
  return found == json->end() ? nlohmann::json() : std::move(*found);
}

}  // namespace

void add_event_plugin(CallRouter& router, EventPluginHost host) {
  auto shared = std::make_shared<EventPluginHost>(std::move(host));

  router.add_plugin_command(
      "plugin:event|listen",
      [shared](const CallSource& source, const CallArgs& call_args, Responder responder) {
        PluginArgs args(call_args, "listen");
        auto event = event_name(args, "listen");
        if (!event) {
          return responder.reject(event.error());
        }
        // The target must read as an object, but its value is not used further.
        if (auto target = args.object("target"); !target) {
          return responder.reject(target.error());
        }
        auto handler = args.unsigned_number("handler");
        if (!handler) {
          return responder.reject(handler.error());
        }
        EventHub* hub = shared->hub_of(source);
        if (hub == nullptr) {
          return responder.reject("the calling window is gone");
        }
        responder.resolve(nlohmann::json(hub->listen(std::move(*event), *handler)));
      });

  router.add_plugin_command(
      "plugin:event|unlisten",
      [shared](const CallSource& source, const CallArgs& call_args, Responder responder) {
        PluginArgs args(call_args, "unlisten");
        auto event = event_name(args, "unlisten");
        if (!event) {
          return responder.reject(event.error());
        }
        auto id = args.unsigned_number("eventId");
        if (!id) {
          return responder.reject(id.error());
        }
        // With the window gone there is no hub to remove the listener from, and the call still
        // resolves with null.
        if (EventHub* hub = shared->hub_of(source)) {
          hub->unlisten(*event, *id);
        }
        responder.resolve(nullptr);
      });

  // `command` is kept as a view inside the handler, so callers must pass text that outlives the
  // router's commands, as the string literals below do.
  auto emit = [shared](std::string_view command, bool with_target) {
    return
        [shared, command, with_target](const CallSource&, CallArgs call_args, Responder responder) {
          PluginArgs args(call_args, command);
          if (with_target) {
            if (auto target = args.value("target"); !target) {
              return responder.reject(target.error());
            }
          }
          auto event = event_name(args, command);
          if (!event) {
            return responder.reject(event.error());
          }
          // The payload is moved out last, after the checks have read the arguments; `call_args`
          // is taken by value to allow this.
          shared->emit(std::move(*event), take_payload(call_args));
          responder.resolve(nullptr);
        };
  };
  router.add_plugin_command("plugin:event|emit", emit("emit", false));
  router.add_plugin_command("plugin:event|emit_to", emit("emit_to", true));
}

}  // namespace veltrun::shell
