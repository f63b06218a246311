#pragma once
// Cuts a byte stream into output lines the way frpc's log is read:
//   - a line ends at LF; the LF is dropped, and then one CR right before it;
//   - a CR anywhere else stays in the line;
//   - bytes left after the last LF form one last line when the stream ends;
//   - a line has no length limit: it grows across as many chunks as it needs.
//
//   LineSplitter lines;
//   while (chunk = read()) if (!lines.feed(chunk, on_line)) break;
//   lines.finish(on_line);
//
// `on_line(std::string&& line)` returns false to stop; feed and finish then return false.
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace veltrun {

class LineSplitter {
 public:
  template <class OnLine>
  bool feed(std::string_view bytes, OnLine&& on_line) {
    while (!bytes.empty()) {
      const void* lf = std::memchr(bytes.data(), '\n', bytes.size());
      if (lf == nullptr) {
        pending_.append(bytes);
        return true;
      }
      const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes.data());
      std::string line;
      if (pending_.empty()) {
        line.assign(bytes.data(), end);
      } else {
        line = std::move(pending_);
        pending_.clear();
        line.append(bytes.data(), end);
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      bytes.remove_prefix(end + 1);
      if (!on_line(std::move(line))) return false;
    }
    return true;
  }

  // End of stream: the bytes after the last LF, taken as they stand (a CR at their end stays).
  template <class OnLine>
  bool finish(OnLine&& on_line) {
    if (pending_.empty()) return true;
    std::string line = std::move(pending_);
    pending_.clear();
    return on_line(std::move(line));
  }

 private:
  std::string pending_;
};

}  // namespace veltrun
