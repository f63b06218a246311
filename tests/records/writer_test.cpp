// The two written layouts and the string escapes.

#include <gtest/gtest.h>

#include <string>

#include "record_test_support.hpp"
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
  return {"t-1", "家", "api", "a.example", 7000, std::nullopt,
          {{"ssh", "tcp", "127.0.0.1", 22, 6000, std::nullopt}}, "[common]\n", 42, 1};
}

TEST(PrettyLayout, TunnelsFileLayoutWithNestedListsAndNulls) {
  std::string out;
  write_tunnel_config_list_pretty({sample_tunnel()}, out);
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
  EXPECT_EQ(tunnel_config_list_from_text(out).value(), std::vector<TunnelConfig>{sample_tunnel()});

  std::string empty;
  write_tunnel_config_list_pretty({}, empty);
  EXPECT_EQ(empty, "[]");

  TunnelConfig no_proxies = sample_tunnel();
  no_proxies.proxies.clear();
  std::string record;
  write_tunnel_config_pretty(no_proxies, record, 0);
  EXPECT_NE(record.find("\n  \"proxies\": [],\n"), std::string::npos)
      << record;
}

TEST(PrettyLayout, LevelIndentsTheInnerLinesAndTheClosingBrace) {
  std::string out = "x";
  write_proxy_config_pretty({"p", "tcp", "h", 1, std::nullopt, "d"}, out, 2);
  EXPECT_EQ(out,
            "x{\n"
            "      \"name\": \"p\",\n"
            "      \"type\": \"tcp\",\n"
            "      \"localIp\": \"h\",\n"
            "      \"localPort\": 1,\n"
            "      \"remotePort\": null,\n"
            "      \"customDomain\": \"d\"\n"
            "    }");
}

TEST(CompactLayout, ListsAndRecordsWithoutBlanks) {
  std::string out;
  write_tunnel_config_list({sample_tunnel(), sample_tunnel()}, out);
  std::string one;
  write_tunnel_config(sample_tunnel(), one);
  EXPECT_EQ(out, "[" + one + "," + one + "]");
  EXPECT_EQ(one,
            R"({"id":"t-1","name":"家","source":"api","serverAddr":"a.example","serverPort":7000,)"
            R"("token":null,"proxies":[{"name":"ssh","type":"tcp","localIp":"127.0.0.1","localPort":22,)"
            R"("remotePort":6000,"customDomain":null}],"rawIni":"[common]\n","apiClientId":42,"createdAt":1})");
  std::string empty;
  write_tunnel_config_list({}, empty);
  EXPECT_EQ(empty, "[]");
  std::string mapping;
  write_proxy_local_mapping({0, "", 0}, mapping);
  EXPECT_EQ(mapping, R"({"proxyId":0,"localIp":"","localPort":0})");
}

TEST(FieldIndex, KeysMatchExactlyInDeclarationOrder) {
  EXPECT_EQ(tunnel_config_field_index("id"), 0u);
  EXPECT_EQ(tunnel_config_field_index("createdAt"), 9u);
  EXPECT_EQ(tunnel_config_field_index("CreatedAt"), std::nullopt);
  EXPECT_EQ(tunnel_config_field_index("id "), std::nullopt);
  EXPECT_EQ(proxy_config_field_index("customDomain"), 5u);
  EXPECT_EQ(app_settings_field_index("frpToken"), 2u);
  EXPECT_EQ(api_client_config_field_index("updatedAt"), 5u);
  EXPECT_EQ(proxy_local_mapping_field_index("localPort"), 2u);
  EXPECT_EQ(api_frpclient_field_index("proxies"), 10u);
  EXPECT_EQ(api_server_info_field_index("portCount"), 7u);
  EXPECT_EQ(api_proxy_info_field_index("createTime"), 5u);
  EXPECT_EQ(api_result_field_index("data"), 3u);
}

}  // namespace
}  // namespace veltrun
