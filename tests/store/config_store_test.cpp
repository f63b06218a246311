// ConfigStore over a temporary data directory: defaults, layout, list operations, bad
// files, the protected token, and a directory that disappears.
#include "store/config_store.hpp"

#include <gtest/gtest.h>

#include "platform/os_error.hpp"
#include "platform/protect.hpp"
#include "support/temp_dir.hpp"
#ifndef _WIN32
#include "support/run_in_child.hpp"
#endif

namespace veltrun {
namespace {

using testing::entries;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The system's own texts for the failures the store passes on. Windows names no directory in a
// file's place: it refuses access there, and a path through a file or a removed directory is
// not found.
#ifdef _WIN32
constexpr int kNotADirectory = 3;  // ERROR_PATH_NOT_FOUND
constexpr int kIsADirectory = 5;   // ERROR_ACCESS_DENIED
constexpr int kNoSuchDirectory = 3;
#else
constexpr int kNotADirectory = 20;   // ENOTDIR
constexpr int kIsADirectory = 21;    // EISDIR
constexpr int kNoSuchDirectory = 2;  // ENOENT
#endif

// Fixes every field but the id and the name, so that two tunnels made here differ in nothing else
// and a list can be checked by those two alone.
TunnelConfig tunnel(std::string id, std::string name = "tunnel") {
  return TunnelConfig{.id = std::move(id),
                      .name = std::move(name),
                      .source = "api",
                      .server_addr = "frp.example.com",
                      .server_port = 7000,
                      .token = std::nullopt,
                      .proxies = {},
                      .raw_ini = "[common]\n",
                      .api_client_id = std::nullopt,
                      .created_at = 1700000000000};
}

// Like tunnel(), but for a cloud client: the client id is the key the store looks up, and the name
// tells apart records that share it.
ApiClientConfig mapping(std::uint32_t client_id, std::string name = "client") {
  return ApiClientConfig{
      .client_id = client_id,
      .name = std::move(name),
      .local_mappings = {{.proxy_id = 1, .local_ip = "127.0.0.1", .local_port = 8080}},
      .auto_start = false,
      .created_at = 1,
      .updated_at = 2};
}

// Joins id and name because ids may repeat: "A/first" and "A/second" show which of two records
// with the id A was changed, and in which place it stands.
std::vector<std::string> ids(const std::vector<TunnelConfig>& tunnels) {
  std::vector<std::string> out;
  for (const auto& t : tunnels) out.push_back(t.id + "/" + t.name);
  return out;
}

std::vector<std::string> names(const std::vector<ApiClientConfig>& clients) {
  std::vector<std::string> out;
  for (const auto& c : clients) out.push_back(std::to_string(c.client_id) + "/" + c.name);
  return out;
}

// Turns a result into text so that success and the exact error are checked by one comparison, and
// a failed check prints the store's message instead of a bare false.
std::string outcome(const std::expected<void, std::string>& result) {
  return result ? "ok" : result.error();
}

// The directory is declared before the store, so it exists when the store's constructor runs and
// is removed only after the store is gone.
struct Store : ::testing::Test {
  TempDir dir;
  ConfigStore store{dir.path()};
};

// ---- Missing files and the written layout -------------------------------------------------

TEST_F(Store, MissingFilesGiveDefaultsAndCreateNothing) {
  // An expected equals a plain value only if it holds one, so this comparison also proves that a
  // missing file is no error.
  EXPECT_EQ(store.load_tunnels(), std::vector<TunnelConfig>{});
  EXPECT_EQ(store.load_settings(),
            (AppSettings{.frpc_path = "", .minimize_to_tray = true, .frp_token = std::nullopt}));
  EXPECT_EQ(store.load_api_clients(), std::vector<ApiClientConfig>{});
  // Two layers: the outer expected reports a read failure, the inner optional an unknown client.
  // No file means a successful read that finds nobody.
  EXPECT_EQ(store.get_api_client_config(7).value(), std::nullopt);
  EXPECT_TRUE(entries(dir.path()).empty());
}

TEST_F(Store, NewCreatesTheDirectoryAndNeverFails) {
  TempDir base;
  ConfigStore nested(base / "a" / "b" / "com.qelvo.veltrun");
  EXPECT_TRUE(fs::is_directory(base / "a" / "b" / "com.qelvo.veltrun"));

  // A regular file where a parent directory would have to be, so the data directory cannot be
  // created on any system.
  write_file(base / "file", "x");
  ConfigStore impossible(base / "file" / "data");  // the failure is swallowed here...
  EXPECT_EQ(outcome(impossible.add_tunnel(tunnel("a"))),
            os_error_text(kNotADirectory));  // ...and shows here
}

TEST_F(Store, NewRemovesWhatKilledSavesLeftOfItsFiles) {
  for (const char* name :
       {".tunnels.json.0123456789abcdef.tmp", ".settings.json.0123456789abcdef.tmp",
        ".api_clients.json.0123456789abcdef.tmp"}) {
    write_file(dir / name, "[{\"cut off");
  }
  write_file(dir / "tunnels.json", "[]");
  write_file(dir / ".notes.txt.0123456789abcdef.tmp", "not one of ours");
  // The leftovers were written after the fixture's own store was built, so it takes a second store
  // on the same directory to clear them. The clean-up goes by the names of the store's own files:
  // the note has the same dot, digits and .tmp ending and still stays.
  ConfigStore restarted(dir.path());
  EXPECT_EQ(entries(dir.path()),
            (std::vector<std::string>{".notes.txt.0123456789abcdef.tmp", "tunnels.json"}));
}

TEST_F(Store, FilesArePrettyWithTwoSpacesAndNoFinalLineFeed) {
  TunnelConfig t = tunnel("a1", "家");
  // The record mixes filled and empty optional fields: an empty one is written as null and not
  // left out, and the non-ASCII name is written as UTF-8, not as an escape.
  t.token = "tk";
  t.proxies = {{.name = "web",
                .type = "tcp",
                .local_ip = "127.0.0.1",
                .local_port = 80,
                .remote_port = 6000,
                .custom_domain = std::nullopt}};
  ASSERT_EQ(outcome(store.add_tunnel(t)), "ok");
  EXPECT_EQ(read_file(dir / "tunnels.json"),
            "[\n  {\n    \"id\": \"a1\",\n    \"name\": \"家\",\n    \"source\": \"api\",\n"
            "    \"serverAddr\": \"frp.example.com\",\n    \"serverPort\": 7000,\n    \"token\": "
            "\"tk\",\n"
            "    \"proxies\": [\n      {\n        \"name\": \"web\",\n        \"type\": \"tcp\",\n"
            "        \"localIp\": \"127.0.0.1\",\n        \"localPort\": 80,\n        "
            "\"remotePort\": 6000,\n"
            "        \"customDomain\": null\n      }\n    ],\n    \"rawIni\": \"[common]\\n\",\n"
            "    \"apiClientId\": null,\n    \"createdAt\": 1700000000000\n  }\n]");
  ASSERT_EQ(outcome(store.delete_tunnel("a1")), "ok");
  // Deleting the last tunnel keeps the file, and an empty list is written without the line breaks
  // a filled one has.
  EXPECT_EQ(read_file(dir / "tunnels.json"), "[]");

  ASSERT_EQ(
      outcome(store.save_settings(
          {.frpc_path = "C:\\frpc.exe", .minimize_to_tray = false, .frp_token = std::nullopt})),
      "ok");
  EXPECT_EQ(read_file(dir / "settings.json"),
            "{\n  \"frpcPath\": \"C:\\\\frpc.exe\",\n  \"minimizeToTray\": false,\n  \"frpToken\": "
            "null\n}");
  // The exact listing also shows that finished saves leave no temporary file behind, and that
  // settings without a token bring no key file with them.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"settings.json", "tunnels.json"}));
}

// ---- Tunnel list operations -----------------------------------------------------------------

TEST_F(Store, TunnelsAreFoundByExactIdAndDuplicatesAreKept) {
  ASSERT_EQ(outcome(store.add_tunnel(tunnel("A", "first"))), "ok");
  ASSERT_EQ(outcome(store.add_tunnel(tunnel("b", "other"))), "ok");
  ASSERT_EQ(outcome(store.add_tunnel(tunnel("A", "second"))), "ok");  // no check for a known id
  EXPECT_EQ(ids(*store.load_tunnels()),
            (std::vector<std::string>{"A/first", "b/other", "A/second"}));

  ASSERT_EQ(outcome(store.update_tunnel("A", tunnel("A", "updated"))), "ok");  // the first only
  EXPECT_EQ(ids(*store.load_tunnels()),
            (std::vector<std::string>{"A/updated", "b/other", "A/second"}));

  // Near misses of the ids in the list: other case, a trailing blank, a leading blank. They match
  // nothing, and matching nothing still counts as success, so a caller cannot learn from the
  // result whether a tunnel was there.
  for (std::string_view near_miss : {"a", "A ", " A", "B"}) {
    ASSERT_EQ(outcome(store.update_tunnel(near_miss, tunnel("X", "never"))), "ok");
    ASSERT_EQ(outcome(store.delete_tunnel(near_miss)), "ok");
  }
  EXPECT_EQ(ids(*store.load_tunnels()),
            (std::vector<std::string>{"A/updated", "b/other", "A/second"}));

  // The update swaps in the whole record, its id included, so the id searched for and the id
  // stored may differ; from here on "b" is no longer found.
  ASSERT_EQ(outcome(store.update_tunnel("b", tunnel("c", "renamed"))), "ok");  // keeps its place
  EXPECT_EQ(ids(*store.load_tunnels()),
            (std::vector<std::string>{"A/updated", "c/renamed", "A/second"}));

  // Unlike an update, which stops at the first match, a delete removes both records with the id A.
  ASSERT_EQ(outcome(store.delete_tunnel("A")), "ok");  // every match goes
  EXPECT_EQ(ids(*store.load_tunnels()), (std::vector<std::string>{"c/renamed"}));
}

// The file written here has its fields in reverse order, on one line and with an unknown nested
// field. A change goes through parse and rewrite of the whole list, so even one that matches
// nothing drops the unknown field and restores order and layout.
TEST_F(Store, AChangeThatMatchesNothingStillRewritesTheFileNormalised) {
  write_file(
      dir / "tunnels.json",
      R"([{"createdAt":5,"rawIni":"","apiClientId":null,"proxies":[],"token":null,"serverPort":1,)"
      R"("serverAddr":"s","source":"","name":"n","id":"x","unknown":{"deep":[1,2]}}])");
  ASSERT_EQ(outcome(store.update_tunnel("nothing", tunnel("y"))), "ok");
  const std::string normalised = read_file(dir / "tunnels.json");
  EXPECT_EQ(normalised.find("unknown"), std::string::npos);
  EXPECT_TRUE(normalised.starts_with("[\n  {\n    \"id\": \"x\",")) << normalised;
  ASSERT_EQ(outcome(store.delete_tunnel("nothing")), "ok");
  // A second pass over the normalised text gives the same bytes, so repeated rewrites do not
  // drift.
  EXPECT_EQ(read_file(dir / "tunnels.json"), normalised);
}

// ---- Cloud-client mappings ------------------------------------------------------------------

TEST_F(Store, MappingsAreUpsertedByClientId) {
  // The client id decides between replacing and appending: 7 and 9 are new and go to the end, and
  // the second 7 takes over the first one's place, so the order stays 7, 9.
  ASSERT_EQ(outcome(store.save_api_client_config(mapping(7, "seven"))), "ok");
  ASSERT_EQ(outcome(store.save_api_client_config(mapping(9, "nine"))), "ok");  // new: appended
  ASSERT_EQ(outcome(store.save_api_client_config(mapping(7, "seven again"))), "ok");  // in place
  EXPECT_EQ(names(*store.load_api_clients()),
            (std::vector<std::string>{"7/seven again", "9/nine"}));
  EXPECT_EQ(store.get_api_client_config(9)->value().name, "nine");
  EXPECT_EQ(store.get_api_client_config(8).value(), std::nullopt);

  // Duplicates from a hand-edited file: the first is found and replaced, delete takes all.
  ASSERT_EQ(outcome(store.save_api_clients({mapping(5, "a"), mapping(5, "b"), mapping(6, "c")})),
            "ok");
  EXPECT_EQ(store.get_api_client_config(5)->value().name, "a");
  // Saving replaces the first 5 and leaves the second alone, so the list reads 5/z, 5/b, 6/c; an
  // upsert does not tidy up duplicates.
  ASSERT_EQ(outcome(store.save_api_client_config(mapping(5, "z"))), "ok");
  EXPECT_EQ(names(*store.load_api_clients()), (std::vector<std::string>{"5/z", "5/b", "6/c"}));
  ASSERT_EQ(outcome(store.delete_api_client_config(5)), "ok");
  EXPECT_EQ(names(*store.load_api_clients()), (std::vector<std::string>{"6/c"}));
}

TEST_F(Store, DeletingAMappingWithoutAFileWritesAnEmptyList) {
  // A missing file reads as an empty list, and the delete then writes that list back. Loading
  // alone creates nothing, but a change that finds nothing to do still creates the file.
  ASSERT_EQ(outcome(store.delete_api_client_config(3)), "ok");
  EXPECT_EQ(read_file(dir / "api_clients.json"), "[]");
}

// ---- Bad files -----------------------------------------------------------------------------

// Every operation that reads a damaged file answers the reader's (or the system's) text and
// leaves the file byte for byte as it was.
TEST_F(Store, DamagedFilesAreReportedAndLeftAlone) {
  // The three UTF-8 cases break different rules: C3 needs a continuation byte and 28 is none, C0
  // AF spells "/" in two bytes where one is the shortest form, and ED A0 80 encodes the surrogate
  // U+D800. Encoding is judged before the JSON, so these have a fixed text of their own.
  struct Damage {
    const char* what;
    std::string content;
    std::string expected;  // empty: the record reader's own text for `content`
  } damages[] = {
      {"empty file", "", ""},
      {"only blanks", " \n\t", ""},
      {"byte-order mark", "\xEF\xBB\xBF[]", ""},
      {"truncated", "[{\"id\": \"a\"", ""},
      {"object for a list", "{}", ""},
      {"missing field", R"([{"id":"a"}])", ""},
      {"trailing text", "[] []", ""},
      {"invalid UTF-8", "[\"\xC3\x28\"]", "stream did not contain valid UTF-8"},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", "stream did not contain valid UTF-8"},
      {"UTF-16 surrogate in UTF-8", "[\"\xED\xA0\x80\"]", "stream did not contain valid UTF-8"},
  };
  for (const auto& d : damages) {
    write_file(dir / "tunnels.json", d.content);
    write_file(dir / "api_clients.json", d.content);
    // The expected text is taken from the record reader itself, so the test pins that the store
    // passes it on unchanged and not how it is worded. It is worked out separately for the two
    // files because their record types differ, and with them, for instance, the name of a missing
    // field.
    const std::string tunnels_text =
        d.expected.empty() ? read_record<std::vector<TunnelConfig>>(d.content).error() : d.expected;
    const std::string clients_text =
        d.expected.empty() ? read_record<std::vector<ApiClientConfig>>(d.content).error()
                           : d.expected;

    EXPECT_EQ(store.load_tunnels().error(), tunnels_text) << d.what;
    // A change has to read the list before it can write it, so the read error ends it early;
    // otherwise the add would replace the damaged file with a list of one tunnel.
    EXPECT_EQ(outcome(store.add_tunnel(tunnel("a"))), tunnels_text) << d.what;
    EXPECT_EQ(outcome(store.update_tunnel("a", tunnel("a"))), tunnels_text) << d.what;
    EXPECT_EQ(outcome(store.delete_tunnel("a")), tunnels_text) << d.what;
    EXPECT_EQ(read_file(dir / "tunnels.json"), d.content) << d.what;

    EXPECT_EQ(store.load_api_clients().error(), clients_text) << d.what;
    EXPECT_EQ(store.get_api_client_config(1).error(), clients_text) << d.what;
    EXPECT_EQ(outcome(store.save_api_client_config(mapping(1))), clients_text) << d.what;
    EXPECT_EQ(outcome(store.delete_api_client_config(1)), clients_text) << d.what;
    EXPECT_EQ(read_file(dir / "api_clients.json"), d.content) << d.what;
  }
  // Failed operations leave no temporary files either.
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"api_clients.json", "tunnels.json"}));
}

TEST_F(Store, AnEmptyOrIncompleteSettingsFileIsAnErrorUntilSavedOver) {
  write_file(dir / "settings.json", "");
  EXPECT_EQ(store.load_settings().error(), "EOF while parsing a value at line 1 column 0");
  write_file(dir / "settings.json", R"({"frpcPath": ""})");
  // Column 16 is the closing brace of {"frpcPath": ""}: the reader can tell that a field is
  // missing only when the object ends. It names the first one it lacks.
  EXPECT_EQ(store.load_settings().error(), "missing field `minimizeToTray` at line 1 column 16");

  const AppSettings saved{
      .frpc_path = "/usr/bin/frpc", .minimize_to_tray = false, .frp_token = std::nullopt};
  ASSERT_EQ(outcome(store.save_settings(saved)), "ok");  // a save never reads the old file
  EXPECT_EQ(store.load_settings(), saved);
}

TEST_F(Store, ADirectoryOrAnUnreadableFileInPlaceGivesTheSystemText) {
  // A directory in a file's place must count as an error and not as a missing file, which would
  // load as defaults.
  fs::create_directory(dir / "tunnels.json");
  fs::create_directory(dir / "settings.json");
  EXPECT_EQ(store.load_tunnels().error(), os_error_text(kIsADirectory));
  EXPECT_EQ(outcome(store.add_tunnel(tunnel("a"))), os_error_text(kIsADirectory));
  EXPECT_EQ(store.load_settings().error(), os_error_text(kIsADirectory));
  // Saving the settings does not read them first, so this error comes from the writing side, while
  // the tunnels above already fail on reading.
  EXPECT_EQ(outcome(store.save_settings({})), os_error_text(kIsADirectory));
  EXPECT_TRUE(fs::is_directory(dir / "tunnels.json"));
  EXPECT_TRUE(fs::is_empty(dir / "tunnels.json"));

#ifndef _WIN32  // Windows has no permission bits to take away
  write_file(dir / "api_clients.json", "[]");
  // With its permissions gone the file cannot be opened, while the open directory would still let
  // it be replaced. The save's failure therefore shows that it stopped at reading and did not put
  // a new list over one it could not see.
  fs::permissions(dir / "api_clients.json", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  // Root passes over permission bits, so the check runs in a child process without privileges;
  // otherwise it would fail wherever the tests run as root. Both results come back joined in one
  // string.
  EXPECT_EQ(testing::run_in_child({.unprivileged = true},
                                  [&] {
                                    auto clients = store.load_api_clients();
                                    auto saved = store.save_api_client_config(mapping(1));
                                    return (clients ? std::string("loaded") : clients.error()) +
                                           " | " + outcome(saved);
                                  }),
            "Permission denied (os error 13) | Permission denied (os error 13)");
#endif
}

TEST_F(Store, ARemovedDataDirectoryGivesDefaultsAndFailedSaves) {
  ASSERT_EQ(outcome(store.add_tunnel(tunnel("a"))), "ok");
  fs::remove_all(dir.path());
  // A missing directory reads like a missing file: the defaults, without an error. Only the saves
  // show that the directory is gone.
  EXPECT_EQ(store.load_tunnels(), std::vector<TunnelConfig>{});
  EXPECT_EQ(store.load_settings()->minimize_to_tray, true);
  EXPECT_EQ(outcome(store.add_tunnel(tunnel("b"))), os_error_text(kNoSuchDirectory));
  // This save carries a token, so it has to protect one as well as write a file; the caller gets
  // the system's plain text for the missing directory all the same.
  EXPECT_EQ(outcome(store.save_settings(
                {.frpc_path = "", .minimize_to_tray = true, .frp_token = "secret-token"})),
            os_error_text(kNoSuchDirectory));
  EXPECT_EQ(outcome(store.save_api_clients({})), os_error_text(kNoSuchDirectory));
  // The constructor creates the directory, but a save does not bring it back.
  EXPECT_FALSE(fs::exists(dir.path()));
  fs::create_directory(dir.path());  // for the fixture's clean-up
}

// ---- The protected token ---------------------------------------------------------------------

constexpr std::string_view kToken = "frp-token-7c1e9d";

TEST_F(Store, TheTokenIsStoredProtectedAndReadBackPlain) {
  const AppSettings settings{
      .frpc_path = "/bin/frpc", .minimize_to_tray = true, .frp_token = std::string(kToken)};
  ASSERT_EQ(outcome(store.save_settings(settings)), "ok");
  const std::string file = read_file(dir / "settings.json");
  EXPECT_EQ(file.find(kToken), std::string::npos) << file;
  // The prefix stands directly after the opening quote and marks the text as sealed; without it a
  // stored token is taken as plain.
  EXPECT_NE(file.find(std::string("\"frpToken\": \"") + std::string(kProtectedTokenPrefix)),
            std::string::npos)
      << file;
  EXPECT_EQ(store.load_settings(), settings);
#ifndef _WIN32  // DPAPI keeps its key with the user, not in a file here
  // The key lies next to the settings it protects, so its file must be readable and writable by
  // its owner alone.
  EXPECT_EQ(testing::perms_of(dir / kProtectionKeyFileName),
            fs::perms::owner_read | fs::perms::owner_write);
#endif

  // An empty token is still a token, not none.
  ASSERT_EQ(
      outcome(store.save_settings({.frpc_path = "", .minimize_to_tray = true, .frp_token = ""})),
      "ok");
  EXPECT_EQ(store.load_settings()->frp_token, std::optional<std::string>(""));
}

TEST_F(Store, NoTokenNeedsNoKey) {
  ASSERT_EQ(outcome(store.save_settings(
                {.frpc_path = "", .minimize_to_tray = false, .frp_token = std::nullopt})),
            "ok");
  EXPECT_EQ(store.load_settings()->frp_token, std::nullopt);
  // The listing has no key file: a key is made when there is a token to seal, not with every save
  // of the settings.
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST_F(Store, APlainTokenFromAnOlderFileLoadsAndIsProtectedAtTheNextSave) {
  write_file(dir / "settings.json",
             R"({"frpcPath": "", "minimizeToTray": true, "frpToken": "frp-token-7c1e9d"})");
  auto loaded = store.load_settings();
  ASSERT_TRUE(loaded);
  // The stored text has no prefix and is taken as the token itself. Loading does not rewrite the
  // file; the sealing waits for the next save.
  EXPECT_EQ(loaded->frp_token, std::optional<std::string>(kToken));

  ASSERT_EQ(outcome(store.save_settings(*loaded)), "ok");
  EXPECT_EQ(read_file(dir / "settings.json").find(kToken), std::string::npos);
  EXPECT_EQ(store.load_settings(), loaded);
}

// The event loop's reads and the shipped frpc's save never open the token.
TEST_F(Store, ThePathAloneIsReadAndReplacedWithTheTokenLeftSealed) {
  const AppSettings settings{
      .frpc_path = "/old/frpc", .minimize_to_tray = false, .frp_token = std::string(kToken)};
  ASSERT_EQ(outcome(store.save_settings(settings)), "ok");
  // Cuts out everything from the key to the end of its line, which works because the pretty layout
  // puts one field on a line. frpToken comes last, so no comma follows that a change of order
  // could add or take away.
  const std::string sealed_line = [&] {
    const std::string file = read_file(dir / "settings.json");
    const auto at = file.find("\"frpToken\"");
    return file.substr(at, file.find('\n', at) - at);
  }();
  // The token field is empty although the file holds one: this read reports neither the token nor
  // that it was left out, so its result must not be saved back as the full settings.
  EXPECT_EQ(store.load_settings_without_token(),
            (AppSettings{.frpc_path = "/old/frpc", .minimize_to_tray = false, .frp_token = {}}));

  ASSERT_EQ(outcome(store.save_frpc_path("/new/frpc")), "ok");
  EXPECT_NE(read_file(dir / "settings.json").find(sealed_line), std::string::npos)
      << "the sealed text is kept as it stands";
  // Besides the unchanged text, the token must still open and the tray setting must survive, since
  // changing the path rewrites the whole file.
  EXPECT_EQ(store.load_settings(),
            (AppSettings{
                .frpc_path = "/new/frpc", .minimize_to_tray = false, .frp_token = settings.frp_token}));

  // A token that cannot be opened now is still kept for when it can.
  write_file(dir / "settings.json",
             R"({"frpcPath": "", "minimizeToTray": true, "frpToken": "veltrun-protected:v2:AAAA"})");
  // The save succeeds without opening the token. Had it gone through a normal load, the token
  // would have come back as none and been lost here.
  ASSERT_EQ(outcome(store.save_frpc_path("/new/frpc")), "ok");
  EXPECT_NE(read_file(dir / "settings.json").find("\"veltrun-protected:v2:AAAA\""),
            std::string::npos);
}

TEST_F(Store, ReplacingThePathProtectsAPlainTokenAndLeavesAnUnreadableFileAlone) {
  write_file(dir / "settings.json",
             R"({"frpcPath": "", "minimizeToTray": true, "frpToken": "frp-token-7c1e9d"})");
  ASSERT_EQ(outcome(store.save_frpc_path("/bin/frpc")), "ok");
  // A sealed token is carried over as it is, but a plain one is not: replacing the path counts as
  // the next save and seals it.
  EXPECT_EQ(read_file(dir / "settings.json").find(kToken), std::string::npos);
  EXPECT_EQ(store.load_settings()->frp_token, std::optional<std::string>(kToken));

  write_file(dir / "settings.json", "{not json");
  // Changing one field means reading the others first, so a damaged file stops this save, whereas
  // save_settings supplies every field and simply writes over it.
  EXPECT_NE(outcome(store.save_frpc_path("/bin/frpc")), "ok");
  EXPECT_EQ(read_file(dir / "settings.json"), "{not json");
}

TEST_F(Store, ATokenThatCannotBeOpenedIsNoTokenAndTheSettingsStillLoad) {
  ASSERT_EQ(
      outcome(store.save_settings(
          {.frpc_path = "/bin/frpc", .minimize_to_tray = false, .frp_token = std::string(kToken)})),
      "ok");
  // Kept aside so that the same sealed text can be put under another key, after which only the key
  // explains the different result.
  const std::string protected_file = read_file(dir / "settings.json");
  const AppSettings without_token{
      .frpc_path = "/bin/frpc", .minimize_to_tray = false, .frp_token = std::nullopt};

#ifndef _WIN32  // DPAPI's key is the user's, not a file here (and Wine does not bind it)
  // Another user's key (the file copied from another account).
  TempDir other_user;
  ConfigStore other(other_user.path());
  // Saving a token first gives the other directory a key of its own, so the load below meets a
  // wrong key and not a missing one.
  ASSERT_EQ(outcome(other.save_settings(
                {.frpc_path = "", .minimize_to_tray = true, .frp_token = "theirs"})),
            "ok");
  write_file(other_user / "settings.json", protected_file);
  // The path and the tray setting come from the copied file; an unopenable token costs the token
  // alone, not the rest of the settings.
  EXPECT_EQ(other.load_settings(), without_token);

  // The key file lost.
  fs::remove(dir / kProtectionKeyFileName);
  EXPECT_EQ(store.load_settings(), without_token);
  // A fresh key could not open the old token anyway, and creating one would leave a file behind
  // from a mere read.
  EXPECT_FALSE(fs::exists(dir / kProtectionKeyFileName)) << "loading must not create a key";
#endif
  // A value that only looks protected.
  write_file(
      dir / "settings.json",
      R"({"frpcPath": "/bin/frpc", "minimizeToTray": false, "frpToken": "veltrun-protected:v1:%%%"})");
  // The prefix is right but what follows it cannot be opened; the outcome is the same as for a
  // wrong or lost key.
  EXPECT_EQ(store.load_settings(), without_token);
}

// The page's case: a token that cannot be opened now is told apart from none, and a save whose
// record carries none keeps it when asked to (the page could not show it, and its user did
// not change it).
TEST_F(Store, ATokenThatCannotBeOpenedNowIsToldFromNoneAndKeptWhenASaveSaysSo) {
  // Both look sealed and neither opens: no key opens the first, and no Secret Service answers
  // a test (nor is there one on Windows).
  const std::string keyless = std::string(kProtectedTokenPrefix) + "%%%";
  const std::string in_keyring = std::string(kSecretServiceTokenPrefix) + "AAAA";
  constexpr auto keep = TokenUpdate::keep_unreadable;
  constexpr auto replace = TokenUpdate::replace;
  // After the save, either kept or after applies: kept compares the raw text in the file, for
  // tokens that cannot be opened, and after compares the token once opened. Both empty means that
  // no token is left.
  struct Case {
    const char* what;
    std::optional<std::string> stored;  // frpToken in settings.json
    bool unreadable;                    // what reading it tells
    std::optional<std::string> sent;    // the saved record's token
    TokenUpdate update;
    std::optional<std::string> kept;    // the stored text afterwards, when kept as it stood
    std::optional<std::string> after;   // otherwise, the token read back
  };
  // keep matters only when the saved record has no token: "typed" wins over the stored one despite
  // keep. With nothing sent, keep holds on to the unreadable text as it stands and to a readable
  // plain one in sealed form, while replace with nothing sent empties the field.
  const Case cases[] = {
      {"under a lost key, kept", keyless, true, {}, keep, keyless, {}},
      {"under the Secret Service's key, kept", in_keyring, true, {}, keep, in_keyring, {}},
      {"replaced by a token the user typed", in_keyring, true, "typed", keep, {}, "typed"},
      {"emptied by the user", in_keyring, true, {}, replace, {}, {}},
      {"none stored, none kept", {}, false, {}, keep, {}, {}},
      {"a plain one of an older file, kept sealed", "older", false, {}, keep, {}, "older"},
  };
  // Reads the record without opening the token, so it shows the text in the file: null, sealed or
  // plain.
  const auto stored_text = [&]() -> std::optional<std::string> {
    return read_record<AppSettings>(read_file(dir / "settings.json"))->frp_token;
  };
  for (const auto& c : cases) {
    // Written past the store, because a save through it would seal the token, and the cases need
    // their exact text in the file.
    write_file(dir / "settings.json",
               write_record(AppSettings{.frpc_path = "/bin/frpc", .minimize_to_tray = true,
                                        .frp_token = c.stored},
                            Layout::pretty));
    // Reading the file and opening the token are separate steps here: the first can fail with an
    // error, the second cannot and reports trouble through token_unreadable.
    auto read = store.read_settings();
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    const LoadedSettings loaded = open_settings(std::move(*read));
    EXPECT_EQ(loaded.token_unreadable, c.unreadable) << c.what;
    EXPECT_EQ(loaded.settings.frp_token, c.unreadable ? std::nullopt : c.stored) << c.what;

    AppSettings record = loaded.settings;
    // The file was written with true, so finding false afterwards proves that the save took place
    // even where the token text is meant to stay the same.
    record.minimize_to_tray = false;
    record.frp_token = c.sent;
    ASSERT_EQ(outcome(store.write_settings(prepare_settings(record, c.update))), "ok") << c.what;
    EXPECT_EQ(store.load_settings_without_token()->minimize_to_tray, false) << c.what;
    if (c.kept) {
      EXPECT_EQ(stored_text(), c.kept) << c.what;
      continue;
    }
    // Whatever token was written anew must be sealed; this catches "typed" or "older" reaching the
    // file in plain, which the comparison of the opened token below would not notice.
    EXPECT_TRUE(!stored_text() || stored_text()->starts_with(kProtectedTokenPrefix)) << c.what;
    EXPECT_EQ(store.load_settings()->frp_token, c.after) << c.what;
  }

  // Keeping needs the file read: a damaged one fails the save and stays as it was.
  write_file(dir / "settings.json", "{not json");
  // With keep and no token in the record, the save must look up the stored one. If that read
  // fails, writing anyway would discard a token nobody asked to remove, so the save fails instead.
  EXPECT_NE(outcome(store.write_settings(prepare_settings(
                {.frpc_path = "", .minimize_to_tray = true, .frp_token = {}}, keep))),
            "ok");
  EXPECT_EQ(read_file(dir / "settings.json"), "{not json");
}

}  // namespace
}  // namespace veltrun
