/*
 * Opens the secrets store and reads and writes its two file forms. Opening asks the credential
 * store for the master key and makes one if there is no entry; with a key it sets an undecryptable
 * file aside and then moves an old plaintext file into the encrypted one. The outcome is a
 * SecretStore in encrypted, plaintext or refused state, and read_secrets and save_secrets choose
 * the file by its plaintext_mode. Callers must check refused first, because a refused store has
 * plaintext_mode false and no real key. Each read loads the file anew.
 */
#include "secrets/store.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "app/fsutil.h"
#include "app/log.h"

namespace secrets {
namespace fs = std::filesystem;

namespace {

constexpr const char* kEncryptedName = "secrets.enc";
constexpr const char* kPlaintextName = "secrets.json";

std::string os_error(int code) {
  return std::strerror(code) + std::string(" (os error ") + std::to_string(code) + ")";
}

// Reasons can come from other libraries; the warning stays one line.
void warn(std::string line) {
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  sv::log_line(line);
}

bool only_ascii_whitespace(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

std::string_view trim_ascii(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Overwrites the file's current bytes with zeros in place (no creating, no truncating).
// Failures are ignored: the file is deleted next either way.
void zero_fill(const fs::path& path) {
  // Without O_TRUNC the old length stays, so the zeros are written over the old bytes from the
  // start.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  static const char zeros[4096] = {};
  off_t left = ok ? st.st_size : 0;
  while (ok && left > 0) {
    // Writes at most one block per turn and counts what was really written: 5000 bytes take 4096
    // and then 904, and a short write just leaves more for the next turn.
    ssize_t n = ::write(fd, zeros, left < static_cast<off_t>(sizeof zeros) ? static_cast<size_t>(left) : sizeof zeros);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else left -= n;
  }
  // Asks for the zeros to reach the disk before the caller unlinks the file; otherwise the system
  // could drop the unwritten pages together with the deleted file.
  if (ok) ::fsync(fd);
  ::close(fd);
}

// Moves the plaintext secrets over in an order that keeps them until the copy is proven: merge,
// write, read back, compare, and only then overwrite and delete the old file. An error before the
// overwrite leaves the plaintext file as it was.
sv::Status migrate_plaintext(const SecretStore& store) {
  auto old_map = read_plain_store(store.plaintext_path);
  if (!old_map) return sv::err(old_map.error());
  auto merged = read_encrypted_store(store.encrypted_path, store.master_key);
  if (!merged) return sv::err(merged.error());
  // On a key present in both files the plaintext value wins.
  for (const auto& [k, v] : *old_map) merged->insert_or_assign(k, v);
  if (auto w = write_encrypted_store(store.encrypted_path, store.master_key, *merged); !w) return w;
  auto check = read_encrypted_store(store.encrypted_path, store.master_key);
  if (!check) return sv::err(check.error());
  // Compares the whole map, so a lost or changed value stops the migration while the old file is
  // still intact.
  if (*check != *merged) return sv::err("verification of the encrypted store failed");
  zero_fill(store.plaintext_path);
  if (::unlink(store.plaintext_path.c_str()) != 0)
    return sv::err(std::string("could not remove ") + kPlaintextName + ": " + os_error(errno));
  sv::log_line("[secrets] moved " + std::to_string(old_map->size()) + " key(s) from plaintext " + kPlaintextName +
               " into the encrypted store");
  return {};
}

// An encrypted file that does not open under the key is moved aside, so the user's data
// is kept and the store starts empty.
void check_decryptable(const SecretStore& store, const Clock& clock) {
  auto content = read_optional_file(store.encrypted_path);
  // An absent or empty file is a valid empty store, and a file that cannot be read is left for the
  // later reads to report.
  if (!content || !*content || (*content)->empty()) return;
  Opened opened = open_sealed_secrets(store.master_key, (*content)->view());
  // A file of a newer format version is not damaged, so it stays in place; reads then fail with an
  // error instead of starting empty.
  if (opened || opened.error->kind == SealError::Kind::NewerVersion) return;
  uint64_t now = clock ? clock() : unix_time_ms();
  fs::path aside = store.encrypted_path;
  // The time in milliseconds keeps files set aside at different times under different names, since
  // rename would replace one of the same name.
  aside += ".unreadable-" + std::to_string(now);
  std::string reason = opened.error->text();
  if (::rename(store.encrypted_path.c_str(), aside.c_str()) == 0) {
    warn(std::string("[secrets] warning: ") + kEncryptedName + " could not be decrypted (" + reason + "); kept as " +
         aside.string() + " and starting an empty key store. Re-enter your API keys.");
  } else {
    warn(std::string("[secrets] warning: ") + kEncryptedName + " could not be decrypted (" + reason +
         ") nor moved aside: " + os_error(errno));
  }
}

// Step 2 of opening: the key from the credential store, or a new one written and read back.
sv::Result<MasterKey> obtain_master_key(CredentialStore& credentials, bool& missing) {
  // Only this first read can set missing. If the credential store disappears later in the
  // function, the caller sees a refusal and does not fall back to plaintext.
  auto loaded = load_master_key(credentials, &missing);
  if (!loaded) return sv::err(loaded.error());
  if (*loaded) return std::move(**loaded);
  MasterKey fresh;
  if (RAND_bytes(fresh.bytes.data(), static_cast<int>(fresh.bytes.size())) != 1) {
    unsigned long code = ERR_get_error();
    char buf[256] = "unknown error";
    if (code) ERR_error_string_n(code, buf, sizeof buf);
    return sv::err(std::string("Could not get random bytes for the master key: ") + buf);
  }
  if (auto w = store_master_key(credentials, fresh); !w) return sv::err(w.error());
  // Reads the new key back before anything is encrypted with it. A store that accepts the write
  // but drops or changes the key would otherwise leave a file that the next run cannot open.
  auto again = load_master_key(credentials);
  if (!again) return sv::err(again.error());
  if (!*again || !(**again == fresh)) return sv::err("the credential store did not return the key just saved");
  return fresh;
}

}  // namespace

uint64_t unix_time_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<uint64_t>(ms) : 0;
}

SecretStore open_secret_store(const fs::path& data_dir, CredentialStore& credentials, const Clock& clock) {
  SecretStore store;
  store.encrypted_path = data_dir / kEncryptedName;
  store.plaintext_path = data_dir / kPlaintextName;
  // Stays true only on the path where no credential store exists; the other two paths clear it
  // below.
  store.plaintext_mode = true;

  bool missing = false;
  auto key = obtain_master_key(credentials, missing);
  // The error alone does not say which case this is: missing separates a store that refuses from
  // one that does not exist.
  if (!key && !missing) {
    // A credential store that is there but locked, dismissed, slow or broken: no key goes into
    // the clear for it. The run tries again at the next secret operation.
    store.plaintext_mode = false;
    store.refused = key.error();
    warn("[secrets] the OS credential store could not be used (" + key.error() + "); nothing was read or stored.");
    return store;
  }
  if (!key) {
    // The file may predate this run; it holds secrets in the clear, so it is the owner's only.
    ::chmod(store.plaintext_path.c_str(), 0600);
    warn("[secrets] warning: OS credential store unavailable (" + key.error() +
         "); API keys stay in the owner-only plaintext file " + kPlaintextName +
         " for this run instead of the encrypted store.");
    return store;
  }
  store.plaintext_mode = false;
  store.master_key = *key;

  // This must come before the migration, which reads the encrypted file for merging and would stop
  // at one that does not open.
  check_decryptable(store, clock);

  struct stat st {};
  // The file is there only if an earlier plaintext run left it or a migration did not finish, so a
  // failed migration is tried again at the next opening.
  if (::stat(store.plaintext_path.c_str(), &st) == 0) {
    if (auto m = migrate_plaintext(store); !m)
      warn(std::string("[secrets] warning: could not migrate ") + kPlaintextName + " into the encrypted store (" +
           m.error() + "); it was left in place.");
  }
  return store;
}

// Keeps three outcomes apart: an error, an empty optional for a file that does not exist, and a
// string, possibly empty, for one that does.
sv::Result<std::optional<SecureString>> read_optional_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<SecureString>{};
    return sv::err(os_error(errno));
  }
  SecureString content;
  struct stat st {};
  // Reserving the full size up front avoids regrowing the string, which would copy the secrets
  // from block to block. The size is only a hint, and the loop reads on to the end of the file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because the calls below may change errno.
      int code = errno;
      OPENSSL_cleanse(buf, sizeof buf);
      ::close(fd);
      return sv::err(os_error(code));
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  // The stack buffer is outside the wiping allocator and still holds the last block read.
  OPENSSL_cleanse(buf, sizeof buf);
  ::close(fd);
  return std::optional<SecureString>(std::move(content));
}

sv::Result<SecretMap> read_encrypted_store(const fs::path& path, const MasterKey& key) {
  auto content = read_optional_file(path);
  if (!content) return sv::err("Could not read the secrets file: " + content.error());
  // An absent or empty file is an empty map, so the first save needs no file made beforehand.
  if (!*content || (*content)->empty()) return SecretMap{};
  Opened opened = open_sealed_secrets(key, (*content)->view());
  if (!opened) return sv::err("The encrypted secrets file could not be read (" + opened.error->text() + ").");
  auto map = parse_secrets_document(opened.plaintext.view());
  if (!map) return sv::err("The encrypted secrets file is corrupted (" + map.error() + ").");
  return map;
}

sv::Status write_encrypted_store(const fs::path& path, const MasterKey& key, const SecretMap& map) {
  SecureString document = serialize_secrets_document(map);
  auto image = seal_secrets(key, document.view());
  if (!image) return sv::err(image.error());
  if (auto w = fsutil::write_atomic(path, *image); !w) return sv::err("Could not write the secrets file: " + w.error());
  return {};
}

sv::Result<SecretMap> read_plain_store(const fs::path& path) {
  auto content = read_optional_file(path);
  if (!content) return sv::err("Could not read the secrets file: " + content.error());
  // A file of nothing but white space counts as empty here and not as corrupted.
  if (!*content || only_ascii_whitespace((*content)->view())) return SecretMap{};
  auto map = parse_plain_secrets((*content)->view());
  if (!map) return sv::err("The secrets file is corrupted (" + map.error() + ").");
  return map;
}

sv::Result<SecretMap> read_secrets(const SecretStore& store) {
  if (store.plaintext_mode) return read_plain_store(store.plaintext_path);
  return read_encrypted_store(store.encrypted_path, store.master_key);
}

// Loads and decodes the whole file for one value; the temporary map is wiped by its types when the
// function returns.
sv::Result<std::optional<SecureString>> read_secret(const SecretStore& store, std::string_view key) {
  auto map = read_secrets(store);
  if (!map) return sv::err(map.error());
  auto it = map->find(SecureString(key));
  if (it == map->end()) return std::optional<SecureString>{};
  return std::optional<SecureString>(it->second);
}

sv::Status save_secrets(const SecretStore& store, const SecretMap& map) {
  if (!store.plaintext_mode) return write_encrypted_store(store.encrypted_path, store.master_key, map);
  // write_atomic creates its temporary file 0600, so the file is never readable by others.
  SecureString text = serialize_plain_secrets(map);
  if (auto w = fsutil::write_atomic(store.plaintext_path, text.view()); !w)
    return sv::err("Could not write the secrets file: " + w.error());
  return {};
}

sv::Result<std::optional<MasterKey>> load_master_key(CredentialStore& credentials, bool* missing) {
  CredentialRead read = credentials.read(kCredentialService, kCredentialUser);
  switch (read.status) {
    case CredentialRead::Status::Missing:
      // The flag is only ever set, never cleared, so the caller must start it at false.
      if (missing) *missing = true;
      return sv::err(read.error);
    case CredentialRead::Status::Error:
      return sv::err(read.error);
    case CredentialRead::Status::NoEntry:
      return std::optional<MasterKey>{};
    case CredentialRead::Status::Found:
      break;
  }
  // Trimming lets an entry with a trailing newline pass: 44 characters plus a newline make 45,
  // which the decoder would refuse as no multiple of 4.
  auto decoded = base64_decode(trim_ascii(read.secret.view()));
  if (!decoded) return sv::err("the stored master key is not valid base64");
  MasterKey key;
  // The check comes before memcpy, which copies 32 bytes whatever the decoded length is.
  if (decoded->size() != key.bytes.size()) return sv::err("the stored master key has the wrong length");
  std::memcpy(key.bytes.data(), decoded->data(), key.bytes.size());
  return std::optional<MasterKey>(key);
}

sv::Status store_master_key(CredentialStore& credentials, const MasterKey& key) {
  SecureString text =
      base64_encode({reinterpret_cast<const char*>(key.bytes.data()), key.bytes.size()});
  return credentials.write(kCredentialService, kCredentialUser, text.view());
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

SecureString base64_encode(std::string_view bytes) {
  SecureString out;
  // Each started group of 3 bytes makes 4 characters: for a 32-byte key (32 + 2) / 3 * 4 = 44, so
  // the string does not grow while key text is in it.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left gives two characters and "==", two bytes give three and "=". A 32-byte key has
  // 10 full groups and 2 bytes over, so it ends in a single "=".
  if (size_t rest = bytes.size() - i; rest > 0) {
    uint32_t v = (b(i) << 16) | (rest == 2 ? b(i + 1) << 8 : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Turns 4 characters at a time into up to 3 bytes and refuses the whole text on one bad character.
// White space is not skipped, and empty text gives an empty result, which load_master_key then
// rejects by its length.
std::optional<SecureBytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  SecureBytes out;
  out.reserve(text.size() / 4 * 3);
  int s[4] = {0, 0, 0, 0};
  uint32_t v = 0;
  bool ok = true;
  for (size_t i = 0; ok && i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the last group; an "=" anywhere else reaches sextet, which
    // returns -1 for it.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    s[0] = s[1] = s[2] = s[3] = 0;
    for (int j = 0; j < 4 - pad; ++j) {
      s[j] = sextet(text[i + j]);
      if (s[j] < 0) ok = false;
    }
    // Canonical: the bits that padding leaves over must be zero.
    if ((pad == 2 && (s[1] & 15) != 0) || (pad == 1 && (s[2] & 3) != 0)) ok = false;
    if (!ok) break;
    // "QQ==" gives 16 and 16, so v is 0x410000 and the one byte is 0x41. "QR==" gives 17, whose
    // low four bits are not zero, and was refused above.
    v = (uint32_t(s[0]) << 18) | (uint32_t(s[1]) << 12) | (uint32_t(s[2]) << 6) | uint32_t(s[3]);
    out.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(v));
  }
  // These locals held pieces of the key; a failed decode leaves the loop by break and is wiped
  // here too.
  OPENSSL_cleanse(&v, sizeof v);
  OPENSSL_cleanse(s, sizeof s);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace secrets
