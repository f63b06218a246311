// Lines per second and CPU time per line of the whole output path: pipe reads with the
// 8 KiB buffer, line splitting, UTF-8 check, the append to the log under the table lock, the
// "tunnel:log" payload and its emit. The fake frpc runs in its own process, so the CPU time
// measured here is the program's own.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "frpc_manager/event_sink.hpp"
#include "frpc_manager/output_reader.hpp"
#include "frpc_manager/tunnel_control.hpp"

namespace veltrun {
namespace {

constexpr long kLines = 1'000'000;
constexpr int kLineBytes = 100;  // the message; each line also has its LF

class CountingSink final : public EventSink {
 public:
  void emit(std::string_view event, nlohmann::json payload) noexcept override {
    benchmark::DoNotOptimize(payload);
    if (event == "tunnel:log") logs_.fetch_add(1, std::memory_order_relaxed);
  }
  long logs() const { return logs_.load(); }
  void reset() { logs_ = 0; }

 private:
  std::atomic<long> logs_{0};
};

CountingSink& counting_sink() {
  static CountingSink* const sink = new CountingSink;  // readers may outlive a run
  return *sink;
}

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void BM_MillionLinesToLogAndSink(benchmark::State& state) {
  const std::string ini = "[common]\n#fake lines out " + std::to_string(kLines) + " " +
                          std::to_string(kLineBytes) + "\n";
  double cpu = 0;
  long lines = 0;
  for (auto _ : state) {
    counting_sink().reset();
    const double cpu_before = process_cpu_seconds();
    if (!frpc_start(counting_sink(), FAKE_FRPC_PATH, "bench", ini)) {
      state.SkipWithError("frpc_start failed");
      break;
    }
    if (!wait_for_output_readers(std::chrono::minutes(2))) {
      state.SkipWithError("readers did not finish");
      break;
    }
    cpu += process_cpu_seconds() - cpu_before;
    if (counting_sink().logs() != kLines) {
      state.SkipWithError("lines lost");
      break;
    }
    lines += kLines;
  }
  state.SetItemsProcessed(lines);
  state.counters["lines_per_s"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["cpu_ns_per_line"] = lines > 0 ? cpu * 1e9 / static_cast<double>(lines) : 0;
}
BENCHMARK(BM_MillionLinesToLogAndSink)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(5);

}  // namespace
}  // namespace veltrun

int main(int argc, char** argv) {
  // The ini files go to a scratch directory of this run.
  std::string scratch = (std::filesystem::temp_directory_path() / "frpc-bench-XXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) return 1;
  ::setenv("TMPDIR", scratch.c_str(), 1);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return 0;
}
