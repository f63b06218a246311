#pragma once
// Where events for the front end go: the program's sink hands each to the shell (delivering it
// to the page's listeners), tests replace it with a recording sink. Emitting is fire-and-forget:
// an implementation never blocks for long and never throws into the caller (an event it cannot
// deliver is dropped; the state it reports is already recorded in the table).
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrun {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, nlohmann::json payload) noexcept = 0;
};

}  // namespace veltrun
