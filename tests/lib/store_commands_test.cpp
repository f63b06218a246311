// The nine store commands, driven through the dispatcher as the front end calls them.
#include "lib/store_commands.hpp"

#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "harness.hpp"

namespace veltrun {
namespace {

using testing::answer_json;
using testing::entries;
using testing::Harness;
using testing::read_file;
using testing::rejection_text;
using testing::write_file;

// Answers are compared as text, so the key order and the lack of spaces here are part of the
// check. An unset token shows up as an explicit null, not as a missing key.
constexpr const char* kSettingsDefaults =
    R"({"frpcPath":"","minimizeToTray":true,"frpToken":null})";

// Builds a complete tunnel with its nullable fields written as null, in the same key order as
// config_list answers. One string can therefore be both the argument of a call and the expected
// answer. The id and name go in unescaped, so a quote or backslash in either would break the JSON.
std::string tunnel_json(std::string_view id, std::string_view name = "t") {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) +
         R"(","source":"api","serverAddr":"frp.example.com","serverPort":7000,"token":null,)"
         R"("proxies":[{"name":"web","type":"tcp","localIp":"127.0.0.1","localPort":80,"remotePort":null,)"
         R"("customDomain":null}],"rawIni":"[common]\n","apiClientId":null,"createdAt":1700000000000})";
}

// Works like tunnel_json for an API client mapping: the text sent to api_save_client_config is
// also what api_get_client_config must give back. Only the client id and the name vary, so tests
// tell two saves for one client apart by the name.
std::string mapping_json(std::uint32_t client_id, std::string_view name = "m") {
  return R"({"clientId":)" + std::to_string(client_id) + R"(,"name":")" + std::string(name) +
         R"(","localMappings":[{"proxyId":1,"localIp":"127.0.0.1","localPort":8080}],"autoStart":false,)"
         R"("createdAt":1,"updatedAt":2})";
}

// ---- First start and round trips ---------------------------------------------------------------

TEST(StoreCommands, AFirstStartAnswersDefaultsAndWritesNothing) {
  Harness h;
  EXPECT_EQ(answer_json(h.call("config_list")), "[]");
  EXPECT_EQ(answer_json(h.call("settings_get")), kSettingsDefaults);
  EXPECT_EQ(answer_json(h.call("api_get_client_config", R"({"clientId": 7})")), "null");
  // The getters make up their defaults in memory. A file found here would mean that a mere read
  // had saved something.
  EXPECT_TRUE(entries(h.dir().path()).empty());
}

TEST(StoreCommands, TunnelsAreAddedUpdatedAndDeletedById) {
  Harness h;
  // A proxy without remotePort and customDomain is accepted and answered with both as null.
  const std::string sparse =
      R"({"config":{"id":"A","name":"one","source":"api","serverAddr":"frp.example.com",)"
      R"("serverPort":7000,"proxies":[{"name":"web","type":"tcp","localIp":"127.0.0.1",)"
      R"("localPort":80}],"rawIni":"[common]\n","createdAt":1700000000000}})";
  EXPECT_EQ(answer_json(h.call("config_add", sparse)), "null");
  EXPECT_EQ(answer_json(h.call("config_list")), "[" + tunnel_json("A", "one") + "]");

  // An id that is already taken is not refused: the list now holds "one" and "two", both with id
  // A, in the order they were added.
  EXPECT_EQ(answer_json(h.call("config_add", R"({"config":)" + tunnel_json("A", "two") + "}")),
            "null");
  // With two tunnels of id A, an update changes just the first match: [one, two] becomes [new,
  // two].
  EXPECT_EQ(
      answer_json(h.call("config_update", R"({"id":"A","data":)" + tunnel_json("A", "new") + "}")),
      "null");
  EXPECT_EQ(answer_json(h.call("config_list")),
            "[" + tunnel_json("A", "new") + "," + tunnel_json("A", "two") + "]");

  // Another id in "data" renames the tunnel in place; an id that matches nothing is a success.
  EXPECT_EQ(answer_json(
                h.call("config_update", R"({"id":"A","data":)" + tunnel_json("B", "moved") + "}")),
            "null");
  // Tunnel C must not show up in the list below, because an update whose id matches nothing adds
  // nothing.
  EXPECT_EQ(answer_json(h.call("config_update", R"({"id":"zz","data":)" + tunnel_json("C") + "}")),
            "null");
  // Ids are compared by exact case, so "a" does not match A. A delete that matches nothing still
  // answers success, and both tunnels stay.
  EXPECT_EQ(answer_json(h.call("config_delete", R"({"id":"a"})")), "null");
  EXPECT_EQ(answer_json(h.call("config_list")),
            "[" + tunnel_json("B", "moved") + "," + tunnel_json("A", "two") + "]");

  // The list is now B, A "two", A "three". Unlike an update, which stops at the first match, the
  // delete that follows removes both tunnels of id A and leaves B.
  EXPECT_EQ(answer_json(h.call("config_add", R"({"config":)" + tunnel_json("A", "three") + "}")),
            "null");
  EXPECT_EQ(answer_json(h.call("config_delete", R"({"id":"A"})")), "null");  // both A go
  EXPECT_EQ(answer_json(h.call("config_list")), "[" + tunnel_json("B", "moved") + "]");
}

TEST(StoreCommands, SettingsRoundTripWithThePlainToken) {
  Harness h;
  // The keys stand in the order of the answer, so the string can be compared with the settings_get
  // result directly.
  const std::string saved =
      R"({"frpcPath":"/nowhere/frpc","minimizeToTray":false,"frpToken":"tok-51ab"})";
  EXPECT_EQ(answer_json(h.call("settings_save", R"({"settings":)" + saved + "}")), "null");
  EXPECT_EQ(answer_json(h.call("settings_get")), saved);
  // settings_get has just returned the token, so it is stored in some form, but its plain
  // characters must not occur in the file. The search covers the raw bytes of the whole file,
  // whatever key the token is kept under.
  EXPECT_EQ(read_file(h.dir() / "settings.json").find("tok-51ab"), std::string::npos);

  // Leaving the token out clears it.
  EXPECT_EQ(
      answer_json(h.call("settings_save", R"({"settings":{"frpcPath":"","minimizeToTray":true}})")),
      "null");
  // A save replaces the whole record and does not merge it with the stored one. If it merged,
  // tok-51ab from the first save would still be here instead of null.
  EXPECT_EQ(answer_json(h.call("settings_get")), kSettingsDefaults);
}

// The saved frpcPath is for the next start; the frpc in use changes only through frpc_set_path.
TEST(StoreCommands, SettingsSaveLeavesTheFrpcInUseAlone) {
  Harness h;
  (*h.state().lock())->frpc_path = "/opt/in-use/frpc";
  // The guard taken in the statement above was a temporary, so the lock is free again by now. A
  // named guard would still hold it while settings_save needs it.
  EXPECT_EQ(
      answer_json(h.call("settings_save",
                         R"({"settings":{"frpcPath":"/nowhere/frpc","minimizeToTray":true}})")),
      "null");
  // The two paths differ on purpose: frpc_get_path answers from the shared state and settings_get
  // from the saved record, so a save that wrote to both would show here.
  EXPECT_EQ(answer_json(h.call("frpc_get_path")), R"("/opt/in-use/frpc")");
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"/nowhere/frpc","minimizeToTray":true,"frpToken":null})");
}

TEST(StoreCommands, MappingsAreUpsertedAndDeletedByClientId) {
  Harness h;
  EXPECT_EQ(answer_json(
                h.call("api_save_client_config", R"({"config":)" + mapping_json(7, "first") + "}")),
            "null");
  EXPECT_EQ(answer_json(
                h.call("api_save_client_config", R"({"config":)" + mapping_json(9, "nine") + "}")),
            "null");
  // A second save for client 7 replaces the first, where config_add would have appended. Client 9
  // is saved in between, so the list has another entry that the replacement and the later delete
  // must leave alone.
  EXPECT_EQ(answer_json(h.call("api_save_client_config",
                               R"({"config":)" + mapping_json(7, "second") + "}")),
            "null");
  EXPECT_EQ(answer_json(h.call("api_get_client_config", R"({"clientId":7})")),
            mapping_json(7, "second"));
  EXPECT_EQ(answer_json(h.call("api_get_client_config", R"({"clientId":8})")), "null");
  EXPECT_EQ(answer_json(h.call("api_delete_client_config", R"({"clientId":7})")), "null");
  // Client 9 is asked for after the delete of client 7, to show that the delete took out the
  // matching entry and not the whole list.
  EXPECT_EQ(answer_json(h.call("api_get_client_config", R"({"clientId":9})")),
            mapping_json(9, "nine"));
  EXPECT_EQ(answer_json(h.call("api_get_client_config", R"({"clientId":7})")), "null");
}

TEST(StoreCommands, DeletingAMappingWithoutAFileCreatesAnEmptyList) {
  Harness h;
  EXPECT_EQ(answer_json(h.call("api_delete_client_config", R"({"clientId":3})")), "null");
  // A missing file counts as an empty list, and the delete writes the list back even though
  // nothing matched. That is why the file exists afterwards and holds just the two characters of
  // an empty array.
  EXPECT_EQ(read_file(h.dir() / "api_clients.json"), "[]");
}

// ---- Argument decoding ------------------------------------------------------------------------

// A call rejected in decoding runs nothing: no file appears.
TEST(StoreCommands, BadArgumentsAreRejectedBeforeAnyWork) {
  Harness h;
  // Each case pairs a call with its full error text. Arguments are decoded in order, so "{}" is
  // blamed on id, and data is named only once id is present. A clientId must be a whole number
  // from 0 to 4294967295: 7.5 and "7" have the wrong type, while -1 and 4294967296, one past the
  // end, have the right type but a bad value. Nothing is converted, so the string "true" is no
  // boolean.
  struct Case {
    const char* command;
    std::string args;
    std::string expected;
  } cases[] = {
      {"config_update", "{}",
       "invalid args `id` for command `config_update`: command config_update missing required key "
       "id"},
      {"config_update", R"({"id":"A"})",
       "invalid args `data` for command `config_update`: command config_update missing required "
       "key data"},
      {"config_update", R"({"data":)" + tunnel_json("A") + "}",
       "invalid args `id` for command `config_update`: command config_update missing required key "
       "id"},
      {"config_add", R"({"config":{"id":"A"}})",
       "invalid args `config` for command `config_add`: missing field `name`"},
      {"config_add", R"({"config":"A"})",
       "invalid args `config` for command `config_add`: invalid type: string \"A\", expected "
       "struct TunnelConfig"},
      {"config_delete", R"({"id":5})",
       "invalid args `id` for command `config_delete`: invalid type: integer `5`, expected a "
       "string"},
      {"api_get_client_config", R"({"clientId":"7"})",
       "invalid args `clientId` for command `api_get_client_config`: invalid type: string \"7\", "
       "expected u32"},
      {"api_get_client_config", R"({"clientId":7.5})",
       "invalid args `clientId` for command `api_get_client_config`: invalid type: floating point "
       "`7.5`, expected u32"},
      {"api_get_client_config", R"({"clientId":-1})",
       "invalid args `clientId` for command `api_get_client_config`: invalid value: integer `-1`, "
       "expected u32"},
      {"api_delete_client_config", R"({"clientId":4294967296})",
       "invalid args `clientId` for command `api_delete_client_config`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"api_save_client_config",
       R"({"config":{"clientId":1,"name":"n","localMappings":[],"createdAt":1,"updatedAt":2}})",
       "invalid args `config` for command `api_save_client_config`: missing field `autoStart`"},
      {"settings_save", R"({"settings":{"frpcPath":"","minimizeToTray":"true"}})",
       "invalid args `settings` for command `settings_save`: invalid type: string \"true\", "
       "expected a boolean"},
  };
  // The command and its arguments are printed on a failure, because several cases share a command
  // and the line number is the same for the whole table.
  for (const auto& c : cases)
    EXPECT_EQ(rejection_text(h.call(c.command, c.args)), c.expected) << c.command << " " << c.args;

  // Null is accepted only where a field is nullable. frpToken may be null, but for frpcPath it is
  // a wrong type, not a request for the default.
  EXPECT_EQ(
      rejection_text(
          h.call("settings_save", R"({"settings":{"frpcPath":null,"minimizeToTray":true}})")),
      "invalid args `settings` for command `settings_save`: invalid type: null, expected a string");
  // The bytes would read as an empty JSON object, yet they are not parsed: a bytes payload has no
  // keys, and the error names the payload kind instead of a missing key.
  EXPECT_EQ(rejection_text(h.call_with_args("config_add", shell::BytesPayload{"{}"})),
            "invalid args `config` for command `config_add`: command config_add expected a value "
            "for key config but "
            "the IPC call used a bytes payload");
  // All the calls above share one harness, so this single check covers them together: none of
  // them, including the adds and saves, got as far as writing.
  EXPECT_TRUE(entries(h.dir().path()).empty());
}

TEST(StoreCommands, ExtraKeysAndTheArrayFormAreAccepted) {
  Harness h;
  EXPECT_EQ(answer_json(h.call("config_list", R"({"unused": [1, 2]})")), "[]");
  // settings_get takes no arguments and never looks at its payload, so raw bytes do no harm here,
  // although config_add rejects them for want of its config key.
  EXPECT_EQ(answer_json(h.call_with_args("settings_get", shell::BytesPayload{"raw"})),
            kSettingsDefaults);
  EXPECT_EQ(answer_json(h.call("api_get_client_config", R"({"clientId":7,"extra":"x"})")), "null");
  // A record may also come as an array, whose elements are matched to the fields by position:
  // frpcPath, minimizeToTray, frpToken. Reordering the fields of the struct would change what such
  // a call means.
  EXPECT_EQ(answer_json(
                h.call("settings_save", R"({"settings":["/bin/frpc", false, null], "more": {}})")),
            "null");
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"/bin/frpc","minimizeToTray":false,"frpToken":null})");
  // Ten elements fill the ten tunnel fields in order: "A" is the id, "n" the name, "" the source,
  // "s" the server address, 1 the port, and 5 at the end is createdAt. The expected answer below
  // spells the mapping out by key.
  EXPECT_EQ(answer_json(h.call("config_add", R"({"config":["A","n","","s",1,null,[],"",null,5]})")),
            "null");
  EXPECT_EQ(
      answer_json(h.call("config_list")),
      R"([{"id":"A","name":"n","source":"","serverAddr":"s","serverPort":1,"token":null,"proxies":[],)"
      R"("rawIni":"","apiClientId":null,"createdAt":5}])");
}

// ---- Damaged files ----------------------------------------------------------------------------

TEST(StoreCommands, ADamagedFileFailsEveryCommandOnItAndStaysAsItWas) {
  Harness h;
  // This is well-formed JSON, but its one element lacks required fields of both record types, so
  // the same text damages both files.
  const std::string damaged = R"([{"id": "A"}])";
  write_file(h.dir() / "tunnels.json", damaged);
  write_file(h.dir() / "api_clients.json", damaged);
  // The expected errors come from reading the same text directly, so the commands must pass the
  // reader's message on unchanged. Calling error() is valid only because this text fails for both
  // types; a text that either type could read would not do here.
  const std::string tunnels_error = read_record<std::vector<TunnelConfig>>(damaged).error();
  const std::string clients_error = read_record<std::vector<ApiClientConfig>>(damaged).error();

  EXPECT_EQ(rejection_text(h.call("config_list")), tunnels_error);
  EXPECT_EQ(rejection_text(h.call("config_add", R"({"config":)" + tunnel_json("B") + "}")),
            tunnels_error);
  EXPECT_EQ(
      rejection_text(h.call("config_update", R"({"id":"A","data":)" + tunnel_json("B") + "}")),
      tunnels_error);
  EXPECT_EQ(rejection_text(h.call("config_delete", R"({"id":"A"})")), tunnels_error);
  EXPECT_EQ(rejection_text(h.call("api_get_client_config", R"({"clientId":1})")), clients_error);
  EXPECT_EQ(
      rejection_text(h.call("api_save_client_config", R"({"config":)" + mapping_json(1) + "}")),
      clients_error);
  EXPECT_EQ(rejection_text(h.call("api_delete_client_config", R"({"clientId":1})")), clients_error);
  // The commands that change a list have to load it first, so they fail before they write.
  // Starting over from an empty list would have destroyed whatever the user could still rescue
  // from the file.
  EXPECT_EQ(read_file(h.dir() / "tunnels.json"), damaged);
  EXPECT_EQ(read_file(h.dir() / "api_clients.json"), damaged);
  // Pins the text itself, which the comparisons above would not notice changing. Column 12 is the
  // closing brace of the object, the point where it is certain that no name follows.
  EXPECT_EQ(tunnels_error, "missing field `name` at line 1 column 12");
}

TEST(StoreCommands, SettingsSaveReplacesADamagedSettingsFile) {
  Harness h;
  // The record is cut short after frpcPath. Its closing brace is the 25th character, which is the
  // column in the error below.
  write_file(h.dir() / "settings.json", R"({"frpcPath": "/bin/frpc"})");
  EXPECT_EQ(rejection_text(h.call("settings_get")),
            "missing field `minimizeToTray` at line 1 column 25");
  // The settings are replaced as a whole, so a save need not read the old file and succeeds where
  // settings_get fails. The list commands cannot do this, because they must keep the other
  // entries.
  EXPECT_EQ(answer_json(
                h.call("settings_save", R"({"settings":{"frpcPath":"x","minimizeToTray":true}})")),
            "null");
  EXPECT_EQ(answer_json(h.call("settings_get")),
            R"({"frpcPath":"x","minimizeToTray":true,"frpToken":null})");
}

// ---- Concurrency and the poisoned lock -------------------------------------------------------

TEST(StoreCommands, ManyChangesIssuedAtOnceAreAllStored) {
  Harness h;
  constexpr int kCalls = 200;
  // A promise cannot be copied, so each call gets a reference to its own element. The vector has
  // its full size from the start, since growing it would move promises that pending calls still
  // refer to.
  std::vector<std::promise<shell::CallOutcome>> replies(2 * kCalls);
  for (int i = 0; i < kCalls; ++i) {
    const std::string id = "t" + std::to_string(i);
    // No reply is awaited inside the loop, so calls can overlap. Round i uses slots 2i and 2i + 1:
    // round 0 takes 0 and 1, round 199 takes 398 and 399. The adds and the mapping saves
    // alternate, so changes to the two files are mixed.
    h.dispatcher().dispatch_command(
        testing::make_json_call("config_add", R"({"config":)" + tunnel_json(id) + "}",
                                replies[static_cast<std::size_t>(2 * i)]));
    h.dispatcher().dispatch_command(
        testing::make_json_call("api_save_client_config",
                                R"({"config":)" + mapping_json(static_cast<std::uint32_t>(i)) + "}",
                                replies[static_cast<std::size_t>(2 * i + 1)]));
  }
  // Collecting the replies is also the barrier: only after the last one is it certain that no save
  // is still running when the files are read below.
  for (auto& reply : replies) ASSERT_EQ(answer_json(reply.get_future().get()), "null");

  // A separate store on the same directory reads what really reached the disk, without going
  // through the commands under test.
  ConfigStore store(h.dir().path());
  auto tunnels = store.load_tunnels();
  auto clients = store.load_api_clients();
  ASSERT_TRUE(tunnels && clients);
  // The sizes and the sets work together. If two overlapping changes both started from the same
  // old list, one would be lost and the size would fall below 200. The sets then prove that the
  // 200 entries are 200 different ones, not one stored twice in place of another.
  std::set<std::string> tunnel_ids;
  std::set<std::uint32_t> client_ids;
  for (const auto& t : *tunnels) tunnel_ids.insert(t.id);
  for (const auto& c : *clients) client_ids.insert(c.client_id);
  EXPECT_EQ(tunnels->size(), std::size_t{kCalls});
  EXPECT_EQ(tunnel_ids.size(), std::size_t{kCalls});
  EXPECT_EQ(clients->size(), std::size_t{kCalls});
  EXPECT_EQ(client_ids.size(), std::size_t{kCalls});
}

// Throws while the guard is still alive, so the lock is let go by stack unwinding and counts as
// poisoned from then on. The guard needs its name: a temporary would be gone before the throw, and
// the lock would stay usable.
CommandResult poison_command(CommandContext& context, const CommandCall&) {
  auto state = context.state.lock();
  throw std::runtime_error("failure while holding the lock");
}
// The counterpart of poison_command: it never takes the lock, so it must keep answering after the
// poisoning.
CommandResult lock_free_command(CommandContext&, const CommandCall&) { return std::string("true"); }

TEST(StoreCommands, APoisonedLockRefusesEveryStoreCommandAndTouchesNoFile) {
  // The real table is copied and extended, so the store commands run exactly as registered, next
  // to the two test commands.
  std::vector<CommandEntry> table(command_table().begin(), command_table().end());
  table.push_back({"test_poison", poison_command});
  table.push_back({"test_lock_free", lock_free_command});
  Harness h(table);
  // Stores one tunnel while the lock still works, so there is a file whose content can be compared
  // after the refusals.
  EXPECT_EQ(answer_json(h.call("config_add", R"({"config":)" + tunnel_json("A") + "}")), "null");
  const std::string before = read_file(h.dir() / "tunnels.json");

  // The exception does not escape the dispatcher. The caller gets a general text with the
  // command's name, not the message that was thrown.
  EXPECT_EQ(rejection_text(h.call("test_poison")), "command test_poison failed unexpectedly");
  // These arguments must all decode, because a decoding error would be answered before the lock is
  // tried. The changing calls carry data that would alter the files if they were let through.
  const std::pair<const char*, std::string> calls[] = {
      {"config_list", "{}"},
      {"config_add", R"({"config":)" + tunnel_json("B") + "}"},
      {"config_update", R"({"id":"A","data":)" + tunnel_json("B") + "}"},
      {"config_delete", R"({"id":"A"})"},
      {"settings_get", "{}"},
      {"settings_save", R"({"settings":{"frpcPath":"","minimizeToTray":false}})"},
      {"api_get_client_config", R"({"clientId":1})"},
      {"api_save_client_config", R"({"config":)" + mapping_json(1) + "}"},
      {"api_delete_client_config", R"({"clientId":1})"},
  };
  // The second round shows that a refusal does not clear the poison and that the commands in
  // between do not either.
  for (int round = 0; round < 2; ++round) {
    for (const auto& [command, args] : calls) {
      EXPECT_EQ(rejection_text(h.call(command, args)), "poisoned lock: another task failed inside")
          << command;
    }
    // Commands that do not need the lock still work: the dispatcher itself is unharmed, and the
    // status of an unknown id is answered as "stopped".
    EXPECT_EQ(answer_json(h.call("test_lock_free")), "true");
    EXPECT_EQ(answer_json(h.call("frpc_status", R"({"id":"never-started"})")), R"("stopped")");
  }
  // Decoding still comes first: a bad argument is reported as such, not as the lock.
  EXPECT_EQ(rejection_text(h.call("config_delete", "{}")),
            "invalid args `id` for command `config_delete`: command config_delete missing required "
            "key id");
  EXPECT_EQ(read_file(h.dir() / "tunnels.json"), before);
  // Neither settings.json nor api_clients.json was created, so the refused saves stopped before
  // writing.
  EXPECT_EQ(entries(h.dir().path()), std::vector<std::string>{"tunnels.json"});
}

}  // namespace
}  // namespace veltrun
