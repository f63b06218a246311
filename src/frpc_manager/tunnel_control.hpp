#pragma once
// The four commands on the process table. They run on command worker threads, any number at
// once, for the same tunnel id or different ones.
//
//   frpc_start   writes the ini file, starts `frpc_path -c <ini>`, records the run as
//                "running", emits "tunnel:status" "running", starts the two output readers
//   frpc_stop    marks the id "stopped", terminates and reaps its frpc, then emits "stopped"
//                (also for an id that was never started)
//   frpc_status  "running" or "stopped" ("stopped" for an unknown id)
//   frpc_logs    a copy of the current run's whole log (empty for an unknown id)
//
// Status events go out in the order of the changes they report, and one overtaken by a later
// change of the same id is dropped (status_events.hpp): once the calls on an id have
// returned, its last "tunnel:status" is what frpc_status answers.
//
// Starting an id whose earlier run still holds its frpc first terminates and reaps that frpc,
// without an event for it, so no frpc is ever left out of reach. Starts of one id run one at a
// time, since each rewrites the ini file the other's frpc reads. Ini files stay after the run.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frpc_manager/event_sink.hpp"
#include "records/records.hpp"

namespace veltrun {

// The owner-only directory of the ini files: "veltrun-configs" in the user's own place for
// short-lived files (the platform's per_user_temp_dir). Where another user took that name
// first, PrivateDir opens a stand-in beside it, and the ini paths name that one.
std::filesystem::path tunnel_config_dir();

// A tunnel id names its ini file ("{id}.ini") and so is part of frpc's command line: it must
// be a file name on every system. Only ASCII letters, digits, "-", "_" and "."; not empty, "."
// or ".."; not a Windows device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in any case, also
// before a dot: "nul.txt"). A trailing dot is fine: ".ini" follows it, so Windows strips
// nothing. The refusal is "无效的隧道 ID: " and the id.
std::expected<void, std::string> check_tunnel_id(std::string_view id);

// `frpc_path` is the copy of AppState's path the caller took (empty: none configured).
// Errors: "frpc 路径未设置", the id refusal, "创建配置目录失败: {}", "写入配置失败: {}",
// "启动 frpc 失败: {}". Up to the ini file no failure touches the table or emits anything.
std::expected<void, std::string> frpc_start(EventSink& sink, const std::string& frpc_path,
                                            const std::string& id, const std::string& ini_content);

// Returns after the frpc of `id` has ended (or could not be waited for).
void frpc_stop(EventSink& sink, const std::string& id);

std::string frpc_status(const std::string& id);

std::vector<LogEntry> frpc_logs(const std::string& id);

}  // namespace veltrun
