// Opening the store with a scripted credential store, migration, plaintext mode and the
// failures that must leave both files untouched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "secrets/helpers.h"
#include "secrets/store.h"
#include "test_util.h"

using namespace secrets;
using namespace secrets_test;
using Memory = MemoryCredentialStore;

namespace {

// Drives the store through opening, reading and saving, against a temporary home and an in-memory
// credential store whose failures are set by hand. A usable key leads to the encrypted file, an
// absent credential store to the plaintext file, and one that is present but yields no key to a
// refusal. With a key in hand, opening also migrates secrets.json and moves an undecryptable
// secrets.enc aside, so the files must be in place before the store is opened. The outcome is
// judged by file snapshots, counts of credential reads and writes, and exact log lines.
SecretMap map_of(std::initializer_list<std::pair<const char*, const char*>> entries) {
  SecretMap m;
  for (auto [k, v] : entries) m.insert_or_assign(SecureString(k), SecureString(v));
  return m;
}

// Gives the entries in map order, for example a=1;b=2; and an empty string for an empty map.
std::string dump(const SecretMap& m) {
  std::string out;
  for (const auto& [k, v] : m) out += str(k) + "=" + str(v) + ";";
  return out;
}

// The leading exclamation mark sets an error apart from a map, so one string comparison covers
// both outcomes.
std::string read_all(const SecretStore& store) {
  auto m = read_secrets(store);
  return m.ok() ? dump(*m) : "!" + m.error();
}

// A credential store already holding `key`.
std::shared_ptr<Memory> holding(const MasterKey& key) {
  auto creds = std::make_shared<Memory>();
  // The entry is set directly rather than through a write, so a test can still expect writes() to
  // be 0 after opening.
  creds->entry = base64_encode({reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()});
  return creds;
}

// Returns void because ASSERT_TRUE needs it. A failure here leaves only this helper; the calling
// test runs on.
void seal_to(const fs::path& path, const MasterKey& key, const SecretMap& m) {
  auto w = write_encrypted_store(path, key, m);
  ASSERT_TRUE(w.ok()) << w.error();
}

// Makes the time stamp in the moved-aside file name predictable, so a test can name that file
// exactly.
Clock fixed_clock(uint64_t ms) {
  return [ms] { return ms; };
}

// The reason given by the credential store goes between the two halves; tests compare the whole
// line.
const std::string kFallbackStart = "[secrets] warning: OS credential store unavailable (";
const std::string kFallbackEnd =
    "); API keys stay in the owner-only plaintext file secrets.json for this run instead of the encrypted store.";

}  // namespace

TEST(SecretsStore, FirstRunMakesAKeyAndNoFile) {
  TempHome home;
  testutil::LogCapture logs;
  Memory creds;
  SecretStore store = open_secret_store(home.dir(), creds);
  EXPECT_FALSE(store.plaintext_mode);
  EXPECT_EQ(creds.writes(), 1);
  EXPECT_EQ(creds.reads(), 2);  // the lookup, then the read-back
  ASSERT_TRUE(creds.current());
  // Base64 turns the 32 key bytes into 44 characters, the last one padding.
  EXPECT_EQ(creds.current()->size(), 44u);
  EXPECT_TRUE(logs.lines().empty());
  // Opening alone must not create the encrypted file; the first save does.
  EXPECT_FALSE(snapshot(home.enc()));
  EXPECT_EQ(read_all(store), "");
  EXPECT_FALSE(snapshot(home.enc())) << "reading created a file";

  ASSERT_TRUE(save_secrets(store, map_of({{"a", "1"}})).ok());
  EXPECT_EQ(mode_of(home.enc()), 0600u);
  // A later run with the same credential store opens the file.
  SecretStore again = open_secret_store(home.dir(), creds);
  EXPECT_FALSE(again.plaintext_mode);
  // Still one write in total: the second opening found the stored key and made no new one, which
  // would have left the saved file unreadable.
  EXPECT_EQ(creds.writes(), 1);
  EXPECT_EQ(read_all(again), "a=1;");
  EXPECT_TRUE(logs.lines().empty());
}

// A credential store that is there but gives no usable key refuses the opening: nothing is
// written in the clear, and the key it holds is left as it is.
TEST(SecretsStore, ACredentialStoreThatGivesNoKeyRefusesWithoutPlaintext) {
  using AW = Memory::AfterWrite;
  // Without an entry the opening tries to make a key, so the cases that get past the first read
  // expect one write. A bad entry or a failed first read expects none, because writing then could
  // replace a key that is still needed. For the lengths: 44 base64 characters hold 33 bytes, or 31
  // when two of them are padding.
  struct Case {
    const char* name;
    std::optional<std::string> entry;
    std::string read_error, write_error;
    AW after_write;
    std::string reason;
    int writes;
  } cases[] = {
      {"not base64", "not base64!", "", "", AW::Keep, "the stored master key is not valid base64", 0},
      {"non-canonical padding", "QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUF=", "", "", AW::Keep,
       "the stored master key is not valid base64", 0},
      {"31 bytes", std::string(42, 'A') + "==", "", "", AW::Keep, "the stored master key has the wrong length", 0},
      {"33 bytes", std::string(44, 'A'), "", "", AW::Keep, "the stored master key has the wrong length", 0},
      {"refused", std::nullopt, "Access denied", "", AW::Keep, "Access denied", 0},
      {"write fails", std::nullopt, "", "the collection is read-only", AW::Keep, "the collection is read-only", 1},
      {"nothing after write", std::nullopt, "", "", AW::Drop, "the credential store did not return the key just saved", 1},
      {"other bytes after write", std::nullopt, "", "", AW::Alter,
       "the credential store did not return the key just saved", 1},
      {"read-back fails", std::nullopt, "", "", AW::FailRead, "read failed after write", 1},
  };
  for (const auto& c : cases) {
    TempHome home;
    testutil::LogCapture logs;
    Memory creds;
    if (c.entry) creds.entry = SecureString(*c.entry);
    creds.read_error = c.read_error;
    creds.write_error = c.write_error;
    creds.after_write = c.after_write;
    SecretStore store = open_secret_store(home.dir(), creds);
    // Refusal is a third state beside encrypted and plaintext mode: plaintext_mode stays false and
    // refused carries the reason.
    EXPECT_FALSE(store.plaintext_mode) << c.name;
    EXPECT_EQ(store.refused, c.reason) << c.name;
    EXPECT_FALSE(snapshot(home.json())) << c.name;
    EXPECT_EQ(creds.writes(), c.writes) << c.name;
    if (c.entry) {
      // The bad entry must survive, since it may be the only trace of the key that sealed an
      // existing file.
      EXPECT_EQ(str(*creds.current()), *c.entry) << c.name << ": bad entry overwritten";
    }
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"[secrets] the OS credential store could not be used (" + c.reason +
                                                     "); nothing was read or stored."})
        << c.name;
  }
}

TEST(SecretsStore, PlaintextModeFile) {
  TempHome home;
  testutil::LogCapture logs;
  write_file(home.json(), "{\"z\": \"26\"}");
  ::chmod(home.json().c_str(), 0644);
  // This is no sealed image, so if plaintext mode checked the encrypted file at all, the file
  // would be moved aside and the last snapshot would differ.
  write_file(home.enc(), "untouched");
  Memory creds;
  // A read error by itself leads to a refusal, as the Access denied case above shows. Only
  // together with missing does it count as having no credential store, which allows plaintext.
  creds.read_error = "no bus";
  creds.missing = true;
  SecretStore store = open_secret_store(home.dir(), creds);
  ASSERT_TRUE(store.plaintext_mode);
  EXPECT_EQ(logs.lines(), std::vector<std::string>{kFallbackStart + "no bus" + kFallbackEnd});
  EXPECT_EQ(mode_of(home.json()), 0600u) << "an existing plaintext file is tightened at opening";
  EXPECT_EQ(read_all(store), "z=26;");
  ASSERT_TRUE(save_secrets(store, map_of({{"b", "2"}, {"a", "1"}})).ok());
  EXPECT_EQ(snapshot(home.json()), "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
  EXPECT_EQ(mode_of(home.json()), 0600u);
  // Saving an empty map writes an empty object; the file is not removed.
  ASSERT_TRUE(save_secrets(store, {}).ok());
  EXPECT_EQ(snapshot(home.json()), "{}");
  EXPECT_EQ(snapshot(home.enc()), "untouched") << "no check and no migration in plaintext mode";

  // A blank file reads as an empty map, although neither an empty text nor a form feed is valid
  // JSON.
  for (const char* blank : {"", " \t\r\n\f "}) {
    write_file(home.json(), blank);
    EXPECT_EQ(read_all(store), "");
  }
  write_file(home.json(), "{\"a\": 5}");
  // The parser's message is wrapped in a sentence for the user and names the kind of fault, not
  // the value.
  EXPECT_EQ(read_all(store), "!The secrets file is corrupted (a value is not a string).");
}

TEST(SecretsStore, EncryptedFileAtOpening) {
  auto key = key_of(7), foreign = key_of(9);
  {  // 0 bytes: left alone, reads as empty, the first change overwrites it
    TempHome home;
    testutil::LogCapture logs;
    write_file(home.enc(), "");
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds, fixed_clock(1));
    EXPECT_EQ(snapshot(home.enc()), "");
    EXPECT_EQ(read_all(store), "");
    ASSERT_TRUE(save_secrets(store, map_of({{"a", "1"}})).ok());
    EXPECT_EQ(read_all(store), "a=1;");
    EXPECT_TRUE(logs.lines().empty());
  }
  for (bool truncated : {false, true}) {  // foreign key or not a secrets file: moved aside
    TempHome home;
    testutil::LogCapture logs;
    // Magic and version are right, but 14 bytes are fewer than the 37 an image needs, so this
    // counts as truncated.
    if (truncated) write_file(home.enc(), "LUSECRET\x01short");
    else seal_to(home.enc(), foreign, map_of({{"old", "value"}}));
    auto before = snapshot(home.enc());
    auto creds = holding(key);
    // The clock value becomes the suffix of the file name expected below.
    SecretStore store = open_secret_store(home.dir(), *creds, fixed_clock(1717171717171));
    EXPECT_FALSE(store.plaintext_mode);
    fs::path aside = home.dir() / "secrets.enc.unreadable-1717171717171";
    EXPECT_EQ(snapshot(aside), before);
    EXPECT_FALSE(snapshot(home.enc()));
    std::string reason = truncated ? "not an Sorvanta secrets file or truncated"
                                   : "authentication failed (wrong key or modified file)";
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"[secrets] warning: secrets.enc could not be decrypted (" + reason +
                                                     "); kept as " + aside.string() +
                                                     " and starting an empty key store. Re-enter your API keys."});
    EXPECT_EQ(read_all(store), "");
    // A file that does not open is no reason to replace the key: the stored one stays and seals
    // the next save.
    EXPECT_EQ(creds->writes(), 0);
  }
  {  // a newer version stays where it is, and every read reports it
    TempHome home;
    testutil::LogCapture logs;
    seal_to(home.enc(), key, map_of({{"a", "1"}}));
    auto bytes = *snapshot(home.enc());
    // Offset 8 is the version byte. The tag is not renewed, but that goes unnoticed because the
    // version is checked before authentication.
    bytes[8] = 2;
    write_file(home.enc(), bytes);
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds, fixed_clock(5));
    EXPECT_EQ(snapshot(home.enc()), bytes);
    EXPECT_TRUE(logs.lines().empty());
    const std::string text =
        "!The encrypted secrets file could not be read (format version 2 is newer than this Sorvanta build supports).";
    EXPECT_EQ(read_all(store), text);
    // The second read shows that the error is lasting and not used up by the first report.
    EXPECT_EQ(read_all(store), text);
  }
}

TEST(SecretsStore, MigrationOfThePlaintextFile) {
  auto key = key_of(11);
  {  // both files hold k: the plaintext value wins, the count covers every plaintext entry
    TempHome home;
    testutil::LogCapture logs;
    seal_to(home.enc(), key, map_of({{"k", "old"}, {"keep", "1"}}));
    // The merge starts from k=old and keep=1, then k=new replaces the old value and x=2 is added.
    // The log says 2, for k and x, though three entries are stored afterwards.
    write_file(home.json(), "{\n  \"k\": \"new\",\n  \"x\": \"2\"\n}");
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds);
    EXPECT_FALSE(snapshot(home.json()));
    EXPECT_EQ(read_all(store), "k=new;keep=1;x=2;");
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"[secrets] moved 2 key(s) from plaintext secrets.json into the encrypted store"});
  }
  for (const char* text : {"", "  \n", "{}"}) {  // an empty old map still writes secrets.enc
    TempHome home;
    testutil::LogCapture logs;
    write_file(home.json(), text);
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds);
    EXPECT_FALSE(snapshot(home.json()));
    ASSERT_TRUE(snapshot(home.enc()));
    // 37 bytes of overhead plus the 14 bytes of {"secrets":{}}.
    EXPECT_EQ(snapshot(home.enc())->size(), 37u + 14u);
    EXPECT_EQ(logs.lines(),
              std::vector<std::string>{"[secrets] moved 0 key(s) from plaintext secrets.json into the encrypted store"});
  }
  // The first two cases have an unusable source, the third a good source but a target that cannot
  // be read. In all three the plaintext file is the only usable copy left, so it must not be
  // removed.
  struct Failure {
    const char* name;
    std::string json;
    bool newer_enc;
    std::string reason;
  } failures[] = {
      {"zero-filled leftover", std::string(12, '\0'), false, "The secrets file is corrupted (syntax error at byte 0)."},
      {"not strings", R"({"a":true})", false, "The secrets file is corrupted (a value is not a string)."},
      {"newer encrypted file", R"({"a":"1"})", true,
       "The encrypted secrets file could not be read (format version 2 is newer than this Sorvanta build supports)."},
  };
  for (const auto& f : failures) {
    TempHome home;
    testutil::LogCapture logs;
    if (f.newer_enc) {
      seal_to(home.enc(), key, {});
      auto bytes = *snapshot(home.enc());
      bytes[8] = 2;
      write_file(home.enc(), bytes);
    }
    write_file(home.json(), f.json);
    // For the cases without an encrypted file this snapshot is empty, so the later comparison also
    // proves that none was created.
    auto enc_before = snapshot(home.enc());
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds);
    // A failed migration does not switch the mode; the store stays encrypted and the plaintext
    // file is only left lying there.
    EXPECT_FALSE(store.plaintext_mode) << f.name;
    EXPECT_EQ(snapshot(home.json()), f.json) << f.name;
    EXPECT_EQ(snapshot(home.enc()), enc_before) << f.name;
    EXPECT_EQ(logs.lines(), std::vector<std::string>{"[secrets] warning: could not migrate secrets.json into the "
                                                     "encrypted store (" + f.reason + "); it was left in place."})
        << f.name;
  }
}

// Root ignores permission bits, so I/O is made to fail with directories in the way and a
// file size limit. Every failure leaves both files as they were.
TEST(SecretsStore, FailedReadsAndWritesChangeNothing) {
  auto key = key_of(13);
  {  // a directory where secrets.enc belongs
    TempHome home;
    // The inner entry makes the directory non-empty, so it cannot be replaced by a file or removed
    // as an empty directory.
    fs::create_directories(home.enc() / "inner");
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds);
    EXPECT_EQ(read_all(store), "!Could not read the secrets file: Is a directory (os error 21)");
    auto w = save_secrets(store, map_of({{"a", "1"}}));
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().rfind("Could not write the secrets file: ", 0), 0u) << w.error();
    EXPECT_EQ(snapshot(home.enc()), "<dir>");
    EXPECT_TRUE(fs::exists(home.enc() / "inner"));
    // No temporary file is left behind.
    int entries = 0;
    // The one entry expected is the directory itself; a leftover temporary file would make it two.
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(home.dir())) ++entries;
    EXPECT_EQ(entries, 1);
  }
  {  // a non-empty directory at the moved-aside name
    TempHome home;
    testutil::LogCapture logs;
    seal_to(home.enc(), key_of(99), map_of({{"a", "1"}}));
    auto before = snapshot(home.enc());
    // The fixed clock makes the store pick exactly this name, and the directory there blocks the
    // move.
    fs::create_directories(home.dir() / "secrets.enc.unreadable-42" / "x");
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds, fixed_clock(42));
    EXPECT_EQ(snapshot(home.enc()), before);
    ASSERT_EQ(logs.lines().size(), 1u);
    // Only the start of the line is compared, which leaves the system's own reason for the failed
    // move open.
    EXPECT_EQ(logs.lines()[0].rfind("[secrets] warning: secrets.enc could not be decrypted (authentication failed "
                                    "(wrong key or modified file)) nor moved aside: ", 0),
              0u)
        << logs.lines()[0];
  }
  {  // a directory where secrets.json belongs, in plaintext mode
    TempHome home;
    fs::create_directories(home.json() / "inner");
    Memory creds;
    creds.read_error = "no bus";
    creds.missing = true;
    SecretStore store = open_secret_store(home.dir(), creds);
    EXPECT_EQ(read_all(store), "!Could not read the secrets file: Is a directory (os error 21)");
    EXPECT_FALSE(save_secrets(store, {}).ok());
    EXPECT_EQ(snapshot(home.json()), "<dir>");
  }
  for (bool plaintext : {false, true}) {  // the file size limit (EFBIG)
    TempHome home;
    auto creds = holding(key);
    // The comma joins both assignments into the one statement under the if; with a semicolon the
    // second would run in both rounds.
    if (plaintext) creds->read_error = "no bus", creds->missing = true;
    SecretStore store = open_secret_store(home.dir(), *creds);
    ASSERT_TRUE(save_secrets(store, map_of({{"a", "1"}})).ok());
    // Taken after a successful save, so the checks at the end compare against real content in
    // whichever file the mode uses.
    auto enc = snapshot(home.enc()), json = snapshot(home.json());

    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process when a write goes past the limit. Ignored, it lets the
    // write fail with EFBIG, which is error 27 in the expected text.
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the old value can be set again without privileges. 40
    // bytes is less than the smallest sealed image of a document, 51 bytes.
    small.rlim_cur = 40;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The 200 characters push the plaintext form over the limit too; a=1 alone would take 14 bytes
    // and fit. The temporary string lives until the end of the full expression, so the pointer is
    // valid during the call.
    auto w = save_secrets(store, map_of({{"a", "1"}, {"long", std::string(200, 'x').c_str()}}));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);

    // Checked only after limit and signal handler are restored, because a failing ASSERT leaves
    // the test at once and would carry both over to later tests.
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error(), "Could not write the secrets file: File too large (os error 27)");
    EXPECT_EQ(snapshot(home.enc()), enc);
    EXPECT_EQ(snapshot(home.json()), json);
    EXPECT_EQ(read_all(store), "a=1;");
  }
}

TEST(SecretsStore, NoStoredValueInErrorsOrLines) {
  const std::string value = "sk-LEAKCHECK-0042";
  auto key = key_of(17);
  std::vector<std::string> texts;
  {
    TempHome home;
    testutil::LogCapture logs;
    // A corrupted document sealed under the right key, the value next to the syntax error.
    std::string doc = R"({"secrets":{"k":")" + value + R"("!}})";
    // Sealed directly from text, since write_encrypted_store takes a map and could not produce a
    // broken document.
    auto image = seal_secrets(key, doc);
    ASSERT_TRUE(image.ok());
    write_file(home.enc(), *image);
    // The trailing comma breaks this file as well, so the migration has to report an error while
    // the value is close by.
    write_file(home.json(), R"({"k":")" + value + R"(",})");
    auto creds = holding(key);
    SecretStore store = open_secret_store(home.dir(), *creds);
    texts.push_back(read_all(store));
    auto w = save_secrets(store, map_of({{"k", value.c_str()}}));
    for (const auto& l : logs.lines()) texts.push_back(l);
    texts.push_back(w.ok() ? "" : w.error());
  }
  {
    TempHome home;
    testutil::LogCapture logs;
    // A raw control byte inside a string is invalid JSON, and here it directly follows the value.
    write_file(home.json(), R"({"k":")" + value + "\x02\"}");
    Memory creds;
    creds.read_error = "no bus";
    creds.missing = true;
    SecretStore store = open_secret_store(home.dir(), creds);
    texts.push_back(read_all(store));
    for (const auto& l : logs.lines()) texts.push_back(l);
  }
  // Three texts are added whatever happens, so a fourth proves that at least one log line was
  // captured and searched.
  ASSERT_GE(texts.size(), 4u);
  for (const auto& t : texts) EXPECT_EQ(t.find("LEAKCHECK"), std::string::npos) << t;
}

TEST(SecretsStore, Base64) {
  const char* raw[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const char* encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  // Lengths 0 to 6 go through each remainder modulo 3 twice or more, and so through no, one and
  // two padding characters.
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(str(base64_encode(raw[i])), encoded[i]);
    auto back = base64_decode(encoded[i]);
    ASSERT_TRUE(back) << encoded[i];
    EXPECT_EQ(std::string(as_view(*back)), raw[i]);
  }
  // Decoding is strict. Zh== is refused because h is 33, binary 100001, and its low four bits
  // belong to no byte and must be zero, as they are for g in Zg==. The others have a wrong length,
  // misplaced or excessive padding, or a character outside the alphabet.
  for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v!A==", "=Zm9"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}
