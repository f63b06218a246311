#include "records/json_reader.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "records/text_piece.hpp"
#include "records/utf8.hpp"

namespace veltrun {
namespace {

// Bytes that end the plain run of a string: the quote, the backslash, control characters
// (refused) and the lead bytes of multi-byte UTF-8 (validated).
constexpr std::array<bool, 256> make_string_stops() {
  std::array<bool, 256> stops{};
  for (std::size_t c = 0; c < 0x20; ++c) stops[c] = true;
  for (std::size_t c = 0x80; c < 256; ++c) stops[c] = true;
  stops['"'] = true;
  stops['\\'] = true;
  return stops;
}
constexpr std::array<bool, 256> kStringStops = make_string_stops();

constexpr std::array<bool, 256> make_escape_needed() {
  std::array<bool, 256> needed{};
  for (std::size_t c = 0; c < 0x20; ++c) needed[c] = true;
  needed['"'] = true;
  needed['\\'] = true;
  return needed;
}
constexpr std::array<bool, 256> kEscapeNeeded = make_escape_needed();

// What each simple escape stands for; 0 after a backslash is \\u or an invalid escape.
constexpr std::array<char, 256> make_simple_escapes() {
  std::array<char, 256> simple{};
  simple['"'] = '"';
  simple['\\'] = '\\';
  simple['/'] = '/';
  simple['b'] = '\b';
  simple['f'] = '\f';
  simple['n'] = '\n';
  simple['r'] = '\r';
  simple['t'] = '\t';
  return simple;
}
constexpr std::array<char, 256> kSimpleEscapes = make_simple_escapes();

// Where runs are long (strings, indentation) text is scanned eight bytes at a time, or
// sixteen where the target has SSE2.
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;

std::uint64_t load_word(std::string_view text, std::size_t at) {
  std::uint64_t w;
  std::memcpy(&w, text.data() + at, sizeof w);
  return w;
}

// Which byte of a word loaded from memory the lowest set bit of `mask` falls in.
std::size_t first_byte(std::uint64_t mask) {
  return static_cast<std::size_t>(std::countr_zero(mask)) / 8;
}

#if defined(__SSE2__)
// SSE2 is part of every x86-64 processor: sixteen bytes a step where the target has it.
__m128i load_block(std::string_view text, std::size_t at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
}
#endif

// Index of the first byte at or after `i` that `stops` marks, or text.size(): a '"', a '\\', a
// control character and, with `high_bytes`, every byte from 0x80 up. Words are checked whole:
// (x - kOnes) & ~x & kHighs marks the zero bytes of x, (w - 0x20 per byte) & ~w & kHighs the bytes
// below 0x20, and w & kHighs those from 0x80 up. A borrow can mark a byte wrongly only above a
// rightly marked one, so on a little-endian machine the lowest mark is the first stop.
template <bool high_bytes>
inline std::size_t find_stop(std::string_view text, std::size_t i,
                             const std::array<bool, 256>& stops) {
  const std::size_t size = text.size();
#if defined(__SSE2__)
  while (size - i >= 16) {
    const __m128i block = load_block(text, i);
    // As signed bytes, everything from 0x80 up is below 0x20 too; unsigned, b <= 0x1F exactly
    // when min(b, 0x1F) == b.
    const __m128i low = high_bytes
                            ? _mm_cmplt_epi8(block, _mm_set1_epi8(0x20))
                            : _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    const __m128i quote_or_backslash = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(block, _mm_set1_epi8('\\')));
    const unsigned found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, quote_or_backslash)));
    if (found != 0) return i + static_cast<std::size_t>(std::countr_zero(found));
    i += 16;
  }
#endif
  while (size - i >= 8) {
    const std::uint64_t w = load_word(text, i);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t backslash = w ^ (kOnes * '\\');
    const std::uint64_t found = ((high_bytes ? w : 0) | ((w - kOnes * 0x20) & ~w) |
                                 ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash)) &
                                kHighs;
    if (found != 0) {
      if constexpr (kLittleEndian) return i + first_byte(found);
      break;
    }
    i += 8;
  }
  while (i < size && !stops[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// Where a string's plain run ends for the reader, which checks non-ASCII text as it goes.
inline std::size_t find_string_stop(std::string_view text, std::size_t i) {
  return find_stop<true>(text, i, kStringStops);
}

// Where a written string needs its next escape; non-ASCII text is written as it is, and most of
// the names are Chinese.
inline std::size_t find_escape(std::string_view text, std::size_t i) {
  return find_stop<false>(text, i, kEscapeNeeded);
}

constexpr bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
// A byte that, after digits, makes them part of a longer number (or an invalid one).
constexpr bool is_number_continuation(char c) {
  return is_digit(c) || c == '.' || c == 'e' || c == 'E';
}
constexpr unsigned char byte(char c) { return static_cast<unsigned char>(c); }

// Length of the well-formed UTF-8 sequence at `i`, or 0. Chinese and most other
// non-Latin text is three-byte sequences whose lead byte allows any continuation bytes
// (neither E0, with overlong forms, nor ED, with surrogates): those are checked here, in
// line; everything else by utf8_sequence_length.
std::size_t utf8_length_at(std::string_view text, std::size_t i) {
  const unsigned char lead = byte(text[i]);
  if (lead >= 0xE1 && lead != 0xED && lead <= 0xEF && text.size() - i >= 3 &&
      (byte(text[i + 1]) & 0xC0) == 0x80 && (byte(text[i + 2]) & 0xC0) == 0x80) {
    return 3;
  }
  return utf8_sequence_length(text, i);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the UTF-8 form of `cp` to `to` and returns its length, at most four.
std::size_t encode_utf8(std::uint32_t cp, char* to) {
  const auto put = [&](std::size_t at, std::uint32_t bits) { to[at] = static_cast<char>(bits); };
  if (cp < 0x80) {
    put(0, cp);
    return 1;
  }
  if (cp < 0x800) {
    put(0, 0xC0 | (cp >> 6));
    put(1, 0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    put(0, 0xE0 | (cp >> 12));
    put(1, 0x80 | ((cp >> 6) & 0x3F));
    put(2, 0x80 | (cp & 0x3F));
    return 3;
  }
  put(0, 0xF0 | (cp >> 18));
  put(1, 0x80 | ((cp >> 12) & 0x3F));
  put(2, 0x80 | ((cp >> 6) & 0x3F));
  put(3, 0x80 | (cp & 0x3F));
  return 4;
}

// Shortest text that reads back as `value`, never in exponent form, with a decimal point
// always present: 80 -> "80.0", -0 -> "-0.0", 1.5 -> "1.5".
std::string float_text(double value) {
  std::array<char, 400> buffer{};
  auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return "0.0";
  std::string text(buffer.data(), end);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// How the error texts quote a string: escapes for quote, backslash and control characters,
// everything else as it is.
std::string quoted_for_message(std::string_view text) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    const unsigned char b = byte(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u{";
          if (b >= 0x10) out += digits[b >> 4];
          out += digits[b & 0xF];
          out += '}';
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

JsonReader::JsonReader(std::string_view text, std::size_t max_depth)
    : text_(text), max_depth_(max_depth) {}

std::size_t JsonReader::line() const {
  std::size_t line = 1;
  for (std::size_t i = 0; i < pos_; ++i) {
    if (text_[i] == '\n') ++line;
  }
  return line;
}

std::size_t JsonReader::column() const {
  std::size_t column = 0;
  for (std::size_t i = 0; i < pos_; ++i) column = text_[i] == '\n' ? 0 : column + 1;
  return column;
}

std::string JsonReader::position_suffix(std::size_t at) const {
  std::size_t line = 1;
  std::size_t column = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string JsonReader::error(std::string_view message) const {
  return std::string(message) + position_suffix(pos_);
}

std::string JsonReader::peek_error(std::string_view message) const {
  return std::string(message) + position_suffix(pos_ < text_.size() ? pos_ + 1 : pos_);
}

// Most calls stop at once, at a quote, a comma, a digit or a bracket, and most others after
// the single space that pretty text puts behind a colon.
inline void JsonReader::skip_whitespace() {
  const std::size_t size = text_.size();
  if (pos_ < size && byte(text_[pos_]) > ' ') return;
  if (size - pos_ >= 2 && text_[pos_] == ' ' && byte(text_[pos_ + 1]) > ' ') {
    ++pos_;
    return;
  }
  skip_whitespace_run();
}

// Between members pretty text has a line feed and a run of indentation: mostly within one
// block.
void JsonReader::skip_whitespace_run() {
  const std::size_t size = text_.size();
#if defined(__SSE2__)
  const auto is = [](__m128i block, char c) { return _mm_cmpeq_epi8(block, _mm_set1_epi8(c)); };
  while (size - pos_ >= 16) {
    const __m128i block = load_block(text_, pos_);
    const unsigned blanks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(is(block, ' '), is(block, '\n')),
                                       _mm_or_si128(is(block, '\t'), is(block, '\r')))));
    if (blanks != 0xFFFF) {
      pos_ += static_cast<std::size_t>(std::countr_one(blanks));
      return;
    }
    pos_ += 16;
  }
#endif
  while (pos_ < size && is_whitespace(text_[pos_])) {
    ++pos_;
    if constexpr (kLittleEndian) {
      while (size - pos_ >= 8) {
        const std::uint64_t other = load_word(text_, pos_) ^ (kOnes * ' ');
        if (other != 0) {
          pos_ += first_byte(other);
          break;
        }
        pos_ += 8;
      }
    }
  }
}

std::expected<JsonKind, std::string> JsonReader::peek_value() {
  skip_whitespace();
  if (pos_ == text_.size()) return std::unexpected(peek_error("EOF while parsing a value"));
  switch (text_[pos_]) {
    case '{':
      return JsonKind::object;
    case '[':
      return JsonKind::array;
    case '"':
      return JsonKind::string;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case 'n':
      return JsonKind::null;
    default:
      if (text_[pos_] == '-' || is_digit(text_[pos_])) return JsonKind::number;
      return std::unexpected(peek_error("expected value"));
  }
}

std::expected<void, std::string> JsonReader::enter() {
  if (depth_ >= max_depth_) return std::unexpected(peek_error("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  return {};
}

std::expected<void, std::string> JsonReader::begin_object() { return enter(); }
std::expected<void, std::string> JsonReader::begin_array() { return enter(); }

std::expected<bool, std::string> JsonReader::next_key(bool& first, std::string_view& key) {
  skip_whitespace();
  if (pos_ == text_.size()) return std::unexpected(peek_error("EOF while parsing an object"));
  if (text_[pos_] == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
  }
  first = false;
  if (pos_ == text_.size()) return std::unexpected(peek_error("EOF while parsing a value"));
  if (text_[pos_] == '}') return std::unexpected(peek_error("trailing comma"));
  if (text_[pos_] != '"') return std::unexpected(peek_error("key must be a string"));

  // Keys are mostly plain ASCII up to their closing quote, and then are their own text. Any
  // other key is decoded, and checked, into a buffer the reader reuses.
  const std::size_t start = pos_ + 1;
  const std::size_t stop = find_string_stop(text_, start);
  if (stop < text_.size() && text_[stop] == '"') {
    key = std::string_view(text_.data() + start, stop - start);
    pos_ = stop + 1;
  } else {
    key_buffer_.clear();
    if (auto ok = scan_string(&key_buffer_); !ok) return std::unexpected(ok.error());
    key = key_buffer_;
  }

  skip_whitespace();
  if (pos_ == text_.size()) return std::unexpected(peek_error("EOF while parsing an object"));
  if (text_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return true;
}

std::expected<bool, std::string> JsonReader::next_element(bool& first) {
  skip_whitespace();
  if (pos_ == text_.size()) return std::unexpected(peek_error("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (text_[pos_] != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++pos_;
    skip_whitespace();
    if (pos_ == text_.size()) return std::unexpected(peek_error("EOF while parsing a value"));
    if (text_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
  }
  first = false;
  return true;
}

std::expected<void, std::string> JsonReader::end_fixed_array() {
  skip_whitespace();
  if (pos_ == text_.size()) return std::unexpected(peek_error("EOF while parsing a list"));
  if (text_[pos_] == ']') {
    ++pos_;
    --depth_;
    return {};
  }
  if (text_[pos_] == ',') {
    ++pos_;
    skip_whitespace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      return std::unexpected(peek_error("trailing comma"));
    }
  }
  return std::unexpected(peek_error("trailing characters"));
}

// Reads the string at pos_ (its opening quote) and leaves pos_ after the closing quote.
// With `out` the decoded text is appended to it; without, the string is only checked.
std::expected<void, std::string> JsonReader::scan_string(std::string* out) {
  const std::size_t size = text_.size();
  std::size_t i = pos_ + 1;
  std::size_t run = i;  // start of the bytes not yet copied to out
  // Once a string has an escape it is decoded straight into out's buffer, whose first
  // `decoded` bytes hold the text so far. The buffer is sized once for the rest up to the
  // next quote (usually the closing one; escapes only shrink) and grows only past that.
  bool decoding = false;
  std::size_t decoded = 0;
  const auto copy_run = [&](std::size_t end, std::size_t room_after) {
    const std::size_t length = end - run;
    if (out->size() - decoded < length + room_after) {
      out->resize(std::max(2 * out->size(), decoded + length + room_after));
    }
    std::memcpy(out->data() + decoded, text_.data() + run, length);
    decoded += length;
  };
  for (;;) {
    i = find_string_stop(text_, i);
    if (i == size) {
      pos_ = size;
      return std::unexpected(error("EOF while parsing a string"));
    }
    const unsigned char c = byte(text_[i]);
    if (c == '"') {
      if (out != nullptr) {
        if (decoding) {
          copy_run(i, 0);
          out->resize(decoded);
        } else {
          out->append(text_.data() + run, i - run);
        }
      }
      pos_ = i + 1;
      return {};
    }
    if (c >= 0x80) {
      // Non-ASCII text comes in runs of characters: checked here as one run.
      do {
        const std::size_t length = utf8_length_at(text_, i);
        if (length == 0) {
          pos_ = i + 1;
          return std::unexpected(error("invalid unicode code point"));
        }
        i += length;
      } while (i < size && byte(text_[i]) >= 0x80);
      continue;
    }
    if (c < 0x20) {
      pos_ = i + 1;
      return std::unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A backslash escape: its decoded form takes at most four bytes.
    if (out != nullptr) {
      if (!decoding) {
        decoding = true;
        decoded = out->size();
        const std::size_t quote = text_.find('"', i + 2);
        out->resize(decoded + (quote == std::string_view::npos ? size : quote) - run + 4);
      }
      copy_run(i, 4);
    }
    ++i;
    if (i == size) {
      pos_ = size;
      return std::unexpected(error("EOF while parsing a string"));
    }
    const char e = text_[i++];
    if (const char simple = kSimpleEscapes[byte(e)]; simple != 0) {
      if (out != nullptr) (*out)[decoded++] = simple;
      run = i;
      continue;
    }
    if (e != 'u') {
      pos_ = i;
      return std::unexpected(error("invalid escape"));
    }
    auto read_hex4 = [&](std::uint32_t& value) -> std::expected<void, std::string> {
      if (size - i < 4) {
        pos_ = size;
        return std::unexpected(error("EOF while parsing a string"));
      }
      value = 0;
      for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(text_[i]);
        ++i;
        if (digit < 0) {
          pos_ = i;
          return std::unexpected(error("invalid escape"));
        }
        value = value * 16 + static_cast<std::uint32_t>(digit);
      }
      return {};
    };
    std::uint32_t cp = 0;
    if (auto ok = read_hex4(cp); !ok) return ok;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      pos_ = i;
      return std::unexpected(error("invalid unicode code point"));
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate stands only in front of a low one: together they are one character.
      if (size - i < 2 || text_[i] != '\\' || text_[i + 1] != 'u') {
        pos_ = i;
        return std::unexpected(error("lone leading surrogate in hex escape"));
      }
      i += 2;
      std::uint32_t low = 0;
      if (auto ok = read_hex4(low); !ok) return ok;
      if (low < 0xDC00 || low > 0xDFFF) {
        pos_ = i;
        return std::unexpected(error("lone leading surrogate in hex escape"));
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    if (out != nullptr) decoded += encode_utf8(cp, out->data() + decoded);
    run = i;
  }
}

std::expected<void, std::string> JsonReader::read_string(std::string& out) {
  out.clear();
  return scan_string(&out);
}

// Checks the number syntax at pos_ and leaves pos_ after it. `integral`: no fraction and
// no exponent.
std::expected<void, std::string> JsonReader::scan_number(std::string_view& number, bool& integral) {
  const std::size_t size = text_.size();
  const std::size_t start = pos_;
  integral = true;
  if (text_[pos_] == '-') ++pos_;
  if (pos_ == size) return std::unexpected(error("EOF while parsing a value"));
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < size && is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
  } else if (is_digit(text_[pos_])) {
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  } else {
    ++pos_;
    return std::unexpected(error("invalid number"));
  }
  if (pos_ < size && text_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ == size) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < size && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    if (pos_ < size && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ == size) return std::unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return std::unexpected(peek_error("invalid number"));
    while (pos_ < size && is_digit(text_[pos_])) ++pos_;
  }
  number = std::string_view(text_.data() + start, pos_ - start);
  return {};
}

std::expected<JsonNumber, std::string> JsonReader::read_number() {
  // Ports, ids and times are plain unsigned integers: up to 19 digits always fit 64 bits, so
  // they are added up while scanned. Anything else is scanned and converted afterwards.
  {
    const std::size_t size = text_.size();
    const std::size_t limit = size - pos_ < 19 ? size : pos_ + 19;
    std::uint64_t value = 0;
    std::size_t i = pos_;
    for (; i < limit && is_digit(text_[i]); ++i) {
      value = value * 10 + static_cast<std::uint64_t>(text_[i] - '0');
    }
    const bool plain = i > pos_ && (text_[pos_] != '0' || i == pos_ + 1) &&
                       (i == size || !is_number_continuation(text_[i]));
    if (plain) {
      pos_ = i;
      JsonNumber result;
      result.cls = JsonNumber::Class::unsigned_integer;
      result.unsigned_value = value;
      return result;
    }
  }

  std::string_view number;
  bool integral = true;
  if (auto ok = scan_number(number, integral); !ok) return std::unexpected(ok.error());

  JsonNumber result;
  const bool negative = number.front() == '-';
  if (integral) {
    const std::string_view digits = negative ? number.substr(1) : number;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc() && end == digits.data() + digits.size()) {
      constexpr std::uint64_t negative_limit = std::uint64_t{1} << 63;
      if (!negative) {
        result.cls = JsonNumber::Class::unsigned_integer;
        result.unsigned_value = value;
        return result;
      }
      if (value != 0 && value <= negative_limit) {
        result.cls = JsonNumber::Class::negative_integer;
        result.negative_value = value == negative_limit ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(value);
        return result;
      }
      // -0 and integers below the signed 64-bit range are floating-point numbers.
    }
  }

  result.cls = JsonNumber::Class::floating;
  double value = 0.0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Tell overflow from underflow by the decimal magnitude; underflow reads as zero.
    long long magnitude = 0;
    std::size_t i = negative ? 1 : 0;
    long long int_digits = 0;
    bool seen_nonzero = false;
    long long leading_fraction_zeros = 0;
    for (; i < number.size() && is_digit(number[i]); ++i) {
      if (number[i] != '0' || seen_nonzero) {
        seen_nonzero = true;
        ++int_digits;
      }
    }
    if (i < number.size() && number[i] == '.') {
      for (++i; i < number.size() && is_digit(number[i]); ++i) {
        if (!seen_nonzero) {
          if (number[i] == '0') {
            ++leading_fraction_zeros;
          } else {
            seen_nonzero = true;
          }
        }
      }
    }
    long long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
      ++i;
      bool exp_negative = false;
      if (number[i] == '+' || number[i] == '-') exp_negative = number[i++] == '-';
      for (; i < number.size(); ++i) {
        if (exponent < 100000000) exponent = exponent * 10 + (number[i] - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    magnitude = (int_digits > 0 ? int_digits : -leading_fraction_zeros) + exponent;
    if (magnitude > 0) return std::unexpected(error("number out of range"));
    value = negative ? -0.0 : 0.0;
  } else if (ec != std::errc()) {
    return std::unexpected(error("invalid number"));
  }
  result.float_value = value;
  return result;
}

std::expected<void, std::string> JsonReader::expect_literal(std::string_view rest) {
  ++pos_;
  for (char expected : rest) {
    if (pos_ == text_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (text_[pos_++] != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

std::expected<bool, std::string> JsonReader::read_bool() {
  if (text_[pos_] == 't') {
    if (auto ok = expect_literal("rue"); !ok) return std::unexpected(ok.error());
    return true;
  }
  if (auto ok = expect_literal("alse"); !ok) return std::unexpected(ok.error());
  return false;
}

std::expected<void, std::string> JsonReader::read_null() { return expect_literal("ull"); }

std::expected<void, std::string> JsonReader::skip_value() {
  auto kind = peek_value();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case JsonKind::string:
      return scan_string(nullptr);
    case JsonKind::number: {
      std::string_view number;
      bool integral = true;
      return scan_number(number, integral);
    }
    case JsonKind::boolean:
      return text_[pos_] == 't' ? expect_literal("rue") : expect_literal("alse");
    case JsonKind::null:
      return expect_literal("ull");
    case JsonKind::object: {
      if (auto ok = begin_object(); !ok) return ok;
      bool first = true;
      std::string_view key;
      for (;;) {
        auto more = next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = skip_value(); !ok) return ok;
      }
    }
    case JsonKind::array: {
      if (auto ok = begin_array(); !ok) return ok;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (auto ok = skip_value(); !ok) return ok;
      }
    }
  }
  return {};
}

std::expected<std::string, std::string> JsonReader::describe_next_value() {
  auto kind = peek_value();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case JsonKind::object:
      return std::string("map");
    case JsonKind::array:
      return std::string("sequence");
    case JsonKind::null: {
      if (auto ok = read_null(); !ok) return std::unexpected(ok.error());
      return std::string("null");
    }
    case JsonKind::boolean: {
      auto value = read_bool();
      if (!value) return std::unexpected(value.error());
      return std::string(*value ? "boolean `true`" : "boolean `false`");
    }
    case JsonKind::string: {
      std::string text;
      if (auto ok = read_string(text); !ok) return std::unexpected(ok.error());
      return "string " + quoted_for_message(text);
    }
    case JsonKind::number: {
      auto number = read_number();
      if (!number) return std::unexpected(number.error());
      return describe_number(*number);
    }
  }
  return std::string("value");
}

std::expected<void, std::string> JsonReader::finish() {
  skip_whitespace();
  if (pos_ != text_.size()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

std::string describe_number(const JsonNumber& number) {
  switch (number.cls) {
    case JsonNumber::Class::unsigned_integer:
      return "integer `" + std::to_string(number.unsigned_value) + "`";
    case JsonNumber::Class::negative_integer:
      return "integer `" + std::to_string(number.negative_value) + "`";
    case JsonNumber::Class::floating:
      return "floating point `" + float_text(number.float_value) + "`";
  }
  return "number";
}

std::string describe_string(std::string_view text) { return "string " + quoted_for_message(text); }

namespace {

// The written form of a byte that needs an escape.
char* put_escape(char* at, unsigned char c) {
  static constexpr char digits[] = "0123456789abcdef";
  *at++ = '\\';
  switch (c) {
    case '"':
    case '\\':
      *at++ = static_cast<char>(c);
      return at;
    case '\b':
      *at++ = 'b';
      return at;
    case '\t':
      *at++ = 't';
      return at;
    case '\n':
      *at++ = 'n';
      return at;
    case '\f':
      *at++ = 'f';
      return at;
    case '\r':
      *at++ = 'r';
      return at;
    default: {
      const char unicode[] = {'u', '0', '0', digits[c >> 4], digits[c & 0xF]};
      return put(at, {unicode, sizeof unicode});
    }
  }
}

}  // namespace

void write_json_string(std::string_view text, std::string& out) {
  static constexpr std::size_t escape_growth = 5;  // \u001f for one byte
  const std::size_t size = text.size();
  // A piece has room for the rest of the text, the quotes and the escapes of one byte in
  // eight (the line breaks of an ini text, mostly); text with more escapes than that goes on
  // in the next piece.
  std::size_t run = 0;
  bool opened = false;
  bool closed = false;
  while (!closed) {
    const std::size_t rest = size - run;
    const std::size_t escapes_room = rest / 8 + 1;
    append_piece(out, 2 + rest + escape_growth * escapes_room, [&](char* at) {
      if (!opened) *at++ = '"';
      opened = true;
      for (std::size_t escapes = 0; escapes < escapes_room; ++escapes) {
        const std::size_t stop = find_escape(text, run);
        at = put(at, text.substr(run, stop - run));
        if (stop == size) {
          *at++ = '"';
          closed = true;
          break;
        }
        at = put_escape(at, byte(text[stop]));
        run = stop + 1;
      }
      return at;
    });
  }
}

}  // namespace veltrun
