// The real Secret Service, run step by step by secrets/keyring_wrapper.sh (SV_KEYRING_STEP).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fstream>

#include "app/dispatcher.h"
#include "app/hooks.h"
#include "app/fsutil.h"
#include "platform/headless/headless.h"
#include "secrets/mod.h"
#include "secrets/helpers.h"
#include "secrets/store.h"
#include "test_util.h"

using namespace secrets_test;
using sv::Json;

namespace {

std::string step() {
  const char* s = std::getenv("SV_KEYRING_STEP");
  return s ? s : "";
}

#define REQUIRE_STEP(name)                                                        \
  if (step() != name) GTEST_SKIP() << "runs under secrets/keyring_wrapper.sh"; \
  static_assert(true)

// The items under our attributes, found by the attribute table alone (no schema), with
// their secrets; locked items included.
struct Item {
  bool locked;
  std::string secret;
};

std::vector<Item> stored_items() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  EXPECT_TRUE(service) << (error ? error->message : "");
  if (!service) return {};
  GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attrs, (gpointer) "service", (gpointer) "app.sorvanta.desktop");
  g_hash_table_insert(attrs, (gpointer) "username", (gpointer) "secrets-master-key");
  GList* found = secret_service_search_sync(service, nullptr, attrs,
                                            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                            nullptr, &error);
  g_hash_table_unref(attrs);
  std::vector<Item> out;
  for (GList* it = found; it; it = it->next) {
    auto* item = static_cast<SecretItem*>(it->data);
    Item entry{static_cast<bool>(secret_item_get_locked(item)), {}};
    if (SecretValue* v = secret_item_get_secret(item)) {
      entry.secret = secret_value_get_text(v);
      secret_value_unref(v);
    }
    out.push_back(entry);
  }
  g_list_free_full(found, g_object_unref);
  g_object_unref(service);
  return out;
}

struct Host {
  Host() {
    h.app().manage(std::make_shared<secrets::SecretsState>());
    secrets::install_commands(app::commands());
    h.app().set_command_handler(app::dispatch_command);
  }
  Json call(const std::string& command, const Json& args = Json::object()) {
    auto r = h.invoke("main", command, args, "sorvanta://localhost/index.html", 60000);
    EXPECT_TRUE(r.arrived) << command;
    return r.ok ? r.value : Json{{"error", r.value}};
  }
  platform::headless::Harness h;
};

fs::path data_dir() { return *fsutil::app_data_path(); }

}  // namespace

TEST(SecretsKeyring, FreshKeyringHoldsTheNewKey) {
  REQUIRE_STEP("fresh");
  testutil::LogCapture logs;
  ASSERT_TRUE(stored_items().empty());
  {
    Host first;
    EXPECT_EQ(first.call("secrets_backend"), Json("keychain"));
    EXPECT_EQ(first.call("secrets_set", {{"key", "deepgram:API_KEY"}, {"value", "dg-value"}}), Json(nullptr));
  }
  auto items = stored_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].locked);
  EXPECT_EQ(items[0].secret.size(), 44u);
  auto decoded = secrets::base64_decode(items[0].secret);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 32u);
  std::ofstream(std::getenv("SV_KEYRING_RECORD")) << items[0].secret;

  // A second store object (a later run) opens the first one's file with the stored key.
  Host second;
  EXPECT_EQ(second.call("secrets_get", {{"key", "deepgram:API_KEY"}}), Json("dg-value"));
  EXPECT_EQ(second.call("secrets_backend"), Json("keychain"));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{});
  EXPECT_EQ(stored_items().size(), 1u);
}

TEST(SecretsKeyring, LockedKeyringFallsBackWithoutANewKey) {
  REQUIRE_STEP("locked");
  auto items = stored_items();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].locked) << "the keyring should be locked in this step";
  auto enc = snapshot(data_dir() / "secrets.enc");
  ASSERT_TRUE(enc);

  testutil::LogCapture logs;
  Host host;
  EXPECT_EQ(host.call("secrets_backend"), Json("file"));
  EXPECT_EQ(logs.lines(), std::vector<std::string>{
                              "[secrets] warning: OS credential store unavailable (the credential store is locked); API "
                              "keys stay in the owner-only plaintext file secrets.json for this run instead of the "
                              "encrypted store."});
  EXPECT_EQ(snapshot(data_dir() / "secrets.enc"), enc);
  for (const auto& e : fs::directory_iterator(data_dir()))
    EXPECT_EQ(e.path().filename().string().find("unreadable"), std::string::npos) << e.path();
}

TEST(SecretsKeyring, UnlockedAgainTheFirstKeyIsTheOnlyOne) {
  REQUIRE_STEP("verify");
  std::ifstream in(std::getenv("SV_KEYRING_RECORD"));
  std::string recorded;
  in >> recorded;
  auto items = stored_items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].locked);
  EXPECT_EQ(items[0].secret, recorded);
  Host host;
  EXPECT_EQ(host.call("secrets_get", {{"key", "deepgram:API_KEY"}}), Json("dg-value"));
}
