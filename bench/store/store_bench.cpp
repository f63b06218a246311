// Round trips through the dispatcher as the front end makes them: dispatch on the caller's
// thread, the task on a worker (decode, lock, read and parse the file, write the answer),
// the reply back to the caller. Several callers at once share one dispatcher and its lock.
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "lib/dispatcher.hpp"

namespace veltrun {
namespace {

class NullSink : public EventSink {
 public:
  void emit(std::string_view, nlohmann::json) noexcept override {}
};

std::vector<TunnelConfig> realistic_tunnels(std::size_t count) {
  std::vector<TunnelConfig> tunnels;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    TunnelConfig t{
        .id = "3f2b9c1e-7d4a-4e8b-9a6c-" +
              std::string(12 - std::min<std::size_t>(n.size(), 12), '0') + n,
        .name = "家里的服务器 " + n,
        .source = "api",
        .server_addr = "frp-hk-" + std::to_string(i % 7) + ".qelvo.example",
        .server_port = 7000,
        .token = "c0ffee" + n,
        .proxies = {},
        .raw_ini = "[common]\nserver_addr = frp.qelvo.example\nserver_port = 7000\nuser = c0ffee" +
                   n + "\n",
        .api_client_id = static_cast<std::uint32_t>(i),
        .created_at = 1700000000000 + i};
    for (std::uint32_t p = 0; p < 3; ++p) {
      t.proxies.push_back({.name = "proxy-" + n + "-" + std::to_string(p),
                           .type = p == 2 ? "udp" : "tcp",
                           .local_ip = "127.0.0.1",
                           .local_port = 8000 + p,
                           .remote_port = 20000 + p,
                           .custom_domain = std::nullopt});
      t.raw_ini += "\n[proxy-" + n + "-" + std::to_string(p) +
                   "]\ntype = tcp\nlocal_ip = 127.0.0.1\nlocal_port = " + std::to_string(8000 + p) +
                   "\nremote_port = " + std::to_string(20000 + p) + "\n";
    }
    tunnels.push_back(std::move(t));
  }
  return tunnels;
}

// One data directory with 1,000 tunnels and settings holding a protected token, shared by
// every benchmark and every caller thread.
struct Environment {
  std::filesystem::path dir;
  NullSink sink;
  std::unique_ptr<AppStateMutex> state;
  std::unique_ptr<CommandDispatcher> dispatcher;

  Environment() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "veltrun-store-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    ConfigStore store(dir);
    if (!store.save_tunnels(realistic_tunnels(1000))) std::abort();
    if (!store.save_settings(
            {.frpc_path = "/usr/bin/frpc", .minimize_to_tray = true, .frp_token = "c0ffee-token"}))
      std::abort();
    state = std::make_unique<AppStateMutex>(AppState{.frpc_path = "", .store = store});
    dispatcher = std::make_unique<CommandDispatcher>(
        CommandContext{.state = *state, .events = sink, .resource_dir = dir});
  }
  ~Environment() {
    dispatcher.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  std::size_t round_trip(const char* command) {
    std::promise<shell::CallOutcome> reply;
    auto answer = reply.get_future();
    CommandCall call{
        .name = command,
        .args = nlohmann::json::object(),
        .respond = shell::Responder(
            [&reply](shell::CallOutcome r) { reply.set_value(std::move(r)); }, command)};
    dispatcher->dispatch_command(std::move(call));
    shell::CallOutcome r = answer.get();
    if (!r.ok) std::abort();
    return r.json.size();
  }
};

Environment& environment() {
  static Environment env;
  return env;
}

void round_trips(benchmark::State& state, const char* command) {
  Environment& env = environment();
  std::size_t bytes = 0;
  for (auto _ : state) bytes += env.round_trip(command);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_ConfigList1000(benchmark::State& state) { round_trips(state, "config_list"); }
void BM_SettingsGet(benchmark::State& state) { round_trips(state, "settings_get"); }

// Real time, so items_per_second is calls per second of all callers together.
BENCHMARK(BM_ConfigList1000)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ThreadRange(1, 8);
BENCHMARK(BM_SettingsGet)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ThreadRange(1, 8);

}  // namespace
}  // namespace veltrun

BENCHMARK_MAIN();
