#pragma once
// Decoding one argument of a call: the value under `key` in the call's argument object, read
// as the type the command expects. Every failure is the shell's invalid-arguments text,
//   invalid args `KEY` for command `NAME`: REASON
// where REASON is the shell's missing-key text, the bytes-payload text, or the reader's
// message (for records, the record readers' own texts). Keys that no argument uses are
// ignored; an argument body that is not a JSON object has no keys at all.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/command_call.hpp"
#include "records/records.hpp"

namespace veltrun {

// The raw value under `key`, or the invalid-arguments text for a missing key / bytes payload.
std::expected<const nlohmann::json*, std::string> find_arg(const CommandCall& call,
                                                           std::string_view key);

// A JSON string.
std::expected<std::string, std::string> decode_text_arg(const CommandCall& call,
                                                        std::string_view key);
// A JSON integer from 0 to 4294967295: no fraction, exponent, sign, string or null.
std::expected<std::uint32_t, std::string> decode_u32_arg(const CommandCall& call,
                                                         std::string_view key);

std::expected<TunnelConfig, std::string> decode_tunnel_config_arg(const CommandCall& call,
                                                                  std::string_view key);
std::expected<AppSettings, std::string> decode_app_settings_arg(const CommandCall& call,
                                                                std::string_view key);
std::expected<ApiClientConfig, std::string> decode_api_client_config_arg(const CommandCall& call,
                                                                         std::string_view key);
std::expected<ApiFrpClient, std::string> decode_api_frpclient_arg(const CommandCall& call,
                                                                  std::string_view key);
std::expected<std::vector<ProxyLocalMapping>, std::string> decode_proxy_local_mapping_list_arg(
    const CommandCall& call, std::string_view key);

}  // namespace veltrun
