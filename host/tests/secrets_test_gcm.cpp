// AES-256-GCM against the NIST CAVP vectors and against OpenSSL's own GCM.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "secrets/gcm.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace gcm = secrets::gcm;

// Checks encryption and decryption against two independent sources. load_vectors parses a response
// file line by line and keeps the cases whose section has the wanted sizes; the two vector tests
// replay them. The third test compares random inputs with OpenSSL and then decrypts its own result
// in place. A missing vector file makes the vector tests fail rather than skip.
const char* kVectorDir = "/usr/lib/python3/dist-packages/cryptography_vectors/ciphers/AES/GCM/";

Bytes from_hex(const std::string& hex) {
  Bytes out;
  // Two digits make one byte, so 0aff gives 0a and ff; a lone last digit is dropped.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

struct Vector {
  int count = 0;
  Bytes key, iv, pt, aad, ct, tag;
  bool fail = false;
};

// The cases of the "[Keylen = 256] [IVlen = 96] [Taglen = 128]" sections of a .rsp file.
std::vector<Vector> load_vectors(const std::string& name) {
  std::ifstream in(std::string(kVectorDir) + name);
  // EXPECT lets the function go on: an unreadable file yields no vectors, and the callers' size
  // check then stops the test.
  EXPECT_TRUE(in.good()) << "missing NIST vector file " << name << " (python3-cryptography-vectors)";
  std::vector<Vector> out;
  std::map<std::string, std::string> section;
  Vector cur;
  bool open = false;
  // A case has no end mark, so the pending one is stored at the next Count line, at a section
  // header and at the end of input. The open flag keeps an empty case from being stored before the
  // first Count.
  auto flush = [&] {
    if (open && section["Keylen"] == "256" && section["IVlen"] == "96" && section["Taglen"] == "128")
      out.push_back(cur);
    open = false;
    cur = Vector{};
  };
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Must run before section changes, since the pending case belongs to the old section.
      flush();
      auto eq = line.find(" = ");
      // For [Keylen = 256], eq is 7: the name is the 6 characters from index 1 and the value the 3
      // characters from index 10, without the closing bracket.
      if (eq != std::string::npos) section[line.substr(1, eq - 1)] = line.substr(eq + 3, line.size() - eq - 4);
      continue;
    }
    if (line == "FAIL") {
      cur.fail = true;
      continue;
    }
    auto eq = line.find(" = ");
    // An empty field may come without the space after its equals sign. The whole line then becomes
    // k, matches no name, and the field stays empty.
    std::string k = eq == std::string::npos ? line : line.substr(0, eq);
    std::string v = eq == std::string::npos ? "" : line.substr(eq + 3);
    if (k.rfind("Count", 0) == 0) {
      flush();
      open = true;
      cur.count = std::stoi(v);
    } else if (k == "Key") cur.key = from_hex(v);
    else if (k == "IV") cur.iv = from_hex(v);
    else if (k == "PT") cur.pt = from_hex(v);
    else if (k == "AAD") cur.aad = from_hex(v);
    else if (k == "CT") cur.ct = from_hex(v);
    else if (k == "Tag") cur.tag = from_hex(v);
  }
  flush();
  return out;
}

// b must hold at least kKeySize bytes, because its actual size is not looked at.
gcm::Key key_span(const Bytes& b) { return gcm::Key(b.data(), gcm::kKeySize); }
gcm::Iv iv_span(const Bytes& b) { return gcm::Iv(b.data(), gcm::kIvSize); }

}  // namespace

TEST(SecretsGcm, NistEncryptVectors) {
  auto vectors = load_vectors("gcmEncryptExtIV256.rsp");
  ASSERT_GT(vectors.size(), 100u);
  bool saw_empty = false, saw_partial = false;
  for (const auto& v : vectors) {
    Bytes ct(v.pt.size());
    uint8_t tag[16];
    ASSERT_TRUE(gcm::encrypt(key_span(v.key), iv_span(v.iv), v.aad, v.pt, ct.data(), tag));
    EXPECT_EQ(ct, v.ct) << "count " << v.count << " ptlen " << v.pt.size();
    EXPECT_EQ(Bytes(tag, tag + 16), v.tag) << "count " << v.count << " ptlen " << v.pt.size();
    saw_empty |= v.pt.empty() && v.aad.empty();
    saw_partial |= v.pt.size() % 16 != 0;
  }
  // Both flags guard the vector set itself: it must include a case with no input at all and one
  // whose last block is under 16 bytes.
  EXPECT_TRUE(saw_empty);
  EXPECT_TRUE(saw_partial);
}

TEST(SecretsGcm, NistDecryptVectorsRefuseEveryFail) {
  auto vectors = load_vectors("gcmDecrypt256.rsp");
  ASSERT_GT(vectors.size(), 100u);
  int fails = 0;
  for (const auto& v : vectors) {
    const uint8_t sentinel = 0xA5;
    // Filled beforehand so that any byte written during a refused decryption shows up in the
    // comparison.
    Bytes pt(v.ct.size(), sentinel);
    auto r = gcm::decrypt(key_span(v.key), iv_span(v.iv), v.aad, v.ct,
                          std::span<const uint8_t, 16>(v.tag.data(), 16), pt.data());
    if (v.fail) {
      ++fails;
      EXPECT_EQ(r, gcm::Open::AuthFailed) << "count " << v.count;
      EXPECT_EQ(pt, Bytes(v.ct.size(), sentinel)) << "plaintext released for a FAIL case";
    } else {
      EXPECT_EQ(r, gcm::Open::Ok) << "count " << v.count;
      EXPECT_EQ(pt, v.pt) << "count " << v.count;
    }
  }
  EXPECT_GT(fails, 0);
}

TEST(SecretsGcm, MatchesOpenSslOnRandomInputs) {
  // The fixed seed repeats lengths, plaintext and AAD on each run; key and IV come from RAND_bytes
  // and differ.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    Bytes key(32), iv(12), pt(rng() % 1101), aad(rng() % 101);
    RAND_bytes(key.data(), 32);
    RAND_bytes(iv.data(), 12);
    for (auto& b : pt) b = static_cast<uint8_t>(rng());
    for (auto& b : aad) b = static_cast<uint8_t>(rng());

    Bytes ours(pt.size());
    uint8_t tag[16];
    ASSERT_TRUE(gcm::encrypt(key_span(key), iv_span(iv), aad, pt, ours.data(), tag));

    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes theirs(pt.size() + 16);
    uint8_t their_tag[16];
    int len = 0, total = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), iv.data()), 1);
    if (!aad.empty()) {
      ASSERT_EQ(EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), int(aad.size())), 1);
    }
    len = 0;
    if (!pt.empty()) {
      ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &len, pt.data(), int(pt.size())), 1);
    }
    total = len;
    // GCM writes no more bytes here, but the tag can be read only after this call.
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, theirs.data() + total, &len), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, their_tag), 1);
    EVP_CIPHER_CTX_free(ctx);
    theirs.resize(pt.size());

    // Has to come before the decryption below, which overwrites ours with the plaintext.
    ASSERT_EQ(ours, theirs) << "pt " << pt.size() << " aad " << aad.size();
    ASSERT_EQ(Bytes(tag, tag + 16), Bytes(their_tag, their_tag + 16)) << "pt " << pt.size() << " aad " << aad.size();

    // And back, in place.
    ASSERT_EQ(gcm::decrypt(key_span(key), iv_span(iv), aad, ours, std::span<const uint8_t, 16>(tag, 16), ours.data()),
              gcm::Open::Ok);
    ASSERT_EQ(ours, pt);
  }
}
