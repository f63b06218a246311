#pragma once
// SharedCalls: identical calls in flight share one run. The first call of a key runs; a call
// of the same key that comes before that one is answered holds no thread and no request of
// its own: it waits here and gets the same answer. Nothing is kept after the answer, so the
// next call of the key runs anew.
//
//   const auto key = shared_call_key(call);
//   if (key && calls.join(*key, call.respond)) return;  // answered with the running one
//   ...run the call, answer it...
//   if (key) for (shell::Responder& joined : calls.finish(*key)) ...answer it the same...
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/command_call.hpp"

namespace veltrun {

// What makes two calls identical: the name and the arguments, byte for byte (keys of an
// object in ascending order). None for arguments that cannot be written exactly (a string that
// is not UTF-8): such a call shares nothing and runs on its own.
std::optional<std::string> shared_call_key(const CommandCall& call);

class SharedCalls {
 public:
  // True: a call of `key` is in flight; `respond` was moved from, and finish() hands it back.
  // False: none is; `respond` is untouched, and whoever runs the call owes finish(key).
  bool join(const std::string& key, shell::Responder& respond);

  // The calls that joined the run of `key` since it began; `key` is free again.
  std::vector<shell::Responder> finish(const std::string& key);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<shell::Responder>> in_flight_;
};

}  // namespace veltrun
