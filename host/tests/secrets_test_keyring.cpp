// The real Secret Service, run step by step by secrets/keyring_wrapper.sh (SV_KEYRING_STEP).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/dispatcher.h"
#include "app/hooks.h"
#include "app/fsutil.h"
#include "platform/headless/headless.h"
#include "secrets/mod.h"
#include "secrets/helpers.h"
#include "secrets/store.h"
#include "test_util.h"

// Last: Xlib's macros clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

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
  explicit Host(std::shared_ptr<secrets::CredentialStore> credentials = nullptr) {
    auto state = std::make_shared<secrets::SecretsState>();
    state->credentials = std::move(credentials);
    h.app().manage(state);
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

// No file under HOME holds `value`.
void expect_nowhere_under_home(const std::string& value) {
  for (const auto& e : fs::recursive_directory_iterator(std::getenv("HOME"), fs::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file()) continue;
    auto bytes = snapshot(e.path());
    EXPECT_TRUE(!bytes || bytes->find(value) == std::string::npos) << value << " is in " << e.path();
  }
}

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

// Locked, and no display for the unlock prompt (dismissed at once): every call fails with the
// text the page shows, nothing is written in the clear and no new key is made.
TEST(SecretsKeyring, LockedKeyringRefusesWithoutANewKeyOrPlaintext) {
  REQUIRE_STEP("locked");
  auto items = stored_items();
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].locked) << "the keyring should be locked in this step";
  auto enc = snapshot(data_dir() / "secrets.enc");
  ASSERT_TRUE(enc);

  testutil::LogCapture logs;
  Host host;
  for (const char* command : {"secrets_backend", "secrets_set"}) {
    Json r = host.call(command, {{"key", "deepgram:API_KEY"}, {"value", "dg-locked-value"}});
    ASSERT_TRUE(r.is_object()) << command << " answered " << r;
    EXPECT_EQ(r["error"].get<std::string>().rfind("Der Schlüsselbund ist gesperrt", 0), 0u) << r;
  }
  EXPECT_EQ(logs.lines().size(), 2u) << "each call asks the keyring again";
  EXPECT_EQ(snapshot(data_dir() / "secrets.enc"), enc);
  EXPECT_FALSE(snapshot(data_dir() / "secrets.json"));
  EXPECT_EQ(stored_items().size(), 1u);
  expect_nowhere_under_home("dg-locked-value");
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

// The unlock prompt of the locked keyring, on the test's X display (DISPLAY is set for this
// step, and the prompter started by the session bus uses it).
std::optional<::Window> mapped_prompt(Display* d, ::Window w) {
  XClassHint hint{};
  bool prompter = false;
  if (XGetClassHint(d, w, &hint)) {
    prompter = hint.res_name && std::string(hint.res_name).find("prompter") != std::string::npos;
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  XWindowAttributes a{};
  if (prompter && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
  ::Window root, parent, *children = nullptr;
  unsigned int n = 0;
  std::optional<::Window> found;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned int i = 0; i < n && !found; ++i) found = mapped_prompt(d, children[i]);
  if (children) XFree(children);
  return found;
}

// While the save waits, the keyring's unlock prompt is up; dismissed with Escape, or left
// unanswered until the call's deadline, the save fails with the text the page shows and no
// key is anywhere in the clear. (This gnome-keyring may not survive a prompt its client
// cancels, so that case comes last.)
TEST(SecretsKeyring, APromptUnansweredOrDismissedSavesNothing) {
  REQUIRE_STEP("prompt");
  ASSERT_EQ(stored_items().size(), 1u);
  auto enc = snapshot(data_dir() / "secrets.enc");
  for (bool dismiss : {true, false}) {
    SCOPED_TRACE(dismiss ? "dismissed" : "unanswered");
    const std::string value = std::string("sk-prompt-") + (dismiss ? "dismissed" : "unanswered") + "-7f3a91";
    // A short deadline for the prompt nobody answers; the dismissed one ends by itself.
    Host host(secrets::make_libsecret_store(dismiss ? std::chrono::seconds(40) : std::chrono::seconds(15)));
    std::atomic<bool> seen{false}, done{false};
    std::thread watcher([&] {
      Display* d = XOpenDisplay(nullptr);
      if (!d) return;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (!done && std::chrono::steady_clock::now() < deadline) {
        if (auto prompt = mapped_prompt(d, DefaultRootWindow(d))) {
          seen = true;
          if (!dismiss) break;
          XSetInputFocus(d, *prompt, RevertToParent, CurrentTime);
          KeyCode escape = XKeysymToKeycode(d, XK_Escape);
          XTestFakeKeyEvent(d, escape, True, CurrentTime);
          XTestFakeKeyEvent(d, escape, False, CurrentTime);
          XSync(d, False);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      XCloseDisplay(d);
    });
    Json r = host.call("secrets_set", {{"key", "provider:p:API_KEY"}, {"value", value}});
    done = true;
    watcher.join();
    EXPECT_TRUE(seen) << "no unlock prompt came up";
    ASSERT_TRUE(r.is_object()) << "the save succeeded: " << r;
    EXPECT_EQ(r["error"].get<std::string>().rfind("Der Schlüsselbund ist gesperrt", 0), 0u) << r;
    EXPECT_EQ(snapshot(data_dir() / "secrets.enc"), enc);
    EXPECT_FALSE(snapshot(data_dir() / "secrets.json"));
    expect_nowhere_under_home(value);
  }
}
