#pragma once
// The embedded front end: every file of the front-end build, Brotli-compressed under its URL
// path in a perfect-hash table, with the content-security-policy hashes of its scripts.
// All of it is constant data generated at build time; an AssetSet only points at it.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace veltrun {

struct AssetEntry {
  std::string_view path;               // URL path, beginning with "/"; compared byte for byte
  std::span<const std::uint8_t> data;  // the file's bytes as one Brotli stream
};

struct ScriptHash {
  enum class Kind { Script, Style };
  Kind kind = Kind::Script;
  std::string_view source;  // "'sha256-" + base64 of the SHA-256 digest + "'"
};

// Per-page hashes: a table of the same form as the files, from an HTML page's path.
struct PageHashesEntry {
  std::string_view path;
  std::span<const ScriptHash> hashes;
};

struct PageHashTable {
  std::span<const PageHashesEntry> entries;
  std::span<const Displacement> displacements;
  std::uint64_t hash_key = 0;
};

struct AssetSet {
  std::span<const AssetEntry> entries;  // each entry sits at its own table index
  std::span<const Displacement> displacements;
  std::uint64_t hash_key = 0;
  std::span<const ScriptHash> global_hashes;  // one per script of the set
  PageHashTable page_hashes;

  // The uncompressed bytes of the file with exactly this path; nothing when no file has it or
  // its stored stream does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view path) const;

  // The global hashes followed by the page's own hashes.
  std::vector<ScriptHash> script_hashes(std::string_view page_path) const;
};

// Decompresses one complete Brotli stream; nothing when it is corrupt, truncated or followed by
// further bytes. `expected_size` only sizes the first allocation.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t expected_size);

}  // namespace veltrun
