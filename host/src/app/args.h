#pragma once
// Reading command arguments from a call's JSON object, with the JSON reader's messages:
// "invalid type: {found}, expected {expected}", "missing field `{field}`", ...
#include <optional>
#include <string>

#include "app/command_args.h"

namespace app {

// Converts one JSON value to T; the error is the reader's message (no key prefix).
template <class T>
Result<T> read_value(const Json& value);

template <>
Result<Json> read_value<Json>(const Json& value);  // any value, taken as it is
template <>
Result<bool> read_value<bool>(const Json& value);
template <>
Result<double> read_value<double>(const Json& value);
template <>
Result<uint64_t> read_value<uint64_t>(const Json& value);
template <>
Result<std::string> read_value<std::string>(const Json& value);
template <>
Result<std::vector<std::string>> read_value<std::vector<std::string>>(const Json& value);
template <>
Result<PermissionKind> read_value<PermissionKind>(const Json& value);
template <>
Result<CliTool> read_value<CliTool>(const Json& value);
template <>
Result<SourceArgs> read_value<SourceArgs>(const Json& value);
template <>
Result<DeepgramArgs> read_value<DeepgramArgs>(const Json& value);
template <>
Result<Credential> read_value<Credential>(const Json& value);
template <>
Result<std::map<std::string, Credential>> read_value<std::map<std::string, Credential>>(const Json& value);
template <>
Result<ElevenLabsArgs> read_value<ElevenLabsArgs>(const Json& value);
template <>
Result<VadConfigPatch> read_value<VadConfigPatch>(const Json& value);
template <>
Result<CssRect> read_value<CssRect>(const Json& value);
template <>
Result<CaptureRect> read_value<CaptureRect>(const Json& value);
template <>
Result<ShortcutBinding> read_value<ShortcutBinding>(const Json& value);
template <>
Result<ShortcutsConfig> read_value<ShortcutsConfig>(const Json& value);

// One field of an object value (an option record such as `options` or `clientConfig`):
// absent or null gives nullopt, a value of the wrong type the reader's message after the
// field's name ("`recursive`: invalid type: string \"yes\", expected a boolean").
template <class T>
Result<std::optional<T>> read_field(const Json& object, const char* field) {
  if (!object.is_object()) return std::optional<T>{};
  auto it = object.find(field);
  if (it == object.end() || it->is_null()) return std::optional<T>{};
  auto v = read_value<T>(*it);
  if (!v) return sv::err("`" + std::string(field) + "`: " + v.error());
  return std::optional<T>(std::move(*v));
}

class ArgReader {
 public:
  ArgReader(std::string command, const platform::Invocation& invocation)
      : command_(std::move(command)), inv_(invocation) {}

  template <class T>
  Result<T> required(const char* key) {
    if (auto e = precheck(key)) return sv::err(*e);
    auto it = inv_.args.is_object() ? inv_.args.find(key) : inv_.args.end();
    if (!inv_.args.is_object() || it == inv_.args.end())
      return fail(key, "command " + command_ + " missing required key " + key);
    auto v = read_value<T>(*it);
    if (!v) return fail(key, v.error());
    return v;
  }

  template <class T>
  Result<std::optional<T>> optional(const char* key) {
    if (auto e = precheck(key)) return sv::err(*e);
    if (!inv_.args.is_object()) return std::optional<T>{};
    auto it = inv_.args.find(key);
    if (it == inv_.args.end() || it->is_null()) return std::optional<T>{};
    auto v = read_value<T>(*it);
    if (!v) return fail(key, v.error());
    return std::optional<T>(std::move(*v));
  }

  // An object argument whose fields are read with `read_field`: absent or null gives an
  // empty object, anything but an object the reader's type error.
  Result<Json> object(const char* key) {
    if (auto e = precheck(key)) return sv::err(*e);
    if (!inv_.args.is_object()) return Json::object();
    auto it = inv_.args.find(key);
    if (it == inv_.args.end() || it->is_null()) return Json::object();
    if (!it->is_object()) return fail(key, "invalid type: " + sv::describe_json_type(*it) + ", expected a map");
    return *it;
  }

  // A field of an object argument, with the message naming both.
  template <class T>
  Result<std::optional<T>> field(const char* key, const Json& object, const char* name) {
    auto v = read_field<T>(object, name);
    if (!v) return fail(key, v.error());
    return v;
  }

  // The reader's message for an argument whose value a command found wrong.
  sv::Error fail(const char* key, const std::string& message) const {
    return sv::err("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + message);
  }

 private:
  std::optional<std::string> precheck(const char* key) const;

  std::string command_;
  const platform::Invocation& inv_;
};

}  // namespace app
