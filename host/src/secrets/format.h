#pragma once
// The encrypted secrets file and the two JSON forms of the secret map.
//
// "secrets.enc" layout: "LUSECRET" (8 bytes), version 1 (1 byte), nonce (12 bytes),
// ciphertext (n bytes), GCM tag (16 bytes); the first 9 bytes are the additional
// authenticated data. The plaintext is the compact document {"secrets":{key:value,...}}.
// "secrets.json" is the bare map in pretty form.
//
// Error descriptions of the readers name the kind of problem and a byte offset only; they
// never quote the input, which holds secret values.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secure.h"
#include "util/result.h"

namespace secrets {

inline constexpr std::string_view kMagic = "LUSECRET";
inline constexpr uint8_t kFormatVersion = 1;
inline constexpr size_t kHeaderSize = 9;
inline constexpr size_t kOverhead = 37;  // header, nonce and tag

struct SealError {
  enum class Kind { NotSecretsFile, NewerVersion, AuthFailed };
  Kind kind;
  uint8_t version = 0;  // NewerVersion: the version byte found
  std::string text() const;
};

struct Opened {
  std::optional<SealError> error;
  SecureString plaintext;  // only when !error
  explicit operator bool() const { return !error; }
};

// The file image of `plaintext` under `key`, with a fresh random nonce. Errors:
// "Could not get random bytes for encryption: {}", "Could not encrypt the secrets".
sv::Result<std::string> seal_secrets(const MasterKey& key, std::string_view plaintext);

// Checks, in order: length and magic, version, tag; decrypts only after the tag verified.
Opened open_sealed_secrets(const MasterKey& key, std::string_view image);

// The compact document, members in map order.
SecureString serialize_secrets_document(const SecretMap& map);
// Tolerant reading: surrounding whitespace, other top-level members skipped, a missing
// `secrets` is an empty map, a later duplicate key inside `secrets` wins.
sv::Result<SecretMap> parse_secrets_document(std::string_view text);

// "secrets.json": two-space indent, one member per line, no final line break; "{}" when empty.
SecureString serialize_plain_secrets(const SecretMap& map);
// A JSON object of strings (an empty or whitespace-only text is an empty map).
sv::Result<SecretMap> parse_plain_secrets(std::string_view text);

}  // namespace secrets
