#pragma once
// The "sql" plugin: pages call "plugin:sql|load", "|select", "|execute" and "|close" with
// {db, query, values}. Calls run on the blocking pool, never on the main thread. The
// registered database is loaded (and migrated) once at start-up, off the main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "plugins/plugins.h"

namespace sqlbridge {

struct Options {
  std::string database = "sqlite:lumeray.db";
  // Unset: the application configuration folder.
  std::optional<std::filesystem::path> config_dir;
  bool preload = true;
};

platform::Plugin plugin(std::vector<plugins::Migration> migrations);
platform::Plugin plugin(std::vector<plugins::Migration> migrations, Options options);

// The four schema migrations of Sorvanta's database, embedded from the UI's migration files.
std::vector<plugins::Migration> lumeray_migrations();

// The SHA-256 of each migration text, pinned: a released migration must never change.
struct PinnedChecksum {
  int64_t version;
  const char* sha256;
};
const std::vector<PinnedChecksum>& pinned_checksums();

}  // namespace sqlbridge
