#pragma once
// The two events frpc supervision sends to the front end, and their payloads:
//   "tunnel:log"    {"id": tunnel id, "log": LogEntry}   one per output line
//   "tunnel:status" {"id": tunnel id, "status": "running" | "stopped"}
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frpc_manager/event_sink.hpp"
#include "records/records.hpp"

namespace veltrun {

inline constexpr std::string_view kTunnelLogEvent = "tunnel:log";
inline constexpr std::string_view kTunnelStatusEvent = "tunnel:status";

inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusStopped = "stopped";

nlohmann::json tunnel_log_payload(const std::string& id, const LogEntry& entry);
nlohmann::json tunnel_status_payload(const std::string& id, std::string_view status);

}  // namespace veltrun
