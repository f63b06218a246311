/*
 * Answers the page's frpc calls by decoding the arguments, going to the tunnel functions or to the
 * path kept in AppState, and returning the answer as ready JSON text. A handler that takes
 * arguments decodes them before it does anything else, so a bad call changes nothing. Decoding and
 * lock errors go back to the caller as the unexpected value, apart from the JSON answers.
 */
#include "lib/frpc_commands.hpp"

#include <utility>

#include "frpc_manager/frpc_location.hpp"
#include "frpc_manager/tunnel_control.hpp"
#include "lib/args.hpp"
#include "platform/dirs.hpp"
#include "records/json_reader.hpp"

namespace veltrun {
namespace {

std::string json_string(std::string_view text) {
  std::string out;
  write_json_string(text, out);
  return out;
}

// The four-letter JSON literal, without quotes: an empty std::string would not be valid JSON.
const std::string kNull = "null";

}  // namespace

CommandResult handle_frpc_start(CommandContext& context, const CommandCall& call) {
  auto id = decode_arg<std::string>(call, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  auto ini_content = decode_arg<std::string>(call, "iniContent");
  if (!ini_content) return std::unexpected(std::move(ini_content.error()));

  // A copy, not a reference: it is used after the inner block has given the lock back, when
  // another call may replace the path.
  std::string frpc_path;
  {
    auto state = context.state.lock();
    if (!state) return std::unexpected(std::move(state.error()));
    frpc_path = (*state)->frpc_path;
  }
  auto started = frpc_start(context.events, frpc_path, *id, *ini_content);
  if (!started) return std::unexpected(std::move(started.error()));
  return kNull;
}

CommandResult handle_frpc_stop(CommandContext& context, const CommandCall& call) {
  auto id = decode_arg<std::string>(call, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  frpc_stop(context.events, *id);
  return kNull;
}

CommandResult handle_frpc_status(CommandContext&, const CommandCall& call) {
  auto id = decode_arg<std::string>(call, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return json_string(frpc_status(*id));
}

CommandResult handle_frpc_logs(CommandContext&, const CommandCall& call) {
  auto id = decode_arg<std::string>(call, "id");
  if (!id) return std::unexpected(std::move(id.error()));
  return write_record(frpc_logs(*id));
}

CommandResult handle_frpc_set_path(CommandContext& context, const CommandCall& call) {
  auto path = decode_arg<std::string>(call, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  auto state = context.state.lock();
  if (!state) return std::unexpected(std::move(state.error()));
  (*state)->frpc_path = std::move(*path);
  return kNull;
}

CommandResult handle_frpc_get_path(CommandContext& context, const CommandCall&) {
  auto state = context.state.lock();
  if (!state) return std::unexpected(std::move(state.error()));
  // The reference stays good because the lock is held until the return has built its own string.
  const std::string& path = (*state)->frpc_path;
  return path.empty() ? kNull : json_string(path);
}

CommandResult handle_frpc_check_binary(CommandContext& context, const CommandCall&) {
  auto state = context.state.lock();
  if (!state) return std::unexpected(std::move(state.error()));
  // The lock spans the look on disk, so the answer belongs to the path set at that moment. The
  // text is a bare JSON boolean.
  return std::string(frpc_binary_exists((*state)->frpc_path) ? "true" : "false");
}

CommandResult handle_frpc_resolve_bundled(CommandContext& context, const CommandCall&) {
  // Works on a copy: a directory resolved below is not stored in the context, so the next call
  // asks again.
  std::filesystem::path resources = context.resource_dir;
  if (resources.empty()) {
    // Not resolved when the context was built: ask now, and answer the failure if any.
    auto resolved = resource_dir();
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    resources = std::move(*resolved);
  }
  const auto found = locate_shipped_frpc(resources);
  return found ? json_string(*found) : kNull;
}

}  // namespace veltrun
