#pragma once
// AES-256-GCM (NIST SP 800-38D) with a 96-bit IV and a 128-bit tag. OpenSSL supplies the
// AES block function only; the counter mode and GHASH are ours.
#include <cstddef>
#include <cstdint>
#include <span>

namespace secrets::gcm {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kIvSize = 12;
inline constexpr std::size_t kTagSize = 16;

using Key = std::span<const uint8_t, kKeySize>;
using Iv = std::span<const uint8_t, kIvSize>;

// Encrypts `plaintext` into `ciphertext` (same length; may be the same buffer) and writes
// the tag. False when the block cipher could not be set up.
bool encrypt(Key key, Iv iv, std::span<const uint8_t> aad, std::span<const uint8_t> plaintext,
             uint8_t* ciphertext, std::span<uint8_t, kTagSize> tag);

enum class Open { Ok, AuthFailed, CipherError };

// Verifies the tag first; only then decrypts `ciphertext` into `plaintext` (same length;
// may be the same buffer). AuthFailed leaves `plaintext` untouched; CipherError (the block
// cipher failed) leaves it zeroed.
Open decrypt(Key key, Iv iv, std::span<const uint8_t> aad, std::span<const uint8_t> ciphertext,
             std::span<const uint8_t, kTagSize> tag, uint8_t* plaintext);

}  // namespace secrets::gcm
