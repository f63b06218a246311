#include "frpc_manager/tunnel_control.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include "frpc_manager/events.hpp"
#include "frpc_manager/frpc_location.hpp"
#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/tunnel_processes.hpp"
#include "platform/dirs.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"

namespace veltrun {
namespace {

// Stops whatever frpc the id's current entry still holds, before a new run takes the id.
// The entry is set "stopped" first, so its readers stay silent. True when it was "running".
bool retire_earlier_run(const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::shared_ptr<ChildSlot> slot;
  bool was_running = false;
  {
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(id);
    if (found == table.entries.end()) return false;
    was_running = found->second.status == STATUS_RUNNING;
    found->second.status = STATUS_STOPPED;
    slot = found->second.child;
  }
  if (slot) stop_child(*slot);
  return was_running;
}

}  // namespace

std::filesystem::path tunnel_config_dir() { return per_user_temp_dir("veltrun-configs"); }

std::expected<void, std::string> check_tunnel_id(std::string_view id) {
  constexpr std::string_view forbidden("/\\:\0", 4);
  if (id.empty() || id == "." || id == ".." || id.find_first_of(forbidden) != std::string_view::npos) {
    return std::unexpected("无效的隧道 ID: " + std::string(id));
  }
  return {};
}

std::expected<void, std::string> frpc_start(EventSink& sink, const std::string& frpc_path,
                                            const std::string& id,
                                            const std::string& ini_content) {
  if (frpc_path.empty()) return std::unexpected(std::string("frpc 路径未设置"));
  if (auto usable = check_tunnel_id(id); !usable) return usable;

  auto dir = PrivateDir::open_or_create(tunnel_config_dir());
  if (!dir) return std::unexpected("创建配置目录失败: " + dir.error());
  auto ini_path = dir->write_file(id + ".ini", ini_content);
  if (!ini_path) return std::unexpected("写入配置失败: " + ini_path.error());

  const bool earlier_was_running = retire_earlier_run(id);

  auto spawned = spawn_process(path_from_utf8(frpc_path), {"-c", path_to_utf8(*ini_path)});
  if (!spawned) {
    // The earlier run's frpc is gone now; say so if the front end still thinks it runs.
    if (earlier_was_running) {
      emit_event(sink, TUNNEL_STATUS_EVENT, tunnel_status_payload(id, STATUS_STOPPED));
    }
    return std::unexpected("启动 frpc 失败: " + spawned.error());
  }

  auto slot = std::make_shared<ChildSlot>();
  slot->child.emplace(std::move(spawned->child));

  TunnelProcessTable& table = init_tunnel_processes();
  TunnelProcess replaced;
  std::uint64_t run = 0;
  {
    std::lock_guard lock(table.mutex);
    run = ++table.last_run;
    TunnelProcess fresh{std::string(STATUS_RUNNING), {}, *ini_path, slot, run};
    replaced = std::exchange(table.entries[id], std::move(fresh));
  }
  // Only a start of the same id racing this one can have put a live frpc there meanwhile.
  if (replaced.child) stop_child(*replaced.child);
  replaced = TunnelProcess{};  // its log goes now, outside the table lock

  // "running" goes out before any reader exists, so no "stopped" of this run can precede it.
  emit_event(sink, TUNNEL_STATUS_EVENT, tunnel_status_payload(id, STATUS_RUNNING));
  frpc_stdout_task(sink, id, run, std::move(spawned->stdout_reader));
  frpc_stderr_task(sink, id, run, std::move(spawned->stderr_reader));
  return {};
}

void frpc_stop(EventSink& sink, const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::shared_ptr<ChildSlot> slot;
  {
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(id);
    if (found != table.entries.end()) {
      found->second.status = STATUS_STOPPED;
      slot = found->second.child;
    }
  }
  if (slot) stop_child(*slot);
  emit_event(sink, TUNNEL_STATUS_EVENT, tunnel_status_payload(id, STATUS_STOPPED));
}

std::string frpc_status(const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::lock_guard lock(table.mutex);
  const auto found = table.entries.find(id);
  return found == table.entries.end() ? std::string(STATUS_STOPPED) : found->second.status;
}

std::vector<LogEntry> frpc_logs(const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::lock_guard lock(table.mutex);
  const auto found = table.entries.find(id);
  return found == table.entries.end() ? std::vector<LogEntry>{} : found->second.logs;
}

}  // namespace veltrun
