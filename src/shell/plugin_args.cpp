#include "shell/plugin_args.hpp"

namespace veltrun::shell {

std::expected<const nlohmann::json*, std::string> PluginArgs::find(std::string_view key,
                                                                   bool optional) const {
  if (const nlohmann::json* json = reader_.json(); json != nullptr && !json->is_object()) {
    return std::unexpected(reader_.invalid(key, "invalid type: the arguments are not an object"));
  }
  return optional ? reader_.optional_value(key) : reader_.value(key);
}

std::expected<const nlohmann::json*, std::string> PluginArgs::value(std::string_view key) const {
  return find(key, false);
}

std::expected<std::string, std::string> PluginArgs::text(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  if (!(*found)->is_string()) return std::unexpected(type_error(key, "a string"));
  return (*found)->get<std::string>();
}

std::expected<std::uint64_t, std::string> PluginArgs::unsigned_number(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  const nlohmann::json& number = **found;
  if (number.is_number_unsigned()) return number.get<std::uint64_t>();
  if (number.is_number_integer() && number.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(number.get<std::int64_t>());
  }
  return std::unexpected(type_error(key, "a whole number of at least 0"));
}

std::expected<const nlohmann::json*, std::string> PluginArgs::object(std::string_view key) const {
  auto found = value(key);
  if (found && !(*found)->is_object()) return std::unexpected(type_error(key, "an object"));
  return found;
}

std::expected<std::optional<std::string>, std::string> PluginArgs::optional_text(
    std::string_view key) const {
  auto found = find(key, true);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<std::string>();
  if (!(*found)->is_string()) return std::unexpected(type_error(key, "a string"));
  return (*found)->get<std::string>();
}

std::expected<std::optional<bool>, std::string> PluginArgs::optional_flag(
    std::string_view key) const {
  auto found = find(key, true);
  if (!found) return std::unexpected(found.error());
  if (*found == nullptr) return std::optional<bool>();
  if (!(*found)->is_boolean()) return std::unexpected(type_error(key, "a boolean"));
  return (*found)->get<bool>();
}

std::string PluginArgs::type_error(std::string_view key, std::string_view expected) const {
  return reader_.invalid(key, "invalid type: expected " + std::string(expected));
}

}  // namespace veltrun::shell
