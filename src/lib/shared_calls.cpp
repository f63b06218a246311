#include "lib/shared_calls.hpp"

#include <utility>
#include <variant>

namespace veltrun {

std::optional<std::string> shared_call_key(const CommandCall& call) {
  // The name is NUL-free in every row of the table, so it cannot run into what follows.
  std::string key = call.name;
  key += '\0';
  if (const auto* bytes = std::get_if<shell::BytesPayload>(&call.args)) {
    key += 'b';
    key += bytes->bytes;
    return key;
  }
  try {
    key += 'j';
    key += std::get<nlohmann::json>(call.args).dump();
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;  // not UTF-8: a replaced byte would make two different calls one
  }
  return key;
}

bool SharedCalls::join(const std::string& key, shell::Responder& respond) {
  std::lock_guard lock(mutex_);
  const auto [found, fresh] = in_flight_.try_emplace(key);
  if (fresh) return false;
  found->second.push_back(std::move(respond));
  return true;
}

std::vector<shell::Responder> SharedCalls::finish(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = in_flight_.find(key);
  if (found == in_flight_.end()) return {};
  std::vector<shell::Responder> joined = std::move(found->second);
  in_flight_.erase(found);
  return joined;
}

}  // namespace veltrun
