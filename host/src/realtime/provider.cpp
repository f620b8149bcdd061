// Readers of the provider arguments of listen_start and of single-use credentials.
#include "realtime/mod.h"

namespace realtime {
namespace {

using sv::Json;

// The kind of a JSON value without its content (credential values are secret).
std::string kind_of(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number_unsigned() || v.is_number_integer()) return "an integer";
  if (v.is_number_float()) return "a floating point number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "a sequence";
  if (v.is_object()) return "a map";
  return "a value";
}

sv::Error wrong_type(const Json& v, const char* expected, bool secret) {
  return sv::err("invalid type: " + (secret ? kind_of(v) : sv::describe_json_type(v)) +
                 ", expected " + expected);
}

sv::Error missing(const char* key) { return sv::err(std::string("missing field `") + key + "`"); }

// A required string field.
sv::Status read_string(const Json& obj, const char* key, std::string& out, bool secret) {
  auto it = obj.find(key);
  if (it == obj.end()) return missing(key);
  if (!it->is_string()) return wrong_type(*it, "a string", secret);
  out = it->get<std::string>();
  return {};
}

// An optional string field: missing or null keeps the default.
sv::Status read_opt_string(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return wrong_type(*it, "a string", false);
  out = it->get<std::string>();
  return {};
}

}  // namespace

sv::Result<app::DeepgramArgs> read_deepgram_args(const Json& value) {
  if (!value.is_object()) return wrong_type(value, "struct DeepgramArgs", false);
  app::DeepgramArgs args;
  if (auto s = read_string(value, "model", args.model, false); !s) return sv::err(s.error());
  if (auto s = read_opt_string(value, "language", args.language); !s) return sv::err(s.error());
  return args;
}

sv::Result<app::ElevenLabsArgs> read_elevenlabs_args(const Json& value) {
  if (!value.is_object()) return wrong_type(value, "struct ElevenLabsArgs", false);
  app::ElevenLabsArgs args;
  if (auto s = read_string(value, "model", args.model, false); !s) return sv::err(s.error());
  if (auto s = read_opt_string(value, "language", args.language); !s) return sv::err(s.error());
  if (auto it = value.find("managed"); it != value.end() && !it->is_null()) {
    if (!it->is_boolean()) return wrong_type(*it, "a boolean", false);
    args.managed = it->get<bool>();
  }
  if (auto it = value.find("tokens"); it != value.end() && !it->is_null()) {
    if (!it->is_object()) return wrong_type(*it, "a map", true);
    std::map<std::string, app::Credential> tokens;
    for (const auto& [name, entry] : it->items()) {
      auto credential = app::read_credential(entry);
      if (!credential) return sv::err("tokens `" + name + "`: " + credential.error());
      tokens.emplace(name, std::move(*credential));
    }
    args.tokens = std::move(tokens);
  }
  return args;
}

ProviderChoice choose_provider(std::optional<app::DeepgramArgs> deepgram,
                               std::optional<app::ElevenLabsArgs> elevenlabs) {
  if (elevenlabs) return std::move(*elevenlabs);
  if (deepgram) return std::move(*deepgram);
  return std::monostate{};
}

}  // namespace realtime

namespace app {

sv::Result<Credential> read_credential(const sv::Json& value) {
  using realtime::kind_of;
  if (!value.is_object()) return sv::err("invalid type: " + kind_of(value) + ", expected struct Credential");
  Credential c;
  if (auto s = realtime::read_string(value, "token", c.token, true); !s) return sv::err(s.error());
  auto it = value.find("expiresAt");
  if (it == value.end()) return sv::err("missing field `expiresAt`");
  if (!it->is_number_unsigned()) {
    // A negative integer is a value out of range; anything else is the wrong type.
    if (it->is_number_integer()) return sv::err("invalid value: a negative integer, expected u64");
    return sv::err("invalid type: " + kind_of(*it) + ", expected u64");
  }
  c.expires_at = it->get<uint64_t>();
  if (auto s = realtime::read_string(value, "url", c.url, true); !s) return sv::err(s.error());
  if (auto s = realtime::read_string(value, "model", c.model, true); !s) return sv::err(s.error());
  return c;
}

}  // namespace app
