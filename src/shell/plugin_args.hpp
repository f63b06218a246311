#pragma once
// The kinds of value the shell's plugin commands take, read through the one argument reader
// (call_args.hpp). A plugin names a value of the wrong kind more briefly than the records'
// reader does ("invalid type: expected a string"), and refuses arguments that are not an object
// as such. The command is named without its "plugin:" prefix.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/call_args.hpp"

namespace veltrun::shell {

class PluginArgs {
 public:
  PluginArgs(const CallArgs& args, std::string_view command) : reader_(args, command) {}
  // An object inside the arguments.
  PluginArgs(const nlohmann::json& args, std::string_view command) : reader_(args, command) {}

  std::expected<const nlohmann::json*, std::string> value(std::string_view key) const;
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::uint64_t, std::string> unsigned_number(std::string_view key) const;
  std::expected<const nlohmann::json*, std::string> object(std::string_view key) const;
  // Absent and null both give nothing; any other non-text is an error.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_flag(std::string_view key) const;

 private:
  // The reader's lookup, after the plugins' own refusal of a body that is not an object.
  std::expected<const nlohmann::json*, std::string> find(std::string_view key, bool optional) const;
  std::string type_error(std::string_view key, std::string_view expected) const;

  ArgReader reader_;
};

}  // namespace veltrun::shell
