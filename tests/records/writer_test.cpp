// The two written layouts and the string escapes.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "records/json_reader.hpp"
#include "records/records.hpp"

namespace veltrun {
namespace {

TEST(JsonStringEscapes, QuotesBackslashAndControlCharactersOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x1f", R"("\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"家里的 NAS", "\"家里的 NAS\""},
      {"[common]\nserver_addr = a\n", R"("[common]\nserver_addr = a\n")"},
  };
  for (const auto& [text, written] : cases) {
    std::string out;
    write_json_string(text, out);
    EXPECT_EQ(out, written);
    JsonReader in(out);
    std::string back;
    ASSERT_TRUE(in.read_string(back).has_value()) << out;
    EXPECT_EQ(back, text);
  }
}

TunnelConfig sample_tunnel() {
  return {"t-1",
          "家",
          "api",
          "a.example",
          7000,
          std::nullopt,
          {{"ssh", "tcp", "127.0.0.1", 22, 6000, std::nullopt}},
          "[common]\n",
          42,
          1};
}

TEST(PrettyLayout, TunnelsFileLayoutWithNestedListsAndNulls) {
  const std::string out = write_record(std::vector<TunnelConfig>{sample_tunnel()}, Layout::pretty);
  EXPECT_EQ(out,
            "[\n"
            "  {\n"
            "    \"id\": \"t-1\",\n"
            "    \"name\": \"家\",\n"
            "    \"source\": \"api\",\n"
            "    \"serverAddr\": \"a.example\",\n"
            "    \"serverPort\": 7000,\n"
            "    \"token\": null,\n"
            "    \"proxies\": [\n"
            "      {\n"
            "        \"name\": \"ssh\",\n"
            "        \"type\": \"tcp\",\n"
            "        \"localIp\": \"127.0.0.1\",\n"
            "        \"localPort\": 22,\n"
            "        \"remotePort\": 6000,\n"
            "        \"customDomain\": null\n"
            "      }\n"
            "    ],\n"
            "    \"rawIni\": \"[common]\\n\",\n"
            "    \"apiClientId\": 42,\n"
            "    \"createdAt\": 1\n"
            "  }\n"
            "]");
  EXPECT_EQ(read_record<std::vector<TunnelConfig>>(out).value(),
            std::vector<TunnelConfig>{sample_tunnel()});

  EXPECT_EQ(write_record(std::vector<TunnelConfig>{}, Layout::pretty), "[]");

  TunnelConfig no_proxies = sample_tunnel();
  no_proxies.proxies.clear();
  const std::string record = write_record(no_proxies, Layout::pretty);
  EXPECT_NE(record.find("\n  \"proxies\": [],\n"), std::string::npos) << record;
}

TEST(CompactLayout, ListsAndRecordsWithoutBlanks) {
  const std::string one = write_record(sample_tunnel());
  EXPECT_EQ(write_record(std::vector<TunnelConfig>{sample_tunnel(), sample_tunnel()}),
            "[" + one + "," + one + "]");
  EXPECT_EQ(
      one,
      R"({"id":"t-1","name":"家","source":"api","serverAddr":"a.example","serverPort":7000,)"
      R"("token":null,"proxies":[{"name":"ssh","type":"tcp","localIp":"127.0.0.1","localPort":22,)"
      R"("remotePort":6000,"customDomain":null}],"rawIni":"[common]\n","apiClientId":42,"createdAt":1})");
  EXPECT_EQ(write_record(std::vector<TunnelConfig>{}), "[]");
  EXPECT_EQ(write_record(ProxyLocalMapping{0, "", 0}),
            R"({"proxyId":0,"localIp":"","localPort":0})");
}

// The tree form of an event payload: the same record comes back from it, numbers stay
// unsigned and a missing optional is null.
TEST(ValueTree, HoldsTheSameRecordWithUnsignedNumbersAndNullForNone) {
  const nlohmann::json tree = to_value(sample_tunnel());
  EXPECT_TRUE(tree.at("token").is_null());
  EXPECT_TRUE(tree.at("proxies").at(0).at("remotePort").is_number_unsigned());
  EXPECT_TRUE(tree.at("createdAt").is_number_unsigned());
  EXPECT_EQ(from_value<TunnelConfig>(tree).value(), sample_tunnel());
  EXPECT_EQ(read_record<TunnelConfig>(tree.dump()).value(), sample_tunnel());
}

}  // namespace
}  // namespace veltrun
