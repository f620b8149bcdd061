/*
 * Finds the per-user folders from environment variables and replaces files atomically. The plain
 * path functions only compute a location, while the resolve functions also create the folder and
 * make it private. write_atomic fills a uniquely named sibling, syncs it and renames it over the
 * target, so opening the target gives either the old content or the new.
 */
#include "app/fsutil.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace fsutil {
namespace fs = std::filesystem;

namespace {

std::string os_error(int code) { return std::strerror(code) + std::string(" (os error ") + std::to_string(code) + ")"; }

// An unset, empty or relative value is ignored: XDG_DATA_HOME=data with HOME=/home/u gives
// /home/u/.local/share.
sv::Result<fs::path> xdg_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && *value && fs::path(value).is_absolute()) return fs::path(value);
  auto home = home_path();
  if (!home) return home;
  return *home / fallback;
}

sv::Result<fs::path> resolve_dir(sv::Result<fs::path> base) {
  if (!base) return sv::err("Could not resolve the app data folder: " + base.error());
  fs::path dir = *base / kAppIdentifier;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return sv::err("Could not create the app data folder " + dir.string() + ": " + ec.message());
  // Secrets live here and rename keeps the file mode, so the folder is private.
  ::chmod(dir.c_str(), 0700);
  return dir;
}

}  // namespace

sv::Result<fs::path> home_path() {
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home);
  return sv::err("no home directory found");
}

sv::Result<fs::path> app_data_path() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return base;
  return *base / kAppIdentifier;
}

sv::Result<fs::path> app_config_path() {
  auto base = xdg_dir("XDG_CONFIG_HOME", ".config");
  if (!base) return base;
  return *base / kAppIdentifier;
}

fs::path temp_path() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp && *tmp) return fs::path(tmp);
  return fs::path("/tmp");
}

sv::Result<fs::path> resolve_app_data_dir() { return resolve_dir(xdg_dir("XDG_DATA_HOME", ".local/share")); }
sv::Result<fs::path> resolve_app_config_dir() { return resolve_dir(xdg_dir("XDG_CONFIG_HOME", ".config")); }

std::string uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The OS source is the only acceptable one; fall back to /dev/urandom directly.
    std::ifstream in("/dev/urandom", std::ios::binary);
    in.read(reinterpret_cast<char*>(b), sizeof b);
  }
  // Sets the version and variant bits and keeps the other random ones: 0xAB in byte 6 becomes
  // 0x4B, and 0xFF in byte 8 becomes 0xBF.
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

// For notes.json in process 42 this gives ".notes.json.42." plus 32 hex digits and ".tmp"; the
// random part keeps writers within one process apart.
std::string temp_file_name(const fs::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") name = "file";
  std::string uuid = uuid_v4();
  std::string hex;
  for (char c : uuid)
    if (c != '-') hex += c;
  return "." + name + "." + std::to_string(::getpid()) + "." + hex + ".tmp";
}

sv::Status write_atomic(const fs::path& target, std::string_view bytes) {
  fs::path parent = target.parent_path();
  if (parent.empty()) parent = ".";
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return sv::err(ec.message());
  // A sibling, because rename cannot cross file systems.
  fs::path tmp = parent / temp_file_name(target);

  // O_EXCL refuses a name that already exists. Rename keeps the mode, so the target ends up no
  // wider than 0600 whatever it was before.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return sv::err(os_error(errno));
  // Takes the code by value because close and unlink may overwrite errno.
  auto fail = [&](int code) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return sv::Status(sv::err(os_error(code)));
  };
  const char* p = bytes.data();
  size_t left = bytes.size();
  // write may accept only part of the data, so the loop continues from where it stopped.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // Must precede the rename, or a crash could leave the target's name on incomplete data.
  if (::fsync(fd) != 0) return fail(errno);
  int closing = fd;
  // Cleared first so that fail does not close the same number twice, which another thread may have
  // reused.
  fd = -1;
  if (::close(closing) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // Make the rename itself durable.
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

sv::Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return sv::err(os_error(errno ? errno : ENOENT));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace fsutil
