// AppSettings, ApiClientConfig, ProxyLocalMapping and LogEntry.

#include <string>

#include <gtest/gtest.h>

#include "record_test_support.hpp"
#include "records/records.hpp"

namespace veltrun {
namespace {

using test::without_position;

struct SettingsCase {
  const char* text;
  const char* error;     // without position; "" = accepted
  // Set to false where nlohmann::json::parse cannot hand over the same problem: it refuses empty
  // text and trailing characters itself, and of two equal keys its object keeps one, so the
  // duplicate is gone before the record is read.
  bool tree_too = true;  // the value-tree reader gives the same answer
};

TEST(AppSettingsReading, RequiredBooleanAndOptionalTokenRules) {
  // frpToken may be missing or null in the object form, yet the array form needs all three
  // positions: `["/opt/frpc",false]` is refused with length 2, while a null in third place is
  // accepted. Keys are matched with their case, so `FrpcPath` counts as unknown and the required
  // key as missing. A first frpToken of null still counts as given, which makes the second one a
  // duplicate. With several keys missing, the one declared first is named.
  const SettingsCase cases[] = {
      {R"({"frpcPath":"/opt/frpc","minimizeToTray":false,"frpToken":"tok"})", ""},
      {R"({"frpcPath":"","minimizeToTray":true})", ""},
      {R"(["/opt/frpc",false,null])", ""},
      {R"({"frpcPath":"/opt/frpc"})", "missing field `minimizeToTray`"},
      {R"({"minimizeToTray":true})", "missing field `frpcPath`"},
      {R"({})", "missing field `frpcPath`"},
      {R"({"frpcPath":"","minimizeToTray":"false"})",
       R"(invalid type: string "false", expected a boolean)"},
      {R"({"frpcPath":"","minimizeToTray":0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"frpcPath":"","minimizeToTray":null})", "invalid type: null, expected a boolean"},
      {R"({"frpcPath":"","minimizeToTray":true,"frpToken":1})",
       "invalid type: integer `1`, expected a string"},
      {R"(["/opt/frpc",false])", "invalid length 2, expected struct AppSettings with 3 elements"},
      {R"({"frpcPath":"","minimizeToTray":true,"frpToken":null,"frpToken":"x"})",
       "duplicate field `frpToken`", false},
      {R"({"FrpcPath":"","minimizeToTray":true})", "missing field `frpcPath`"},
      {R"(true)", "invalid type: boolean `true`, expected struct AppSettings"},
      {"", "EOF while parsing a value", false},
      {"  \n ", "EOF while parsing a value", false},
      {R"({"frpcPath":"","minimizeToTray":true} x)", "trailing characters", false},
  };
  for (const auto& c : cases) {
    const auto text = read_record<AppSettings>(c.text);
    if (*c.error == '\0') {
      EXPECT_TRUE(text.has_value()) << c.text << "\n" << text.error();
      // Accepted texts go through the tree reader whatever tree_too says, so an accepted case must
      // also be one that parse can take.
      EXPECT_TRUE(from_value<AppSettings>(nlohmann::json::parse(c.text)).has_value()) << c.text;
      continue;
    }
    ASSERT_FALSE(text.has_value()) << c.text;
    EXPECT_EQ(without_position(text.error()), c.error) << c.text;
    if (c.tree_too) {
      // The tree error is compared whole, without stripping, because a tree has no line and column
      // to report.
      EXPECT_EQ(from_value<AppSettings>(nlohmann::json::parse(c.text)).error(), c.error) << c.text;
    }
  }
}

TEST(AppSettingsReading, EmptyTokenStaysAnEmptyTextAndNoTokenIsWrittenAsNull) {
  const auto empty =
      read_record<AppSettings>(R"({"frpcPath":"p","minimizeToTray":true,"frpToken":""})");
  ASSERT_TRUE(empty.has_value());
  // Empty text and no token are two different states. Reading must not fold one into the other, or
  // writing the settings back would turn `""` into null.
  EXPECT_EQ(empty->frp_token, std::optional<std::string>(""));
  EXPECT_EQ(write_record(*empty), R"({"frpcPath":"p","minimizeToTray":true,"frpToken":""})");

  // The keys come in the other order here and are written back with frpcPath first, so the output
  // follows the record and not the input. The four backslashes in the source are two in the JSON
  // and one in the path that is read.
  const auto none =
      read_record<AppSettings>("{\"minimizeToTray\":false,\"frpcPath\":\"C:\\\\frpc.exe\"}");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->frp_token, std::nullopt);
  const std::string pretty = write_record(*none, Layout::pretty);
  EXPECT_EQ(pretty,
            "{\n  \"frpcPath\": \"C:\\\\frpc.exe\",\n  \"minimizeToTray\": false,\n"
            "  \"frpToken\": null\n}");
  // The null written for the missing token must read back as no token, or a saved file would not
  // give equal settings.
  EXPECT_EQ(read_record<AppSettings>(pretty).value(), *none);
}

TEST(ApiClientConfigReading, MappingsAndRequiredFields) {
  // Written compactly and in the record's own key order, so that it can serve below both as the
  // input and as the exact expected output. A change in spacing or order breaks the write check,
  // though reading would still work. The port of 70000 is kept as it is.
  const std::string full =
      R"({"clientId":7,"name":"办公室","localMappings":[{"proxyId":3,"localIp":"127.0.0.1","localPort":70000}],)"
      R"("autoStart":true,"createdAt":1700000000000,"updatedAt":1700000000001})";
  const auto config = read_record<ApiClientConfig>(full);
  ASSERT_TRUE(config.has_value()) << config.error();
  EXPECT_EQ(config->local_mappings, (std::vector<ProxyLocalMapping>{{3, "127.0.0.1", 70000}}));
  EXPECT_EQ(write_record(*config), full);
  EXPECT_EQ(from_value<ApiClientConfig>(nlohmann::json::parse(full)).value(), *config);

  const std::string empty_mappings =
      R"({"clientId":7,"name":"n","localMappings":[],"autoStart":false,"createdAt":1,"updatedAt":2})";
  const auto empty = read_record<ApiClientConfig>(empty_mappings);
  ASSERT_TRUE(empty.has_value());
  // An empty list stays `[]` on one line even in the pretty layout, with no line break between the
  // brackets.
  EXPECT_EQ(write_record(*empty, Layout::pretty),
            "{\n  \"clientId\": 7,\n  \"name\": \"n\",\n  \"localMappings\": [],\n"
            "  \"autoStart\": false,\n  \"createdAt\": 1,\n  \"updatedAt\": 2\n}");

  // A negative integer has the right kind but a value out of range, so it is an invalid value;
  // 80.5 has the wrong kind, so it is an invalid type. Errors inside a mapping come out unchanged
  // and do not name the list or the entry they were found in.
  const std::pair<std::string, const char*> refused[] = {
      {R"({"clientId":7,"name":"n","localMappings":[],"createdAt":1,"updatedAt":2})",
       "missing field `autoStart`"},
      {R"({"clientId":7,"name":"n","localMappings":[{"proxyId":1,"localIp":"x","localPort":-1}],"autoStart":true,"createdAt":1,"updatedAt":2})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"clientId":7,"name":"n","localMappings":[{"proxyId":1,"localIp":"x","localPort":80.5}],"autoStart":true,"createdAt":1,"updatedAt":2})",
       "invalid type: floating point `80.5`, expected u32"},
      {R"({"clientId":7,"name":"n","localMappings":[{"proxyId":1,"localIp":"x"}],"autoStart":true,"createdAt":1,"updatedAt":2})",
       "missing field `localPort`"},
      {R"([7,"n",[],true,1])", "invalid length 5, expected struct ApiClientConfig with 6 elements"},
  };
  for (const auto& [text, error] : refused) {
    const auto from_text = read_record<ApiClientConfig>(text);
    ASSERT_FALSE(from_text.has_value()) << text;
    EXPECT_EQ(without_position(from_text.error()), error) << text;
    // The same wording is expected from both readers, so a change to a message in one has to be
    // made in the other as well.
    EXPECT_EQ(from_value<ApiClientConfig>(nlohmann::json::parse(text)).error(), error) << text;
  }
}

TEST(ProxyLocalMappingReading, ArrayAndObjectFormsAndTheListReader) {
  EXPECT_EQ(read_record<ProxyLocalMapping>(R"([5,"10.0.0.2",8080])").value(),
            (ProxyLocalMapping{5, "10.0.0.2", 8080}));
  // No field of this record has a default, so here the reported length equals the number of
  // elements given.
  EXPECT_EQ(without_position(read_record<ProxyLocalMapping>(R"([5,"10.0.0.2"])").error()),
            "invalid length 2, expected struct ProxyLocalMapping with 3 elements");
  EXPECT_EQ(without_position(read_record<ProxyLocalMapping>(R"("x")").error()),
            R"(invalid type: string "x", expected struct ProxyLocalMapping)");

  // Each element chooses its own form, so objects and arrays may be mixed in one list.
  const auto list = from_value<std::vector<ProxyLocalMapping>>(
      nlohmann::json::parse(R"([{"proxyId":1,"localIp":"a","localPort":2},[3,"b",4]])"));
  EXPECT_EQ(list.value(), (std::vector<ProxyLocalMapping>{{1, "a", 2}, {3, "b", 4}}));
  // The first element is valid and the second lacks two keys. The whole list is refused, and the
  // error names localIp, the earlier of the two.
  EXPECT_EQ(from_value<std::vector<ProxyLocalMapping>>(
                nlohmann::json::parse(R"([[3,"b",4],{"proxyId":1}])"))
                .error(),
            "missing field `localIp`");
  // A default-built nlohmann::json is null, and null is not taken as an empty list.
  EXPECT_EQ(from_value<std::vector<ProxyLocalMapping>>(nlohmann::json()).error(),
            "invalid type: null, expected a sequence");
}

TEST(ApiClientConfigList, WholeFileReadingAndPrettyWriting) {
  // One entry with a mapping and one without, so the expected text covers both the indented list
  // and the short `[]` at the same depth.
  const std::vector<ApiClientConfig> list = {
      {1, "a", {{2, "127.0.0.1", 80}}, true, 10, 20},
      {3, "b", {}, false, 30, 40},
  };
  const std::string pretty = write_record(list, Layout::pretty);
  // Each level adds two spaces, one space follows each colon, and no newline follows the last
  // bracket.
  EXPECT_EQ(pretty,
            "[\n"
            "  {\n"
            "    \"clientId\": 1,\n"
            "    \"name\": \"a\",\n"
            "    \"localMappings\": [\n"
            "      {\n"
            "        \"proxyId\": 2,\n"
            "        \"localIp\": \"127.0.0.1\",\n"
            "        \"localPort\": 80\n"
            "      }\n"
            "    ],\n"
            "    \"autoStart\": true,\n"
            "    \"createdAt\": 10,\n"
            "    \"updatedAt\": 20\n"
            "  },\n"
            "  {\n"
            "    \"clientId\": 3,\n"
            "    \"name\": \"b\",\n"
            "    \"localMappings\": [],\n"
            "    \"autoStart\": false,\n"
            "    \"createdAt\": 30,\n"
            "    \"updatedAt\": 40\n"
            "  }\n"
            "]");
  EXPECT_EQ(read_record<std::vector<ApiClientConfig>>(pretty).value(), list);
  EXPECT_EQ(read_record<std::vector<ApiClientConfig>>(" [ ] ").value(),
            std::vector<ApiClientConfig>{});
  // An empty file is an error and not an empty list; a caller that wants to treat it as one has to
  // do so before reading.
  EXPECT_EQ(read_record<std::vector<ApiClientConfig>>("").error(),
            "EOF while parsing a value at line 1 column 0");
  // The wrong type is noticed before the brace is consumed, hence column 0.
  EXPECT_EQ(read_record<std::vector<ApiClientConfig>>("{}").error(),
            "invalid type: map, expected a sequence at line 1 column 0");
}

TEST(LogEntryWriting, TextFollowsDeclarationOrderTheTreeSortsItsKeys) {
  // The message contains quotes and brackets, so the quotes must come out escaped and the brackets
  // untouched.
  const LogEntry entry{1700000000123, "login to server success, \"run id\" [abc]", "info"};
  const std::string out = write_record(entry);
  EXPECT_EQ(
      out,
      R"({"timestamp":1700000000123,"message":"login to server success, \"run id\" [abc]","level":"info"})");

  const nlohmann::json tree = to_value(entry);
  // The number must arrive in the tree as an unsigned integer; stored as floating point it could
  // be printed differently.
  EXPECT_TRUE(tree["timestamp"].is_number_unsigned());
  // nlohmann::json keeps object keys sorted by default, so level comes before message and
  // timestamp, whereas write_record follows the declaration. Code that compares texts must not mix
  // the two.
  EXPECT_EQ(
      tree.dump(),
      R"({"level":"info","message":"login to server success, \"run id\" [abc]","timestamp":1700000000123})");

  // A list element is written exactly like the entry alone, so `out` can be reused inside the
  // expected text.
  EXPECT_EQ(write_record(std::vector<LogEntry>{entry, {2, "b", "info"}}),
            "[" + out + R"(,{"timestamp":2,"message":"b","level":"info"}])");
  EXPECT_EQ(write_record(std::vector<LogEntry>{}), "[]");
}

}  // namespace
}  // namespace veltrun
