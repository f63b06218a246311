// The two written layouts and the string escapes.

#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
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

// What one byte becomes inside a written string, spelled out independently of the writer.
std::string escaped(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      break;
  }
  if (c >= 0x20) return std::string(1, static_cast<char>(c));
  char unicode[7];
  std::snprintf(unicode, sizeof unicode, "\\u%04x", c);
  return unicode;
}

std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) out += escaped(static_cast<unsigned char>(c));
  return out + "\"";
}

// Strings are scanned a block of eight or sixteen bytes at a time: every byte value, with
// plain runs before it that end inside, at and across a block's edge and plain bytes after
// it, must be found where it is (and bytes from 0x80 up, DEL and 0x20 left as they are).
TEST(JsonStringEscapes, EveryByteAtEveryPlaceOfABlock) {
  for (int c = 0; c < 256; ++c) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (std::size_t after : {0u, 1u, 7u, 8u, 17u}) {
        const std::string text =
            std::string(before, 'a') + static_cast<char>(c) + std::string(after, 'z');
        std::string out;
        write_json_string(text, out);
        ASSERT_EQ(out, escaped(text)) << "byte " << c << " after " << before << " plain bytes";
      }
    }
  }
}

// A piece of written text has room for one escape in eight bytes; text with more, long text
// and text that is all escapes goes on piece after piece, and is appended to what is there.
TEST(JsonStringEscapes, DenseAndLongText) {
  std::string controls;
  for (int round = 0; round < 10; ++round) {
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  }
  std::string ini;
  for (int line = 0; line < 2000; ++line)
    ini += "[代理_" + std::to_string(line) + "]\n\ttype = \"tcp\"\\\r\n";
  const std::string cases[] = {
      "",
      controls,
      std::string(100, '"'),
      std::string(100, '\\'),
      std::string(100'000, 'x') + "\n",
      "\n" + std::string(100'000, '\xe5'),
      ini,
      "\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf\xf0\x9f\x98\x80\x7f",
  };
  for (const auto& text : cases) {
    std::string out = "[";
    write_json_string(text, out);
    EXPECT_EQ(out, "[" + escaped(text)) << "text of " << text.size() << " bytes";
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

// Numbers and booleans are written into the piece of their key: the longest ones, and null for
// an absent one, in both layouts.
TEST(PrettyLayout, LongestNumbersAndNullsBesideTheirKeys) {
  const ApiClientConfig client{std::numeric_limits<std::uint32_t>::max(),
                               "",
                               {{0, "", std::numeric_limits<std::uint32_t>::max()}},
                               false,
                               std::numeric_limits<std::uint64_t>::max(),
                               0};
  EXPECT_EQ(write_record(client, Layout::pretty),
            "{\n"
            "  \"clientId\": 4294967295,\n"
            "  \"name\": \"\",\n"
            "  \"localMappings\": [\n"
            "    {\n"
            "      \"proxyId\": 0,\n"
            "      \"localIp\": \"\",\n"
            "      \"localPort\": 4294967295\n"
            "    }\n"
            "  ],\n"
            "  \"autoStart\": false,\n"
            "  \"createdAt\": 18446744073709551615,\n"
            "  \"updatedAt\": 0\n"
            "}");
  EXPECT_EQ(write_record(client),
            R"({"clientId":4294967295,"name":"","localMappings":[{"proxyId":0,"localIp":"",)"
            R"("localPort":4294967295}],"autoStart":false,"createdAt":18446744073709551615,)"
            R"("updatedAt":0})");
  EXPECT_EQ(read_record<ApiClientConfig>(write_record(client, Layout::pretty)).value(), client);

  ProxyConfig proxy{"", "", "", 0, std::numeric_limits<std::uint32_t>::max(), std::nullopt};
  EXPECT_EQ(write_record(proxy),
            R"({"name":"","type":"","localIp":"","localPort":0,"remotePort":4294967295,)"
            R"("customDomain":null})");
  proxy.remote_port.reset();
  EXPECT_NE(write_record(proxy, Layout::pretty).find("\n  \"remotePort\": null,\n"),
            std::string::npos);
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
