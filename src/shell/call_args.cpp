/*
 * Looks up single keys in a call's arguments and words each failure with the key and the command.
 * A null json_ marks a bytes payload, and optional_value builds on value. The reader keeps only a
 * pointer and a view, so the arguments and the command text must outlive it.
 */
#include "shell/call_args.hpp"

#include "shell/call_texts.hpp"

namespace veltrun::shell {

ArgReader::ArgReader(const CallArgs& args, std::string_view command)
    : json_(std::get_if<nlohmann::json>(&args)), command_(command) {}

ArgReader::ArgReader(const nlohmann::json& args, std::string_view command)
    : json_(&args), command_(command) {}

std::expected<const nlohmann::json*, std::string> ArgReader::value(std::string_view key) const {
  if (json_ == nullptr) return std::unexpected(invalid(key, bytes_payload_text(command_, key)));
  if (json_->is_object()) {
    if (auto member = json_->find(key); member != json_->end()) return &*member;
  }
  return std::unexpected(invalid(key, missing_key_text(command_, key)));
}

std::expected<const nlohmann::json*, std::string> ArgReader::optional_value(
    std::string_view key) const {
  auto found = value(key);
  // Success has two forms here: {"title": null} and {} both give a null pointer, which callers
  // must test before use.
  if (found) return (*found)->is_null() ? nullptr : *found;
  if (json_ == nullptr) return found;  // bytes instead of arguments answer for every key
  return nullptr;
}

std::string ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return invalid_args_text(key, command_, reason);
}

}  // namespace veltrun::shell
