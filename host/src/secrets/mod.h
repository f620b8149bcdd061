#pragma once
// The secrets store: encrypted secrets file with its master key in the credential store.
//
// The host keeps API keys and the managed service's device credential in "secrets.enc" in
// the application data folder, sealed with AES-256-GCM under a random master key held by
// the desktop's credential store (Secret Service). Only when there is no credential store at
// all does the run keep them in the owner-only plaintext file "secrets.json" instead; one that
// is locked or gives no key fails each operation, and the next one asks it again. The store opens on
// the first secret operation of a run and keeps its mode until the process ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/hooks.h"

namespace secrets {

struct SecretStore;
class CredentialStore;

// Managed state; created empty at start-up.
struct SecretsState {
  SecretsState();
  ~SecretsState();

  // Held from opening the store through forming a command's reply.
  std::mutex mutex;
  std::unique_ptr<SecretStore> store;  // opened by the first secret operation of the run

  // What opening uses; set before the first secret operation (tests). Empty: the Secret
  // Service and the system clock.
  std::shared_ptr<CredentialStore> credentials;
  std::function<uint64_t()> clock;
};

// The stored value of `key` exactly as stored (blank included), nothing when absent, or
// the error text of opening or reading the store. Used by the live-transcription set-up
// for "deepgram:API_KEY" and "elevenlabs:API_KEY".
sv::Result<std::optional<std::string>> get_secret(platform::App& app, std::string_view key);

// True when `key` is empty after removing Unicode white space at both ends.
bool is_blank_key(std::string_view key);

}  // namespace secrets
