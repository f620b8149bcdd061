#pragma once
// Shared pieces of the plugin tests: a private folder tree standing in for the user's
// folders, environment overrides, and calls as a page that do not wait for their reply.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/config.h"
#include "platform/headless/headless.h"
#include "plugins/plugins.h"

namespace plugtest {
namespace stdfs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (stdfs::temp_directory_path() / "sv-plugins-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    stdfs::remove_all(path_, ec);
  }
  const stdfs::path& path() const { return path_; }

 private:
  stdfs::path path_;
};

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// HOME, the XDG folders and TMPDIR inside one temporary tree, with "outside" beside them
// (in no scope).
struct UserFolders {
  TempDir root;
  stdfs::path home = root.path() / "home", data = root.path() / "data", config = root.path() / "config",
              tmp = root.path() / "tmp", outside = root.path() / "outside";
  ScopedEnv e_home{"HOME", home.string()}, e_data{"XDG_DATA_HOME", data.string()},
      e_config{"XDG_CONFIG_HOME", config.string()}, e_tmp{"TMPDIR", tmp.string()};
  UserFolders() {
    for (const auto& d : {home, data, config, tmp, outside}) stdfs::create_directories(d);
  }
  stdfs::path appdata() const { return data / "app.sorvanta.desktop"; }
};

// Installs the packaged capability as the access check.
inline void guard_with_packaged_capability(platform::App& app) {
  auto cap = sv::parse_json(app::kCapabilityJson);
  ASSERT_TRUE(cap.ok()) << cap.error();
  app.set_plugin_guard(plugins::capability_guard(*cap));
}

// A call whose reply the test collects later (`reply`), for streaming and cancelling.
class Calls {
 public:
  explicit Calls(platform::headless::Harness& h) : h_(h) {}
  uint64_t start(const std::string& label, const std::string& command, const sv::Json& args) {
    platform::Invocation inv;
    inv.label = label;
    inv.url = "sorvanta://localhost/index.html";
    inv.command = command;
    inv.args = args;
    inv.call_id = next_++;
    uint64_t id = inv.call_id;
    h_.app().handle_invoke(std::move(inv));
    return id;
  }
  std::optional<platform::Delivery> find(const std::string& label, uint64_t id) {
    for (const auto& d : h_.backend().deliveries(label))
      if (d.kind == platform::Delivery::Kind::Reply && d.id == id) return d;
    return std::nullopt;
  }
  // Pumps until the reply is there.
  std::optional<platform::Delivery> reply(const std::string& label, uint64_t id, int timeout_ms = 10000) {
    h_.backend().pump_until([&] { return find(label, id).has_value(); }, timeout_ms);
    return find(label, id);
  }

 private:
  platform::headless::Harness& h_;
  uint64_t next_ = 1'000'000;
};

}  // namespace plugtest
