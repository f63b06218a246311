#pragma once
// Where the frpc executable comes from, and the one test of whether a path names something.
//
// The shipped frpc is "binaries/qelvo_frpc_win-x86" (no extension added) under the resource
// directory, or else under a directory fixed when the program was built.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrun {

inline constexpr std::string_view kShippedFrpcDir = "binaries";
inline constexpr std::string_view kShippedFrpcName = "qelvo_frpc_win-x86";

// The second base searched, compiled in (the build's VELTRUN_FRPC_FALLBACK_DIR); empty for
// none, the default of Windows builds.
std::filesystem::path build_time_frpc_base();

// The path rules a base is judged by: the running system's, unless a test names the other.
enum class PathRules { posix, windows };
#ifdef _WIN32
inline constexpr PathRules kHostPathRules = PathRules::windows;
#else
inline constexpr PathRules kHostPathRules = PathRules::posix;
#endif

// Whether `base` may be searched as the second base: an absolute path, which under the Windows
// rules means one with a drive ("C:\..." or "C:/..."). Empty, relative, drive-relative ("C:x")
// and drive-less ("\x", "/x", "\\server\share") bases never are: the found file is saved and
// run later, and a drive-less base is the current drive's root, where any user may make folders.
bool trusted_fallback_base(std::string_view base, PathRules rules = kHostPathRules);

// The bases searched for the shipped frpc, in order: `resource_dir`, then `fallback_base` when
// it is trusted.
std::vector<std::filesystem::path> shipped_frpc_bases(const std::filesystem::path& resource_dir,
                                                      const std::filesystem::path& fallback_base);

// The first existing candidate of <base>/binaries/qelvo_frpc_win-x86 over shipped_frpc_bases,
// as text; none when neither exists.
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
