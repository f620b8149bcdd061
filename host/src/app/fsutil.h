#pragma once
// The host's own files: the per-user application data folder and atomic writes.
//
// Linux paths: the data folder is $XDG_DATA_HOME (else ~/.local/share) joined with the
// application identifier "app.sorvanta.desktop"; the configuration folder likewise below
// $XDG_CONFIG_HOME (else ~/.config); the temporary folder is $TMPDIR, else /tmp.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace fsutil {

inline constexpr const char* kAppIdentifier = "app.sorvanta.desktop";

// The folder paths without creating anything (errors when HOME is unknown as well).
sv::Result<std::filesystem::path> app_data_path();
sv::Result<std::filesystem::path> app_config_path();
std::filesystem::path temp_path();
sv::Result<std::filesystem::path> home_path();

// Creates the data folder (mode 0700, parents as needed) and answers its path.
// Errors: "Could not resolve the app data folder: {error}",
//         "Could not create the app data folder {path}: {error}".
sv::Result<std::filesystem::path> resolve_app_data_dir();
sv::Result<std::filesystem::path> resolve_app_config_dir();

// Writes bytes through a temporary sibling ".{name}.{pid}.{uuid-hex}.tmp" (mode 0600),
// synced, renamed over the target, then the folder synced. On failure the target keeps its
// old content and the temporary file is removed; the error is the operating system's text.
sv::Status write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The temporary name for a target file name (exposed for tests).
std::string temp_file_name(const std::filesystem::path& target);

// 16 random bytes from the OS as a version-4 UUID: "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid_v4();

// Reads a whole file; errors carry the OS text.
sv::Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace fsutil
