/*
 * Turns the JSON values of command arguments into typed records, or into an error text that says
 * what was found and what was expected. ArgReader's methods first ask precheck whether the call's
 * arguments may be read at all, then pick a read_value specialization by the wanted type. The
 * record specializations build on the scalar ones through Record, which finds fields by name or
 * position. The first failure ends a read and goes up as the Result's error, so a caller gets a
 * complete record or none.
 */
#include "app/args.h"

#include <cmath>
#include <initializer_list>
#include <vector>

namespace app {

// Gives the error that bars reading this key, or nullopt when reading may go on. A bytes payload
// fails whichever key is asked for, even an optional one, while a duplicate fails only the key it
// is recorded under.
std::optional<std::string> ArgReader::precheck(const char* key) const {
  if (inv_.bytes_payload)
    return "command " + command_ + " expected a value for key " + key +
           " but the IPC call used a bytes payload";
  auto dup = inv_.duplicate_fields.find(key);
  if (dup != inv_.duplicate_fields.end())
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: duplicate field `" +
           dup->second + "`";
  return std::nullopt;
}

namespace {

// The text may quote the value itself, as in: invalid type: string "yes", expected a boolean.
// Readers of secret values must not pass it on.
sv::Error invalid_type(const Json& v, const std::string& expected) {
  return sv::err("invalid type: " + sv::describe_json_type(v) + ", expected " + expected);
}

// A record read by field name from an object, or by position from an array of exactly
// its field count (as the JSON reader accepts).
class Record {
 public:
  // Keeps a reference to the JSON value, which must outlive the Record. The order of the field
  // names is part of the input format, because it fixes the positions of the array form.
  Record(const Json& v, std::string name, std::initializer_list<const char*> fields)
      : v_(v), name_(std::move(name)), fields_(fields) {}

  // Has to pass before get, req or opt is used, since get indexes an array without looking at its
  // size. Three elements for SourceArgs give "invalid length 3, expected struct SourceArgs with 2
  // elements". Unknown names in an object are not reported.
  std::optional<std::string> check() const {
    if (v_.is_object()) return std::nullopt;
    std::string expected = "struct " + name_;
    if (v_.is_array()) {
      if (v_.size() == fields_.size()) return std::nullopt;
      size_t n = fields_.size();
      return "invalid length " + std::to_string(v_.size()) + ", expected " + expected + " with " +
             std::to_string(n) + (n == 1 ? " element" : " elements");
    }
    return "invalid type: " + sv::describe_json_type(v_) + ", expected " + expected;
  }

  // The pointer refers into the JSON value, not to a copy. nullptr means the field is absent; a
  // field sent as null gives a pointer to that null, so req and opt can treat the two differently.
  const Json* get(const char* field) const {
    if (v_.is_object()) {
      auto it = v_.find(field);
      return it == v_.end() ? nullptr : &*it;
    }
    for (size_t i = 0; i < fields_.size(); ++i)
      if (std::string(fields_[i]) == field) return &v_[i];
    return nullptr;
  }

  // The type of the target selects the reader. Null counts as present here and is left to that
  // reader, which for a bool or string refuses it. The target is untouched on failure.
  template <class T>
  std::optional<std::string> req(const char* field, T& out) const {
    const Json* f = get(field);
    if (!f) return "missing field `" + std::string(field) + "`";
    auto r = read_value<T>(*f);
    if (!r) return r.error();
    out = std::move(*r);
    return std::nullopt;
  }

  // Absent and null both leave the target as it was. In the array form, where the length is fixed,
  // null is the way to leave an optional field out.
  template <class T>
  std::optional<std::string> opt(const char* field, std::optional<T>& out) const {
    const Json* f = get(field);
    if (!f || f->is_null()) return std::nullopt;
    auto r = read_value<T>(*f);
    if (!r) return r.error();
    out = std::move(*r);
    return std::nullopt;
  }

 private:
  const Json& v_;
  std::string name_;
  std::vector<const char*> fields_;
};

// Returns from the enclosing function when the expression yields an error text, so it fits only
// functions whose result can be built from sv::err.
#define SV_CHECK(expr)                 \
  if (auto e__ = (expr)) return sv::err(*e__)

// Matches names exactly, including case. The list of expected names grows during the search and is
// complete only when nothing matched, which is the one case that uses it.
template <class E>
Result<E> read_enum(const Json& v, std::initializer_list<std::pair<const char*, E>> values) {
  if (!v.is_string()) return invalid_type(v, "a string");
  const auto& s = v.get_ref<const std::string&>();
  std::string expected = "one of ";
  bool first = true;
  for (const auto& [name, value] : values) {
    if (s == name) return value;
    expected += (first ? "`" : ", `") + std::string(name) + "`";
    first = false;
  }
  return sv::err("unknown variant `" + s + "`, expected " + expected);
}

}  // namespace

template <>
Result<Json> read_value<Json>(const Json& v) {
  return v;
}

template <>
Result<bool> read_value<bool>(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

template <>
Result<double> read_value<double>(const Json& v) {
  // Integers pass too, so 3 reads as 3.0.
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

template <>
Result<uint64_t> read_value<uint64_t>(const Json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // A non-negative number can also be held as a signed integer, for example when the JSON was
  // built in C++ from an int. It is checked before the cast, because -1 would otherwise wrap to a
  // huge value.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  // Only negative integers get here: the type is right but the range is wrong, hence "invalid
  // value". A fraction, or even 3.0, falls through to "invalid type".
  if (v.is_number_integer()) return sv::err("invalid value: " + sv::describe_json_type(v) + ", expected u64");
  return invalid_type(v, "u64");
}

template <>
Result<std::string> read_value<std::string>(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

template <>
Result<std::vector<std::string>> read_value<std::vector<std::string>>(const Json& v) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<std::string> out;
  for (const auto& item : v) {
    // One element that is not a string fails the whole list, and the error does not give its
    // position.
    auto s = read_value<std::string>(item);
    if (!s) return sv::err(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

template <>
Result<PermissionKind> read_value<PermissionKind>(const Json& v) {
  // These names must stay in step with to_string below, so that a kind written out can be read
  // back.
  return read_enum<PermissionKind>(v, {{"microphone", PermissionKind::Microphone},
                                       {"screen", PermissionKind::Screen},
                                       {"systemAudio", PermissionKind::SystemAudio},
                                       {"accessibility", PermissionKind::Accessibility}});
}

template <>
Result<CliTool> read_value<CliTool>(const Json& v) {
  return read_enum<CliTool>(v, {{"claude-code", CliTool::ClaudeCode},
                                {"gemini-cli", CliTool::GeminiCli},
                                {"codex", CliTool::Codex},
                                {"qwen-code", CliTool::QwenCode},
                                {"ollama", CliTool::Ollama},
                                {"custom", CliTool::Custom}});
}

template <>
Result<SourceArgs> read_value<SourceArgs>(const Json& v) {
  Record r(v, "SourceArgs", {"enabled", "deviceId"});
  SV_CHECK(r.check());
  SourceArgs out;
  SV_CHECK(r.req("enabled", out.enabled));
  SV_CHECK(r.opt("deviceId", out.device_id));
  return out;
}

template <>
Result<DeepgramArgs> read_value<DeepgramArgs>(const Json& v) {
  Record r(v, "DeepgramArgs", {"model", "language"});
  SV_CHECK(r.check());
  DeepgramArgs out;
  SV_CHECK(r.req("model", out.model));
  std::optional<std::string> language;
  SV_CHECK(r.opt("language", language));
  // The record holds a plain string, so after this an absent or null language looks the same as
  // the fallback text sent explicitly.
  out.language = language.value_or("");
  return out;
}

template <>
Result<Credential> read_value<Credential>(const Json& v) {
  Record r(v, "Credential", {"token", "expiresAt", "url", "model"});
  SV_CHECK(r.check());
  Credential out;
  // A credential's texts are secret: a wrongly typed field is described without its value.
  auto field = [&](const char* name, auto& target) -> std::optional<std::string> {
    const Json* f = r.get(name);
    if (!f) return "missing field `" + std::string(name) + "`";
    using T = std::decay_t<decltype(target)>;
    // The reader's own error is dropped on failure, because it can quote the text that was sent.
    auto value = read_value<T>(*f);
    if (value) {
      target = std::move(*value);
      return std::nullopt;
    }
    // Rebuilds the message from type names alone. An expiresAt of -5 gives "invalid type: number,
    // expected u64", without the number.
    std::string expected = std::is_same_v<T, double> ? "f64" : std::is_same_v<T, uint64_t> ? "u64" : "a string";
    const char* kind = f->is_string() ? "string" : f->is_number() ? "number" : f->is_boolean() ? "boolean"
                       : f->is_null() ? "null" : f->is_array() ? "sequence" : "map";
    return "invalid type: " + std::string(kind) + ", expected " + expected;
  };
  SV_CHECK(field("token", out.token));
  SV_CHECK(field("expiresAt", out.expires_at));
  SV_CHECK(field("url", out.url));
  SV_CHECK(field("model", out.model));
  return out;
}

// Gives code that includes only command_args.h access to the credential reader, without the
// templates of args.h.
Result<Credential> read_credential(const Json& value) { return read_value<Credential>(value); }

template <>
Result<std::map<std::string, Credential>> read_value<std::map<std::string, Credential>>(const Json& v) {
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, Credential> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // A null entry is skipped as if its key had not been sent, whereas a malformed credential
    // fails the whole map. Keys are not checked here.
    if (it.value().is_null()) continue;
    auto c = read_value<Credential>(it.value());
    if (!c) return sv::err(c.error());
    out.emplace(it.key(), std::move(*c));
  }
  return out;
}

template <>
Result<ElevenLabsArgs> read_value<ElevenLabsArgs>(const Json& v) {
  Record r(v, "ElevenLabsArgs", {"model", "language", "managed", "tokens"});
  SV_CHECK(r.check());
  ElevenLabsArgs out;
  SV_CHECK(r.req("model", out.model));
  std::optional<std::string> language;
  SV_CHECK(r.opt("language", language));
  out.language = language.value_or("");
  // Unlike language, an absent managed stays nullopt, so the command can tell it from false.
  SV_CHECK(r.opt("managed", out.managed));
  SV_CHECK(r.opt("tokens", out.tokens));
  return out;
}

template <>
Result<VadConfigPatch> read_value<VadConfigPatch>(const Json& v) {
  // Every field is optional, so an empty object is a valid patch with nothing set, while the array
  // form needs all nine positions. Ranges are not checked here.
  Record r(v, "VadConfigPatch",
           {"enabled", "hop_size", "sensitivity_rms", "peak_threshold", "silence_chunks",
            "min_speech_chunks", "pre_speech_chunks", "noise_gate_threshold", "max_recording_duration_secs"});
  SV_CHECK(r.check());
  VadConfigPatch out;
  SV_CHECK(r.opt("enabled", out.enabled));
  SV_CHECK(r.opt("hop_size", out.hop_size));
  SV_CHECK(r.opt("sensitivity_rms", out.sensitivity_rms));
  SV_CHECK(r.opt("peak_threshold", out.peak_threshold));
  SV_CHECK(r.opt("silence_chunks", out.silence_chunks));
  SV_CHECK(r.opt("min_speech_chunks", out.min_speech_chunks));
  SV_CHECK(r.opt("pre_speech_chunks", out.pre_speech_chunks));
  SV_CHECK(r.opt("noise_gate_threshold", out.noise_gate_threshold));
  SV_CHECK(r.opt("max_recording_duration_secs", out.max_recording_duration_secs));
  return out;
}

template <>
Result<CssRect> read_value<CssRect>(const Json& v) {
  Record r(v, "CssRect", {"x", "y", "width", "height"});
  SV_CHECK(r.check());
  CssRect out;
  // Any number is accepted, so zero or negative sizes reach the caller.
  SV_CHECK(r.req("x", out.x));
  SV_CHECK(r.req("y", out.y));
  SV_CHECK(r.req("width", out.width));
  SV_CHECK(r.req("height", out.height));
  return out;
}

template <>
Result<CaptureRect> read_value<CaptureRect>(const Json& v) {
  // The list puts monitor first, so [1, 0, 0, 640, 480] means monitor 1. The reads below take it
  // last, which only affects the error reported first: an empty object gives "missing field `x`".
  Record r(v, "CaptureRect", {"monitor", "x", "y", "width", "height"});
  SV_CHECK(r.check());
  CaptureRect out;
  SV_CHECK(r.req("x", out.x));
  SV_CHECK(r.req("y", out.y));
  SV_CHECK(r.req("width", out.width));
  SV_CHECK(r.req("height", out.height));
  SV_CHECK(r.req("monitor", out.monitor));
  return out;
}

template <>
Result<ShortcutBinding> read_value<ShortcutBinding>(const Json& v) {
  Record r(v, "ShortcutBinding", {"action", "key", "enabled"});
  SV_CHECK(r.check());
  ShortcutBinding out;
  SV_CHECK(r.req("action", out.action));
  SV_CHECK(r.req("key", out.key));
  SV_CHECK(r.req("enabled", out.enabled));
  return out;
}

template <>
Result<ShortcutsConfig> read_value<ShortcutsConfig>(const Json& v) {
  Record r(v, "ShortcutsConfig", {"bindings"});
  SV_CHECK(r.check());
  // Fetched by hand because no read_value exists for the vector of pairs. A null here is a type
  // error, not an empty set.
  const Json* b = r.get("bindings");
  if (!b) return sv::err("missing field `bindings`");
  if (!b->is_object()) return invalid_type(*b, "a map");
  ShortcutsConfig out;
  for (auto it = b->begin(); it != b->end(); ++it) {
    auto binding = read_value<ShortcutBinding>(it.value());
    if (!binding) return sv::err(binding.error());
    // Pairs are appended in the JSON object's iteration order. The key is not compared with the
    // binding's own action field.
    out.bindings.emplace_back(it.key(), std::move(*binding));
  }
  return out;
}

const char* to_string(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Microphone: return "microphone";
    case PermissionKind::Screen: return "screen";
    case PermissionKind::SystemAudio: return "systemAudio";
    case PermissionKind::Accessibility: return "accessibility";
  }
  // Reached only by a value outside the enumerators. A new kind needs a case here and a name in
  // its reader, or it would be reported as the microphone.
  return "microphone";
}

const char* to_string(CliTool tool) {
  switch (tool) {
    case CliTool::ClaudeCode: return "claude-code";
    case CliTool::GeminiCli: return "gemini-cli";
    case CliTool::Codex: return "codex";
    case CliTool::QwenCode: return "qwen-code";
    case CliTool::Ollama: return "ollama";
    case CliTool::Custom: return "custom";
  }
  // As above, a tool without a case would come out as "custom", which reads back as a different
  // tool.
  return "custom";
}

}  // namespace app
