#pragma once
// Where the frpc executable comes from, and the one test of whether a path names something.
//
// The shipped frpc is "binaries/qelvo_frpc_win-x86" (no extension added) under the resource
// directory, or else under a directory fixed when the program was built.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veltrun {

inline constexpr std::string_view SHIPPED_FRPC_DIR = "binaries";
inline constexpr std::string_view SHIPPED_FRPC_NAME = "qelvo_frpc_win-x86";

// The second base searched, compiled in (the build's VELTRUN_FRPC_FALLBACK_DIR).
std::filesystem::path build_time_frpc_base();

// The first existing candidate of <base>/binaries/qelvo_frpc_win-x86, over `resource_dir` and
// then `fallback_base`, as text; none when neither exists.
std::optional<std::string> locate_shipped_frpc(const std::filesystem::path& resource_dir,
                                               const std::filesystem::path& fallback_base);
std::optional<std::string> locate_shipped_frpc(const std::filesystem::path& resource_dir);

// True when `path` is not empty and its metadata can be read (links followed; a directory
// counts). Never fails: any error means false.
bool frpc_binary_exists(std::string_view path);

// A path as text: bytes that are not UTF-8 become U+FFFD.
std::string path_to_text(const std::filesystem::path& path);

// A path as UTF-8 for a process argument, and UTF-8 text as a path (unchanged bytes on POSIX;
// no trimming or normalisation anywhere).
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace veltrun
