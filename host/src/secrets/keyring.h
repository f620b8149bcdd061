#pragma once
// The OS credential store, reduced to what the secrets store needs: read and write one
// secret text addressed by a service and a user name. The Linux implementation talks to
// the Secret Service (gnome-keyring, KWallet, ...) through libsecret; tests and the
// headless backend use the scripted in-memory store.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secure.h"
#include "util/result.h"

namespace secrets {

inline constexpr const char* kCredentialService = "app.sorvanta.desktop";
inline constexpr const char* kCredentialUser = "secrets-master-key";

struct CredentialRead {
  // Missing: there is no credential store at all (no session bus, no Secret Service on it).
  // Error: there is one, but it refused, stayed locked or did not answer in time.
  enum class Status { Found, NoEntry, Error, Missing };
  Status status = Status::NoEntry;
  SecureString secret;  // Found
  std::string error;    // Error, Missing: the description

  static CredentialRead found(SecureString secret) { return {Status::Found, std::move(secret), {}}; }
  static CredentialRead no_entry() { return {}; }
  static CredentialRead failed(std::string error) { return {Status::Error, {}, std::move(error)}; }
  static CredentialRead missing(std::string error) { return {Status::Missing, {}, std::move(error)}; }
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual CredentialRead read(std::string_view service, std::string_view user) = 0;
  // Creates or replaces the entry.
  virtual sv::Status write(std::string_view service, std::string_view user, std::string_view secret) = 0;
};

// The Secret Service on the session bus. Every call gives up after `timeout` (a prompt that
// nobody answers, a hung service) with an error; while an unlock prompt is up, the call waits
// for it. "No entry" is answered only when a search that includes locked items finds nothing;
// an item that stays locked after one unlock attempt (the prompt dismissed) is the error "the
// credential store is locked". No bus or no service on it is Missing.
std::shared_ptr<CredentialStore> make_libsecret_store(std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A scripted store held in memory.
class MemoryCredentialStore : public CredentialStore {
 public:
  enum class AfterWrite {
    Keep,      // reads answer what was written
    Drop,      // the entry vanishes again
    Alter,     // reads answer another valid key
    FailRead,  // later reads fail with `read_error_after_write`
  };

  CredentialRead read(std::string_view service, std::string_view user) override;
  sv::Status write(std::string_view service, std::string_view user, std::string_view secret) override;

  // Script (set before use).
  std::optional<SecureString> entry;  // the stored text
  std::string read_error;             // non-empty: every read fails (refusal, I/O error)
  bool missing = false;               // reads answer that there is no store (read_error the text)
  std::string write_error;            // non-empty: every write fails
  AfterWrite after_write = AfterWrite::Keep;
  std::string read_error_after_write = "read failed after write";

  // What happened.
  int reads() const;
  int writes() const;
  std::optional<SecureString> current() const;

 private:
  mutable std::mutex mutex_;
  int reads_ = 0;
  int writes_ = 0;
  bool written_ = false;
};

}  // namespace secrets
