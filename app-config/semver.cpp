/*
 * Reads and prints semantic versions. Parsing cuts the text from its tail: the build metadata
 * after the first '+', then the pre-release after the first '-', and what remains must be three
 * dotted numbers. Each piece is checked as soon as it is cut off, and the first error text ends
 * the parse. Printing joins the pieces in the same order, so a version that was parsed prints as
 * the very text it came from.
 */
#include "app-config/semver.hpp"

#include <algorithm>
#include <limits>

namespace veltrun {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part,
                                                       std::string_view what) {
  // Digits only, so a sign or a space fails here. `what` serves just the error text.
  if (part.empty() || !std::all_of(part.begin(), part.end(), is_digit)) {
    return std::unexpected("invalid " + std::string(what) + " version number `" +
                           std::string(part) + "`");
  }
  if (part.size() > 1 && part[0] == '0') {
    return std::unexpected("invalid leading zero in " + std::string(what) + " version number");
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which could wrap. With value 1844674407370955161 a digit 5
    // still fits and gives the u64 maximum, while a digit 6 lowers the limit to
    // 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::unexpected("value of " + std::string(what) + " version number exceeds u64");
    }
    value = value * 10 + digit;
  }
  return value;
}

std::expected<void, std::string> check_identifiers(std::string_view text, std::string_view what,
                                                   bool numeric_without_leading_zero) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    // For the last identifier `dot` is npos; the count is then huge and substr stops at the end of
    // the text.
    const std::string_view ident = text.substr(start, dot - start);
    // The empty test catches "1.0.0-", "a..b" and a trailing dot.
    if (ident.empty() || !std::all_of(ident.begin(), ident.end(), is_identifier_char)) {
      return std::unexpected("invalid " + std::string(what) + " identifier `" + std::string(ident) +
                             "`");
    }
    // Only all-digit identifiers are held to this: "01" fails, "0" and "01a" pass.
    if (numeric_without_leading_zero && ident.size() > 1 && ident[0] == '0' &&
        std::all_of(ident.begin(), ident.end(), is_digit)) {
      return std::unexpected("invalid leading zero in " + std::string(what) + " identifier");
    }
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty string, expected a semver version"));
  SemanticVersion version;

  std::string_view core = text;
  // The '+' must be looked for before the '-', since build metadata may hold dashes: in
  // "1.0.0+a-b" the dash belongs to the build.
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = core.substr(plus + 1);
    core = core.substr(0, plus);
    if (auto ok = check_identifiers(version.build, "build metadata", false); !ok) {
      return std::unexpected(ok.error());
    }
  }
  // The first dash splits, so "1.0.0-a-b" has the pre-release "a-b".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
    if (auto ok = check_identifiers(version.pre_release, "pre-release", true); !ok) {
      return std::unexpected(ok.error());
    }
  }

  const std::size_t dot1 = core.find('.');
  const std::size_t dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) {
    return std::unexpected("unexpected end of input while parsing version `" + std::string(text) +
                           "`");
  }
  auto major = parse_number(core.substr(0, dot1), "major");
  if (!major) return std::unexpected(major.error());
  auto minor = parse_number(core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  if (!minor) return std::unexpected(minor.error());
  auto patch = parse_number(core.substr(dot2 + 1), "patch");
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::string to_string(const SemanticVersion& v) {
  std::string text =
      std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  if (!v.pre_release.empty()) text += "-" + v.pre_release;
  if (!v.build.empty()) text += "+" + v.build;
  return text;
}

}  // namespace veltrun
