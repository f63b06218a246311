#pragma once
// "tunnel:status" in the order of the changes it reports.
//
// Every change of a tunnel's status takes the table's next change number while the table lock
// is held (a frpc_stop counts as one even when the status already was "stopped"). Whoever made
// the change announces it afterwards with that number. Announcements go out one at a time, and
// one whose change is older than the last announced for its id is dropped: a newer change
// overtook it and tells the status itself. So once the calls on an id have settled, its last
// event says what frpc_status answers.
//
// The announcement lock is taken with no other lock of ours held and guards only the numbers
// and the emit; the sink only queues, so it is held briefly. Best effort as emitting is: a
// lost event changes nothing here and never stops the caller.
#include <cstdint>
#include <string>
#include <string_view>

#include "frpc_manager/event_sink.hpp"

namespace veltrun {

void announce_status(EventSink& sink, const std::string& id, std::string_view status,
                     std::uint64_t change) noexcept;

}  // namespace veltrun
