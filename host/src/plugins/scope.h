#pragma once
// The scopes of the capability: which paths the fs plugin may touch and which addresses the
// http and opener plugins may reach. The access check (`capability_guard`) installs the
// scopes of the capability it was built from; until then the packaged capability applies.
#include <filesystem>
#include <string>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace plugins {

struct Scopes {
  std::vector<std::string> fs;      // "$HOME/**", "$APPDATA/**", "$TEMP/**"
  std::vector<std::string> http;    // "http://**", "https://**"
  std::vector<std::string> opener;  // "mailto:*", "tel:*", "http://**", "https://**"
};

// Reads the "scopes" object of a resolved capability (missing lists are empty: nothing allowed).
Scopes parse_scopes(const sv::Json& capability);
void set_active_scopes(Scopes scopes);
Scopes active_scopes();

// The real absolute form of a path: "." and ".." applied and every symbolic link followed,
// also for a tail that does not exist yet (whose components are then taken literally).
// Relative paths are refused.
sv::Result<std::filesystem::path> real_path(const std::filesystem::path& path);

// Glob over path segments: "**" matches any number of segments, "*" any text within one.
bool path_glob_match(const std::string& pattern, const std::string& path);
// Glob over an address: "**" matches any text, "*" any text without "/".
bool url_glob_match(const std::string& pattern, const std::string& url);

// The fs scope: the real form of `path` when it lies inside the scope (with $HOME, $APPDATA
// and $TEMP expanded to their real forms) or inside a path the user picked in a dialog;
// otherwise "forbidden path: {path}".
sv::Result<std::filesystem::path> fs_scoped_path(const std::filesystem::path& path);
// Paths the user chose in a file dialog join the fs scope for the rest of the run
// (a picked folder with everything below it).
void allow_picked_path(const std::filesystem::path& path, bool recursive);

// An address the http plugin may request / the opener may hand to the system. Addresses with
// blanks or control characters never match.
bool http_url_allowed(const std::string& url);
bool opener_url_allowed(const std::string& url);

// The folder of a base-directory number as pages pass it (`baseDir`, `resolve_directory`).
sv::Result<std::filesystem::path> base_directory(int64_t number);

}  // namespace plugins
