#include "frpc_manager/output_reader.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>

#include "frpc_manager/events.hpp"
#include "frpc_manager/line_splitter.hpp"
#include "frpc_manager/tunnel_processes.hpp"
#include "records/utf8.hpp"

namespace veltrun {
namespace {

struct ReaderCount {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;  // guarded by `mutex`
};

// Never destroyed, like the table: the last readers may end while the program exits.
ReaderCount& reader_count() {
  static ReaderCount* const count = new ReaderCount;
  return *count;
}

void reader_started() {
  ReaderCount& count = reader_count();
  std::lock_guard lock(count.mutex);
  ++count.running;
}

void reader_ended() {
  ReaderCount& count = reader_count();
  std::lock_guard lock(count.mutex);
  --count.running;
  count.changed.notify_all();
}

std::uint64_t now_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

void start_reader(EventSink& sink, std::string id, std::uint64_t run, PipeReader pipe) {
  reader_started();
  try {
    std::thread([&sink, id, run, pipe = std::move(pipe)]() mutable {
      try {
        read_tunnel_output(sink, id, run, pipe);
      } catch (...) {
        // Nothing may leave a detached thread; what was not reported stays unreported.
      }
      reader_ended();
    }).detach();
  } catch (const std::system_error&) {
    // No thread for this pipe: it ends unread, as if frpc had closed it (the failed thread
    // took the pipe with it and closed it).
    reader_ended();
    mark_tunnel_stopped(sink, id, run);
  }
}

}  // namespace

void read_tunnel_output(EventSink& sink, const std::string& id, std::uint64_t run,
                        PipeReader& pipe) {
  try {
    LineSplitter lines;
    const auto on_line = [&](std::string&& text) {
      // A stray byte must not end the reading: frpc would run on unseen, shown as stopped,
      // and die of SIGPIPE at its next write. The line is shown with U+FFFD for it instead.
      if (!is_valid_utf8(text)) text = utf8_lossy(text);
      LogEntry entry{now_ms(), std::move(text), "info"};
      nlohmann::json payload = tunnel_log_payload(id, entry);
      if (append_tunnel_log(id, run, std::move(entry))) {
        sink.emit(kTunnelLogEvent, std::move(payload));
      }
      return true;
    };
    std::array<char, kOutputReadBuffer> buffer;
    for (;;) {
      const auto got = pipe.read(std::span<char>(buffer));
      if (!got) break;
      if (*got == 0) {
        lines.finish(on_line);
        break;
      }
      lines.feed(std::string_view(buffer.data(), *got), on_line);
    }
  } catch (...) {
    // Out of memory for a line: the reader ends like on a failed read.
  }
  pipe.close();
  mark_tunnel_stopped(sink, id, run);
}

void frpc_stdout_task(EventSink& sink, std::string id, std::uint64_t run, PipeReader pipe) {
  start_reader(sink, std::move(id), run, std::move(pipe));
}

void frpc_stderr_task(EventSink& sink, std::string id, std::uint64_t run, PipeReader pipe) {
  start_reader(sink, std::move(id), run, std::move(pipe));
}

bool wait_for_output_readers(std::chrono::milliseconds timeout) {
  ReaderCount& count = reader_count();
  std::unique_lock lock(count.mutex);
  return count.changed.wait_for(lock, timeout, [&] { return count.running == 0; });
}

}  // namespace veltrun
