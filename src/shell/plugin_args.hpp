#pragma once
// Reading the argument object of a plugin command. Every failure is the shell's invalid-args
// text, naming the key and the command (without its "plugin:" prefix).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace veltrun::shell {

class PluginArgs {
 public:
  PluginArgs(const nlohmann::json& args, std::string_view command)
      : args_(args), command_(command) {}

  std::expected<const nlohmann::json*, std::string> value(std::string_view key) const;
  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::uint64_t, std::string> unsigned_number(std::string_view key) const;
  std::expected<const nlohmann::json*, std::string> object(std::string_view key) const;
  // Absent and null both give nothing; any other non-text is an error.
  std::expected<std::optional<std::string>, std::string> optional_text(std::string_view key) const;
  std::expected<std::optional<bool>, std::string> optional_flag(std::string_view key) const;

 private:
  std::string type_error(std::string_view key, std::string_view expected) const;

  const nlohmann::json& args_;
  std::string_view command_;
};

}  // namespace veltrun::shell
