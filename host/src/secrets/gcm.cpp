#include "secrets/gcm.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

namespace secrets::gcm {
namespace {

// A 128-bit field element as two big-endian halves: `hi` holds bytes 0-7.
struct Element {
  uint64_t hi = 0;
  uint64_t lo = 0;
};

uint64_t load64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

void store64(uint64_t v, uint8_t* p) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

Element load(const uint8_t* p) { return {load64(p), load64(p + 8)}; }

void store(const Element& e, uint8_t* p) {
  store64(e.hi, p);
  store64(e.lo, p + 8);
}

// x * y in GF(2^128) with the GCM bit order (bit 0 is the top bit of byte 0) and the
// polynomial x^128 + x^7 + x^2 + x + 1. No branches or table lookups on the data.
Element multiply(const Element& x, const Element& y) {
  Element z;
  Element v = y;
  for (int i = 0; i < 128; ++i) {
    uint64_t bit = i < 64 ? (x.hi >> (63 - i)) & 1 : (x.lo >> (127 - i)) & 1;
    uint64_t take = 0 - bit;
    z.hi ^= v.hi & take;
    z.lo ^= v.lo & take;
    uint64_t carry = 0 - (v.lo & 1);
    v.lo = (v.lo >> 1) | (v.hi << 63);
    v.hi = (v.hi >> 1) ^ (0xE100000000000000ULL & carry);
  }
  OPENSSL_cleanse(&v, sizeof v);
  return z;
}

// The AES-256 block function: EVP in ECB mode without padding, one block per call.
class BlockCipher {
 public:
  explicit BlockCipher(Key key) : ctx_(EVP_CIPHER_CTX_new()) {
    ok_ = ctx_ && EVP_EncryptInit_ex(ctx_, EVP_aes_256_ecb(), nullptr, key.data(), nullptr) == 1 &&
          EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
  }
  ~BlockCipher() { EVP_CIPHER_CTX_free(ctx_); }  // cleanses the key schedule
  BlockCipher(const BlockCipher&) = delete;
  BlockCipher& operator=(const BlockCipher&) = delete;

  bool ok() const { return ok_; }
  bool encrypt(const uint8_t in[16], uint8_t out[16]) {
    int len = 0;
    if (!ok_ || EVP_EncryptUpdate(ctx_, out, &len, in, 16) != 1 || len != 16) ok_ = false;
    return ok_;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  bool ok_ = false;
};

// All key-dependent state of one GCM call; wiped on destruction, on every path.
struct Context {
  explicit Context(Key key) : cipher(key) {}
  ~Context() {
    OPENSSL_cleanse(&h, sizeof h);
    OPENSSL_cleanse(&s, sizeof s);
    OPENSSL_cleanse(ek_j0, sizeof ek_j0);
    OPENSSL_cleanse(counter, sizeof counter);
    OPENSSL_cleanse(keystream, sizeof keystream);
    OPENSSL_cleanse(block, sizeof block);
  }

  // Derives H = E(K, 0^128), J0 = IV || 0^31 || 1 and E(K, J0).
  bool start(Iv iv) {
    std::memset(block, 0, sizeof block);
    uint8_t hbytes[16];
    bool ok = cipher.encrypt(block, hbytes);
    h = load(hbytes);
    OPENSSL_cleanse(hbytes, sizeof hbytes);
    std::memcpy(counter, iv.data(), kIvSize);
    counter[12] = counter[13] = counter[14] = 0;
    counter[15] = 1;
    return ok && cipher.encrypt(counter, ek_j0);
  }

  // Folds data into the GHASH state, the last partial block padded with zeros.
  void ghash(std::span<const uint8_t> data) {
    size_t i = 0;
    for (; i + 16 <= data.size(); i += 16) absorb(data.data() + i);
    if (i < data.size()) {
      std::memset(block, 0, sizeof block);
      std::memcpy(block, data.data() + i, data.size() - i);
      absorb(block);
    }
  }

  void absorb(const uint8_t* b) {
    Element x = load(b);
    s.hi ^= x.hi;
    s.lo ^= x.lo;
    s = multiply(s, h);
  }

  // Counter mode from inc32(J0): out = in xor E(K, counter).
  bool ctr(const uint8_t* in, uint8_t* out, size_t len) {
    for (size_t i = 0; i < len; i += 16) {
      for (int j = 15; j >= 12; --j)
        if (++counter[j] != 0) break;
      if (!cipher.encrypt(counter, keystream)) return false;
      size_t n = len - i < 16 ? len - i : 16;
      for (size_t j = 0; j < n; ++j) out[i + j] = in[i + j] ^ keystream[j];
    }
    return true;
  }

  // GHASH of the length block, then the tag E(K, J0) xor S.
  void finish(size_t aad_len, size_t text_len, uint8_t tag[16]) {
    store64(static_cast<uint64_t>(aad_len) * 8, block);
    store64(static_cast<uint64_t>(text_len) * 8, block + 8);
    absorb(block);
    store(s, tag);
    for (int i = 0; i < 16; ++i) tag[i] ^= ek_j0[i];
  }

  BlockCipher cipher;
  Element h, s;
  uint8_t ek_j0[16] = {};
  uint8_t counter[16] = {};
  uint8_t keystream[16] = {};
  uint8_t block[16] = {};
};

}  // namespace

bool encrypt(Key key, Iv iv, std::span<const uint8_t> aad, std::span<const uint8_t> plaintext,
             uint8_t* ciphertext, std::span<uint8_t, kTagSize> tag) {
  Context c(key);
  if (!c.cipher.ok() || !c.start(iv)) return false;
  if (!c.ctr(plaintext.data(), ciphertext, plaintext.size())) return false;
  c.ghash(aad);
  c.ghash({ciphertext, plaintext.size()});
  c.finish(aad.size(), plaintext.size(), tag.data());
  return true;
}

Open decrypt(Key key, Iv iv, std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t, kTagSize> tag, uint8_t* plaintext) {
  Context c(key);
  if (!c.cipher.ok() || !c.start(iv)) return Open::CipherError;
  c.ghash(aad);
  c.ghash(ciphertext);
  uint8_t expected[16];
  c.finish(aad.size(), ciphertext.size(), expected);
  bool match = CRYPTO_memcmp(expected, tag.data(), kTagSize) == 0;
  OPENSSL_cleanse(expected, sizeof expected);
  if (!match) return Open::AuthFailed;
  if (c.ctr(ciphertext.data(), plaintext, ciphertext.size())) return Open::Ok;
  OPENSSL_cleanse(plaintext, ciphertext.size());
  return Open::CipherError;
}

}  // namespace secrets::gcm
