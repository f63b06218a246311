// frpc output on its way to the page: the emitters push "tunnel:log" events (any thread), the
// event loop takes them as one batch script. The loop's share is what keeps a window from
// answering while lines stream, so it is measured apart from the emitters'.
#include <chrono>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "shell/event_hub.hpp"

namespace {

using veltrun::shell::BatchLimits;
using veltrun::shell::EventHub;

// One line as frpc writes it, about 100 bytes, as its event payload.
std::vector<nlohmann::json> full_batch_of_lines() {
  std::vector<nlohmann::json> lines;
  for (std::size_t i = 0; i < BatchLimits{}.max_events; ++i) {
    lines.push_back({{"id", "0b6e1c52-3f4a-4d8e-9a51-7c2f0e8d1b3a"},
                     {"log",
                      {{"timestamp", 1'700'000'000'000 + i},
                       {"message", "2026/12/16 21:41:23 [I] [proxy_manager.go:144] [ssh] proxy "
                                   "started, line " + std::to_string(i)},
                       {"level", "info"}}}});
  }
  return lines;
}

// A page listening to "tunnel:log", and a full batch of lines to push to it.
struct LogStream {
  std::vector<nlohmann::json> lines = full_batch_of_lines();
  EventHub hub;
  EventHub::Clock::time_point later = EventHub::Clock::now() + std::chrono::hours(1);

  LogStream() { hub.listen("tunnel:log", 1); }
  void push_all() {
    for (const nlohmann::json& line : lines) hub.push("tunnel:log", line);
  }
  void count(benchmark::State& state) const {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(lines.size()));
  }
};

void BM_LoopTakesAFullBatch(benchmark::State& state) {
  LogStream stream;
  for (auto _ : state) {
    state.PauseTiming();
    stream.push_all();
    state.ResumeTiming();
    benchmark::DoNotOptimize(stream.hub.take_batch(stream.later));
  }
  stream.count(state);
}
BENCHMARK(BM_LoopTakesAFullBatch)->Unit(benchmark::kMicrosecond);

void BM_EmittersPushALine(benchmark::State& state) {
  LogStream stream;
  for (auto _ : state) {
    stream.push_all();
    state.PauseTiming();
    benchmark::DoNotOptimize(stream.hub.take_batch(stream.later));
    state.ResumeTiming();
  }
  stream.count(state);
}
BENCHMARK(BM_EmittersPushALine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
