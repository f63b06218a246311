/*
 * Looks up embedded files and page hashes through the same perfect-hash search and unpacks a
 * file's Brotli stream on each request. AssetSet::get finds the entry, then brotli_decompress
 * feeds the stream to the decoder in slices and collects the output chunk by chunk. The set itself
 * is only read, and unpacked bytes are not cached, so each get returns a fresh vector that the
 * caller owns.
 */
#include "assets/asset_set.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace veltrun {
namespace {

// Limits both the input slice and the output buffer. A stream of 10000 bytes goes in as slices of
// 4096, 4096 and 1808.
constexpr std::size_t kChunk = 4096;

// Lets unique_ptr free the decoder on each return path of brotli_decompress.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const noexcept { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream,
                                                           std::size_t expected_size) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(expected_size);
  std::array<std::uint8_t, kChunk> buffer{};
  std::size_t consumed = 0;

  for (;;) {
    // Input goes in slices of at most one chunk, output comes out one chunk at a time.
    const std::size_t slice = std::min(kChunk, stream.size() - consumed);
    const std::uint8_t* next_in = stream.data() + consumed;
    std::size_t avail_in = slice;
    // Starting with this value makes the loop run at least once. It then repeats with the same
    // slice until the decoder has no more output pending, since one slice can expand to many
    // chunks.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      std::uint8_t* next_out = buffer.data();
      std::size_t avail_out = buffer.size();
      result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                             &next_out, nullptr);
      // The decoder has moved next_out past the last byte it wrote, so just the filled part of the
      // buffer is copied.
      out.insert(out.end(), buffer.data(), next_out);
    }
    // The decoder lowers avail_in by what it took, so the difference is the number of bytes used
    // from this slice.
    consumed += slice - avail_in;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the data is not what was stored.
        if (consumed != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      // The inner loop does not end with this result; the label only completes the switch.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> AssetSet::get(std::string_view path) const {
  const AssetEntry* entry = find_in_table(entries, displacements, hash_key, path);
  if (entry == nullptr) return std::nullopt;
  // The compressed size serves as the allocation hint, and the vector grows when the output is
  // larger.
  return brotli_decompress(entry->data, entry->data.size());
}

std::vector<ScriptHash> AssetSet::script_hashes(std::string_view page_path) const {
  // The copied hashes still view text owned by the set's data. A page without an entry gets the
  // global hashes alone.
  std::vector<ScriptHash> hashes(global_hashes.begin(), global_hashes.end());
  const PageHashesEntry* page = find_in_table(page_hashes.entries, page_hashes.displacements,
                                              page_hashes.hash_key, page_path);
  if (page != nullptr) hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  return hashes;
}

}  // namespace veltrun
