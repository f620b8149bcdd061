// The sealed file layout, its opening checks and the two JSON forms of the map.
#include <gtest/gtest.h>

#include "secrets/format.h"
#include "secrets/helpers.h"

using namespace secrets;
using secrets_test::key_of;
using secrets_test::str;
using Kind = SealError::Kind;

namespace {

// Pins the sealed image (8 magic bytes, a version byte and a 12-byte nonce, with the ciphertext
// and a 16-byte tag behind them) together with the exact error kinds and texts for bad input. Maps
// are turned into JSON, sealed under a numbered test key and opened again whole, damaged or cut
// short. The reader tests skip sealing and feed text straight to the two parsers, writing the
// outcome as one string so that success and failure fit the same table. Each test builds its own
// keys and maps, so their order does not matter.
SecretMap map_of(std::initializer_list<std::pair<const char*, const char*>> entries) {
  SecretMap m;
  for (auto [k, v] : entries) m.insert_or_assign(SecureString(k), SecureString(v));
  return m;
}

std::string seal(const MasterKey& key, std::string_view plaintext) {
  auto image = seal_secrets(key, plaintext);
  EXPECT_TRUE(image.ok()) << image.error();
  // An ASSERT macro returns without a value and cannot be used here, so a failed seal is recorded
  // by EXPECT and comes back as an empty string.
  return image.ok() ? *image : std::string();
}

}  // namespace

TEST(SecretsFormat, LayoutOfTheTwoEntryExample) {
  auto key = key_of(1);
  SecureString doc = serialize_secrets_document(map_of({{"b", "2"}, {"a", "1"}}));
  EXPECT_EQ(str(doc), R"({"secrets":{"a":"1","b":"2"}})");
  ASSERT_EQ(doc.size(), 29u);

  std::string first = seal(key, doc.view());
  std::string second = seal(key, doc.view());
  // 29 bytes of JSON plus 37 of overhead: 9 of header, 12 of nonce and 16 of tag.
  ASSERT_EQ(first.size(), 66u);
  EXPECT_EQ(first.substr(0, 9), std::string("LUSECRET\x01", 9));
  // The nonce starts at offset 9. Sealing the same text twice under one key must draw a new one,
  // because a repeated GCM nonce breaks both secrecy and authentication.
  EXPECT_NE(first.substr(9, 12), second.substr(9, 12)) << "nonce reused";
  EXPECT_NE(first, second);
  for (const auto& image : {first, second}) {
    Opened opened = open_sealed_secrets(key, image);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened.plaintext.view(), doc.view());
  }
}

TEST(SecretsFormat, OpeningChecksRunInOrder) {
  auto key = key_of(1), other = key_of(2);
  std::string good = seal(key, R"({"secrets":{}})");
  auto with_version = [&](uint8_t v) {
    std::string s = good;
    s[8] = static_cast<char>(v);
    return s;
  };
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  // The version 2 case with a foreign key fixes the order of the checks: it must report
  // NewerVersion, which it could not if authentication came first. The 36-byte case has a good
  // magic and version but is one byte short of the smallest image.
  struct Case {
    const char* name;
    std::string image;
    const MasterKey* key;
    Kind kind;
    std::string text;
  } cases[] = {
      {"empty", "", &key, Kind::NotSecretsFile, "not an Sorvanta secrets file or truncated"},
      {"36 bytes with header", good.substr(0, 9) + std::string(27, '\0'), &key, Kind::NotSecretsFile,
       "not an Sorvanta secrets file or truncated"},
      {"wrong magic", bad_magic, &key, Kind::NotSecretsFile, "not an Sorvanta secrets file or truncated"},
      // No build writes version 0: damage, not a newer file.
      {"version 0", with_version(0), &key, Kind::NotSecretsFile, "not an Sorvanta secrets file or truncated"},
      {"version 2", with_version(2), &key, Kind::NewerVersion,
       "format version 2 is newer than this Sorvanta build supports"},
      {"version 2, foreign key", with_version(2), &other, Kind::NewerVersion,
       "format version 2 is newer than this Sorvanta build supports"},
      {"foreign key", good, &other, Kind::AuthFailed, "authentication failed (wrong key or modified file)"},
      {"one byte appended", good + "x", &key, Kind::AuthFailed, "authentication failed (wrong key or modified file)"},
  };
  for (const auto& c : cases) {
    Opened opened = open_sealed_secrets(*c.key, c.image);
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error->kind, c.kind) << c.name;
    EXPECT_EQ(opened.error->text(), c.text) << c.name;
    // Even after a failed authentication, no decrypted bytes may be left for a caller that ignores
    // the error.
    EXPECT_TRUE(opened.plaintext.empty()) << c.name;
  }
}

TEST(SecretsFormat, EmptyPlaintextOpensButIsNoDocument) {
  auto key = key_of(3);
  std::string image = seal(key, "");
  ASSERT_EQ(image.size(), 37u);
  Opened opened = open_sealed_secrets(key, image);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened.plaintext.empty());
  // Sealing accepts any content, so it is the JSON reader that rejects an empty text.
  auto parsed = parse_secrets_document(opened.plaintext.view());
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(), "syntax error at byte 0");
}

TEST(SecretsFormat, TamperSweep) {
  auto key = key_of(4);
  SecretMap m;
  for (int i = 0; i < 8; ++i) m.insert_or_assign(SecureString("provider" + std::to_string(i) + ":API_KEY"), SecureString("v"));
  SecureString doc = serialize_secrets_document(m);
  // Eight entries of 23 bytes, seven commas and a 14-byte frame make 205 bytes, so the sweep
  // covers thirteen cipher blocks rather than one.
  ASSERT_GT(doc.size(), 180u);
  std::string image = seal(key, doc.view());

  for (size_t byte = 0; byte < image.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string t = image;
      t[byte] = static_cast<char>(t[byte] ^ (1 << bit));
      Opened opened = open_sealed_secrets(key, t);
      ASSERT_FALSE(opened) << "byte " << byte << " bit " << bit;
      // Byte 8 holds version 1. Flipping bit 0 gives 0, which counts as damage; the other seven
      // flips give 3, 5, 9 and so on up to 129 and read as newer versions. From byte 9 on, only
      // authentication can notice the change.
      Kind expected = byte < 8 || (byte == 8 && t[8] == 0) ? Kind::NotSecretsFile
                      : byte == 8                        ? Kind::NewerVersion
                                                         : Kind::AuthFailed;
      ASSERT_EQ(opened.error->kind, expected) << "byte " << byte << " bit " << bit;
      ASSERT_TRUE(opened.plaintext.empty());
    }
  }
  for (size_t len = 0; len < image.size(); ++len) {
    Opened opened = open_sealed_secrets(key, std::string_view(image).substr(0, len));
    ASSERT_FALSE(opened) << len;
    ASSERT_EQ(opened.error->kind, len <= 36 ? Kind::NotSecretsFile : Kind::AuthFailed) << len;
  }
}

TEST(SecretsFormat, DocumentReader) {
  // Offsets count from 0: in {"secrets":{}} x the value fills bytes 0 to 13, the space is 14 and
  // the x is 15. A repeated name inside secrets keeps its last value, but a second secrets field
  // is refused, and a secrets field nested in another value is ignored.
  struct Case {
    const char* text;
    const char* expected;  // the map as "k=v;k=v;" or "!error"
  } cases[] = {
      {R"({})", ""},
      {" \t\r\n{\"secrets\":{\"a\":\"1\"}} \n", "a=1;"},
      {R"({"x":[1,{"secrets":2}],"secrets":{"a":"1"},"z":{"secrets":null}})", "a=1;"},
      {R"({"other":true})", ""},
      {R"({"secrets":{"a":"1","a":"2"}})", "a=2;"},
      {R"({"secrets":{"b":"","a":"x\u0041\n"}})", "a=xA\n;b=;"},
      {"", "!syntax error at byte 0"},
      {"   ", "!syntax error at byte 3"},
      {R"({"secrets":{}} x)", "!unexpected text after the JSON value at byte 15"},
      {R"({"secrets":{}}{})", "!unexpected text after the JSON value at byte 14"},
      {R"({"secrets":{},"secrets":{}})", "!duplicate field `secrets`"},
      {R"({"secrets":{"a":1}})", "!a value in secrets is not a string"},
      {R"({"secrets":{"a":null}})", "!a value in secrets is not a string"},
      {R"({"secrets":{"a":{"b":"c"}}})", "!a value in secrets is not a string"},
      {R"({"secrets":["a"]})", "!secrets is not an object"},
      {R"({"secrets":null})", "!secrets is not an object"},
      {R"(["secrets"])", "!the document is not a JSON object"},
      {R"("text")", "!the document is not a JSON object"},
      {R"({"secrets":{"a":"1",}})", "!syntax error at byte 20"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_secrets_document(c.text);
    std::string got;
    if (!parsed.ok()) {
      got = "!" + parsed.error();
    } else {
      // The map iterates in byte order, so an entry b written before a still comes out after it.
      for (const auto& [k, v] : *parsed) got += str(k) + "=" + str(v) + ";";
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(SecretsFormat, RoundTripsAwkwardText) {
  SecretMap m = map_of({{"quote\"back\\slash", "tab\tnl\ncr\rbell\x07"}, {"ümlaut €", "\x1f end"}, {"B", "upper"}, {"a", "lower"}});
  auto doc = serialize_secrets_document(m);
  auto back = parse_secrets_document(doc.view());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, m);
  EXPECT_EQ(str(m.begin()->first), "B");  // byte order: upper case first
  auto plain = serialize_plain_secrets(m);
  auto plain_back = parse_plain_secrets(plain.view());
  ASSERT_TRUE(plain_back.ok()) << plain_back.error();
  EXPECT_EQ(*plain_back, m);
  // JSON allows no raw control characters inside strings, so the bell has to be written as an
  // escape.
  EXPECT_NE(str(doc).find(R"(\u0007)"), std::string::npos);
}

TEST(SecretsFormat, PlainForm) {
  // An empty map stays on one line; otherwise each entry gets its own line with a two-space
  // indent, and no newline ends the text.
  EXPECT_EQ(str(serialize_plain_secrets({})), "{}");
  EXPECT_EQ(str(serialize_plain_secrets(map_of({{"b", "2"}, {"a", "1"}}))), "{\n  \"a\": \"1\",\n  \"b\": \"2\"\n}");
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"{}", ""},
      {"{\n  \"a\": \"1\"\n}", "a=1;"},
      {R"({"a":1})", "!a value is not a string"},
      {R"({"a":{"b":"c"}})", "!a value is not a string"},
      {R"(["a"])", "!the file is not a JSON object"},
      {R"({"a":"1"} {})", "!unexpected text after the JSON value at byte 10"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_plain_secrets(c.text);
    std::string got;
    if (!parsed.ok()) got = "!" + parsed.error();
    else
      for (const auto& [k, v] : *parsed) got += str(k) + "=" + str(v) + ";";
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

TEST(SecretsFormat, ReaderErrorsNeverQuoteTheInput) {
  const std::string value = "sk-LEAKCHECK-7f3a9";
  // Each text breaks the JSON close to the value: a stray character, a raw control byte, a missing
  // end, missing quotes, trailing text and a bad escape. A message that quoted its surroundings
  // would show the marker.
  const std::string texts[] = {
      R"({"secrets":{"k":")" + value + R"(" x}})",
      R"({"secrets":{"k":")" + value + "\x01\"}}",
      R"({"secrets":{"k":")" + value,
      R"({"secrets":{"k":)" + value + "}}",
      R"({"secrets":{"k":")" + value + R"("}} )" + value,
      R"({"secrets":{"k":")" + value + R"(\q"}})",
  };
  for (const auto& t : texts) {
    auto parsed = parse_secrets_document(t);
    ASSERT_FALSE(parsed.ok()) << t;
    EXPECT_EQ(parsed.error().find("LEAKCHECK"), std::string::npos) << parsed.error();
    // Dropping the first 11 bytes, {"secrets":, leaves an object with k at the top level, so the
    // plain reader also gets as far as the value.
    auto plain = parse_plain_secrets(t.substr(11));
    ASSERT_FALSE(plain.ok()) << t;
    EXPECT_EQ(plain.error().find("LEAKCHECK"), std::string::npos) << plain.error();
  }
}
