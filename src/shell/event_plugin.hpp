#pragma once
// The event plugin's commands: "plugin:event|listen" {event, target, handler} answers the new
// listener's id, "plugin:event|unlisten" {event, eventId} answers null, and
// "plugin:event|emit" {event, payload?} / "plugin:event|emit_to" {target, event, payload?}
// send an event from the page to every listener. There is one web view, so every target
// reaches it.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/call_router.hpp"
#include "shell/event_hub.hpp"

namespace veltrun::shell {

struct EventPluginHost {
  // The hub of the calling page; nullptr when its window is gone.
  std::function<EventHub*(const CallSource& source)> hub_of;
  std::function<void(std::string event, nlohmann::json payload)> emit;
};

void add_event_plugin(CallRouter& router, EventPluginHost host);

}  // namespace veltrun::shell
