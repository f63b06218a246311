#pragma once
// JsonReader: a small pull reader over one JSON text (RFC 8259), built for reading records
// in one pass. It hands out tokens one at a time, validates everything it passes over
// (strings, escapes, UTF-8, numbers, literals, nesting depth) and words its errors the way
// the front end shows them, each ending in " at line L column C".
//
// The reader never throws. Every step returns a value or the error text; after an error the
// reader is not used further.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace veltrun {

// What kind of value stands next in the text.
enum class JsonKind { object, array, string, number, boolean, null };

// A JSON number, classified the way the record rules need it.
struct JsonNumber {
  enum class Class {
    unsigned_integer,  // no sign, fraction or exponent, and fits 64 bits
    negative_integer,  // a minus sign, no fraction or exponent, fits signed 64 bits, not -0
    floating,          // everything else: fraction, exponent, -0, or beyond 64 bits
  };
  Class cls = Class::unsigned_integer;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0.0;
};

class JsonReader {
 public:
  // Deep enough for every record and any sensible unknown value; shallow enough that
  // skipping nested values by recursion cannot exhaust the stack.
  static constexpr std::size_t kDefaultMaxDepth = 128;

  explicit JsonReader(std::string_view text, std::size_t max_depth = kDefaultMaxDepth);

  // Skips whitespace and tells which kind of value comes next, without consuming it.
  // Errors: end of text, or a character that starts no JSON value.
  std::expected<JsonKind, std::string> peek_value();

  // Objects: begin_object consumes "{". next_key reports the next member: it handles the
  // separating comma, reads the key and its colon and returns true with `key` set (valid
  // while the text lives and until the next call on the reader), or consumes "}" and returns
  // false. `first` is the
  // caller's state for this object; start it as true.
  std::expected<void, std::string> begin_object();
  std::expected<bool, std::string> next_key(bool& first, std::string_view& key);

  // Arrays: begin_array consumes "[". next_element returns true when another element
  // follows (its comma consumed), or consumes "]" and returns false.
  std::expected<void, std::string> begin_array();
  std::expected<bool, std::string> next_element(bool& first);
  // For a fixed-length array form: after its last expected element the array must close.
  // One more element is "trailing characters", a comma before "]" is "trailing comma".
  std::expected<void, std::string> end_fixed_array();

  // Scalars. Each expects the value kind that peek_value reported.
  std::expected<void, std::string> read_string(std::string& out);  // replaces out
  std::expected<JsonNumber, std::string> read_number();
  std::expected<bool, std::string> read_bool();
  std::expected<void, std::string> read_null();

  // Reads and drops one value of any kind, checking that it is well-formed at any depth.
  std::expected<void, std::string> skip_value();

  // Consumes the next value when it is a scalar and returns how the error texts name it
  // (`string "abc"`, `integer `5``, `floating point `1.5``, `boolean `true``, `null`);
  // for an object or array returns "map" / "sequence" and consumes nothing.
  std::expected<std::string, std::string> describe_next_value();

  // After the top-level value only whitespace may follow: otherwise "trailing characters".
  std::expected<void, std::string> finish();

  // `message` followed by the position after the last consumed character.
  std::string error(std::string_view message) const;
  // `message` followed by the position of the next, not yet consumed, character.
  std::string peek_error(std::string_view message) const;

  std::size_t line() const;    // 1-based, of the last consumed character
  std::size_t column() const;  // bytes consumed on that line (0 at its start)

 private:
  std::expected<void, std::string> scan_string(std::string* out);
  std::expected<void, std::string> scan_number(std::string_view& text, bool& integral);
  std::expected<void, std::string> expect_literal(std::string_view rest);
  std::expected<void, std::string> enter();
  std::string position_suffix(std::size_t at) const;
  void skip_whitespace();
  void skip_whitespace_run();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
  std::string key_buffer_;
};

// How error texts name a value found where another kind was expected:
// integer `5`, integer `-1`, floating point `80.0`, string "abc".
std::string describe_number(const JsonNumber& number);
std::string describe_string(std::string_view text);

// Appends `text` as a JSON string: \" \\ \b \t \n \f \r, other control characters as
// \u00xx, everything else (slash, DEL, non-ASCII UTF-8) unchanged.
void write_json_string(std::string_view text, std::string& out);

}  // namespace veltrun
