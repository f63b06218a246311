// Cloud tunnel composition: which proxies take part, the ini text, the new tunnel record.
#include "api_client/cloud_tunnel.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "uuid_form.hpp"

namespace veltrun {
namespace {

// Builds a service-side proxy, where `port` is the public port. It turns up as remote_port in the
// composed configuration.
ApiProxyInfo proxy(std::uint32_t id, std::string name, std::string type, std::uint32_t port,
                   std::uint32_t status) {
  return ApiProxyInfo{.id = id,
                      .name = std::move(name),
                      .type = std::move(type),
                      .port = port,
                      .status = status,
                      .create_time = 0};
}

// A client with two active proxies, one in arrears (0) and one being opened (2).
ApiFrpClient sample_client() {
  ApiFrpClient client;
  client.id = 42;
  client.server_id = 9;
  client.token = "tok-123";
  client.status = 1;
  client.server = ApiServerInfo{.id = 9,
                                .name = "香港 1",
                                .description = "",
                                .domain = "frp.example.com",
                                .server_port = 7000,
                                .cost_per_day = 0,
                                .cost_days = 0,
                                .port_count = 4};
  // Ids start at 1 while positions start at 0, so the proxy with id 2 is proxies[1] in the error
  // texts. Only the first two have status 1 and can take part.
  client.proxies = {proxy(1, "web", "tcp", 30001, 1), proxy(2, "ssh", "tcp", 30002, 1),
                    proxy(3, "off", "udp", 30003, 0), proxy(4, "opening", "tcp", 30004, 2)};
  return client;
}

// Ends without a line feed, because section() puts its own in front. With no proxies the ini text
// is exactly this string.
const std::string kCommon =
    "[common]\n"
    "server_addr = frp.example.com\n"
    "server_port = 7000\n"
    "login_fail_exit = false\n"
    "user = tok-123";

// Starts with two line feeds, one to end the previous line and one for the blank line between
// sections, so nothing trails the last section. It reads remote_port without a check, so the proxy
// must have one, as those from taking_part do.
std::string section(const ProxyConfig& p) {
  return "\n\n[" + p.name + "]\ntype = " + p.type + "\nlocal_ip = " + p.local_ip +
         "\nlocal_port = " + std::to_string(p.local_port) +
         "\nremote_port = " + std::to_string(*p.remote_port);
}

// The expected result for one mapped proxy: name, type and remote port come from the service's
// proxy, local address and port from the user's mapping.
ProxyConfig taking_part(std::string name, std::string type, std::string local_ip,
                        std::uint32_t local_port, std::uint32_t remote_port) {
  return ProxyConfig{.name = std::move(name),
                     .type = std::move(type),
                     .local_ip = std::move(local_ip),
                     .local_port = local_port,
                     .remote_port = remote_port,
                     .custom_domain = std::nullopt};
}

TEST(CloudTunnelComposition, MappedProxiesInIniAndProxyList) {
  const struct {
    const char* what;
    std::vector<ProxyLocalMapping> mappings;
    // Both the ini text and the proxy list are checked against this one vector, so a row cannot
    // pass if the two disagree.
    std::vector<ProxyConfig> expected;
  } cases[] = {
      {"no mappings: common section only", {}, {}},
      {"one mapped proxy",
       {{1, "127.0.0.1", 8080}},
       {taking_part("web", "tcp", "127.0.0.1", 8080, 30001)}},
      {"proxies in arrears or being opened never take part",
       {{3, "127.0.0.1", 53}, {4, "127.0.0.1", 22}},
       {}},
      {"a mapping with local port 0 is passed over", {{1, "127.0.0.1", 0}}, {}},
      {"a later non-zero mapping serves after a zero one",
       {{1, "10.0.0.1", 0}, {1, "10.0.0.2", 8080}},
       {taking_part("web", "tcp", "10.0.0.2", 8080, 30001)}},
      {"the first of two non-zero mappings is used",
       {{1, "10.0.0.1", 8080}, {1, "10.0.0.2", 9090}},
       {taking_part("web", "tcp", "10.0.0.1", 8080, 30001)}},
      {"the client's proxy order decides, not the mapping order",
       {{2, "192.168.1.5", 22}, {1, "localhost", 80}},
       {taking_part("web", "tcp", "localhost", 80, 30001),
        taking_part("ssh", "tcp", "192.168.1.5", 22, 30002)}},
      {"mappings of unknown proxies are ignored",
       {{77, "127.0.0.1", 1}, {2, "", 65535}},
       {taking_part("ssh", "tcp", "", 65535, 30002)}},
  };
  const ApiFrpClient client = sample_client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string expected_ini = kCommon;
    for (const auto& p : c.expected) expected_ini += section(p);

    auto ini = build_api_client_ini(client, c.mappings);
    ASSERT_TRUE(ini.has_value()) << ini.error();
    EXPECT_EQ(*ini, expected_ini);
    // Called separately from the ini builder to show that both choose the same proxies in the same
    // order.
    EXPECT_EQ(collect_api_proxy_configs(client.proxies, c.mappings), c.expected);
  }
}

TEST(CloudTunnelComposition, OneMappedProxyGivesElevenLinesAndNoFinalLineFeed) {
  auto ini = build_api_client_ini(sample_client(), {{2, "127.0.0.1", 2222}});
  ASSERT_TRUE(ini.has_value());
  // Written out in full instead of using kCommon and section(), so a mistake in those helpers
  // cannot hide a change in the layout.
  EXPECT_EQ(*ini,
            "[common]\n"
            "server_addr = frp.example.com\n"
            "server_port = 7000\n"
            "login_fail_exit = false\n"
            "user = tok-123\n"
            "\n"
            "[ssh]\n"
            "type = tcp\n"
            "local_ip = 127.0.0.1\n"
            "local_port = 2222\n"
            "remote_port = 30002");
}

TEST(CloudTunnelComposition, ProxyToProxyConfigIgnoresStatus) {
  // Status 0 would keep this proxy out of collect_api_proxy_configs. The single conversion does
  // not look at status, so a caller that uses it directly has to filter first.
  const auto inactive = proxy(3, "off", "udp", 70000, 0);
  auto config = api_proxy_to_proxy_config(inactive, {{3, "::1", 53}});
  ASSERT_TRUE(config.has_value());
  // Port 70000 passes through although it is above 65535, so the conversion does no range check.
  EXPECT_EQ(*config, taking_part("off", "udp", "::1", 53, 70000));
  // A mapping whose local port is 0 counts the same as no mapping at all.
  EXPECT_FALSE(api_proxy_to_proxy_config(inactive, {{3, "::1", 0}}).has_value());
  EXPECT_FALSE(api_proxy_to_proxy_config(inactive, {}).has_value());
}

TEST(CloudTunnelComposition, ValueWithLineBreakIsRefusedNamingTheField) {
  // Changes a fresh copy of the sample client, so the rows do not affect each other.
  const auto with = [](auto change) {
    ApiFrpClient client = sample_client();
    change(client);
    return client;
  };
  // The first entry names a proxy the client does not have. It shifts the positions, so the "local
  // ip" row can tell an index into the caller's list (2) from one that counts only the mappings in
  // use (1).
  const std::vector<ProxyLocalMapping> mappings = {
      {7, "10.0.0.9", 1}, {1, "127.0.0.1", 8080}, {2, "127.0.0.1", 22}};
  const struct {
    const char* what;
    ApiFrpClient client;
    std::vector<ProxyLocalMapping> mappings;
    const char* field;  // null: accepted
  } cases[] = {
      {"domain", with([](ApiFrpClient& c) { c.server.domain = "a.example\nuser = x"; }), mappings,
       "client.server.domain"},
      {"token", with([](ApiFrpClient& c) { c.token = "tok\r"; }), mappings, "client.token"},
      {"proxy name", with([](ApiFrpClient& c) { c.proxies[1].name = "ssh]\n[evil"; }), mappings,
       "client.proxies[1].name"},
      {"proxy type", with([](ApiFrpClient& c) { c.proxies[0].type = "tcp\r\nx"; }), mappings,
       "client.proxies[0].type"},
      {"local ip",
       sample_client(),
       {{7, "10.0.0.9", 1}, {1, "127.0.0.1", 8080}, {2, "127.0.0.1\nplugin = x", 22}},
       "localMappings[2].localIp"},
      {"the first bad field is named", with([](ApiFrpClient& c) {
         // Both values are bad. The token belongs to [common], which is written before the proxy
         // sections, so it is the one reported.
         c.token = "\n";
         c.proxies[0].name = "\n";
       }),
       mappings, "client.token"},
      // Values that never reach the text cannot break it.
      {"unmapped proxy", with([](ApiFrpClient& c) { c.proxies[2].name = "off\n"; }), mappings,
       nullptr},
      {"unused mapping", sample_client(), {{1, "127.0.0.1", 8080}, {1, "x\ny", 9090}}, nullptr},
      {"local port 0 mapping", sample_client(), {{2, "x\ny", 0}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto ini = build_api_client_ini(c.client, c.mappings);
    // The whole record is composed from the same input to show that it refuses the same values
    // with the same text.
    auto tunnel = compose_api_tunnel(c.client, "t", c.mappings, "id", 1);
    if (c.field) {
      ASSERT_FALSE(ini.has_value());
      EXPECT_EQ(ini.error(), std::string("ini 配置的值不能含有换行符: ") + c.field);
      ASSERT_FALSE(tunnel.has_value());
      EXPECT_EQ(tunnel.error(), ini.error());
    } else {
      ASSERT_TRUE(ini.has_value()) << ini.error();
      // Only the carriage return can be searched for, since line feeds are a normal part of the
      // ini text.
      EXPECT_EQ(ini->find('\r'), std::string::npos);
      EXPECT_TRUE(tunnel.has_value());
    }
  }
}

TEST(CloudTunnelComposition, TunnelRecordFields) {
  const ApiFrpClient client = sample_client();
  const std::vector<ProxyLocalMapping> mappings = {{1, "127.0.0.1", 8080}};
  // The id and the creation time are passed in, which is what lets this test expect exact values.
  auto tunnel = compose_api_tunnel(client, "", mappings, "the-id", 1700000000123);
  ASSERT_TRUE(tunnel.has_value());
  EXPECT_EQ(tunnel->id, "the-id");
  EXPECT_EQ(tunnel->name, "");
  EXPECT_EQ(tunnel->source, "api");
  EXPECT_EQ(tunnel->server_addr, "frp.example.com");
  EXPECT_EQ(tunnel->server_port, 7000u);
  EXPECT_EQ(tunnel->token, std::optional<std::string>("tok-123"));
  EXPECT_EQ(tunnel->proxies, collect_api_proxy_configs(client.proxies, mappings));
  // The stored text has to equal what the builder gives for the same input, so the record and its
  // ini cannot drift apart.
  EXPECT_EQ(tunnel->raw_ini, *build_api_client_ini(client, mappings));
  EXPECT_EQ(tunnel->api_client_id, std::optional<std::uint32_t>(42));
  EXPECT_EQ(tunnel->created_at, 1700000000123u);

  ApiFrpClient no_token = client;
  no_token.token.clear();
  auto empty = compose_api_tunnel(no_token, "n", {}, "id", 0);
  ASSERT_TRUE(empty.has_value());
  // An empty token is stored as an empty string and not as a missing value, so code reading the
  // record can tell the two apart.
  EXPECT_EQ(empty->token, std::optional<std::string>(""));  // present even when empty
  EXPECT_TRUE(empty->proxies.empty());
}

TEST(ApiCreateTunnel, StoresEachNewTunnelOnceWithAFreshId) {
  std::vector<TunnelConfig> stored;
  // Stands in for the real store and keeps a copy of each record, which is later compared with the
  // one returned to the caller.
  const StoreTunnel store = [&](const TunnelConfig& t) -> std::expected<void, std::string> {
    stored.push_back(t);
    return {};
  };
  const ApiFrpClient client = sample_client();
  const std::vector<ProxyLocalMapping> mappings = {{2, "127.0.0.1", 22}};

  // The clock is read on both sides of the two calls, so created_at can be checked as a range
  // without a fixed clock.
  const std::uint64_t before = utc_now_millis();
  auto first = api_create_tunnel(client, "我的隧道", mappings, store);
  auto second = api_create_tunnel(client, "我的隧道", mappings, store);
  const std::uint64_t after = utc_now_millis();

  ASSERT_TRUE(first.has_value() && second.has_value());
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], *first);
  EXPECT_EQ(stored[1], *second);
  // Everything passed in is the same for both calls, so the ids have to differ by themselves. The
  // same name twice is no error.
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->raw_ini, second->raw_ini);
  EXPECT_EQ(first->api_client_id, second->api_client_id);
  EXPECT_TRUE(test::is_uuid_v4_text(first->id)) << first->id;
  EXPECT_GE(first->created_at, before);
  EXPECT_LE(second->created_at, after);
  // A present-day time in seconds is around 1.7 billion, far below this bound, while in
  // milliseconds it lies above it.
  EXPECT_GT(first->created_at, 1'600'000'000'000u);  // milliseconds, not seconds
}

TEST(ApiCreateTunnel, FailuresStoreNothingAndPassTheStoreTextOn) {
  int calls = 0;
  // Counts its calls and always fails, so the test can tell a failure from the store apart from
  // one that came before it.
  const StoreTunnel failing = [&](const TunnelConfig&) -> std::expected<void, std::string> {
    ++calls;
    return std::unexpected(std::string("No such file or directory (os error 2)"));
  };
  auto refused_store = api_create_tunnel(sample_client(), "n", {}, failing);
  ASSERT_FALSE(refused_store.has_value());
  // The store's text reaches the caller unchanged, with no prefix added.
  EXPECT_EQ(refused_store.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(calls, 1);

  ApiFrpClient bad = sample_client();
  bad.server.domain = "x\n";
  // The store would fail here as well, so the exact text below and the unchanged count are what
  // show that the value was refused first.
  auto refused_value = api_create_tunnel(bad, "n", {}, failing);
  ASSERT_FALSE(refused_value.has_value());
  EXPECT_EQ(refused_value.error(), "ini 配置的值不能含有换行符: client.server.domain");
  EXPECT_EQ(calls, 1);  // never reached the store
}

}  // namespace
}  // namespace veltrun
