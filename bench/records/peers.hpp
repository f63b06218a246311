#pragma once
// The readers a C++ developer would otherwise pick for tunnels.json, each filling the same
// structs as ours from the same text: RapidJSON's SAX reader and simdjson's on-demand API.
// They check what they read (kinds, u32 range, UTF-8) but not the record rules ours adds
// (required fields, duplicates, the error wording), so they mark the floor, not a rival.
// And what a Rust developer would pick: serde_json with derived records, which does check
// required fields and duplicates, run as a program of its own.

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace veltrun::bench {

std::expected<std::vector<TunnelConfig>, std::string> read_with_rapidjson(std::string_view text);

// simdjson reads up to this many bytes past the end of its input: `text` must have room for
// them (capacity), as simdjson::padded_string::load hands over a file.
inline constexpr std::size_t simdjson_padding = 64;
std::expected<std::vector<TunnelConfig>, std::string> read_with_simdjson(const std::string& text);

// serde_json reading the text into typed records and writing them back pretty, in the Rust
// program serde_peer/ (cargo builds it beside this one when the machine has cargo). It is
// handed the text in a file and then asked for one run at a time, which it times itself, so
// the pipe between the two programs is in no figure.
class SerdePeer {
 public:
  // Starts `program` on `text`: an error text when it cannot start or cannot read the text.
  static std::expected<std::unique_ptr<SerdePeer>, std::string> start(const std::string& program,
                                                                      std::string_view text);
  SerdePeer(const SerdePeer&) = delete;
  SerdePeer& operator=(const SerdePeer&) = delete;
  ~SerdePeer();  // closes its input, on which it ends, and waits for it

  // One run of "read" (from a string), "read_bytes" (from bytes not yet checked as UTF-8),
  // "write" (pretty, the records read at start) or "read_write": its time in seconds.
  std::expected<double, std::string> time(std::string_view kind);
  // Its pretty form of the records it read at start.
  std::expected<std::string, std::string> written();

 private:
  SerdePeer(pid_t pid, std::FILE* to, std::FILE* from) : pid_(pid), to_(to), from_(from) {}
  std::expected<std::string, std::string> ask(std::string_view command);

  pid_t pid_;
  std::FILE* to_;
  std::FILE* from_;
};

}  // namespace veltrun::bench
