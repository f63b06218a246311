// The two cloud commands through the dispatcher, with a real store in a scratch directory:
// a call stores exactly one tunnel or none.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "api_client/uuid_form.hpp"
#include "lib/dispatcher.hpp"
#include "support/temp_dir.hpp"

namespace veltrun {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test sends commands by name through a dispatcher built over a lock-guarded AppState, then
// compares the settled reply with what the store or the disk holds. The fixture builds the state
// first and the dispatcher on top of it; call() turns the reply callback into a blocking wait, and
// stored() reads the tunnels back under the same lock the create command takes. The client,
// mappings and ini constants belong together: the ini text is what the first two must produce, so
// they change together. Events are dropped, as no test here looks at them.
class NoEvents : public EventSink {
 public:
  void emit(std::string_view, json) noexcept override {}
};

// The two proxies differ in status, 1 for web and 0 for off. Both are mapped in kMappings, yet the
// create test expects web alone in the stored tunnel.
const json kClient = json::parse(R"({
  "id": 42, "serverId": 9, "token": "tok-123", "status": 1,
  "server": {"id": 9, "name": "香港 1", "domain": "frp.example.com", "serverPort": 7000},
  "proxies": [{"id": 1, "name": "web", "type": "tcp", "port": 30001, "status": 1},
              {"id": 2, "name": "off", "type": "udp", "port": 30002, "status": 0}]
})");

// proxyId refers to a proxy's id in kClient: 1 joins local port 8080 to web, whose port 30001
// becomes remote_port in kIni.
const json kMappings = json::parse(R"([{"proxyId": 1, "localIp": "127.0.0.1", "localPort": 8080},
                                       {"proxyId": 2, "localIp": "127.0.0.1", "localPort": 53}])");

// Compared as a whole, so the order of the keys, the blank line between sections and the missing
// final line break all count. The user value is the client's token.
const char* const kIni =
    "[common]\nserver_addr = frp.example.com\nserver_port = 7000\nlogin_fail_exit = false\n"
    "user = tok-123\n\n[web]\ntype = tcp\nlocal_ip = 127.0.0.1\nlocal_port = 8080\n"
    "remote_port = 30001";

class ApiCommandsTest : public ::testing::Test {
 protected:
  // The state has to exist before the dispatcher, whose context is built from *state_.
  void SetUp() override {
    state_ = std::make_unique<AppStateMutex>(AppState{"", ConfigStore(data_dir_)});
    dispatcher_ =
        std::make_unique<CommandDispatcher>(CommandContext{*state_, events_, root_.path()});
  }
  // Ends the dispatcher while the state, the event sink and the scratch directory of its context
  // still exist.
  void TearDown() override { dispatcher_.reset(); }

  // Sends one command and blocks until it is settled. The callback refers to the local promise, so
  // this frame must not end before the reply has come.
  shell::CallOutcome call(std::string name, json args) {
    std::promise<shell::CallOutcome> settled;
    auto reply = settled.get_future();
    shell::Responder respond([&](shell::CallOutcome r) { settled.set_value(std::move(r)); }, name);
    dispatcher_->dispatch_command(
        {.name = std::move(name), .args = std::move(args), .respond = std::move(respond)});
    // An expectation that only records the failure: after 20 seconds the test is marked failed,
    // but get() below goes on waiting, which keeps the promise alive for a late reply.
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return reply.get();
  }

  // The error text of a rejected call.
  static std::string rejection(const shell::CallOutcome& reply) {
    EXPECT_FALSE(reply.ok) << reply.json;
    // The error travels as a JSON string, so it is parsed to compare it without quotes and
    // escapes.
    return json::parse(reply.json).get<std::string>();
  }

  // A refused lock gives an empty list without failing the test, so an empty result alone does not
  // prove that nothing was stored.
  std::vector<TunnelConfig> stored() {
    auto state = state_->lock();
    if (!state) return {};
    auto tunnels = (*state)->store.load_tunnels();
    EXPECT_TRUE(tunnels.has_value()) << tunnels.error();
    return tunnels.value_or(std::vector<TunnelConfig>{});
  }

  fs::path tunnels_file() const { return data_dir_ / "tunnels.json"; }

  // The defaults make a call that succeeds; a test replaces or erases just the part it is about.
  static json create_args(json client = kClient, json name = "我的隧道",
                          json mappings = kMappings) {
    return json{{"client", std::move(client)},
                {"name", std::move(name)},
                {"localMappings", std::move(mappings)}};
  }

  // The order of these members matters: data_dir_ is computed from root_, and destruction runs in
  // reverse, so the directory outlives the state.
  testing::TempDir root_;
  const fs::path data_dir_ = root_ / "data";
  NoEvents events_;
  std::unique_ptr<AppStateMutex> state_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

TEST_F(ApiCommandsTest, CreateTunnelStoresAndAnswersTheSameRecord) {
  const auto reply = call("api_create_tunnel", create_args());
  ASSERT_TRUE(reply.ok) << reply.json;
  const auto tunnels = stored();
  ASSERT_EQ(tunnels.size(), 1u);
  // The reply must equal the stored record's compact text exactly, which also ties the answered id
  // to the stored one.
  EXPECT_EQ(reply.json, write_record(tunnels[0]));

  const TunnelConfig& t = tunnels[0];
  // The id differs from call to call, so only its form can be checked.
  EXPECT_TRUE(test::is_uuid_v4_text(t.id)) << t.id;
  EXPECT_EQ(t.name, "我的隧道");
  EXPECT_EQ(t.source, "api");
  EXPECT_EQ(t.server_addr, "frp.example.com");
  EXPECT_EQ(t.server_port, 7000u);
  EXPECT_EQ(t.token, std::optional<std::string>("tok-123"));
  ASSERT_EQ(t.proxies.size(), 1u);
  EXPECT_EQ(t.proxies[0].name, "web");
  EXPECT_EQ(t.proxies[0].remote_port, std::optional<std::uint32_t>(30001));
  EXPECT_EQ(t.proxies[0].custom_domain, std::nullopt);
  EXPECT_EQ(t.raw_ini, kIni);
  EXPECT_EQ(t.api_client_id, std::optional<std::uint32_t>(42));

  // The answer carries customDomain null and both optional ids present.
  const json answer = json::parse(reply.json);
  EXPECT_TRUE(answer["proxies"][0]["customDomain"].is_null());
  EXPECT_EQ(answer["apiClientId"], 42);
}

TEST_F(ApiCommandsTest, CreateTunnelAppendsEveryTimeAndTheArrayFormDecodes) {
  ASSERT_TRUE(call("api_create_tunnel", create_args(kClient, "", json::array())).ok);
  // The client as an array of its fields in declaration order.
  const json as_array = {42, 9, "tok-123", 0, 0, 0, 0, 1, 0, kClient["server"], kClient["proxies"]};
  // The first three places are kClient's id, serverId and token, the last two its server and
  // proxies. The equal raw_ini below shows that both forms decode to the same server and token.
  ASSERT_TRUE(call("api_create_tunnel", create_args(as_array, "", json::array())).ok);
  const auto tunnels = stored();
  ASSERT_EQ(tunnels.size(), 2u);
  // The same input twice gives two records: nothing is replaced or merged.
  EXPECT_NE(tunnels[0].id, tunnels[1].id);
  EXPECT_EQ(tunnels[0].raw_ini, tunnels[1].raw_ini);
  EXPECT_EQ(tunnels[0].name, "");
  EXPECT_TRUE(tunnels[0].proxies.empty());
  // In kIni the blank line stands before the proxy section, so its absence means no section
  // follows.
  EXPECT_EQ(tunnels[0].raw_ini.find("\n\n"), std::string::npos);  // common section only
}

TEST_F(ApiCommandsTest, RefusedCallsStoreNothing) {
  json no_client = create_args();
  no_client.erase("client");
  json no_name = create_args();
  no_name.erase("name");
  json bad_client = kClient;
  bad_client.erase("token");
  json newline_ip = kMappings;
  // Written out unchecked, this value would put a second key on a line of its own in the ini text.
  newline_ip[0]["localIp"] = "127.0.0.1\nplugin = socks5";

  // Each row departs from a good call in one way, except the first, which shows that client is
  // checked before the other arguments. Only the start of the error is compared.
  const struct {
    const char* what;
    json args;
    std::string starts_with;
  } cases[] = {
      {"no arguments at all: the first argument is named", json::object(),
       "invalid args `client` for command `api_create_tunnel`"},
      {"client missing", no_client, "invalid args `client` for command `api_create_tunnel`"},
      {"client without token", create_args(bad_client),
       "invalid args `client` for command `api_create_tunnel`: missing field `token`"},
      {"name missing", no_name, "invalid args `name` for command `api_create_tunnel`"},
      {"name not text", create_args(kClient, 5),
       "invalid args `name` for command `api_create_tunnel`"},
      {"mappings not a list", create_args(kClient, "n", json::object()),
       "invalid args `localMappings` for command `api_create_tunnel`"},
      {"a line break in a value", create_args(kClient, "n", newline_ip),
       "ini 配置的值不能含有换行符: localMappings[0].localIp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string error = rejection(call("api_create_tunnel", c.args));
    EXPECT_TRUE(error.starts_with(c.starts_with)) << error;
    EXPECT_FALSE(fs::exists(tunnels_file()));
  }
}

TEST_F(ApiCommandsTest, StoreFailuresAnswerTheStoreTextAndStoreNothing) {
  // A damaged tunnels.json is reported and left exactly as it was.
  fs::create_directories(data_dir_);
  { std::ofstream(tunnels_file()) << "[{\"id\": "; }
  const std::string damaged = testing::read_file(tunnels_file());
  std::string store_error;
  {
    // The expected text comes from the store itself. The block must release the guard before the
    // create call below, whose handler needs the same lock.
    auto state = state_->lock();
    ASSERT_TRUE(state.has_value());
    auto loaded = (*state)->store.load_tunnels();
    ASSERT_FALSE(loaded.has_value());
    store_error = loaded.error();
  }
  EXPECT_EQ(rejection(call("api_create_tunnel", create_args())), store_error);
  EXPECT_EQ(testing::read_file(tunnels_file()), damaged);

  // The data directory is gone: the save fails with the file system's text.
  fs::remove_all(data_dir_);
  // With the directory gone there is no damaged file left to report, so the call gets as far as
  // saving. The number and wording after the matched part depend on the platform.
  const std::string error = rejection(call("api_create_tunnel", create_args()));
  EXPECT_NE(error.find("(os error "), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(data_dir_));
}

TEST_F(ApiCommandsTest, APoisonedLockRefusesCreateButNotFetchDecoding) {
  try {
    // The guard needs a name: a temporary would be released before the throw, and the exception
    // would not pass through a held lock.
    auto guard = state_->lock();
    throw std::runtime_error("a task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state_->poisoned());
  EXPECT_EQ(rejection(call("api_create_tunnel", create_args())),
            "poisoned lock: another task failed inside");
  // The file is checked instead of stored(), which answers an empty list whenever the lock is
  // refused.
  EXPECT_FALSE(fs::exists(tunnels_file()));
  // api_fetch_clients takes no lock: it still gets as far as its own argument check.
  EXPECT_TRUE(rejection(call("api_fetch_clients", json::object()))
                  .starts_with("invalid args `token` for command `api_fetch_clients`: "));
}

// A null counts as a wrong value and Token as a missing key, since key names are matched by exact
// case.
TEST_F(ApiCommandsTest, FetchClientsRefusesAMissingOrNonTextToken) {
  for (const json& args :
       {json::object(), json{{"token", 5}}, json{{"token", nullptr}}, json{{"Token", "x"}}}) {
    const std::string error = rejection(call("api_fetch_clients", args));
    EXPECT_TRUE(error.starts_with("invalid args `token` for command `api_fetch_clients`: "))
        << error;
  }
}

// Loading, appending and saving must happen as one step. If two calls read the same list, the
// later save would drop the other's tunnel and fewer than 40 ids would remain.
TEST_F(ApiCommandsTest, ConcurrentCreatesAllEndUpStored) {
  constexpr int kCalls = 40;
  std::vector<std::future<shell::CallOutcome>> replies;
  // Sized once and never grown, because each callback keeps a reference to its element.
  std::vector<std::promise<shell::CallOutcome>> promises(kCalls);
  for (auto& p : promises) {
    replies.push_back(p.get_future());
    CommandCall c{
        .name = "api_create_tunnel",
        .args = create_args(),
        .respond = shell::Responder([&p](shell::CallOutcome r) { p.set_value(std::move(r)); },
                                    "api_create_tunnel")};
    dispatcher_->dispatch_command(std::move(c));
  }
  std::set<std::string> answered_ids;
  for (auto& r : replies) {
    ASSERT_EQ(r.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const shell::CallOutcome reply = r.get();
    ASSERT_TRUE(reply.ok) << reply.json;
    answered_ids.insert(json::parse(reply.json)["id"].get<std::string>());
  }
  std::set<std::string> stored_ids;
  for (const auto& t : stored()) stored_ids.insert(t.id);
  EXPECT_EQ(answered_ids.size(), std::size_t{kCalls});
  // Compared as sets because the calls may finish in any order; the size check above catches a
  // repeated id.
  EXPECT_EQ(stored_ids, answered_ids);
}

}  // namespace
}  // namespace veltrun
