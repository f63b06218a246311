#include "frpc_manager/tunnel_control.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "frpc_manager/events.hpp"
#include "frpc_manager/frpc_location.hpp"
#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/status_events.hpp"
#include "frpc_manager/tunnel_processes.hpp"
#include "platform/dirs.hpp"
#include "platform/private_dir.hpp"
#include "platform/process.hpp"

namespace veltrun {
namespace {

// The lock a start of `id` holds from its ini file to its entry. A start rewrites the id's ini
// file in place, and the frpc of another start of that id, reading the file meanwhile, would
// see it cut off and exit at once, leaving the id "stopped" although its start succeeded.
std::mutex& start_lock_of(const std::string& id) {
  // Never destroyed, as the table: a start may still be running while the program exits. Like
  // the table's entries, one lock stays for each id ever started.
  static std::mutex* const guard = new std::mutex;
  static auto* const locks = new std::unordered_map<std::string, std::mutex>;
  std::lock_guard lock(*guard);
  return (*locks)[id];  // a map's elements keep their place when it grows
}

// Stops whatever frpc the id's current entry still holds, before a new run takes the id.
// The entry is set "stopped" first, so its readers stay silent. When it was "running", the
// number of that change, to announce should no new run follow.
std::optional<std::uint64_t> retire_earlier_run(const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::shared_ptr<ChildSlot> slot;
  std::optional<std::uint64_t> change;
  {
    std::lock_guard lock(table.mutex);
    const auto found = table.entries.find(id);
    if (found == table.entries.end()) return std::nullopt;
    if (found->second.status == kStatusRunning) {
      found->second.status = kStatusStopped;
      change = ++table.last_change;
    }
    slot = found->second.child;
  }
  if (slot) stop_child(*slot);
  return change;
}

// Safe in a file name on every system and in a command line, unquoted.
bool is_tunnel_id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

// Windows opens a device instead of a file for these names, whatever follows their first dot
// ("nul.ini", "com1.tar.gz"), in any case.
bool is_windows_device_name(std::string_view id) {
  std::string stem(id.substr(0, id.find('.')));
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

std::filesystem::path tunnel_config_dir() { return per_user_temp_dir("veltrun-configs"); }

std::expected<void, std::string> check_tunnel_id(std::string_view id) {
  const bool portable = !id.empty() && id != "." && id != ".." &&
                        std::ranges::all_of(id, is_tunnel_id_char) && !is_windows_device_name(id);
  if (!portable) return std::unexpected("无效的隧道 ID: " + std::string(id));
  return {};
}

std::expected<void, std::string> frpc_start(EventSink& sink, const std::string& frpc_path,
                                            const std::string& id, const std::string& ini_content) {
  if (frpc_path.empty()) return std::unexpected(std::string("frpc 路径未设置"));
  if (auto usable = check_tunnel_id(id); !usable) return usable;
  std::unique_lock start(start_lock_of(id));

  auto dir = PrivateDir::open_or_create(tunnel_config_dir());
  if (!dir) return std::unexpected("创建配置目录失败: " + dir.error());
  auto ini_path = dir->write_file(id + ".ini", ini_content);
  if (!ini_path) return std::unexpected("写入配置失败: " + ini_path.error());

  const auto retired = retire_earlier_run(id);

  auto spawned = spawn_process(path_from_utf8(frpc_path), {"-c", path_to_utf8(*ini_path)});
  if (!spawned) {
    start.unlock();
    // The earlier run's frpc is gone now; say so if the front end still thinks it runs.
    if (retired) announce_status(sink, id, kStatusStopped, *retired);
    return std::unexpected("启动 frpc 失败: " + spawned.error());
  }

  auto slot = std::make_shared<ChildSlot>();
  slot->child.emplace(std::move(spawned->child));

  TunnelProcessTable& table = init_tunnel_processes();
  TunnelProcess replaced;
  std::uint64_t run = 0;
  std::uint64_t change = 0;
  {
    std::lock_guard lock(table.mutex);
    run = ++table.last_run;
    change = ++table.last_change;
    TunnelProcess fresh{std::string(kStatusRunning), {}, *ini_path, slot, run};
    replaced = std::exchange(table.entries[id], std::move(fresh));
  }
  start.unlock();
  // The earlier run's frpc was stopped above, and no other start of the id ran since.
  replaced = TunnelProcess{};  // its log goes now, outside the table lock

  // "running" goes out before any reader exists, so no "stopped" of this run can precede it.
  announce_status(sink, id, kStatusRunning, change);
  frpc_stdout_task(sink, id, run, std::move(spawned->stdout_reader));
  frpc_stderr_task(sink, id, run, std::move(spawned->stderr_reader));
  return {};
}

void frpc_stop(EventSink& sink, const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::shared_ptr<ChildSlot> slot;
  std::uint64_t change = 0;
  {
    std::lock_guard lock(table.mutex);
    change = ++table.last_change;
    const auto found = table.entries.find(id);
    if (found != table.entries.end()) {
      found->second.status = kStatusStopped;
      slot = found->second.child;
    }
  }
  if (slot) stop_child(*slot);
  announce_status(sink, id, kStatusStopped, change);
}

std::string frpc_status(const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::lock_guard lock(table.mutex);
  const auto found = table.entries.find(id);
  return found == table.entries.end() ? std::string(kStatusStopped) : found->second.status;
}

std::vector<LogEntry> frpc_logs(const std::string& id) {
  TunnelProcessTable& table = init_tunnel_processes();
  std::lock_guard lock(table.mutex);
  const auto found = table.entries.find(id);
  return found == table.entries.end() ? std::vector<LogEntry>{} : found->second.logs;
}

}  // namespace veltrun
