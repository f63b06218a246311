#pragma once
// Where events for the front end go: the shell implements it (delivering each event to the
// page's listeners), tests replace it with a recording sink. Emitting is fire-and-forget:
// an implementation never blocks for long and never throws into the caller.
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrun {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
};

}  // namespace veltrun
