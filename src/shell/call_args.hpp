#pragma once
// The arguments of one page call, and the one reader of them that the program's commands and the
// shell's plugins share. A call carries a JSON value (an object for every call the bridge makes
// with a plain value) or raw bytes (an ArrayBuffer or typed array on the page). Every failure is
// the shell's invalid-args text naming the key and the command; its reason is the missing-key
// text, the bytes-payload text, or what reading the value found.
//
//   ArgReader args(call.args, "frpc_stop");
//   std::expected<std::string, std::string> id = args.read<std::string>("id");
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "records/records.hpp"

namespace veltrun::shell {

// The IPC call carried raw bytes instead of a JSON argument object.
struct BytesPayload {
  std::string bytes;
};

using CallArgs = std::variant<nlohmann::json, BytesPayload>;

class ArgReader {
 public:
  ArgReader(const CallArgs& args, std::string_view command);
  // An object inside the arguments, read with the same texts.
  ArgReader(const nlohmann::json& args, std::string_view command);

  // The value under `key`. A body that is not a JSON object has no keys at all.
  std::expected<const nlohmann::json*, std::string> value(std::string_view key) const;
  // The same, but null when the key is absent or holds null.
  std::expected<const nlohmann::json*, std::string> optional_value(std::string_view key) const;

  // The value under `key` read as T by the records' reader, whose message is the reason
  // (T: a record, a list of one, std::string, bool, std::uint32_t or std::uint64_t).
  template <class T>
  std::expected<T, std::string> read(std::string_view key) const {
    auto found = value(key);
    if (!found) return std::unexpected(std::move(found.error()));
    auto decoded = from_value<T>(**found);
    if (!decoded) return std::unexpected(invalid(key, decoded.error()));
    return decoded;
  }

  std::string invalid(std::string_view key, std::string_view reason) const;

  // The arguments as JSON: null for a bytes payload.
  const nlohmann::json* json() const { return json_; }

 private:
  const nlohmann::json* json_;
  std::string_view command_;
};

}  // namespace veltrun::shell
