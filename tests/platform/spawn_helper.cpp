// A program that starts a child through the platform layer and is then killed: the
// process tests start it to see what becomes of that child. It spawns `PROGRAM ARGS...` from
// a thread that ends right away, writes "<the child's pid>\n" once that thread is gone, and
// then waits to be killed.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::vector<std::string> args(argv + 2, argv + argc);
  veltrun::ProcessId child = -1;
  std::thread([&] {
    auto spawned = veltrun::spawn_process(argv[1], args);
    if (spawned) child = spawned->child.id();
  }).join();
  if (child < 0) return 3;
  if (std::printf("%lld\n", static_cast<long long>(child)) < 0 || std::fflush(stdout) != 0)
    return 4;
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
