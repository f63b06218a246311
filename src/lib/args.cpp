/*
 * Finds one argument of a call by its key and reads it as text, a 32-bit number or a record. The
 * decoders all start at find_arg, which tells a bytes payload from a missing key, and then check
 * or convert the value found. Each failure passes through invalid_args_text with the key and the
 * command's name, so a caller can hand the error on unchanged.
 */
#include "lib/args.hpp"

#include <limits>

#include "records/json_reader.hpp"
#include "shell/call_texts.hpp"

namespace veltrun {
namespace {

using shell::invalid_args_text;
using shell::missing_key_text;

std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// How an error text names a value found where another kind was expected, in the words of the
// record readers. A tree built in code holds non-negative signed integers too, so only a
// negative number_integer counts as negative (the parser's "-0" is read as 0, as the record
// readers do).
std::string describe(const nlohmann::json& value) {
  // Only the negative and floating cases set `cls`; the two non-negative ones rely on the class a
  // fresh JsonNumber starts with.
  JsonNumber number;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::string:
      return describe_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::number_unsigned:
      number.unsigned_value = value.get<std::uint64_t>();
      return describe_number(number);
    case nlohmann::json::value_t::number_integer:
      if (value.get<std::int64_t>() < 0) {
        number.cls = JsonNumber::Class::negative_integer;
        number.negative_value = value.get<std::int64_t>();
      } else {
        number.unsigned_value = value.get<std::uint64_t>();
      }
      return describe_number(number);
    case nlohmann::json::value_t::number_float:
      number.cls = JsonNumber::Class::floating;
      number.float_value = value.get<double>();
      return describe_number(number);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "value";
}

// For `true` where text is wanted this gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// Shared path of the record decoders. The result type is the reader's own, so a record passes
// through untouched, while a reader's error is wrapped with the key and command name. An error
// from find_arg is already wrapped and is returned as it is; wrapping it again would repeat the
// prefix.
template <class Reader>
auto decode_record(const CommandCall& call, std::string_view key, Reader read)
    -> decltype(read(std::declval<const nlohmann::json&>())) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = read(**value);
  if (!record) return std::unexpected(invalid_args_text(key, call.name, record.error()));
  return record;
}

}  // namespace

// The pointer refers into `call.args`, so it is valid only while the call lives and its arguments
// are not changed. A key that is present with the value null counts as found; refusing null is
// left to the decoder.
std::expected<const nlohmann::json*, std::string> find_arg(const CommandCall& call,
                                                           std::string_view key) {
  // Must come before the std::get below, which throws when the variant holds the bytes payload.
  if (std::holds_alternative<BytesPayload>(call.args)) {
    return std::unexpected(invalid_args_text(key, call.name, bytes_payload_text(call.name, key)));
  }
  const auto& args = std::get<nlohmann::json>(call.args);
  // An array or a plain value as the argument body ends in the missing-key text, like an object
  // without the key.
  if (args.is_object()) {
    if (auto member = args.find(key); member != args.end()) return &*member;
  }
  return std::unexpected(invalid_args_text(key, call.name, missing_key_text(call.name, key)));
}

std::expected<std::string, std::string> decode_text_arg(const CommandCall& call,
                                                        std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  const nlohmann::json& v = **value;
  // No conversion is tried: the number 5 is refused, not turned into "5".
  if (!v.is_string())
    return std::unexpected(invalid_args_text(key, call.name, invalid_type(v, "a string")));
  return v.get<std::string>();
}

// Accepts whole numbers from 0 to 4294967295. 4294967296 and -1 have the right kind but not the
// range and give "invalid value"; 1.0 is stored as a float and gives "invalid type", though its
// value would fit.
std::expected<std::uint32_t, std::string> decode_u32_arg(const CommandCall& call,
                                                         std::string_view key) {
  auto value = find_arg(call, key);
  if (!value) return std::unexpected(std::move(value.error()));
  const nlohmann::json& v = **value;
  auto refuse = [&](std::string reason) {
    return std::unexpected(invalid_args_text(key, call.name, reason));
  };
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  // The unsigned test has to come first, because is_number_integer is true for unsigned values
  // too. Read as int64, 18446744073709551615 would become -1 and the error text would name the
  // wrong number.
  if (v.is_number_unsigned()) {
    const auto number = v.get<std::uint64_t>();
    if (number > kMax)
      return refuse("invalid value: integer `" + std::to_string(number) + "`, expected u32");
    return static_cast<std::uint32_t>(number);
  }
  if (v.is_number_integer()) {
    const auto number = v.get<std::int64_t>();
    // The sign is checked before the cast, so the cast only sees values that it keeps unchanged.
    if (number < 0 || static_cast<std::uint64_t>(number) > kMax) {
      return refuse("invalid value: integer `" + std::to_string(number) + "`, expected u32");
    }
    return static_cast<std::uint32_t>(number);
  }
  return refuse(invalid_type(v, "u32"));
}

std::expected<TunnelConfig, std::string> decode_tunnel_config_arg(const CommandCall& call,
                                                                  std::string_view key) {
  return decode_record(call, key, from_value<TunnelConfig>);
}

std::expected<AppSettings, std::string> decode_app_settings_arg(const CommandCall& call,
                                                                std::string_view key) {
  return decode_record(call, key, from_value<AppSettings>);
}

std::expected<ApiClientConfig, std::string> decode_api_client_config_arg(const CommandCall& call,
                                                                         std::string_view key) {
  return decode_record(call, key, from_value<ApiClientConfig>);
}

std::expected<ApiFrpClient, std::string> decode_api_frpclient_arg(const CommandCall& call,
                                                                  std::string_view key) {
  return decode_record(call, key, from_value<ApiFrpClient>);
}

std::expected<std::vector<ProxyLocalMapping>, std::string> decode_proxy_local_mapping_list_arg(
    const CommandCall& call, std::string_view key) {
  // The list is read as one value, so an error from its reader refuses the whole argument and no
  // partial list is returned.
  return decode_record(call, key, from_value<std::vector<ProxyLocalMapping>>);
}

}  // namespace veltrun
