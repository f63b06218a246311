// Build-time generator of the embedded front end: reads a front-end build output directory and
// writes one C++ source that defines an AssetSet over constant data. Every file is stored
// Brotli-compressed under its URL path in a perfect-hash table; every script (".js") also gets
// its content-security-policy hash.
//
//   veltrun_embed_assets <dist-dir> <output.cpp> [--symbol NAME] [--quality 0..11]
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <brotli/encode.h>

#include "phf_builder.hpp"

namespace fs = std::filesystem;

namespace {

struct Options {
  fs::path input;
  fs::path output;
  std::string symbol = "FRONTEND_ASSETS";
  int quality = BROTLI_MAX_QUALITY;
};

struct SourceFile {
  std::string url_path;  // "/" + the path below the input directory, "/"-separated
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> compressed;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::string_view> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--symbol" || arg == "--quality") && i + 1 < argc) {
      const std::string_view value = argv[++i];
      if (arg == "--symbol") {
        options.symbol = value;
      } else {
        options.quality = std::stoi(std::string(value));
        if (options.quality < BROTLI_MIN_QUALITY || options.quality > BROTLI_MAX_QUALITY) {
          return std::unexpected("quality must be 0 to 11");
        }
      }
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) {
    return std::unexpected(
        "usage: veltrun_embed_assets <dist-dir> <output.cpp> [--symbol NAME] [--quality Q]");
  }
  const bool identifier = !options.symbol.empty() &&
                          !(options.symbol[0] >= '0' && options.symbol[0] <= '9') &&
                          std::all_of(options.symbol.begin(), options.symbol.end(), [](char c) {
                            return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   (c >= '0' && c <= '9');
                          });
  if (!identifier) return std::unexpected("--symbol needs a C++ identifier");
  options.input = positional[0];
  options.output = positional[1];
  return options;
}

std::expected<std::vector<std::uint8_t>, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

std::expected<std::vector<SourceFile>, std::string> read_tree(const fs::path& root) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected("not a directory: " + root.string());
  std::vector<SourceFile> files;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    auto bytes = read_file(it->path());
    if (!bytes) return std::unexpected(bytes.error());
    files.push_back(
        {"/" + it->path().lexically_relative(root).generic_string(), std::move(*bytes), {}});
  }
  if (ec) return std::unexpected("cannot list " + root.string() + ": " + ec.message());
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.url_path < b.url_path; });
  return files;
}

std::expected<std::vector<std::uint8_t>, std::string> compress(
    const std::vector<std::uint8_t>& bytes, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             bytes.data(), &size, out.data())) {
    return std::unexpected(std::string("Brotli compression failed"));
  }
  out.resize(size);
  return out;
}

std::string csp_source(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// A C++ string literal for arbitrary bytes: printable ASCII as is, everything else as a
// three-digit octal escape (which, unlike a hex escape, cannot swallow the next character).
std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f && c != '?') {
      out += c;
    } else {
      const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                            static_cast<char>('0' + ((byte >> 3) & 7)),
                            static_cast<char>('0' + (byte & 7)), '\0'};
      out += octal;
    }
  }
  return out + "\"";
}

void write_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += (i % 20 == 0) ? "\n    " : " ";
    out += "0x";
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 15];
    out += ',';
  }
  out += '\n';
}

std::string generate(const Options& options, const std::vector<SourceFile>& files,
                     const veltrun::PerfectHashLayout& layout) {
  std::string out;
  out += "// Generated at build time by veltrun_embed_assets from the front-end build output.\n";
  out += "// Do not edit: it is rewritten whenever a file of that output changes.\n";
  out += "#include <cstdint>\n\n#include \"assets/asset_set.hpp\"\n\nnamespace veltrun {\n\n";
  out += "extern const AssetSet " + options.symbol + ";\n\nnamespace {\n";

  std::size_t stored = 0;
  std::size_t uncompressed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const SourceFile& f = files[i];
    stored += f.compressed.size();
    uncompressed += f.bytes.size();
    out += "\n// " + std::to_string(f.bytes.size()) + " bytes, " +
           std::to_string(f.compressed.size()) + " stored\n";
    out += "constexpr std::uint8_t kFile" + std::to_string(i) + "[] = {";
    write_bytes(out, f.compressed);
    out += "};\n";
  }

  // Entries in table order: the file placed at slot s comes s-th.
  std::vector<std::size_t> file_at_slot(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) file_at_slot[layout.slot_of_key[i]] = i;
  if (!files.empty()) {
    out += "\nconstexpr AssetEntry kEntries[] = {\n";
    for (const std::size_t i : file_at_slot) {
      out += "    {" + string_literal(files[i].url_path) + ", kFile" + std::to_string(i) + "},\n";
    }
    out += "};\n\nconstexpr Displacement kDisplacements[] = {\n";
    for (const veltrun::Displacement& d : layout.displacements) {
      out += "    {" + std::to_string(d.d1) + "u, " + std::to_string(d.d2) + "u},\n";
    }
    out += "};\n";
  }

  std::vector<std::string> hashes;
  for (const SourceFile& f : files) {
    if (f.url_path.ends_with(".js")) hashes.push_back(csp_source(f.bytes));
  }
  if (!hashes.empty()) {
    out += "\nconstexpr ScriptHash kGlobalHashes[] = {\n";
    for (const std::string& h : hashes) {
      out += "    {ScriptHash::Kind::Script, " + string_literal(h) + "},\n";
    }
    out += "};\n";
  }

  out += "\n}  // namespace\n\n// " + std::to_string(files.size()) + " files, " +
         std::to_string(hashes.size()) + " scripts, " + std::to_string(stored) + " bytes stored, " +
         std::to_string(uncompressed) + " uncompressed.\n";
  char key[32];
  std::snprintf(key, sizeof key, "0x%016llxULL", static_cast<unsigned long long>(layout.hash_key));
  out += "constinit const AssetSet " + options.symbol + "{\n";
  out += files.empty() ? "    {},\n    {},\n" : "    kEntries,\n    kDisplacements,\n";
  out += "    " + std::string(key) + ",\n";
  out += hashes.empty() ? "    {},\n" : "    kGlobalHashes,\n";
  out += "    {},  // no per-page hashes: the host page has no inline script\n};\n\n";
  out += "}  // namespace veltrun\n";
  return out;
}

std::expected<void, std::string> write_atomically(const fs::path& path, const std::string& text) {
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) return std::unexpected("cannot write " + temp.string());
  }
  fs::rename(temp, path, ec);
  if (ec) return std::unexpected("cannot replace " + path.string() + ": " + ec.message());
  return {};
}

std::expected<void, std::string> run(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  if (!options) return std::unexpected(options.error());
  if (sodium_init() < 0) return std::unexpected(std::string("libsodium failed to initialise"));

  auto files = read_tree(options->input);
  if (!files) return std::unexpected(files.error());
  for (SourceFile& f : *files) {
    auto compressed = compress(f.bytes, options->quality);
    if (!compressed) return std::unexpected(compressed.error() + " for " + f.url_path);
    f.compressed = std::move(*compressed);
  }

  std::vector<std::string> keys;
  for (const SourceFile& f : *files) keys.push_back(f.url_path);
  auto layout = veltrun::build_perfect_hash(keys);
  if (!layout) return std::unexpected(layout.error());

  return write_atomically(options->output, generate(*options, *files, *layout));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (auto done = run(argc, argv); !done) {
      std::cerr << "veltrun_embed_assets: " << done.error() << '\n';
      return 1;
    }
  } catch (const std::exception& e) {
    std::cerr << "veltrun_embed_assets: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
