/*
 * Finds the shipped frpc by trying base directories in order and returning the first hit as text.
 * The one-argument search supplies the compiled-in base and defers to the two-argument one, which
 * takes its list from shipped_frpc_bases. The check of a caller's path uses the same metadata test
 * as that search.
 */
#include "frpc_manager/frpc_location.hpp"

#include "platform/files.hpp"
#include "records/utf8.hpp"

#ifndef VELTRUN_FRPC_FALLBACK_DIR
#error "VELTRUN_FRPC_FALLBACK_DIR must be defined by the build"
#endif

namespace veltrun {

std::filesystem::path build_time_frpc_base() { return path_from_utf8(VELTRUN_FRPC_FALLBACK_DIR); }

bool trusted_fallback_base(std::string_view base, PathRules rules) {
  if (rules == PathRules::posix) return base.starts_with('/');
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The size test runs first, so the three indexed reads stay in range: "C:x" is long enough but
  // fails at base[2], while "C:/" passes.
  return base.size() >= 3 && letter(base[0]) && base[1] == ':' && separator(base[2]);
}

std::vector<std::filesystem::path> shipped_frpc_bases(const std::filesystem::path& resource_dir,
                                                      const std::filesystem::path& fallback_base) {
  std::vector<std::filesystem::path> bases{resource_dir};
  // An empty fallback fails under both rule sets, which leaves resource_dir as the only base.
  if (trusted_fallback_base(path_to_utf8(fallback_base))) bases.push_back(fallback_base);
  return bases;
}

std::optional<std::string> locate_shipped_frpc(const std::filesystem::path& resource_dir,
                                               const std::filesystem::path& fallback_base) {
  for (const auto& base : shipped_frpc_bases(resource_dir, fallback_base)) {
    const auto candidate = base / kShippedFrpcDir / kShippedFrpcName;
    if (file_metadata_readable(candidate)) return path_to_text(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> locate_shipped_frpc(const std::filesystem::path& resource_dir) {
  return locate_shipped_frpc(resource_dir, build_time_frpc_base());
}

bool frpc_binary_exists(std::string_view path) {
  if (path.empty()) return false;
  try {
    return file_metadata_readable(path_from_utf8(path));
  } catch (...) {
    return false;  // a name the platform cannot even form a path from
  }
}

std::string path_to_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // The char8_t string makes the path constructor read the bytes as UTF-8; plain char would be
  // taken in the native narrow encoding, which on Windows need not be UTF-8.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_text(const std::filesystem::path& path) {
  return utf8_lossy(path_to_utf8(path));
}

}  // namespace veltrun
