// A process killed in the middle of saving never leaves a half-written file: after every
// SIGKILL the file holds either the old or the new list and reads back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "store/config_store.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

std::vector<TunnelConfig> tunnels(std::size_t count, std::string_view tag) {
  std::vector<TunnelConfig> list;
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({.id = std::string(tag) + std::to_string(i),
                    .name = "隧道 " + std::to_string(i),
                    .source = "api",
                    .server_addr = "frp.example.com",
                    .server_port = 7000,
                    .token = "token-" + std::to_string(i),
                    .proxies = {{.name = "web",
                                 .type = "tcp",
                                 .local_ip = "127.0.0.1",
                                 .local_port = 80,
                                 .remote_port = 6000,
                                 .custom_domain = std::nullopt}},
                    .raw_ini = "[common]\nserver_addr = frp.example.com\nserver_port = 7000\n",
                    .api_client_id = static_cast<std::uint32_t>(i),
                    .created_at = 1700000000000 + i});
  }
  return list;
}

TEST(CrashSafety, AKilledSaveLeavesTheOldOrTheNewContent) {
  testing::TempDir dir;
  ConfigStore store(dir.path());
  // Lists of very different sizes, so that a kill mid-write would show as a cut file.
  const auto small = tunnels(1, "s");
  const auto large = tunnels(1500, "L");
  const std::string small_text = write_record(small, Layout::pretty);
  const std::string large_text = write_record(large, Layout::pretty);
  ASSERT_TRUE(store.save_tunnels(small));

  std::mt19937 random(12345);
  int saw_small = 0;
  int saw_large = 0;
  for (int round = 0; round < 40; ++round) {
    // The child reports each finished save; the kill comes a random number of saves in, at a
    // random moment of the save that follows.
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (bool use_large = true; std::chrono::steady_clock::now() < deadline;
           use_large = !use_large) {
        (void)store.save_tunnels(use_large ? large : small);
        if (::write(progress[1], "s", 1) != 1) break;
      }
      ::_exit(0);
    }
    ::close(progress[1]);
    const int saves_before_kill = std::uniform_int_distribution<int>(0, 3)(random);
    char byte = 0;
    for (int i = 0; i < saves_before_kill; ++i) ASSERT_EQ(::read(progress[0], &byte, 1), 1);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
    ::kill(child, SIGKILL);
    ::close(progress[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended before it was killed";

    const std::string text = testing::read_file(dir / "tunnels.json");
    ASSERT_TRUE(text == small_text || text == large_text)
        << "round " << round << ": a file of " << text.size() << " bytes is neither list";
    auto loaded = store.load_tunnels();
    ASSERT_TRUE(loaded) << loaded.error();
    (text == small_text ? saw_small : saw_large)++;
  }
  // Both outcomes occur, so the kills did land at different points of the loop.
  EXPECT_GT(saw_small, 0);
  EXPECT_GT(saw_large, 0);
  // The next start clears what the killed saves left behind.
  ConfigStore restarted(dir.path());
  EXPECT_EQ(testing::entries(dir.path()), std::vector<std::string>{"tunnels.json"});
}

}  // namespace
}  // namespace veltrun
