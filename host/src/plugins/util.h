#pragma once
// Small pieces shared by the plugin implementations.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/args.h"
#include "platform/platform.h"

namespace plugins {
// The names every plugin implementation uses.
namespace stdfs = std::filesystem;
using platform::App;
using platform::Invocation;
using platform::Responder;
using sv::Json;
}  // namespace plugins

namespace plugins::detail {

// "plugin:fs|write_file" → "write_file".
inline std::string command_name(const platform::Invocation& inv) {
  auto bar = inv.command.find('|');
  return bar == std::string::npos ? inv.command : inv.command.substr(bar + 1);
}

// An argument reader whose messages name the plugin's command as the page knows it.
inline app::ArgReader reader(const platform::Invocation& inv) { return app::ArgReader(command_name(inv), inv); }

// An argument taken as it is (any JSON value), with the reader's missing-key message.
inline sv::Result<sv::Json> raw_required(const platform::Invocation& inv, const char* key) {
  const std::string cmd = command_name(inv);
  if (inv.bytes_payload)
    return sv::err("command " + cmd + " expected a value for key " + key + " but the IPC call used a bytes payload");
  if (!inv.args.is_object() || !inv.args.contains(key) || inv.args[key].is_null())
    return sv::err("invalid args `" + std::string(key) + "` for command `" + cmd + "`: command " + cmd +
                   " missing required key " + key);
  return inv.args[key];
}

// A channel argument: "__CHANNEL__:<id>" (or the bare id).
inline std::optional<uint64_t> channel_id(const sv::Json& value) {
  if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) return std::nullopt;
    return value.get<uint64_t>();
  }
  if (!value.is_string()) return std::nullopt;
  const std::string prefix = "__CHANNEL__:";
  const auto& s = value.get_ref<const std::string&>();
  if (s.rfind(prefix, 0) != 0 || s.size() == prefix.size()) return std::nullopt;
  uint64_t id = 0;
  for (size_t i = prefix.size(); i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    id = id * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  return id;
}

// Dialog callbacks and pool tasks are copyable functions; a responder is not.
using SharedResponder = std::shared_ptr<platform::Responder>;
inline SharedResponder share(platform::Responder& r) {
  return std::make_shared<platform::Responder>(std::move(r));
}

// Answers with what `work` returns on a pool thread; an exception it throws answers the call
// with its text (and is logged) instead of leaving the call unanswered.
template <class F>
void reply_caught(platform::Responder& r, const std::string& command, F&& work) {
  sv::Result<sv::Json> result = sv::Json(nullptr);
  if (auto failed = platform::run_caught(command.c_str(), [&] { result = work(); }))
    result = sv::err(command + " failed: " + *failed);
  r.reply(result);
}

inline std::string not_supported(const std::string& command) {
  return "Not supported on this platform: " + command;
}

}  // namespace plugins::detail
