#pragma once
// Semantic versions (semver.org 2.0.0), for the package information.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace veltrun {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;  // without its "-"; empty: none
  std::string build;        // without its "+"; empty: none
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]": numbers without leading zeros, identifiers of
// [0-9A-Za-z-] separated by ".", numeric pre-release identifiers without leading zeros.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

std::string to_string(const SemanticVersion& version);

}  // namespace veltrun
