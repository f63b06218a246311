#pragma once
// Decoding one argument of a call: the value under `key` in the call's argument object, read
// as the type the command expects by the records' reader. Every failure is the shell's
// invalid-arguments text,
//   invalid args `KEY` for command `NAME`: REASON
// where REASON is the shell's missing-key text, the bytes-payload text, or the reader's
// message (for records, the record readers' own texts). Keys that no argument uses are
// ignored; an argument body that is not a JSON object has no keys at all.
//
//   auto id = decode_arg<std::string>(call, "id");      // a JSON string
//   auto client = decode_arg<std::uint32_t>(call, "clientId");  // an integer, 0 to 4294967295
//   auto config = decode_arg<TunnelConfig>(call, "config");
#include <expected>
#include <string>
#include <string_view>

#include "lib/command_call.hpp"
#include "shell/call_args.hpp"

namespace veltrun {

template <class T>
std::expected<T, std::string> decode_arg(const CommandCall& call, std::string_view key) {
  return shell::ArgReader(call.args, call.name).read<T>(key);
}

}  // namespace veltrun
