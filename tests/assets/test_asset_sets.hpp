#pragma once
// Asset sets for the tests: a hand-built one over owned storage (for contents no generator
// would write, such as broken streams), and helpers to read a source directory back.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_set.hpp"

namespace veltrun::testing {

std::vector<std::uint8_t> brotli(std::string_view text);
std::vector<std::uint8_t> bytes_of(std::string_view text);

// path -> the bytes to store (normally brotli(...), or something broken on purpose)
class OwnedAssetSet {
 public:
  explicit OwnedAssetSet(std::map<std::string, std::vector<std::uint8_t>> stored);
  OwnedAssetSet(const OwnedAssetSet&) = delete;
  OwnedAssetSet& operator=(const OwnedAssetSet&) = delete;

  const AssetSet& set() const { return set_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<std::uint8_t>> data_;
  std::vector<AssetEntry> entries_;
  std::vector<Displacement> displacements_;
  AssetSet set_;
};

// Every regular file below `root`, keyed by its URL path ("/" + relative path).
std::map<std::string, std::vector<std::uint8_t>> read_tree(const std::string& root);

// "'sha256-" + base64(SHA-256(bytes)) + "'"
std::string csp_sha256(const std::vector<std::uint8_t>& bytes);

}  // namespace veltrun::testing
