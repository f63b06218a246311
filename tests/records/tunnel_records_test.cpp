// TunnelConfig and ProxyConfig: the record rules every record follows, shown on the tunnel.

#include <string>

#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/records.hpp"

namespace veltrun {
namespace {

using test::absent;
using test::Members;
using test::object;
using test::object_with;
using test::without_position;

// One tunnel, in declaration order, every field set; its compact form is exactly `kTunnelText`.
const Members kTunnel = {
    {"id", R"("t-1")"},
    {"name", R"("家里的 NAS")"},
    {"source", R"("api")"},
    {"serverAddr", R"("frp.example.net")"},
    {"serverPort", "7000"},
    {"token", R"("abcdefgh1234")"},
    {"proxies",
     R"([{"name":"ssh","type":"tcp","localIp":"127.0.0.1","localPort":22,"remotePort":6000,"customDomain":null}])"},
    {"rawIni", R"("[common]\nserver_addr = frp.example.net\n")"},
    {"apiClientId", "42"},
    {"createdAt", "1700000000000"},
};
// Built from kTunnel when the program starts, so it must stay below it: namespace-scope objects of
// one source file are initialised in the order of their definitions.
const std::string kTunnelText = object(kTunnel);

// The typed counterpart of kTunnel: the two must change together, or the tests that compare whole
// records fail. The JSON null of customDomain is std::nullopt here, and the proxy's braces list
// its six members in declaration order.
TunnelConfig expected_tunnel() {
  TunnelConfig t;
  t.id = "t-1";
  t.name = "家里的 NAS";
  t.source = "api";
  t.server_addr = "frp.example.net";
  t.server_port = 7000;
  t.token = "abcdefgh1234";
  t.proxies = {{"ssh", "tcp", "127.0.0.1", 22, 6000, std::nullopt}};
  t.raw_ini = "[common]\nserver_addr = frp.example.net\n";
  t.api_client_id = 42;
  t.created_at = 1700000000000;
  return t;
}

TEST(TunnelConfigForms, ObjectFormReadsEveryFieldAndWritesBackTheSameText) {
  const auto tunnel = read_record<TunnelConfig>(kTunnelText);
  // ASSERT and not EXPECT, because the lines below dereference the result, which must not happen
  // when it holds an error. The streamed error() is evaluated only when the check fails.
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error();
  EXPECT_EQ(*tunnel, expected_tunnel());
  EXPECT_EQ(write_record(*tunnel), kTunnelText);
}

TEST(TunnelConfigForms, KeyOrderAndUnknownKeysDoNotMatterAndUnknownKeysAreDropped) {
  Members reversed(kTunnel.rbegin(), kTunnel.rend());
  // Reversed, the list starts createdAt, apiClientId, rawIni, proxies, so offset 3 puts the
  // unknown key between rawIni and proxies. Its value nests objects, a list, a null and an escape:
  // skipping it has to consume exactly that value, or proxies would not be read.
  reversed.insert(reversed.begin() + 3, {"extra", R"({"deep":[1,{"x":null}],"s":"\u4e2d"})"});
  reversed.emplace_back("extra", "true");  // an unknown key may repeat
  const auto tunnel = read_record<TunnelConfig>(object(reversed));
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error();
  EXPECT_EQ(*tunnel, expected_tunnel());
  EXPECT_EQ(write_record(*tunnel), kTunnelText);
}

TEST(TunnelConfigForms, ArrayFormTakesOneElementPerFieldInDeclarationOrder) {
  // The proxy inside is given in array form too, so the rule is checked at both levels. Position
  // alone names a field here, and the null holds the sixth place, customDomain.
  const std::string array =
      R"(["t-1","家里的 NAS","api","frp.example.net",7000,"abcdefgh1234",)"
      R"([["ssh","tcp","127.0.0.1",22,6000,null]],"[common]\nserver_addr = frp.example.net\n",42,1700000000000])";
  const auto tunnel = read_record<TunnelConfig>(array);
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error();
  EXPECT_EQ(*tunnel, expected_tunnel());

  const auto tree = from_value<TunnelConfig>(nlohmann::json::parse(array));
  ASSERT_TRUE(tree.has_value()) << tree.error();
  EXPECT_EQ(*tree, expected_tunnel());
}

TEST(TunnelConfigForms, OptionalFieldsAbsentOrNullAreNoneAndAreStillWritten) {
  auto members = kTunnel;
  members[5].second = absent;  // token
  members[8].second = "null";  // apiClientId
  const auto tunnel = read_record<TunnelConfig>(object(members));
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error();
  EXPECT_EQ(tunnel->token, std::nullopt);
  EXPECT_EQ(tunnel->api_client_id, std::nullopt);

  const std::string text = write_record(*tunnel);
  // The neighbouring keys are part of the searched text, so this pins where the null is written as
  // well as that it is written.
  EXPECT_NE(text.find(R"("serverPort":7000,"token":null,"proxies":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"(,"apiClientId":null,"createdAt":)"), std::string::npos) << text;
  const std::string pretty = write_record(*tunnel, Layout::pretty);
  EXPECT_NE(pretty.find("\n  \"token\": null,\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("\n  \"apiClientId\": null,\n"), std::string::npos) << pretty;
}

struct FieldCase {
  const char* key;
  const char* value;  // raw JSON, or `absent`
  const char* error;  // without position; "" = accepted
};

// Text and tree give the same answer for each of these.
TEST(TunnelConfigFields, EachKindAcceptsItsValuesAndRefusesOthers) {
  // Ports are limited only by the 32-bit type: 65536 and 70000 pass, 4294967295 (2^32 - 1) is the
  // last one accepted and 4294967296 is an invalid value. Fractions and exponents are refused by
  // type even when the number is whole, so 8e1 is reported as 80.0. For createdAt, 2^64 - 1 fits,
  // while 2^64 is beyond a 64-bit integer and turns up as a floating point number.
  const FieldCase cases[] = {
      {"token", "null", ""},
      {"token", R"("")", ""},
      {"token", "5", "invalid type: integer `5`, expected a string"},
      {"name", "null", "invalid type: null, expected a string"},
      {"name", "[]", "invalid type: sequence, expected a string"},
      {"name", "{}", "invalid type: map, expected a string"},
      {"name", "false", "invalid type: boolean `false`, expected a string"},
      {"serverPort", "65536", ""},
      {"serverPort", "4294967295", ""},
      {"serverPort", "0", ""},
      {"serverPort", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"serverPort", "-1", "invalid value: integer `-1`, expected u32"},
      {"serverPort", "80.0", "invalid type: floating point `80.0`, expected u32"},
      {"serverPort", "8e1", "invalid type: floating point `80.0`, expected u32"},
      {"serverPort", "80.5", "invalid type: floating point `80.5`, expected u32"},
      {"serverPort", R"("80")", R"(invalid type: string "80", expected u32)"},
      {"serverPort", "null", "invalid type: null, expected u32"},
      {"apiClientId", "-7", "invalid value: integer `-7`, expected u32"},
      {"createdAt", "18446744073709551615", ""},
      {"createdAt", "18446744073709551616",
       "invalid type: floating point `18446744073709551616.0`, expected u64"},
      {"proxies", "[]", ""},
      {"proxies", "null", "invalid type: null, expected a sequence"},
      {"proxies", R"({"name":"x"})", "invalid type: map, expected a sequence"},
      {"proxies", R"(["ssh"])", R"(invalid type: string "ssh", expected struct ProxyConfig)"},
      {"proxies", R"([{"name":"a","localIp":"b","localPort":1}])", "missing field `type`"},
      {"proxies", R"([["a","tcp","b",1]])",
       "invalid length 4, expected struct ProxyConfig with 6 elements"},
      {"proxies", R"([{"name":"a","type":"t","localIp":"b","localPort":1,"remotePort":70000}])",
       ""},
  };
  for (const auto& c : cases) {
    const std::string text = object_with(kTunnel, c.key, c.value);
    const auto from_text = read_record<TunnelConfig>(text);
    const auto from_tree = from_value<TunnelConfig>(nlohmann::json::parse(text));
    if (*c.error == '\0') {
      EXPECT_TRUE(from_text.has_value()) << text << "\n" << from_text.error();
      EXPECT_TRUE(from_tree.has_value()) << text << "\n" << from_tree.error();
      if (from_text && from_tree) {
        EXPECT_EQ(*from_text, *from_tree) << text;
      }
      continue;
    }
    ASSERT_FALSE(from_text.has_value()) << text;
    EXPECT_EQ(without_position(from_text.error()), c.error) << text;
    ASSERT_FALSE(from_tree.has_value()) << text;
    EXPECT_EQ(from_tree.error(), c.error) << text;
  }
}

// The tree cannot tell -0 from 0 (see the value-tree test); the text can, and -0 is no integer.
TEST(TunnelConfigFields, MinusZeroInTextIsAFloatingPointNumber) {
  const auto tunnel = read_record<TunnelConfig>(object_with(kTunnel, "serverPort", "-0"));
  ASSERT_FALSE(tunnel.has_value());
  EXPECT_EQ(without_position(tunnel.error()), "invalid type: floating point `-0.0`, expected u32");
}

// Keys are matched after their escapes are decoded: "\u0069d" is the key id.
TEST(TunnelConfigFields, EscapedKeysMatchTheirDecodedText) {
  auto members = kTunnel;
  members[0].first = R"(\u0069d)";
  members[7].first = R"(raw\u0049ni)";
  const auto tunnel = read_record<TunnelConfig>(object(members));
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error();
  EXPECT_EQ(*tunnel, expected_tunnel());
  // The first id was spelled with an escape and this one is plain: duplicates are found on the
  // decoded key, not on the raw bytes.
  members.emplace_back("id", R"("again")");
  EXPECT_EQ(without_position(read_record<TunnelConfig>(object(members)).error()),
            "duplicate field `id`");
}

TEST(TunnelConfigFields, LargePortsAndTimesWriteBackUnchanged) {
  // Both values set below are the greatest of their types, 2^32 - 1 and 2^64 - 1. The second needs
  // 64 significant bits while a double holds 53, so a detour through floating point would change
  // its digits and fail the comparisons.
  auto members = kTunnel;
  members[4].second = "4294967295";            // serverPort
  members[9].second = "18446744073709551615";  // createdAt
  const auto tunnel = read_record<TunnelConfig>(object(members));
  ASSERT_TRUE(tunnel.has_value()) << tunnel.error();
  EXPECT_EQ(tunnel->server_port, 4294967295u);
  EXPECT_EQ(tunnel->created_at, 18446744073709551615u);
  EXPECT_EQ(write_record(*tunnel), object(members));
}

struct RecordCase {
  const char* name;
  std::string text;
  const char* error;  // text reader, without position
};

TEST(TunnelConfigRecord, MissingDuplicateAndMisplacedRecordsAreRefused) {
  auto without_id = kTunnel;
  without_id[0].second = absent;
  // With id missing and name of the wrong type, the error is about the 5: values are checked as
  // they are met, missing fields only once the object ends.
  without_id[1].second = "5";
  auto without_proxies = kTunnel;
  without_proxies[6].second = absent;
  auto without_raw = kTunnel;
  without_raw[7].second = absent;
  auto twice_name = kTunnel;
  twice_name.emplace_back("name", R"("again")");
  auto token_null_then_text = kTunnel;
  // A null leaves the token at none, just like a key that never came, so the reader must remember
  // that the key was met and cannot infer it from the value.
  token_null_then_text[5].second = "null";
  token_null_then_text.emplace_back("token", R"("x")");
  auto upper_case = kTunnel;
  upper_case[0].first = "ID";

  // An array of nine ends before createdAt and is refused by length, with the number of elements
  // found. An eleventh element is refused as trailing characters, since all ten fields are already
  // read. The cut at 40 bytes falls inside the key source, after its first four letters, counting
  // three UTF-8 bytes for each Chinese character, hence the unfinished string.
  const RecordCase cases[] = {
      {"empty object", "{}", "missing field `id`"},
      {"wrong value reported before missing", object(without_id),
       "invalid type: integer `5`, expected a string"},
      {"proxies must be there", object(without_proxies), "missing field `proxies`"},
      {"rawIni must be there", object(without_raw), "missing field `rawIni`"},
      {"key twice", object(twice_name), "duplicate field `name`"},
      {"null counts as met", object(token_null_then_text), "duplicate field `token`"},
      {"keys match case-sensitively", object(upper_case), "missing field `id`"},
      {"a string", R"("abc")", R"(invalid type: string "abc", expected struct TunnelConfig)"},
      {"a number", "7", "invalid type: integer `7`, expected struct TunnelConfig"},
      {"null", "null", "invalid type: null, expected struct TunnelConfig"},
      {"array of nine", R"(["a","b","c","d",1,null,[],"r",null])",
       "invalid length 9, expected struct TunnelConfig with 10 elements"},
      {"empty array", "[]", "invalid length 0, expected struct TunnelConfig with 10 elements"},
      {"array of eleven", R"(["a","b","c","d",1,null,[],"r",null,1,2])", "trailing characters"},
      {"comma before the end", R"(["a","b","c","d",1,null,[],"r",null,1,])", "trailing comma"},
      {"trailing text", kTunnelText + " {}", "trailing characters"},
      {"trailing comma in object", kTunnelText.substr(0, kTunnelText.size() - 1) + ",}",
       "trailing comma"},
      {"cut short", kTunnelText.substr(0, 40), "EOF while parsing a string"},
  };
  for (const auto& c : cases) {
    const auto tunnel = read_record<TunnelConfig>(c.text);
    ASSERT_FALSE(tunnel.has_value()) << c.name;
    EXPECT_EQ(without_position(tunnel.error()), c.error) << c.name;
  }
}

TEST(TunnelConfigRecord, ErrorsNameTheLineAndColumnWhereReadingStopped) {
  const auto missing = read_record<TunnelConfig>("{\n  \"id\": \"a\"\n}");
  EXPECT_EQ(missing.error(), "missing field `name` at line 3 column 1");
  const auto twice = read_record<TunnelConfig>(R"({"id":"a","id":"b"})");
  // Counted from one, column 15 is the colon after the second id: the error comes before the
  // second value is reached.
  EXPECT_EQ(twice.error(), "duplicate field `id` at line 1 column 15");
  const auto wrong = read_record<TunnelConfig>(R"("abc")");
  EXPECT_EQ(wrong.error(),
            R"(invalid type: string "abc", expected struct TunnelConfig at line 1 column 5)");
}

// The tree is walked in its own key order, which nlohmann::json keeps sorted, so of two errors it
// can name another one than the text reader, which takes keys as they come and would meet
// serverPort first.
TEST(TunnelConfigValueTree, TreeOrderLengthAndShapeRules) {
  // Both wrong: the error names createdAt, which comes first in byte order.
  auto both_wrong = nlohmann::json::parse(kTunnelText);
  both_wrong["serverPort"] = "80";
  both_wrong["createdAt"] = "yesterday";
  EXPECT_EQ(from_value<TunnelConfig>(both_wrong).error(),
            R"(invalid type: string "yesterday", expected u64)");

  // The first ten elements fit their fields, so only the length is wrong. The tree knows its size
  // and reports all 11, where the text reader says trailing characters.
  const auto eleven = nlohmann::json::parse(R"(["a","b","c","d",1,null,[],"r",null,1,2])");
  EXPECT_EQ(from_value<TunnelConfig>(eleven).error(),
            "invalid length 11, expected fewer elements in array");
  EXPECT_EQ(from_value<TunnelConfig>(nlohmann::json("abc")).error(),
            R"(invalid type: string "abc", expected struct TunnelConfig)");

  // A tree built in code holds small numbers as signed integers; they read like any other.
  auto built = nlohmann::json::parse(kTunnelText);
  built["serverPort"] = 7000;
  built["apiClientId"] = 42;
  EXPECT_EQ(from_value<TunnelConfig>(built).value(), expected_tunnel());
  built["serverPort"] = 80.0;
  EXPECT_EQ(from_value<TunnelConfig>(built).error(),
            "invalid type: floating point `80.0`, expected u32");
  // nlohmann's parser keeps no sign on "-0": the tree holds the integer 0.
  EXPECT_EQ(
      from_value<TunnelConfig>(nlohmann::json::parse(object_with(kTunnel, "serverPort", "-0")))
          .value()
          .server_port,
      0u);
}

// Forms may be mixed in one list: the first element is an object that leaves out both optional
// fields, the second an array that gives null for remotePort.
TEST(ProxyConfigValueTree, ListReadsInOrderAndTheFirstBadElementFailsIt) {
  const auto list = from_value<std::vector<ProxyConfig>>(nlohmann::json::parse(
      R"([{"name":"a","type":"tcp","localIp":"x","localPort":1},["b","udp","y",2,null,"d.example"]])"));
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (ProxyConfig{"a", "tcp", "x", 1, std::nullopt, std::nullopt}));
  EXPECT_EQ((*list)[1], (ProxyConfig{"b", "udp", "y", 2, std::nullopt, "d.example"}));

  // The good first element is not handed back: one bad element makes the whole list an error.
  EXPECT_EQ(from_value<std::vector<ProxyConfig>>(
                nlohmann::json::parse(
                    R"([{"name":"a","type":"tcp","localIp":"x","localPort":1},{"name":"b"}])"))
                .error(),
            "missing field `type`");
  EXPECT_EQ(from_value<std::vector<ProxyConfig>>(nlohmann::json::object()).error(),
            "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace veltrun
