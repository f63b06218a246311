#pragma once
// The one codec behind every record. A record declares its fields once, as a RecordSpec:
//
//   template <> struct RecordSpec<ProxyLocalMapping> {
//     static constexpr std::string_view name = "ProxyLocalMapping";
//     static constexpr auto fields = std::tuple{
//         required("proxyId", &ProxyLocalMapping::proxy_id), ...};
//   };
//
// and the readers (JSON text, value tree) and writers (compact, pretty, value tree) below
// walk that table. A field's kind follows from its C++ type: std::string (text), std::uint32_t /
// std::uint64_t, bool, another record, std::vector of a record, std::optional of any of
// these. Internal to src/records.

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_reader.hpp"
#include "records/text_piece.hpp"

namespace veltrun::codec {

enum class Presence { required, optional, defaulted };

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Presence presence;
};

template <class R, class M>
constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required};
}
template <class R, class M>
constexpr Field<R, M> optional(std::string_view key, M R::*member) {
  return {key, member, Presence::optional};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member) {
  return {key, member, Presence::defaulted};
}

template <class R>
struct RecordSpec;  // one specialisation per record

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordSpec<T>::fields)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class R>
constexpr std::size_t field_count =
    std::tuple_size_v<std::remove_cv_t<decltype(RecordSpec<R>::fields)>>;

template <class R>
std::string expecting_record() {
  return "struct " + std::string(RecordSpec<R>::name);
}
template <class R>
std::string expecting_record_array() {
  return "struct " + std::string(RecordSpec<R>::name) + " with " + std::to_string(field_count<R>) +
         " elements";
}

// What a field of type T expects, as the invalid-type errors say it.
template <class T>
std::string expecting() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return "u32";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "u64";
  } else if constexpr (is_optional<T>::value) {
    return expecting<typename T::value_type>();
  } else if constexpr (is_vector<T>::value) {
    return "a sequence";
  } else {
    return expecting_record<T>();
  }
}

template <class R, class Visit, std::size_t... I>
constexpr void for_each_field_impl(Visit&& visit, std::index_sequence<I...>) {
  (visit(std::integral_constant<std::size_t, I>{}, std::get<I>(RecordSpec<R>::fields)), ...);
}
// Calls visit(index constant, field) for every field, in declaration order.
template <class R, class Visit>
constexpr void for_each_field(Visit&& visit) {
  for_each_field_impl<R>(std::forward<Visit>(visit), std::make_index_sequence<field_count<R>>{});
}

template <class R>
constexpr auto field_keys = [] {
  std::array<std::string_view, field_count<R>> keys{};
  for_each_field<R>([&](auto index, const auto& field) { keys[index.value] = field.key; });
  return keys;
}();

// The index of the field named `key`. The search starts at `next` and wraps around: the
// files we write list the keys in declaration order, so passing the index after the last
// field found mostly hits at the first try.
template <class R>
std::optional<std::size_t> field_index(std::string_view key, std::size_t next = 0) {
  constexpr std::size_t count = field_count<R>;
  for (std::size_t tried = 0; tried < count; ++tried, ++next) {
    if (next >= count) next = 0;
    if (field_keys<R>[next] == key) return next;
  }
  return std::nullopt;
}

// Fields are tracked in one bit each.
using FieldSet = std::uint32_t;
template <class R>
constexpr bool fits_field_set = field_count<R> <= 32;

template <class R>
std::expected<void, std::string> fill_absent(R& record, FieldSet seen,
                                             std::string (*positioned)(const void*,
                                                                       std::string_view),
                                             const void* context) {
  std::expected<void, std::string> result;
  for_each_field<R>([&](auto index, const auto& field) {
    if (!result || (seen & (FieldSet{1} << index.value)) != 0) return;
    using M = std::remove_cvref_t<decltype(record.*field.member)>;
    if (field.presence == Presence::required) {
      result =
          std::unexpected(positioned(context, "missing field `" + std::string(field.key) + "`"));
    } else {
      record.*field.member = M{};
    }
  });
  return result;
}

// ---- Numbers ---------------------------------------------------------------------------

template <class T>
std::expected<T, std::string> narrow_unsigned(const JsonNumber& number) {
  const char* problem = "invalid type: ";
  switch (number.cls) {
    case JsonNumber::Class::unsigned_integer:
      if (number.unsigned_value <= std::numeric_limits<T>::max()) {
        return static_cast<T>(number.unsigned_value);
      }
      problem = "invalid value: ";
      break;
    case JsonNumber::Class::negative_integer:
      problem = "invalid value: ";
      break;
    case JsonNumber::Class::floating:
      break;
  }
  return std::unexpected(problem + describe_number(number) + ", expected " + expecting<T>());
}

// ---- Reading JSON text -------------------------------------------------------------------

inline std::string text_error(const void* reader, std::string_view message) {
  return static_cast<const JsonReader*>(reader)->error(message);
}

template <class T>
std::expected<void, std::string> invalid_type(JsonReader& in) {
  auto found = in.describe_next_value();
  if (!found) return std::unexpected(found.error());
  return std::unexpected(in.error("invalid type: " + *found + ", expected " + expecting<T>()));
}

template <class R>
std::expected<void, std::string> read_record_text(JsonReader& in, R& record);

template <class T>
std::expected<void, std::string> read_text(JsonReader& in, T& out) {
  if constexpr (is_record<T>::value) {
    return read_record_text(in, out);
  } else {
    auto kind = in.peek_value();
    if (!kind) return std::unexpected(kind.error());
    if constexpr (std::is_same_v<T, std::string>) {
      if (*kind == JsonKind::string) return in.read_string(out);
    } else if constexpr (std::is_same_v<T, bool>) {
      if (*kind == JsonKind::boolean) {
        auto value = in.read_bool();
        if (!value) return std::unexpected(value.error());
        out = *value;
        return {};
      }
    } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
      if (*kind == JsonKind::number) {
        auto number = in.read_number();
        if (!number) return std::unexpected(number.error());
        auto value = narrow_unsigned<T>(*number);
        if (!value) return std::unexpected(in.error(value.error()));
        out = *value;
        return {};
      }
    } else if constexpr (is_optional<T>::value) {
      if (*kind == JsonKind::null) {
        out.reset();
        return in.read_null();
      }
      return read_text(in, out.emplace());
    } else if constexpr (is_vector<T>::value) {
      if (*kind == JsonKind::array) {
        if (auto ok = in.begin_array(); !ok) return ok;
        bool first = true;
        for (;;) {
          auto more = in.next_element(first);
          if (!more) return std::unexpected(more.error());
          if (!*more) return {};
          if (auto ok = read_text(in, out.emplace_back()); !ok) return ok;
        }
      }
    } else {
      static_assert(sizeof(T) == 0, "field type without a JSON kind");
    }
    return invalid_type<T>(in);
  }
}

// Reads the field with this index into the record. A table of one reader per field: a
// lookup by index, and each reader's result is returned as it is, not assigned over.
template <class R, std::size_t... I>
std::expected<void, std::string> read_field_text_impl(JsonReader& in, R& record, std::size_t wanted,
                                                      std::index_sequence<I...>) {
  using Reader = std::expected<void, std::string> (*)(JsonReader&, R&);
  static constexpr Reader readers[] = {+[](JsonReader& reader, R& into) {
    return read_text(reader, into.*std::get<I>(RecordSpec<R>::fields).member);
  }...};
  return readers[wanted](in, record);
}
template <class R>
std::expected<void, std::string> read_field_text(JsonReader& in, R& record, std::size_t wanted) {
  return read_field_text_impl(in, record, wanted, std::make_index_sequence<field_count<R>>{});
}

template <class R>
std::expected<void, std::string> read_record_text(JsonReader& in, R& record) {
  static_assert(fits_field_set<R>);
  auto kind = in.peek_value();
  if (!kind) return std::unexpected(kind.error());

  if (*kind == JsonKind::object) {
    if (auto ok = in.begin_object(); !ok) return ok;
    FieldSet seen = 0;
    bool first = true;
    std::string_view key;
    std::size_t next = 0;
    for (;;) {
      auto more = in.next_key(first, key);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      const auto index = field_index<R>(key, next);
      if (!index) {
        if (auto ok = in.skip_value(); !ok) return ok;
        continue;
      }
      next = *index + 1;
      const FieldSet bit = FieldSet{1} << *index;
      if ((seen & bit) != 0) {
        return std::unexpected(in.error("duplicate field `" + std::string(key) + "`"));
      }
      seen |= bit;
      if (auto ok = read_field_text(in, record, *index); !ok) return ok;
    }
    return fill_absent(record, seen, &text_error, &in);
  }

  if (*kind == JsonKind::array) {
    if (auto ok = in.begin_array(); !ok) return ok;
    std::expected<void, std::string> result;
    bool first = true;
    bool closed = false;
    for_each_field<R>([&](auto index, const auto& field) {
      if (!result) return;
      if (!closed) {
        auto more = in.next_element(first);
        if (!more) {
          result = std::unexpected(more.error());
          return;
        }
        closed = !*more;
      }
      using M = std::remove_cvref_t<decltype(record.*field.member)>;
      if (closed) {
        if (field.presence == Presence::defaulted) {
          record.*field.member = M{};
        } else {
          result = std::unexpected(in.error("invalid length " + std::to_string(index.value) +
                                            ", expected " + expecting_record_array<R>()));
        }
        return;
      }
      result = read_text(in, record.*field.member);
    });
    if (!result) return result;
    if (!closed) return in.end_fixed_array();
    return {};
  }

  return invalid_type<R>(in);
}

// ---- Reading a value tree ------------------------------------------------------------------

// The tree's own number kinds mapped onto the classes of the text reader. A tree built in
// code holds non-negative signed integers too (json(0) is number_integer), so only a
// negative number_integer counts as negative. The text "-0" arrives from nlohmann's parser
// as the signed integer 0 and is therefore read as 0: the tree keeps no trace of the sign.
inline std::optional<JsonNumber> tree_number(const nlohmann::json& v) {
  JsonNumber n;
  switch (v.type()) {
    case nlohmann::json::value_t::number_unsigned:
      n.cls = JsonNumber::Class::unsigned_integer;
      n.unsigned_value = v.get<std::uint64_t>();
      return n;
    case nlohmann::json::value_t::number_integer: {
      const std::int64_t value = v.get<std::int64_t>();
      if (value >= 0) {
        n.cls = JsonNumber::Class::unsigned_integer;
        n.unsigned_value = static_cast<std::uint64_t>(value);
      } else {
        n.cls = JsonNumber::Class::negative_integer;
        n.negative_value = value;
      }
      return n;
    }
    case nlohmann::json::value_t::number_float:
      n.cls = JsonNumber::Class::floating;
      n.float_value = v.get<double>();
      return n;
    default:
      return std::nullopt;
  }
}

// How an error text names a tree's value found where another kind was expected, in the words
// of the text reader.
inline std::string describe_value(const nlohmann::json& v) {
  if (const auto number = tree_number(v)) return describe_number(*number);
  switch (v.type()) {
    case nlohmann::json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::string:
      return describe_string(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    default:
      return "null";
  }
}

inline std::string plain_error(const void*, std::string_view message) {
  return std::string(message);
}

template <class T>
std::expected<void, std::string> invalid_type_value(const nlohmann::json& v) {
  return std::unexpected("invalid type: " + describe_value(v) + ", expected " + expecting<T>());
}

template <class R>
std::expected<void, std::string> read_record_value(const nlohmann::json& v, R& record);

template <class T>
std::expected<void, std::string> read_value(const nlohmann::json& v, T& out) {
  if constexpr (is_record<T>::value) {
    return read_record_value(v, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return invalid_type_value<T>(v);
    out = v.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return invalid_type_value<T>(v);
    out = v.get<bool>();
    return {};
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    const auto number = tree_number(v);
    if (!number) return invalid_type_value<T>(v);
    auto value = narrow_unsigned<T>(*number);
    if (!value) return std::unexpected(value.error());
    out = *value;
    return {};
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    return read_value(v, out.emplace());
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return invalid_type_value<T>(v);
    out.clear();
    out.reserve(v.size());
    for (const auto& element : v) {
      if (auto ok = read_value(element, out.emplace_back()); !ok) return ok;
    }
    return {};
  } else {
    static_assert(sizeof(T) == 0, "field type without a JSON kind");
  }
}

template <class R>
std::expected<void, std::string> read_record_value(const nlohmann::json& v, R& record) {
  static_assert(fits_field_set<R>);
  if (v.is_object()) {
    FieldSet seen = 0;
    // nlohmann's objects iterate in ascending byte order of their keys.
    for (auto it = v.begin(); it != v.end(); ++it) {
      const auto index = field_index<R>(it.key());
      if (!index) continue;
      seen |= FieldSet{1} << *index;
      std::expected<void, std::string> result;
      for_each_field<R>([&](auto i, const auto& field) {
        if (i.value == *index) result = read_value(it.value(), record.*field.member);
      });
      if (!result) return result;
    }
    return fill_absent(record, seen, &plain_error, nullptr);
  }

  if (v.is_array()) {
    const std::size_t length = v.size();
    std::expected<void, std::string> result;
    for_each_field<R>([&](auto index, const auto& field) {
      if (!result) return;
      using M = std::remove_cvref_t<decltype(record.*field.member)>;
      if (index.value < length) {
        result = read_value(v[index.value], record.*field.member);
      } else if (field.presence == Presence::defaulted) {
        record.*field.member = M{};
      } else {
        result = std::unexpected("invalid length " + std::to_string(index.value) + ", expected " +
                                 expecting_record_array<R>());
      }
    });
    if (!result) return result;
    if (length > field_count<R>) {
      return std::unexpected("invalid length " + std::to_string(length) +
                             ", expected fewer elements in array");
    }
    return {};
  }

  return invalid_type_value<R>(v);
}

// ---- Writing a value tree ------------------------------------------------------------------

// Numbers go in as unsigned integers, as the text writers write them.
template <class T>
nlohmann::json to_tree(const T& value) {
  if constexpr (is_optional<T>::value) {
    return value ? to_tree(*value) : nlohmann::json();
  } else if constexpr (is_vector<T>::value) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& element : value) array.push_back(to_tree(element));
    return array;
  } else if constexpr (is_record<T>::value) {
    nlohmann::json object = nlohmann::json::object();
    for_each_field<T>([&](auto, const auto& field) {
      object[std::string(field.key)] = to_tree(value.*field.member);
    });
    return object;
  } else {
    return nlohmann::json(value);
  }
}

// ---- Writing -----------------------------------------------------------------------------

// A close upper estimate of the pretty form's length (the compact form is shorter), so that a
// whole file is written into one allocation instead of a dozen growing copies of itself.
template <class T>
std::size_t estimated_size(const T& value, int level) {
  const std::size_t indent = level > 0 ? static_cast<std::size_t>(level) * 2 : 0;
  if constexpr (std::is_same_v<T, std::string>) {
    return value.size() + value.size() / 8 + 2;  // room for a few escapes
  } else if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    return 20;
  } else if constexpr (is_optional<T>::value) {
    return value ? estimated_size(*value, level) : 4;
  } else if constexpr (is_vector<T>::value) {
    std::size_t size = 4 + indent;
    for (const auto& element : value) size += estimated_size(element, level + 1) + indent + 4;
    return size;
  } else {
    std::size_t size = 4 + indent;
    for_each_field<T>([&](auto, const auto& field) {
      size += field.key.size() + indent + 8 + estimated_size(value.*field.member, level + 1);
    });
    return size;
  }
}

template <class T>
void reserve_for(const T& value, int level, std::string& out) {
  out.reserve(out.size() + estimated_size(value, level));
}

// A field's key as written, quoted and followed by the colon and the pretty layout's blank
// (which the compact layout leaves off): made once, when compiling.
template <class R, std::size_t I>
constexpr auto quoted_key = [] {
  constexpr std::string_view key = std::get<I>(RecordSpec<R>::fields).key;
  std::array<char, key.size() + 4> text{};
  text[0] = '"';
  for (std::size_t i = 0; i < key.size(); ++i) text[i + 1] = key[i];  // plain ASCII
  text[key.size() + 1] = '"';
  text[key.size() + 2] = ':';
  text[key.size() + 3] = ' ';
  return text;
}();

template <class R, std::size_t I>
constexpr std::string_view pretty_key{quoted_key<R, I>.data(), quoted_key<R, I>.size()};
template <class R, std::size_t I>
constexpr std::string_view compact_key{quoted_key<R, I>.data(), quoted_key<R, I>.size() - 1};

// Scalars have a greatest written length, so that they go into the piece of their key; 0 for
// the others (text, lists, records), which write their own pieces.
template <class T>
constexpr std::size_t longest_scalar() {
  if constexpr (std::is_same_v<T, bool>) {
    return 5;
  } else if constexpr (std::is_same_v<T, std::uint32_t> || std::is_same_v<T, std::uint64_t>) {
    return 20;
  } else if constexpr (is_optional<T>::value) {
    constexpr std::size_t inner = longest_scalar<typename T::value_type>();
    return inner == 0 ? 0 : std::max<std::size_t>(inner, 4);
  } else {
    return 0;
  }
}

template <class T>
char* put_scalar(char* at, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return put(at, value ? std::string_view("true") : std::string_view("false"));
  } else if constexpr (is_optional<T>::value) {
    return value ? put_scalar(at, *value) : put(at, "null");
  } else {
    return std::to_chars(at, at + 20, value).ptr;  // 20 digits hold every 64-bit number
  }
}

// A line break and the indentation of `level`: copied whole from here (the piece has room for
// it), then cut to length.
inline constexpr std::string_view kLineBreaks =
    "\n                                                               ";
static_assert(kLineBreaks.size() == 64);
inline constexpr int kCopiedLevels = static_cast<int>(kLineBreaks.size() - 1) / 2;

inline char* put_line_break(char* at, int level) {
  const std::size_t length = 1 + static_cast<std::size_t>(level) * 2;
  if (level <= kCopiedLevels) {
    std::memcpy(at, kLineBreaks.data(), kLineBreaks.size());
    return at + length;
  }
  *at = '\n';
  return std::fill_n(at + 1, length - 1, ' ');
}

inline std::size_t line_break_room(int level) {
  return std::max(kLineBreaks.size(), 1 + static_cast<std::size_t>(level) * 2);
}

template <class T>
void write_compact(const T& value, std::string& out) {
  if constexpr (longest_scalar<T>() > 0) {
    append_piece(out, longest_scalar<T>(), [&](char* at) { return put_scalar(at, value); });
  } else if constexpr (std::is_same_v<T, std::string>) {
    write_json_string(value, out);
  } else if constexpr (is_optional<T>::value) {
    if (value) {
      write_compact(*value, out);
    } else {
      out.append("null", 4);
    }
  } else if constexpr (is_vector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& element : value) {
      if (!first) out += ',';
      first = false;
      write_compact(element, out);
    }
    out += ']';
  } else {
    out += '{';
    for_each_field<T>([&](auto index, const auto& field) {
      constexpr std::string_view key = compact_key<T, index.value>;
      using M = std::remove_cvref_t<decltype(value.*field.member)>;
      append_piece(out, 1 + key.size() + longest_scalar<M>(), [&](char* at) {
        if (index.value > 0) *at++ = ',';
        at = put(at, key);
        if constexpr (longest_scalar<M>() > 0) at = put_scalar(at, value.*field.member);
        return at;
      });
      if constexpr (longest_scalar<M>() == 0) write_compact(value.*field.member, out);
    });
    out += '}';
  }
}

// Appends the value as it stands on a line of indentation `level`.
template <class T>
void write_pretty(const T& value, std::string& out, int level) {
  if constexpr (is_optional<T>::value) {
    if (value) {
      write_pretty(*value, out, level);
    } else {
      out.append("null", 4);
    }
  } else if constexpr (is_vector<T>::value) {
    if (value.empty()) {
      out.append("[]", 2);
      return;
    }
    bool first = true;
    for (const auto& element : value) {
      append_piece(out, 1 + line_break_room(level + 1), [&](char* at) {
        *at++ = first ? '[' : ',';
        return put_line_break(at, level + 1);
      });
      first = false;
      write_pretty(element, out, level + 1);
    }
    append_piece(out, line_break_room(level) + 1, [&](char* at) {
      at = put_line_break(at, level);
      *at++ = ']';
      return at;
    });
  } else if constexpr (is_record<T>::value) {
    static_assert(field_count<T> > 0, "the opening brace comes with the first field");
    // Each field's piece: the comma after the one before (or the opening brace), the line
    // break, the key and a scalar value.
    for_each_field<T>([&](auto index, const auto& field) {
      constexpr std::string_view key = pretty_key<T, index.value>;
      using M = std::remove_cvref_t<decltype(value.*field.member)>;
      append_piece(out, 1 + line_break_room(level + 1) + key.size() + longest_scalar<M>(),
                   [&](char* at) {
                     *at++ = index.value == 0 ? '{' : ',';
                     at = put(put_line_break(at, level + 1), key);
                     if constexpr (longest_scalar<M>() > 0) {
                       at = put_scalar(at, value.*field.member);
                     }
                     return at;
                   });
      if constexpr (longest_scalar<M>() == 0) write_pretty(value.*field.member, out, level + 1);
    });
    append_piece(out, line_break_room(level) + 1, [&](char* at) {
      at = put_line_break(at, level);
      *at++ = '}';
      return at;
    });
  } else {
    write_compact(value, out);
  }
}

}  // namespace veltrun::codec
