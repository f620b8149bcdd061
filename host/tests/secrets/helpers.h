#pragma once
// Shared pieces of the secrets tests: a private data folder and file snapshots.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "secrets/secure.h"

namespace secrets_test {

namespace fs = std::filesystem;

// A temporary folder that serves as XDG_DATA_HOME while alive; `dir()` is the data folder
// the store uses inside it.
class TempHome {
 public:
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "sv-secrets-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("XDG_DATA_HOME");
    if (old) previous_ = old;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    fs::create_directories(dir());
  }
  ~TempHome() {
    if (previous_) ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root() const { return root_; }
  fs::path dir() const { return root_ / "app.sorvanta.desktop"; }
  fs::path enc() const { return dir() / "secrets.enc"; }
  fs::path json() const { return dir() / "secrets.json"; }

 private:
  fs::path root_;
  std::optional<std::string> previous_;
};

// The file's bytes, or nothing when it is missing (a directory reads as "<dir>").
inline std::optional<std::string> snapshot(const fs::path& p) {
  std::error_code ec;
  if (fs::is_directory(p, ec)) return std::string("<dir>");
  if (!fs::exists(p, ec)) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

inline secrets::MasterKey key_of(uint8_t fill) {
  secrets::MasterKey k;
  for (size_t i = 0; i < k.bytes.size(); ++i) k.bytes[i] = static_cast<uint8_t>(fill + i);
  return k;
}

inline std::string str(const secrets::SecureString& s) { return std::string(s.data(), s.size()); }

}  // namespace secrets_test
