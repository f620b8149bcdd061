/*
 * A credential store held in memory whose replies are steered by fields such as missing,
 * read_error, write_error and after_write, so code that uses it can be led through absent, failing
 * and altered keys. Calls share one mutex, and read and write count themselves even when they then
 * fail.
 */
#include "secrets/keyring.h"

namespace secrets {

CredentialRead MemoryCredentialStore::read(std::string_view, std::string_view) {
  std::lock_guard lock(mutex_);
  ++reads_;
  // The order decides which setting wins: missing beats read_error, and both beat a stored entry.
  if (missing) return CredentialRead::missing(read_error.empty() ? "no Secret Service" : read_error);
  if (!read_error.empty()) return CredentialRead::failed(read_error);
  if (written_ && after_write == AfterWrite::FailRead) return CredentialRead::failed(read_error_after_write);
  if (!entry) return CredentialRead::no_entry();
  return CredentialRead::found(*entry);
}

sv::Status MemoryCredentialStore::write(std::string_view, std::string_view, std::string_view secret) {
  std::lock_guard lock(mutex_);
  ++writes_;
  if (!write_error.empty()) return sv::err(write_error);
  written_ = true;
  switch (after_write) {
    case AfterWrite::Keep:
    case AfterWrite::FailRead:
      entry = SecureString(secret);
      break;
    case AfterWrite::Drop:
      entry.reset();
      break;
    // The altered key decodes to the right length, so only the comparison after the read-back in
    // obtain_master_key rejects it.
    case AfterWrite::Alter:
      // A different, well-formed key: 32 bytes of 0x41.
      entry = SecureString("QUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE=");
      break;
  }
  return {};
}

int MemoryCredentialStore::reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

int MemoryCredentialStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

std::optional<SecureString> MemoryCredentialStore::current() const {
  std::lock_guard lock(mutex_);
  return entry;
}

}  // namespace secrets
