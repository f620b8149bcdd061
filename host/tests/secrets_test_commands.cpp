// The five secret commands through the dispatcher on the headless backend, and get_secret.
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/hooks.h"
#include "platform/headless/headless.h"
#include "secrets/mod.h"
#include "secrets/helpers.h"
#include "secrets/store.h"
#include "test_util.h"

using namespace secrets_test;
using platform::headless::Harness;
using sv::Json;

namespace {

// Runs the secret commands end to end: a test points the data folder at a private TempHome, builds
// a Host around a credential store, sends commands by name and compares replies, files on disk and
// the credential store's counters. Host wires a headless app to the dispatcher and shares the
// credential store with the test, which can make it fail or recover between calls. The secrets
// store opens on the first call that needs it, not in the constructor, so a test can still change
// its surroundings after building Host. TempHome is declared before Host, so it outlives the app
// that uses its folder.
struct Host {
  explicit Host(std::shared_ptr<secrets::CredentialStore> store = std::make_shared<secrets::MemoryCredentialStore>())
      : credentials(std::move(store)) {
    h.app().manage(std::make_shared<secrets::SecretsState>());
    secrets::install_commands(app::commands());
    h.app().set_command_handler(app::dispatch_command);
    // Looks up the state registered by manage() above, so it has to come after it, and before the
    // first command, because the opened mode is then kept.
    h.app().state<secrets::SecretsState>().credentials = credentials;
  }

  // Answers the value, or {"error": text} for a rejected call.
  Json call(const std::string& command, const Json& args = Json::object()) {
    auto r = h.invoke("main", command, args);
    EXPECT_TRUE(r.arrived) << command;
    // A rejected call becomes an object and a successful one keeps its bare value, so a single
    // EXPECT_EQ tells a null result from an error.
    return r.ok ? r.value : Json{{"error", r.value}};
  }

  Harness h;
  std::shared_ptr<secrets::CredentialStore> credentials;
};

// Has the same shape as a rejected reply from Host::call, so the two compare directly.
Json error(const std::string& text) { return Json{{"error", text}}; }

// A credential store that is absent, not just failing: `missing` is what leads to file mode. With
// `read_error` alone, as in the locked test below, every call fails instead.
std::shared_ptr<secrets::MemoryCredentialStore> unusable() {
  auto creds = std::make_shared<secrets::MemoryCredentialStore>();
  creds->read_error = "no session bus";
  creds->missing = true;
  return creds;
}

}  // namespace

TEST(SecretsCommands, ReadWriteDeleteList) {
  TempHome home;
  Host host;
  EXPECT_EQ(host.call("secrets_get", {{"key", "a"}}), Json(nullptr));
  EXPECT_EQ(host.call("secrets_list_keys"), Json::array());
  // Reading and listing an empty store must not create the encrypted file; only a set does.
  EXPECT_FALSE(snapshot(home.enc()));

  EXPECT_EQ(host.call("secrets_set", {{"key", "a"}, {"value", "1"}}), Json(nullptr));
  EXPECT_EQ(host.call("secrets_set", {{"key", "B"}, {"value", ""}}), Json(nullptr));
  // Keys are stored untrimmed, so " a " and "a" are two entries with their own values.
  EXPECT_EQ(host.call("secrets_set", {{"key", " a "}, {"value", "spaced"}}), Json(nullptr));
  EXPECT_EQ(host.call("secrets_get", {{"key", "a"}}), Json("1"));
  EXPECT_EQ(host.call("secrets_get", {{"key", "B"}}), Json("")) << "empty value is not absent";
  EXPECT_EQ(host.call("secrets_get", {{"key", " a "}}), Json("spaced"));
  EXPECT_EQ(host.call("secrets_get", {{"key", "b"}}), Json(nullptr));
  // The order is by byte value: space (0x20), then "B" (0x42), then "a" (0x61).
  EXPECT_EQ(host.call("secrets_list_keys"), (Json{" a ", "B", "a"}));
  EXPECT_EQ(host.call("secrets_set", {{"key", "a"}, {"value", "2"}}), Json(nullptr));
  EXPECT_EQ(host.call("secrets_get", {{"key", "a"}}), Json("2"));

  // Deleting an absent key writes nothing (a rewrite would carry a new nonce).
  auto before = snapshot(home.enc());
  EXPECT_EQ(host.call("secrets_delete", {{"key", "missing"}}), Json(nullptr));
  EXPECT_EQ(snapshot(home.enc()), before);
  EXPECT_EQ(host.call("secrets_delete", {{"key", "a"}}), Json(nullptr));
  EXPECT_NE(snapshot(home.enc()), before);
  EXPECT_EQ(host.call("secrets_list_keys"), (Json{" a ", "B"}));
  EXPECT_EQ(host.call("secrets_backend"), Json("keychain"));
}

TEST(SecretsCommands, KeyRules) {
  TempHome home;
  Host host;
  std::string three_byte;
  // 86 characters of 3 bytes each make 258 bytes, so this key is refused only if the limit of 256
  // counts bytes rather than characters.
  for (int i = 0; i < 86; ++i) three_byte += "\xe2\x82\xac";  // €
  struct Case {
    std::string key;
    Json expected;
  } cases[] = {
      {"", error("Secret key must not be empty")},
      {"   ", error("Secret key must not be empty")},
      {"\t\n\u00a0\u3000\u2028", error("Secret key must not be empty")},
      {"\u200b", Json(nullptr)},  // zero-width space is not white space
      {std::string(256, 'k'), Json(nullptr)},
      {std::string(257, 'k'), error("Secret key is too long")},
      {three_byte, error("Secret key is too long")},
      {"   " + std::string(254, 'k'), error("Secret key is too long")},  // length counts untrimmed
  };
  for (const auto& c : cases)
    EXPECT_EQ(host.call("secrets_set", {{"key", c.key}, {"value", "v"}}), c.expected) << c.key.size();
  // Just the zero-width space and the 256-byte key were accepted; a refused key must leave no
  // entry behind.
  EXPECT_EQ(host.call("secrets_list_keys").size(), 2u);
}

TEST(SecretsCommands, ArgumentErrorsComeFirst) {
  TempHome home;
  auto creds = std::make_shared<secrets::MemoryCredentialStore>();
  Host host(creds);
  EXPECT_EQ(host.call("secrets_get"),
            error("invalid args `key` for command `secrets_get`: command secrets_get missing required key key"));
  EXPECT_EQ(host.call("secrets_set", {{"key", "a"}}),
            error("invalid args `value` for command `secrets_set`: command secrets_set missing required key value"));
  Json bad = host.call("secrets_set", {{"key", "a"}, {"value", 5}});
  ASSERT_TRUE(bad.contains("error"));
  // rfind with position 0 tests for a prefix. The rest of the text describes the type mismatch and
  // is left open.
  EXPECT_EQ(bad["error"].get<std::string>().rfind("invalid args `value` for command `secrets_set`: ", 0), 0u) << bad;
  EXPECT_EQ(creds->reads(), 0) << "the store was opened for a refused call";
}

TEST(SecretsCommands, BackendAsFirstCallOpensTheStore) {
  auto key = key_of(21);
  {
    TempHome home;
    auto creds = std::make_shared<secrets::MemoryCredentialStore>();
    Host host(creds);
    EXPECT_EQ(host.call("secrets_backend"), Json("keychain"));
    // The credential store starts empty, so opening creates a master key and saves it there once.
    // The encrypted file does not appear until something is set.
    EXPECT_EQ(creds->writes(), 1) << "the key is made at opening";
    EXPECT_FALSE(snapshot(home.enc()));
  }
  {  // reads no secrets file: a newer-version file does not fail it
    TempHome home;
    // Writes a valid empty store under the same key that the credential store hands out below, so
    // the version byte is the only thing that can make reading fail.
    ASSERT_TRUE(secrets::write_encrypted_store(home.enc(), key, {}).ok());
    auto bytes = *snapshot(home.enc());
    // Byte 8 holds the format version, which the error text below reports back as 2.
    bytes[8] = 2;
    write_file(home.enc(), bytes);
    auto creds = std::make_shared<secrets::MemoryCredentialStore>();
    creds->entry = secrets::base64_encode({reinterpret_cast<const char*>(key.bytes.data()), 32});
    Host host(creds);
    EXPECT_EQ(host.call("secrets_backend"), Json("keychain"));
    const std::string text =
        "The encrypted secrets file could not be read (format version 2 is newer than this Sorvanta build supports).";
    EXPECT_EQ(host.call("secrets_get", {{"key", "a"}}), error(text));
    EXPECT_EQ(host.call("secrets_set", {{"key", "a"}, {"value", "1"}}), error(text));
    EXPECT_EQ(host.call("secrets_list_keys"), error(text));
    EXPECT_EQ(host.call("secrets_delete", {{"key", "a"}}), error(text));
    // The refused set and delete must leave the file byte for byte as it was, so a newer build can
    // still read it.
    EXPECT_EQ(snapshot(home.enc()), bytes);
    auto got = secrets::get_secret(host.h.app(), "a");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), text);
  }
  {
    TempHome home;
    testutil::LogCapture logs;
    Host host(unusable());
    EXPECT_EQ(host.call("secrets_backend"), Json("file"));
    EXPECT_EQ(host.call("secrets_set", {{"key", "a"}, {"value", "1"}}), Json(nullptr));
    EXPECT_EQ(snapshot(home.json()), "{\n  \"a\": \"1\"\n}");
    EXPECT_EQ(mode_of(home.json()), 0600u);
    // Falling back to file mode logs one warning at opening, so a single line after two calls
    // shows that the second reused the open store.
    EXPECT_EQ(logs.lines().size(), 1u) << "opened more than once";
  }
}

TEST(SecretsCommands, ModeIsFixedForTheRun) {
  TempHome home;
  auto creds = unusable();
  Host host(creds);
  EXPECT_EQ(host.call("secrets_backend"), Json("file"));
  creds->read_error.clear();  // the credential store recovers: this run stays in plaintext
  EXPECT_EQ(host.call("secrets_set", {{"key", "a"}, {"value", "1"}}), Json(nullptr));
  EXPECT_EQ(host.call("secrets_backend"), Json("file"));
  // One read for three calls: the mode was decided at the first and the recovered credential store
  // is not asked again.
  EXPECT_EQ(creds->reads(), 1);
  EXPECT_FALSE(snapshot(home.enc()));
}

// A locked credential store (its prompt dismissed or unanswered) fails every operation with
// the text the page shows; nothing is written anywhere, and the call after unlocking works.
TEST(SecretsCommands, ALockedCredentialStoreFailsEachCallUntilUnlocked) {
  TempHome home;
  auto creds = std::make_shared<secrets::MemoryCredentialStore>();
  creds->read_error = "the credential store is locked";
  Host host(creds);
  const std::string locked =
      "Der Schlüsselbund ist gesperrt oder hat nicht geantwortet (the credential store is locked). Es wurde nichts "
      "gespeichert. Entsperre den Schlüsselbund und versuche es erneut.";
  // All three commands get the same arguments, including ones they do not use, and still have to
  // answer with the lock text.
  for (const char* command : {"secrets_set", "secrets_get", "secrets_backend"})
    EXPECT_EQ(host.call(command, {{"key", "provider:p:API_KEY"}, {"value", "sk-locked-1"}}), error(locked)) << command;
  // Unlike a missing credential store, a locked one settles no mode: the failed opening is not
  // remembered, which is why the call after unlocking can succeed.
  EXPECT_EQ(creds->reads(), 3) << "each call asks the credential store again";
  EXPECT_EQ(creds->writes(), 0);
  EXPECT_TRUE(fs::is_empty(home.dir())) << "something was written while the credential store was locked";
  creds->read_error.clear();
  EXPECT_EQ(host.call("secrets_set", {{"key", "provider:p:API_KEY"}, {"value", "sk-locked-1"}}), Json(nullptr));
  EXPECT_EQ(host.call("secrets_backend"), Json("keychain"));
  EXPECT_FALSE(snapshot(home.json()));
}

TEST(SecretsCommands, DataFolderFailureLeavesTheStateEmpty) {
  TempHome home;
  Host host;
  // A file where the data folder's parent must be.
  fs::path blocked = home.root() / "blocked";
  // A regular file cannot contain a folder, so creating the data folder below it fails whatever
  // the user's permissions are.
  write_file(blocked, "");
  ::setenv("XDG_DATA_HOME", blocked.c_str(), 1);
  Json r = host.call("secrets_get", {{"key", "a"}});
  ASSERT_TRUE(r.contains("error"));
  // Only the start is compared, because the reason after the colon comes from the system.
  EXPECT_EQ(r["error"].get<std::string>().rfind("Could not create the app data folder " + (blocked / "app.sorvanta.desktop").string() + ": ", 0), 0u)
      << r;
  ::setenv("XDG_DATA_HOME", home.root().c_str(), 1);
  EXPECT_EQ(host.call("secrets_get", {{"key", "a"}}), Json(nullptr)) << "the next call tries again";
}

TEST(SecretsCommands, ConcurrentSetsLoseNoUpdate) {
  TempHome home;
  Host host;
  constexpr int kCalls = 32;
  std::vector<uint64_t> ids;
  for (int i = 0; i < kCalls; ++i) {
    platform::Invocation inv;
    inv.label = "main";
    inv.url = "sorvanta://localhost/index.html";
    inv.command = "secrets_set";
    inv.args = {{"key", "k" + std::to_string(i)}, {"value", std::to_string(i)}};
    inv.call_id = 1000 + i;
    ids.push_back(inv.call_id);
    // Hands the call over without waiting for its reply, unlike Host::call, so that many sets can
    // be pending at once.
    host.h.app().handle_invoke(std::move(inv));
  }
  auto replies = [&] {
    int ok = 0;
    // Counts successful replies to this test's own ids, 1000 to 1031. A rejected set is never
    // counted, so it makes the wait below time out.
    for (const auto& d : host.h.backend().deliveries("main"))
      if (d.kind == platform::Delivery::Kind::Reply && d.id >= 1000 && d.ok) ++ok;
    return ok;
  };
  ASSERT_TRUE(host.h.backend().pump_until([&] { return replies() == kCalls; }, 60000));
  // Each set has to read, change and rewrite the same file. If two of them started from the same
  // old contents, one key would be lost and the list would be shorter than 32.
  EXPECT_EQ(host.call("secrets_list_keys").size(), size_t(kCalls));
  EXPECT_EQ(host.call("secrets_get", {{"key", "k17"}}), Json("17"));
}

TEST(SecretsCommands, GetSecretAnswersTheStoredValue) {
  TempHome home;
  Host host;
  EXPECT_EQ(host.call("secrets_set", {{"key", "deepgram:API_KEY"}, {"value", "  "}}), Json(nullptr));
  auto blank = secrets::get_secret(host.h.app(), "deepgram:API_KEY");
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(*blank, std::optional<std::string>("  "));
  auto absent = secrets::get_secret(host.h.app(), "elevenlabs:API_KEY");
  ASSERT_TRUE(absent.ok());
  // The result itself is ok and the optional inside it is empty: an absent key is not an error.
  EXPECT_FALSE(*absent);

  // The store is already open at this point, so the error below shows that the file is read again
  // for each lookup and not served from memory.
  write_file(home.enc(), "garbage that is not a secrets file at all, long enough");
  auto broken = secrets::get_secret(host.h.app(), "deepgram:API_KEY");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "The encrypted secrets file could not be read (not an Sorvanta secrets file or truncated).");
}

TEST(SecretsCommands, NoStoredValueInRepliesOrLines) {
  const std::string value = "sk-LEAKCHECK-cmd";
  TempHome home;
  testutil::LogCapture logs;
  Host host(unusable());
  std::vector<std::string> texts;
  // The stray word after the value breaks the JSON right behind the secret, where a parser message
  // quoting its input would expose it.
  write_file(home.json(), R"({"deepgram:API_KEY": ")" + value + R"(" oops})");
  for (const char* cmd : {"secrets_get", "secrets_delete"}) texts.push_back(host.call(cmd, {{"key", "x"}}).dump());
  texts.push_back(host.call("secrets_set", {{"key", "x"}, {"value", value}}).dump());
  texts.push_back(host.call("secrets_list_keys").dump());
  auto got = secrets::get_secret(host.h.app(), "deepgram:API_KEY");
  texts.push_back(got.ok() ? "" : got.error());
  for (const auto& l : logs.lines()) texts.push_back(l);
  for (const auto& t : texts) EXPECT_EQ(t.find("LEAKCHECK"), std::string::npos) << t;
  // A file that cannot be parsed must not be replaced by a set, or the keys still readable in it
  // would be lost.
  EXPECT_EQ(snapshot(home.json()), R"({"deepgram:API_KEY": ")" + value + R"(" oops})") << "a failed set wrote";
}

TEST(SecretsCommands, NoSessionBusMeansFileMode) {
  TempHome home;
  testutil::LogCapture logs;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copies the value, because the pointer from getenv may no longer be valid after setenv.
  std::optional<std::string> previous = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
  Host host(nullptr);  // the real credential store
  EXPECT_EQ(host.call("secrets_backend"), Json("file"));
  EXPECT_EQ(host.call("secrets_set", {{"key", "a"}, {"value", "1"}}), Json(nullptr));
  EXPECT_EQ(mode_of(home.json()), 0600u);
  EXPECT_FALSE(snapshot(home.enc()));
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[secrets] warning: OS credential store unavailable (", 0), 0u) << lines[0];
  const std::string end =
      "); API keys stay in the owner-only plaintext file secrets.json for this run instead of the encrypted store.";
  // The reason between the parentheses varies with the system, so only the two ends of the line
  // are checked.
  EXPECT_TRUE(lines[0].ends_with(end)) << lines[0];
  // The environment belongs to the whole process, so the old address is put back for the tests
  // that run after this one.
  if (previous) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous->c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}
