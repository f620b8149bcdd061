/*
 * Serves the secret commands and get_secret from one store that is opened on first use. Each
 * command goes through with_store, which locks the shared state, opens the store if there is none
 * and passes it to a callback. Callbacks that need secrets read the whole map from disk, and set
 * and delete write the changed map back whole. The mutex is not recursive, so a callback must not
 * call get_secret or another secret command.
 */
#include "secrets/mod.h"

#include "app/events.h"
#include "app/fsutil.h"
#include "secrets/keyring.h"
#include "secrets/store.h"

namespace secrets {

// Defined here, where SecretStore is complete: the header only forward-declares it, and the
// unique_ptr cannot destroy an incomplete type.
SecretsState::SecretsState() = default;
SecretsState::~SecretsState() = default;

using sv::Json;

namespace {

constexpr size_t kMaxKeyBytes = 256;

// What the page shows when the credential store gave no key: nothing was read or saved, and
// trying again (after unlocking) opens it anew.
std::string locked_message(const std::string& reason) {
  return "Der Schlüsselbund ist gesperrt oder hat nicht geantwortet (" + reason +
         "). Es wurde nichts gespeichert. Entsperre den Schlüsselbund und versuche es erneut.";
}

// Locks the state, opens the store on first use, and runs `body` on it under the lock, so
// a read-modify-write is atomic against every other secret operation.
template <class F>
auto with_store(platform::App& app, F&& body) -> decltype(body(std::declval<const SecretStore&>())) {
  auto& state = app.state<SecretsState>();
  std::lock_guard lock(state.mutex);
  if (!state.store) {
    auto dir = fsutil::resolve_app_data_dir();
    // Returning here leaves store null, so the next operation looks the folder up again.
    if (!dir) return sv::err(dir.error());
    if (!state.credentials) state.credentials = make_libsecret_store();
    state.store = std::make_unique<SecretStore>(open_secret_store(*dir, *state.credentials, state.clock));
  }
  if (!state.store->refused.empty()) {
    // Copied before reset(), which destroys the string it comes from.
    std::string reason = state.store->refused;
    state.store.reset();  // the next operation asks the credential store again
    return sv::err(locked_message(reason));
  }
  return body(*state.store);
}

// Decodes one UTF-8 sequence at `i`; a malformed one reads as U+FFFD (never blank).
char32_t next_code_point(std::string_view s, size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  // The lead byte gives the number of continuation bytes. For C2 A0 it is 1, the mask 0x7F >> 2
  // keeps 2 from C2, and (2 << 6) | 0x20 gives U+00A0, a no-break space.
  int extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
  // A stray continuation byte or a sequence cut off by the end advances one byte only, so the loop
  // in is_blank_key still moves on.
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0x7F >> (extra + 1));
  for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += extra + 1;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

Json value_json(const SecureString& value) { return Json(std::string(value.data(), value.size())); }

}  // namespace

// An empty key is blank too, since the loop finds nothing that is not white space.
bool is_blank_key(std::string_view key) {
  for (size_t i = 0; i < key.size();)
    if (!is_white_space(next_code_point(key, i))) return false;
  return true;
}

sv::Result<std::optional<std::string>> get_secret(platform::App& app, std::string_view key) {
  return with_store(app, [&](const SecretStore& store) -> sv::Result<std::optional<std::string>> {
    auto value = read_secret(store, key);
    if (!value) return sv::err(value.error());
    // Success with an empty optional means the key is absent; a stored empty value comes back as
    // an empty string.
    if (!*value) return std::optional<std::string>{};
    return std::optional<std::string>(std::string((*value)->data(), (*value)->size()));
  });
}

void install_commands(app::Commands& commands) {
  commands.secrets_get = [](platform::App& app, const app::KeyArgs& args) {
    return with_store(app, [&](const SecretStore& store) -> sv::Result<Json> {
      auto value = read_secret(store, args.key);
      if (!value) return sv::err(value.error());
      return *value ? value_json(**value) : Json(nullptr);
    });
  };

  commands.secrets_set = [](platform::App& app, const app::SecretsSetArgs& args) {
    return with_store(app, [&](const SecretStore& store) -> sv::Result<Json> {
      if (is_blank_key(args.key)) return sv::err("Secret key must not be empty");
      // The limit counts bytes, not characters: a key of 200 two-byte letters has 400 and is
      // refused.
      if (args.key.size() > kMaxKeyBytes) return sv::err("Secret key is too long");
      auto map = read_secrets(store);
      if (!map) return sv::err(map.error());
      map->insert_or_assign(SecureString(args.key), SecureString(args.value));
      // The change exists only in this local map until the save succeeds, so after an error the
      // next read takes its values from the file again.
      if (auto saved = save_secrets(store, *map); !saved) return sv::err(saved.error());
      return Json(nullptr);
    });
  };

  commands.secrets_delete = [](platform::App& app, const app::KeyArgs& args) {
    return with_store(app, [&](const SecretStore& store) -> sv::Result<Json> {
      auto map = read_secrets(store);
      if (!map) return sv::err(map.error());
      // An absent key writes nothing: a rewrite would still change the file (new nonce).
      if (map->erase(SecureString(args.key)) == 0) return Json(nullptr);
      if (auto saved = save_secrets(store, *map); !saved) return sv::err(saved.error());
      return Json(nullptr);
    });
  };

  commands.secrets_list_keys = [](platform::App& app, const app::NoArgs&) {
    return with_store(app, [&](const SecretStore& store) -> sv::Result<Json> {
      auto map = read_secrets(store);
      if (!map) return sv::err(map.error());
      Json keys = Json::array();
      // Only names leave here, in the byte order of the map; the values stay behind.
      for (const auto& entry : *map) keys.push_back(std::string(entry.first.data(), entry.first.size()));
      return keys;
    });
  };

  // The mode is known only after opening, so this command too can open the store, and it fails
  // while the credential store refuses.
  commands.secrets_backend = [](platform::App& app, const app::NoArgs&) {
    return with_store(app, [&](const SecretStore& store) -> sv::Result<Json> {
      return events::to_json_reply(store.plaintext_mode ? "file" : "keychain");
    });
  };
}

}  // namespace secrets
