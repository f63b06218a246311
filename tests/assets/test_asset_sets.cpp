/*
 * Builds asset sets in memory for the tests and reads the files that generated sets are checked
 * against. The constructor places ready-made streams by the perfect hash layout the runtime reads,
 * so lookups work as in a generated set. It takes the streams as given, which lets a test store
 * broken ones beside those made by brotli.
 */
#include "test_asset_sets.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <brotli/encode.h>

#include "phf_builder.hpp"

namespace veltrun::testing {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
  // size goes in as the buffer's capacity and comes back as the stream's length.
  std::size_t size = out.size();
  const auto in = bytes_of(text);
  if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(),
                             &size, out.data())) {
    throw std::runtime_error("brotli failed");
  }
  out.resize(size);
  return out;
}

OwnedAssetSet::OwnedAssetSet(std::map<std::string, std::vector<std::uint8_t>> stored) {
  for (auto& [path, data] : stored) {
    paths_.push_back(path);
    data_.push_back(std::move(data));
  }
  const auto layout = build_perfect_hash(paths_);
  if (!layout) throw std::runtime_error(layout.error());
  entries_.resize(paths_.size());
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    entries_[layout->slot_of_key[i]] = AssetEntry{paths_[i], data_[i]};
  }
  displacements_ = layout->displacements;
  // set_ refers to entries_ and displacements_, so it is filled last, when neither will be resized
  // again.
  set_.entries = entries_;
  set_.displacements = displacements_;
  set_.hash_key = layout->hash_key;
}

std::map<std::string, std::vector<std::uint8_t>> read_tree(const std::string& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // With root web, the file web/assets/a.js gets the key /assets/a.js; generic_string writes
    // forward slashes on Windows too.
    files["/" + entry.path().lexically_relative(root).generic_string()] = {
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

}  // namespace veltrun::testing
