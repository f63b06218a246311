#pragma once
// The output readers of a run: one thread per pipe, reading it line by line until it ends.
// Each line becomes a LogEntry (level "info" on both pipes) that is appended to the run's log
// and then sent as "tunnel:log"; in a line that is not valid UTF-8 each ill-formed part
// becomes U+FFFD (utf8_lossy), and reading goes on. The first reader of a run to end marks it
// "stopped" (mark_tunnel_stopped).
//
// A reader owns its pipe and its copy of the id; it also uses `sink`, which must outlive it
// (the shell's sink lives for the whole process). wait_for_output_readers tells when all have
// ended.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "frpc_manager/event_sink.hpp"
#include "platform/process.hpp"

namespace veltrun {

inline constexpr std::size_t kOutputReadBuffer = 8192;

// Start the reader of one pipe of run `run` of `id` on a thread of its own.
void frpc_stdout_task(EventSink& sink, std::string id, std::uint64_t run, PipeReader pipe);
void frpc_stderr_task(EventSink& sink, std::string id, std::uint64_t run, PipeReader pipe);

// The reader's whole work, on the calling thread: returns after the pipe ended and the run was
// marked stopped.
void read_tunnel_output(EventSink& sink, const std::string& id, std::uint64_t run,
                        PipeReader& pipe);

// Blocks until no reader thread is running, or `timeout` has passed; true when none runs.
bool wait_for_output_readers(std::chrono::milliseconds timeout);

}  // namespace veltrun
