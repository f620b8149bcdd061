/*
 * Decides which file paths and addresses the plugins may touch. Patterns come from a capability's
 * JSON, or from the packaged one on first use, and are held with the user's picked paths behind
 * one mutex. File checks first resolve links and ".." and then match the real path segment by
 * segment, so a link cannot lead out of an allowed folder unnoticed. Address checks match the text
 * itself, after refusing blanks and lower-casing the scheme. Whatever cannot be parsed, expanded
 * or resolved matches nothing.
 */
#include "plugins/scope.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "app/config.h"
#include "app/fsutil.h"

namespace plugins {
namespace stdfs = std::filesystem;

namespace {

// Anything but an array gives an empty list, and entries that are not strings are skipped, so a
// malformed scope allows less, not more.
std::vector<std::string> string_list(const sv::Json& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& v : value)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// Guards g_scopes and g_picked. It is not recursive, so active_scopes() must not be called while
// it is held.
std::mutex g_mutex;
std::optional<Scopes> g_scopes;
std::vector<std::pair<stdfs::path, bool>> g_picked;  // real path, recursive

// Empty pieces are dropped: "/a//b/" gives {"a", "b"}. The leading slash is lost too, which is why
// path_glob_match compares it separately.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// '*' matches any run of characters (the caller decides which characters a run may hold).
bool wildcard(const char* p, const char* s, bool star_crosses_slash) {
  while (*p) {
    if (p[0] == '*' && p[1] == '*' && star_crosses_slash) {
      p += 2;
      for (const char* t = s;; ++t) {
        if (wildcard(p, t, true)) return true;
        if (!*t) return false;
      }
    }
    if (*p == '*') {
      ++p;
      for (const char* t = s;; ++t) {
        if (wildcard(p, t, star_crosses_slash)) return true;
        if (!*t || *t == '/') return false;
      }
    }
    if (*s != *p) return false;
    ++p;
    ++s;
  }
  return *s == 0;
}

bool segments_match(const std::vector<std::string>& p, size_t i, const std::vector<std::string>& s, size_t j) {
  if (i == p.size()) return j == s.size();
  if (p[i] == "**") {
    for (size_t k = j; k <= s.size(); ++k)
      if (segments_match(p, i + 1, s, k)) return true;
    return false;
  }
  return j < s.size() && wildcard(p[i].c_str(), s[j].c_str(), false) && segments_match(p, i + 1, s, j + 1);
}

// "$HOME/**" → "<real home>/**"; an unknown or unresolvable variable matches nothing.
std::optional<std::string> expand(const std::string& pattern) {
  if (pattern.empty() || pattern[0] != '$') return pattern;
  size_t slash = pattern.find('/');
  std::string var = pattern.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
  std::string rest = slash == std::string::npos ? "" : pattern.substr(slash);
  sv::Result<stdfs::path> base = sv::err("unknown");
  if (var == "HOME") base = fsutil::home_path();
  else if (var == "APPDATA") base = fsutil::app_data_path();
  else if (var == "TEMP") base = fsutil::temp_path();
  if (!base) return std::nullopt;
  // Paths are compared in resolved form, so the base must be resolved too; with a linked home
  // folder the pattern would otherwise match nothing.
  auto real = real_path(*base);
  if (!real) return std::nullopt;
  std::string root = real->string();
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  return root == "/" ? rest : root + rest;
}

bool clean_address(const std::string& url) {
  if (url.empty()) return false;
  // Unsigned, so that bytes above 0x7f do not turn negative and count as control characters.
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  return true;
}

// Lower-cases the scheme ("HTTPS:" and "https:" are the same address).
std::string normalise_scheme(const std::string& url) {
  std::string out = url;
  size_t colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (size_t i = 0; i < colon; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  return out;
}

bool has_host(const std::string& url) {
  size_t p = url.find("://");
  return p != std::string::npos && p + 3 < url.size() && url[p + 3] != '/' && url[p + 3] != '?' &&
         url[p + 3] != '#';
}

bool url_allowed(const std::vector<std::string>& patterns, const std::string& raw) {
  if (!clean_address(raw)) return false;
  std::string url = normalise_scheme(raw);
  bool web = url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
  if (web && !has_host(url)) return false;
  for (const auto& p : patterns)
    if (url_glob_match(p, url)) return true;
  return false;
}

}  // namespace

Scopes parse_scopes(const sv::Json& capability) {
  Scopes s;
  if (!capability.is_object() || !capability.contains("scopes")) return s;
  const auto& scopes = capability["scopes"];
  if (!scopes.is_object()) return s;
  if (scopes.contains("fs")) s.fs = string_list(scopes["fs"]);
  if (scopes.contains("http")) s.http = string_list(scopes["http"]);
  if (scopes.contains("opener")) s.opener = string_list(scopes["opener"]);
  return s;
}

void set_active_scopes(Scopes scopes) {
  std::lock_guard lock(g_mutex);
  g_scopes = std::move(scopes);
}

Scopes active_scopes() {
  std::lock_guard lock(g_mutex);
  // The packaged scopes are loaded once, unless set_active_scopes came first. If parsing fails,
  // the empty scopes are kept and allow nothing.
  if (!g_scopes) {
    auto packaged = sv::parse_json(app::kCapabilityJson);
    g_scopes = packaged ? parse_scopes(*packaged) : Scopes{};
  }
  return *g_scopes;
}

sv::Result<stdfs::path> real_path(const stdfs::path& path) {
  if (!path.is_absolute()) return sv::err("not an absolute path: " + path.string());
  // Components still to walk, last one first.
  std::vector<std::string> todo;
  auto push_all = [&todo](const std::string& p) {
    auto segs = segments(p);
    for (auto it = segs.rbegin(); it != segs.rend(); ++it) todo.push_back(*it);
  };
  push_all(path.string());
  std::string cur;     // "" is the root
  int missing = 0;     // trailing components of `cur` that do not exist
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.back());
    todo.pop_back();
    if (c == ".") continue;
    if (c == "..") {
      size_t slash = cur.rfind('/');
      cur = slash == std::string::npos ? "" : cur.substr(0, slash);
      // Leaving a missing component may bring the walk back to existing folders: in "/a/new/../b"
      // the count returns to 0, so "b" is looked up again and followed if it is a link.
      if (missing > 0) --missing;
      continue;
    }
    std::string next = cur + "/" + c;
    if (missing > 0) {
      cur = next;
      ++missing;
      continue;
    }
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      // Only a missing entry may be passed over; after another error, such as denied access, it is
      // unknown whether the component is a link.
      if (errno != ENOENT) return sv::err(std::strerror(errno) + std::string(": ") + next);
      cur = next;
      missing = 1;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // Bounds the walk when links point at each other.
      if (++links > 40) return sv::err("too many levels of symbolic links: " + path.string());
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0) return sv::err(std::strerror(errno) + std::string(": ") + next);
      target.resize(static_cast<size_t>(n));
      // `cur` still names the folder holding the link, where a relative target starts. For
      // "/a/l/x" with l -> "../b", the walk goes on with "..", "b", "x" and ends at "/b/x".
      if (!target.empty() && target[0] == '/') cur.clear();
      push_all(target);
      continue;
    }
    if (!todo.empty() && !S_ISDIR(st.st_mode)) {
      // Something follows a component that is not a folder: only ".." could still make
      // sense, and the system refuses that as well.
      return sv::err(std::string("not a directory: ") + next);
    }
    cur = next;
  }
  return stdfs::path(cur.empty() ? "/" : cur);
}

bool path_glob_match(const std::string& pattern, const std::string& path) {
  if (pattern.empty() || path.empty() || (pattern[0] == '/') != (path[0] == '/')) return false;
  return segments_match(segments(pattern), 0, segments(path), 0);
}

bool url_glob_match(const std::string& pattern, const std::string& url) {
  return wildcard(pattern.c_str(), url.c_str(), true);
}

// Returns the resolved path that was matched, not the caller's spelling. Every refusal gives the
// same message, so it does not reveal the reason.
sv::Result<stdfs::path> fs_scoped_path(const stdfs::path& path) {
  auto forbidden = sv::err("forbidden path: " + path.string());
  if (!path.is_absolute()) return forbidden;
  auto real = real_path(path);
  if (!real) return forbidden;
  std::string text = real->string();
  for (const auto& p : active_scopes().fs) {
    auto expanded = expand(p);
    if (expanded && path_glob_match(*expanded, text)) return *real;
  }
  // Taken only after active_scopes() has released the same mutex.
  std::lock_guard lock(g_mutex);
  for (const auto& [picked, recursive] : g_picked) {
    if (*real == picked) return *real;
    if (recursive && path_glob_match(picked.string() + "/**", text)) return *real;
  }
  return forbidden;
}

void allow_picked_path(const stdfs::path& path, bool recursive) {
  // Resolved at the time of picking: if the path is later replaced by a link, it resolves
  // elsewhere and this entry no longer covers it. Entries stay until the process ends.
  auto real = real_path(path);
  if (!real) return;
  std::lock_guard lock(g_mutex);
  g_picked.emplace_back(*real, recursive);
}

bool http_url_allowed(const std::string& url) { return url_allowed(active_scopes().http, url); }
bool opener_url_allowed(const std::string& url) { return url_allowed(active_scopes().opener, url); }

}  // namespace plugins
