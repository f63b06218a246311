/*
 * Builds the JSON objects that go out with the two tunnel events, each call filling a fresh object
 * and to_value converting the log entry.
 */
#include "frpc_manager/events.hpp"

namespace veltrun {

nlohmann::json tunnel_log_payload(const std::string& id, const LogEntry& entry) {
  nlohmann::json payload = nlohmann::json::object();
  payload["id"] = id;
  payload["log"] = to_value(entry);
  return payload;
}

nlohmann::json tunnel_status_payload(const std::string& id, std::string_view status) {
  nlohmann::json payload = nlohmann::json::object();
  payload["id"] = id;
  payload["status"] = status;
  return payload;
}

}  // namespace veltrun
