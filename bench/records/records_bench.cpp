// Reading and writing back a "tunnels.json" of 10,000 tunnels: our one-pass reader and pretty
// writer against nlohmann::json parsing the same text into a tree and dumping it (indent 2),
// our reader against RapidJSON's SAX reader and simdjson's on-demand API filling the same
// structs, and our reader and writer against serde_json's with derived Rust records, in the
// program cargo built beside this one. Prints each figure and, at the end, ours / each peer as
// a ratio of times, or why serde_json was not measured.
//
//   records_bench [benchmark flags] [--write_tunnels_json=PATH]
//
// --write_tunnels_json writes the text every reader here reads to PATH and measures nothing:
// serde_peer/ run by hand on PATH gives its own medians.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "peers.hpp"
#include "records/records.hpp"

namespace {

using namespace veltrun;

constexpr std::size_t kTunnels = 10'000;

// The lowest `digits` hex digits of value, filled from the right and padded with zeros: 0x1AB with
// 4 digits gives "01ab", with 2 digits "ab".
std::string hex(std::uint64_t value, std::size_t digits) {
  static constexpr char chars[] = "0123456789abcdef";
  std::string out(digits, '0');
  // The condition compares before it decrements, so the unsigned index runs from digits - 1 down
  // to 0 and the loop ends without using a wrapped index.
  for (std::size_t i = digits; i-- > 0; value >>= 4) out[i] = chars[value & 0xF];
  return out;
}

// Builds the records from a fixed seed, so each run of the program measures the same text. The
// names bring multi-byte UTF-8 and the ini texts bring line feeds that JSON must escape, so the
// readers meet more than plain ASCII.
std::vector<TunnelConfig> make_tunnels() {
  static const char* const places[] = {"家里的 NAS", "办公室电脑", "树莓派", "测试服务器",
                                       "游戏主机"};
  static const char* const types[] = {"tcp", "udp", "http", "https"};
  std::vector<TunnelConfig> tunnels;
  tunnels.reserve(kTunnels);
  // The state of a xorshift generator. It must not be zero, since shifts and xors would then give
  // zero forever.
  std::uint64_t seed = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (std::size_t i = 0; i < kTunnels; ++i) {
    TunnelConfig t;
    // Laid out like a version 4 UUID: groups of 8, 4, 4, 4 and 12 digits, 36 characters with the
    // dashes, where the fixed 4 is the version and the fixed a a valid variant.
    t.id = hex(next(), 8) + "-" + hex(next(), 4) + "-4" + hex(next(), 3) + "-a" + hex(next(), 3) +
           "-" + hex(next(), 12);
    t.name = std::string(places[i % 5]) + " " + std::to_string(i);
    // Two of three tunnels are "api" ones: i = 0 is manual, 1 and 2 are not, 3 is manual again.
    // Only these get a token, a client id and remote ports, so the optional fields occur both
    // filled and unset.
    const bool cloud = i % 3 != 0;
    t.source = cloud ? "api" : "manual";
    t.server_addr = "node" + std::to_string(i % 17) + ".frp.example.net";
    t.server_port = 7000 + static_cast<std::uint32_t>(i % 3);
    // Each draw advances the shared generator, so adding or dropping a next() call changes the
    // random values of the records after it.
    if (cloud) t.token = hex(next(), 16);
    if (cloud) t.api_client_id = static_cast<std::uint32_t>(1000 + i);
    // Millisecond times one second apart. They do not fit 32 bits, which makes the readers take
    // their 64-bit path.
    t.created_at = 1'700'000'000'000u + i * 1000;
    t.raw_ini = "[common]\nserver_addr = " + t.server_addr +
                "\nserver_port = " + std::to_string(t.server_port) + "\n" +
                (t.token ? "user = " + *t.token + "\n" : "");
    // Between 1 and 4 proxies.
    const std::size_t proxies = 1 + next() % 4;
    for (std::size_t p = 0; p < proxies; ++p) {
      ProxyConfig proxy;
      proxy.name = "代理_" + std::to_string(i) + "_" + std::to_string(p);
      proxy.type = types[next() % 4];
      proxy.local_ip = "127.0.0.1";
      // Gives 1000 to 60999, and the remote port below 20000 to 59999, so both stay within the
      // range of real ports.
      proxy.local_port = static_cast<std::uint32_t>(1000 + next() % 60000);
      if (cloud) proxy.remote_port = static_cast<std::uint32_t>(20000 + next() % 40000);
      t.raw_ini += "\n[" + proxy.name + "]\ntype = " + proxy.type +
                   "\nlocal_ip = " + proxy.local_ip +
                   "\nlocal_port = " + std::to_string(proxy.local_port) + "\n";
      if (proxy.remote_port)
        t.raw_ini += "remote_port = " + std::to_string(*proxy.remote_port) + "\n";
      t.proxies.push_back(std::move(proxy));
    }
    tunnels.push_back(std::move(t));
  }
  return tunnels;
}

// The text is built on the first call and kept, so all readers get the same bytes. main calls this
// before the benchmarks run, which keeps the building out of the timed loops.
const std::string& tunnels_json() {
  static const std::string text = write_record(make_tunnels(), Layout::pretty);
  return text;
}

// Counts the size of the JSON text once per iteration, for reading and writing alike, so the
// throughput figures share one base even where a writer's output differs in length.
void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(tunnels_json().size()));
}

void BM_Ours_ReadWritePretty(benchmark::State& state) {
  const std::string& text = tunnels_json();
  for (auto _ : state) {
    auto tunnels = read_record<std::vector<TunnelConfig>>(text);
    if (!tunnels) state.SkipWithError(tunnels.error().c_str());
    std::string out = write_record(*tunnels, Layout::pretty);
    // Makes the compiler treat the output as used, so that it cannot drop the work being timed.
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void BM_Nlohmann_ParseDump2(benchmark::State& state) {
  const std::string& text = tunnels_json();
  for (auto _ : state) {
    // Builds a generic tree and no records, so this side does not pay for filling the structs.
    // parse() throws on malformed text.
    const nlohmann::json tree = nlohmann::json::parse(text);
    std::string out = tree.dump(2);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void BM_Ours_ReadOnly(benchmark::State& state) {
  for (auto _ : state) {
    // The result lives inside the loop body, so freeing the records counts in the time as well.
    // The other read benchmarks do the same.
    auto tunnels = read_record<std::vector<TunnelConfig>>(tunnels_json());
    benchmark::DoNotOptimize(tunnels);
  }
  set_bytes(state);
}

void BM_Nlohmann_ParseOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(tunnels_json());
    benchmark::DoNotOptimize(tree);
  }
  set_bytes(state);
}

void BM_RapidJson_SaxRead(benchmark::State& state) {
  for (auto _ : state) {
    auto tunnels = bench::read_with_rapidjson(tunnels_json());
    // A failed read marks the benchmark as failed, and the loop takes no further iteration.
    if (!tunnels) state.SkipWithError(tunnels.error().c_str());
    benchmark::DoNotOptimize(tunnels);
  }
  set_bytes(state);
}

void BM_Simdjson_OnDemandRead(benchmark::State& state) {
  std::string padded;
  // The room is reserved first and the text assigned after, which keeps the larger capacity. This
  // happens once, before the loop, so the copy is not timed.
  padded.reserve(tunnels_json().size() + bench::simdjson_padding);
  padded = tunnels_json();
  for (auto _ : state) {
    auto tunnels = bench::read_with_simdjson(padded);
    if (!tunnels) state.SkipWithError(tunnels.error().c_str());
    benchmark::DoNotOptimize(tunnels);
  }
  set_bytes(state);
}

void BM_Ours_WritePrettyOnly(benchmark::State& state) {
  // Reading is done before the loop, so only the writing is timed; value() throws if the text
  // could not be read.
  const auto tunnels = read_record<std::vector<TunnelConfig>>(tunnels_json()).value();
  for (auto _ : state) {
    std::string out = write_record(tunnels, Layout::pretty);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void BM_Nlohmann_Dump2Only(benchmark::State& state) {
  // Parsed once outside the loop, as the counterpart of the records prepared for our writer.
  const auto tree = nlohmann::json::parse(tunnels_json());
  for (auto _ : state) {
    std::string out = tree.dump(2);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// Each iteration is one run in the peer, timed there: manual time, so that the time between
// runs (asking, answering) counts for nothing.
void register_serde_benchmarks(bench::SerdePeer& peer) {
  // The names are the ones main passes to print_ratio, and the kinds are the commands that
  // SerdePeer::time takes; a change to either must be made on both sides.
  static const struct {
    const char* name;
    const char* kind;
  } runs[] = {{"BM_SerdeJson_ReadWritePretty", "read_write"},
              {"BM_SerdeJson_TypedRead", "read"},
              {"BM_SerdeJson_TypedReadBytes", "read_bytes"},
              {"BM_SerdeJson_WritePrettyOnly", "write"}};
  for (const auto& run : runs) {
    benchmark::RegisterBenchmark(run.name,
                                 [&peer, kind = run.kind](benchmark::State& state) {
                                   std::string error;
                                   for (auto _ : state) {
                                     const auto seconds = peer.time(kind);
                                     if (!seconds) {
                                       error = seconds.error();
                                       state.SkipWithError(error.c_str());
                                       break;
                                     }
                                     // With manual time the library takes the duration from this
                                     // call and not from its own clock.
                                     state.SetIterationTime(*seconds);
                                   }
                                   set_bytes(state);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
}

// All benchmarks here use milliseconds. print_ratio prints the stored times as "ms" and divides
// them without converting, so a benchmark with another unit would spoil its row.
BENCHMARK(BM_Ours_ReadWritePretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_ParseDump2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_ReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_ParseOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJson_SaxRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Simdjson_OnDemandRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ours_WritePrettyOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Nlohmann_Dump2Only)->Unit(benchmark::kMillisecond);

// The console report as usual, keeping each benchmark's time per iteration for the ratio:
// with --benchmark_repetitions the median of the repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // A single run is stored until a median has been seen for the name; the median then replaces
      // it, and the set keeps later single runs from overwriting it. Other aggregates, such as the
      // mean, are passed over.
      if (median || (run.run_type == Run::RT_Iteration && !medians.contains(run.run_name.str()))) {
        // run_name leaves out the suffix of an aggregate, so single runs and their median share
        // one key.
        times[run.run_name.str()] = run.GetAdjustedRealTime();
      }
      if (median) medians.insert(run.run_name.str());
    }
    // The base class still prints the usual table; without this call the console would show only
    // the ratios.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
  std::set<std::string> medians;
};

// Below 1 ours is faster.
void print_ratio(const RatioReporter& reporter, const char* ours, const char* theirs,
                 const char* peer, const char* what) {
  const auto a = reporter.times.find(ours);
  // A benchmark on manual time is reported under its name and "/manual_time".
  auto b = reporter.times.find(theirs);
  if (b == reporter.times.end()) b = reporter.times.find(std::string(theirs) + "/manual_time");
  // Prints nothing when either side has no time, as when --benchmark_filter left it out, and never
  // divides by zero. For example, 20 ms against 50 ms prints 0.40.
  if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
  std::printf("%-22s ours %8.2f ms   %-10s %8.2f ms   ours / %s = %.2f\n", what, a->second, peer,
              b->second, peer, a->second / b->second);
}

// A peer that reads something else would measure nothing: each must give what ours gives.
// serde_json's pretty form of what it read must be the very text read, so that both writers
// are timed writing the same bytes.
bool peers_agree(bench::SerdePeer* serde) {
  const auto ours = read_record<std::vector<TunnelConfig>>(tunnels_json());
  std::string padded;
  padded.reserve(tunnels_json().size() + bench::simdjson_padding);
  padded = tunnels_json();
  const auto rapid = bench::read_with_rapidjson(tunnels_json());
  const auto simd = bench::read_with_simdjson(padded);
  // The three results are tested before they are dereferenced, so a reader that failed counts as
  // disagreeing.
  if (!ours || !rapid || !simd || *rapid != *ours || *simd != *ours) {
    std::fprintf(stderr, "records_bench: the readers disagree on tunnels.json\n");
    return false;
  }
  // No peer is no failure: the comparison of the C++ readers has already passed.
  if (serde == nullptr) return true;
  const auto written = serde->written();
  if (!written) {
    std::fprintf(stderr, "records_bench: serde_json: %s\n", written.error().c_str());
    return false;
  }
  if (*written != tunnels_json()) {
    // Read again only to word the message: it tells a mere difference in formatting from records
    // that were really read differently. Both end the program.
    const auto reread = read_record<std::vector<TunnelConfig>>(*written);
    std::fprintf(stderr, "records_bench: serde_json's pretty form is not the text it read (%s)\n",
                 reread && *reread == *ours ? "same tunnels, other bytes" : "other tunnels");
    return false;
  }
  return true;
}

// Where CMake had cargo build the serde_json peer; with no cargo it built none.
#ifdef VELTRUN_SERDE_PEER
constexpr std::string_view serde_peer_program = VELTRUN_SERDE_PEER;
#else
constexpr std::string_view serde_peer_program;
#endif

// The peer running on tunnels.json, or none and why not.
std::unique_ptr<bench::SerdePeer> start_serde_peer(std::string& why_not) {
  if (serde_peer_program.empty()) {
    why_not = "cargo was not found when this build was configured (scripts/deps.sh test)";
    return nullptr;
  }
  const std::string program(serde_peer_program);
  // Tested before starting, so that a peer that was never built gets a reason of its own, apart
  // from the errors of start().
  if (access(program.c_str(), X_OK) != 0) {
    why_not = program + " is not built";
    return nullptr;
  }
  auto peer = bench::SerdePeer::start(program, tunnels_json());
  if (!peer) {
    why_not = peer.error();
    return nullptr;
  }
  return std::move(*peer);
}

// --write_tunnels_json=PATH, taken out of the arguments: PATH, or empty.
std::string take_write_flag(int& argc, char** argv) {
  static constexpr std::string_view flag = "--write_tunnels_json=";
  std::string path;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with(flag)) {
      path = arg.substr(flag.size());
    } else {
      // Moves the kept arguments forward in place; kept never exceeds i, so no unread argument is
      // overwritten. {prog, --write_tunnels_json=a, --x} becomes {prog, --x} with argc 2.
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  // Keeps the rule that argv ends with a null pointer. With nothing removed this is the slot that
  // already held it.
  argv[kept] = nullptr;
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string write_to = take_write_flag(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!write_to.empty()) {
    std::ofstream file(write_to, std::ios::binary);
    file << tunnels_json();
    // Closed before the test, because buffered bytes may reach the disk only now and a failure
    // then shows in the stream's state.
    file.close();
    if (!file) {
      std::fprintf(stderr, "records_bench: cannot write %s\n", write_to.c_str());
      return 1;
    }
    return 0;
  }
  std::printf("tunnels.json: %zu tunnels, %zu bytes\n", kTunnels, tunnels_json().size());
  std::string serde_not_measured;
  // Owned here until main returns, since the benchmarks registered below keep a reference to it.
  const auto serde = start_serde_peer(serde_not_measured);
  if (!serde) std::printf("serde_json: not measured: %s\n", serde_not_measured.c_str());
  // Done before any timing: figures from readers that disagree would not be comparable.
  if (!peers_agree(serde.get())) return 1;
  // The BENCHMARK lines registered theirs before main began; these must be added before the run
  // starts.
  if (serde) register_serde_benchmarks(*serde);
  RatioReporter reporter;
  // Our reporter takes the place of the default console one and collects the times that the rows
  // below need.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  // The names must match the registered ones exactly; a mistyped name gives no error, its row is
  // just missing.
  print_ratio(reporter, "BM_Ours_ReadWritePretty", "BM_Nlohmann_ParseDump2", "nlohmann",
              "read + write pretty:");
  print_ratio(reporter, "BM_Ours_ReadWritePretty", "BM_SerdeJson_ReadWritePretty", "serde_json",
              "read + write pretty:");
  print_ratio(reporter, "BM_Ours_ReadOnly", "BM_Nlohmann_ParseOnly", "nlohmann", "read only:");
  print_ratio(reporter, "BM_Ours_ReadOnly", "BM_RapidJson_SaxRead", "rapidjson", "read only:");
  print_ratio(reporter, "BM_Ours_ReadOnly", "BM_Simdjson_OnDemandRead", "simdjson", "read only:");
  print_ratio(reporter, "BM_Ours_ReadOnly", "BM_SerdeJson_TypedRead", "serde_json", "read only:");
  // Uses the same time of ours as the row above; only serde_json's side changes, to input whose
  // UTF-8 it has yet to check.
  print_ratio(reporter, "BM_Ours_ReadOnly", "BM_SerdeJson_TypedReadBytes", "serde_json",
              "read from bytes:");
  print_ratio(reporter, "BM_Ours_WritePrettyOnly", "BM_Nlohmann_Dump2Only", "nlohmann",
              "write pretty only:");
  print_ratio(reporter, "BM_Ours_WritePrettyOnly", "BM_SerdeJson_WritePrettyOnly", "serde_json",
              "write pretty only:");
  if (!serde) std::printf("serde_json: not measured: %s\n", serde_not_measured.c_str());
  benchmark::Shutdown();
  return 0;
}
