#pragma once
// The opened secrets store: "secrets.enc" sealed under the master key from the credential
// store, or, for a run in which the credential store is unusable, the owner-only plaintext
// file "secrets.json". Nothing of the map is kept in memory between operations.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "secrets/format.h"
#include "secrets/keyring.h"
#include "secrets/secure.h"
#include "util/result.h"

namespace secrets {

struct SecretStore {
  std::filesystem::path encrypted_path;  // {data folder}/secrets.enc
  std::filesystem::path plaintext_path;  // {data folder}/secrets.json
  bool plaintext_mode = true;            // decided once, at opening
  MasterKey master_key;                  // only meaningful when !plaintext_mode
  // Non-empty: the credential store exists but gave no key (locked, its prompt dismissed or
  // unanswered, a bad entry): this opening serves nothing, and the next operation opens again.
  std::string refused;
};

using Clock = std::function<uint64_t()>;

// Obtains or makes the master key, moves an encrypted file that does not open aside and
// migrates an old "secrets.json"; falls back to plaintext mode only when there is no
// credential store at all. A credential store that gives no key leaves `refused` set. Never
// fails otherwise: its problems are warnings on standard error.
SecretStore open_secret_store(const std::filesystem::path& data_dir, CredentialStore& credentials,
                              const Clock& clock = {});

// The whole map of the current mode.
sv::Result<SecretMap> read_secrets(const SecretStore& store);
// The value of one key (exact bytes), nothing when absent.
sv::Result<std::optional<SecureString>> read_secret(const SecretStore& store, std::string_view key);
// Rewrites the file of the current mode with the whole map.
sv::Status save_secrets(const SecretStore& store, const SecretMap& map);

// ---- the pieces ----------------------------------------------------------------------
// The whole file, nothing when it does not exist, or the operating system's error.
sv::Result<std::optional<SecureString>> read_optional_file(const std::filesystem::path& path);
sv::Result<SecretMap> read_encrypted_store(const std::filesystem::path& path, const MasterKey& key);
sv::Status write_encrypted_store(const std::filesystem::path& path, const MasterKey& key, const SecretMap& map);
sv::Result<SecretMap> read_plain_store(const std::filesystem::path& path);
// The key, nothing when the credential store has no entry, or an error text.
// `missing` (when given) is set when there is no credential store at all.
sv::Result<std::optional<MasterKey>> load_master_key(CredentialStore& credentials, bool* missing = nullptr);
sv::Status store_master_key(CredentialStore& credentials, const MasterKey& key);
uint64_t unix_time_ms();

// Standard base64 with padding; decoding accepts canonical input only.
SecureString base64_encode(std::string_view bytes);
std::optional<SecureBytes> base64_decode(std::string_view text);

}  // namespace secrets
