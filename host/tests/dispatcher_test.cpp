// The command dispatcher: matching names, reading arguments, main and task mode.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/dispatcher.h"
#include "app/run.h"
#include "capture/mod.h"
#include "platform/headless/headless.h"
#include "secrets/helpers.h"
#include "secrets/keyring.h"
#include "secrets/mod.h"

using platform::headless::Harness;
using sv::Json;

namespace {

// Installs a body for one slot for the duration of a test, restoring the previous one.
template <class A>
struct SlotOverride {
  app::Body<A>& slot;
  app::Body<A> saved;
  SlotOverride(app::Body<A>& s, app::Body<A> body) : slot(s), saved(s) { slot = std::move(body); }
  ~SlotOverride() { slot = saved; }
};

Harness::Reply call(Harness& h, const std::string& name, const Json& args = Json::object()) {
  return h.invoke("main", name, args);
}

// Holds every caller of `pass` until the test opens it, counting those that came.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++inside_;
    cv_.wait(lock, [&] { return open_; });
  }
  int inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int inside_ = 0;
  bool open_ = false;
};

// One small monitor whose captures wait inside the source until the test opens the gate.
class GatedSource : public capture::ScreenSource, public Gate {
 public:
  sv::Result<std::vector<capture::CaptureMonitor>> monitors() override {
    return std::vector<capture::CaptureMonitor>{{0, 0, 64, 48, 1.0, true}};
  }
  sv::Result<capture::Image> capture(const capture::CaptureMonitor& m) override {
    pass();
    capture::Image img;
    img.width = uint32_t(m.width);
    img.height = uint32_t(m.height);
    img.rgba.assign(size_t(img.width) * img.height * 4, 128);
    return img;
  }
};

// A credential store that holds every read until the test lets it go, as the Secret Service
// does while its prompt to create or unlock the keyring is up.
class WaitingCredentials : public secrets::CredentialStore, public Gate {
 public:
  secrets::CredentialRead read(std::string_view, std::string_view) override {
    pass();
    return secrets::CredentialRead::failed("the prompt was dismissed");
  }
  sv::Status write(std::string_view, std::string_view, std::string_view) override {
    return sv::err("the prompt was dismissed");
  }
};

// The async runtime's worker count: more calls than this pending show that none holds one.
constexpr int kRuntimeWorkers = 4;

// The reply to call `id`, pumping the main loop until it comes (none when it never does).
std::optional<Harness::Reply> await_reply(Harness& h, uint64_t id) {
  std::optional<Harness::Reply> r;
  h.backend().pump_until([&] { return (r = h.reply("main", id)).has_value(); });
  return r;
}

// Opens `gate` and answers every call of `ids` when the test ends, after a failed assertion
// too: their bodies need the main thread before the App waits for its pools.
std::shared_ptr<void> answer_at_end(Harness& h, Gate& gate, const std::vector<uint64_t>& ids) {
  return std::shared_ptr<void>(nullptr, [&h, &gate, &ids](void*) {
    gate.open();
    h.backend().pump_until([&] {
      for (auto id : ids)
        if (!h.reply("main", id)) return false;
      return true;
    });
  });
}

}  // namespace

TEST(Dispatcher, CatalogueHas46CommandsSplitByMode) {
  const auto& c = app::catalogue();
  EXPECT_EQ(c.size(), 46u);
  size_t main = 0;
  for (const auto& e : c) main += e.mode == app::Mode::Main;
  EXPECT_EQ(main, 22u);
  EXPECT_EQ(c.size() - main, 24u);
}

TEST(Dispatcher, ArgumentsAreReadBeforeTheBody) {
  Harness h;
  app::build(h.app(), false);
  std::string missing_request =
      "invalid args `requestId` for command `cli_run`: command cli_run missing required key requestId";
  struct Case {
    const char* name;
    Json args;
    bool ok;
    std::string answer;  // the exact error, or "" to only check the outcome
  } cases[] = {
      {"get_app_version", Json::object(), true, "1.1.0"},
      {"get_app_version", Json{{"anything", 1}}, true, "1.1.0"},
      {"mobile_platform", Json::object(), true, "windows"},
      {"Get_app_version", Json::object(), false, "Command Get_app_version not found"},
      {"get_app_version ", Json::object(), false, "Command get_app_version  not found"},
      {"nope", Json::object(), false, "Command nope not found"},
      {"move_window", Json{{"direction", "up"}, {"step", "10"}}, false,
       "invalid args `step` for command `move_window`: invalid type: string \"10\", expected f64"},
      {"cli_run", Json{{"tool", "codex"}, {"prompt", "hi"}}, false, missing_request},
      {"cli_run", Json{{"requestId", "r"}, {"tool", "codex"}, {"prompt", "p"}, {"timeoutSecs", -1}}, false,
       "invalid args `timeoutSecs` for command `cli_run`: invalid value: integer `-1`, expected u64"},
      {"cli_run", Json{{"requestId", "r"}, {"tool", "codex"}, {"prompt", "p"}, {"timeoutSecs", 2.5}}, false,
       "invalid args `timeoutSecs` for command `cli_run`: invalid type: floating point `2.5`, expected u64"},
      {"cli_run", Json{{"requestId", "r"}, {"tool", "vim"}, {"prompt", "p"}}, false,
       "invalid args `tool` for command `cli_run`: unknown variant `vim`, expected one of `claude-code`, "
       "`gemini-cli`, `codex`, `qwen-code`, `ollama`, `custom`"},
      {"permissions_request", Json{{"kind", "camera"}}, false,
       "invalid args `kind` for command `permissions_request`: unknown variant `camera`, expected one of "
       "`microphone`, `screen`, `systemAudio`, `accessibility`"},
      {"region_select_finish", Json{{"monitor", 0}, {"rect", Json{{"x", 1}, {"y", 2}}}}, false,
       "invalid args `rect` for command `region_select_finish`: missing field `width`"},
      {"region_select_finish", Json{{"monitor", 0}, {"rect", Json::array({1, 2})}}, false,
       "invalid args `rect` for command `region_select_finish`: invalid length 2, expected struct CssRect with 4 "
       "elements"},
      {"update_shortcuts", Json{{"config", 5}}, false,
       "invalid args `config` for command `update_shortcuts`: invalid type: integer `5`, expected struct "
       "ShortcutsConfig"},
  };
  for (const auto& c : cases) {
    auto r = call(h, c.name, c.args);
    ASSERT_TRUE(r.arrived) << c.name;
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << r.value.dump();
    if (!c.answer.empty()) {
      EXPECT_EQ(r.value, c.answer) << c.name;
    }
  }
}

TEST(Dispatcher, OptionalArgumentsMayBeMissingOrNull) {
  Harness h;
  app::build(h.app(), false);
  std::optional<app::RegionSelectFinishArgs> finish;
  SlotOverride<app::RegionSelectFinishArgs> o1(app::commands().region_select_finish,
                                               [&](platform::App&, const app::RegionSelectFinishArgs& a) {
                                                 finish = a;
                                                 return sv::Result<Json>(Json(nullptr));
                                               });
  std::optional<app::CliRunArgs> run;
  SlotOverride<app::CliRunArgs> o2(app::commands().cli_run, [&](platform::App&, const app::CliRunArgs& a) {
    run = a;
    return sv::Result<Json>(Json(nullptr));
  });
  Json rect{{"x", 1.5}, {"y", 2}, {"width", 3}, {"height", 4}};
  ASSERT_TRUE(call(h, "region_select_finish", {{"monitor", 2}, {"rect", rect}}).ok);
  ASSERT_TRUE(finish);
  EXPECT_FALSE(finish->viewport);
  EXPECT_EQ(finish->monitor, 2u);
  EXPECT_EQ(finish->rect.x, 1.5);
  ASSERT_TRUE(call(h, "cli_run", {{"requestId", "r"}, {"tool", "custom"}, {"prompt", "p"}, {"timeoutSecs", nullptr}}).ok);
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->timeout_secs);
  EXPECT_EQ(run->tool, app::CliTool::Custom);
}

TEST(Dispatcher, BytesPayloadAndDuplicateFieldsAreRefused) {
  Harness h;
  app::build(h.app(), false);
  auto r = h.invoke_bytes("main", "secrets_get", "raw");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "command secrets_get expected a value for key key but the IPC call used a bytes payload");
  EXPECT_EQ(h.invoke_bytes("main", "get_app_version", "raw").value, "1.1.0");

  auto parsed = sv::parse_args(R"({"monitor":1,"rect":{"x":1,"x":2,"y":0,"width":1,"height":1}})");
  ASSERT_TRUE(parsed.ok());
  platform::Invocation inv;
  inv.label = "main";
  inv.command = "region_select_finish";
  inv.args = parsed->value;
  inv.duplicate_fields = parsed->duplicate_fields;
  inv.call_id = 99;
  h.app().handle_invoke(inv);
  Json answer;
  bool found = h.backend().pump_until([&] {
    for (const auto& d : h.backend().deliveries("main"))
      if (d.id == 99) {
        answer = d.value;
        return true;
      }
    return false;
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(answer, "invalid args `rect` for command `region_select_finish`: duplicate field `x`");
}

TEST(Dispatcher, MainCommandsRunOnTheMainThreadTasksElsewhere) {
  Harness h;
  app::build(h.app(), false);
  std::thread::id main_id = std::this_thread::get_id(), status_thread, devices_thread;
  SlotOverride<app::NoArgs> o1(app::commands().listen_status, [&](platform::App&, const app::NoArgs&) {
    status_thread = std::this_thread::get_id();
    return sv::Result<Json>(Json::object());
  });
  SlotOverride<app::NoArgs> o2(app::commands().get_input_devices, [&](platform::App&, const app::NoArgs&) {
    devices_thread = std::this_thread::get_id();
    return sv::Result<Json>(Json::array());
  });
  ASSERT_TRUE(call(h, "listen_status").ok);
  ASSERT_TRUE(call(h, "get_input_devices").ok);
  EXPECT_EQ(status_thread, main_id);
  EXPECT_NE(devices_thread, main_id);
  EXPECT_NE(devices_thread, std::thread::id());
}

// A body that throws answers its call with the failure, in every mode, and the place it ran
// on goes on serving: the next call there is answered (a serial lane keeps its thread, the
// blocking pool its worker).
TEST(Dispatcher, AThrowingBodyAnswersItsFailure) {
  Harness h;
  app::build(h.app(), false);
  bool fail = true;
  auto body = [&](const char* what) {
    return [&fail, what](platform::App&, const app::NoArgs&) -> sv::Result<Json> {
      if (fail) throw std::runtime_error(what);
      return Json("fine");
    };
  };
  SlotOverride<app::NoArgs> o1(app::commands().listen_status, body("main broke"));
  SlotOverride<app::NoArgs> o2(app::commands().permissions_status, body("task broke"));
  SlotOverride<app::NoArgs> o3(app::commands().listen_stop, body("listen lane broke"));
  SlotOverride<app::NoArgs> o4(app::commands().dictation_stop, body("dictation lane broke"));
  SlotOverride<app::NoArgs> o5(app::commands().get_input_devices, body("blocking body broke"));
  struct Case {
    const char* command;
    const char* failure;
  } cases[] = {
      {"listen_status", "listen_status failed: main broke"},
      {"permissions_status", "permissions_status failed: task broke"},
      {"get_input_devices", "get_input_devices failed: blocking body broke"},
      {"listen_stop", "listen_stop failed: listen lane broke"},
      {"dictation_stop", "dictation_stop failed: dictation lane broke"},
  };
  for (const auto& c : cases) {
    fail = true;
    auto r = call(h, c.command);
    ASSERT_TRUE(r.arrived) << c.command;
    EXPECT_FALSE(r.ok) << c.command;
    EXPECT_EQ(r.value, c.failure);
    fail = false;
    auto again = call(h, c.command);
    ASSERT_TRUE(again.arrived) << c.command;
    EXPECT_EQ(again.value, "fine") << c.command;
  }
}

TEST(Dispatcher, LoneSurrogatesInArgumentsBecomeReplacementCharacters) {
  struct Case {
    const char* text;
    const char* value;
  } cases[] = {
      {R"({"v":"a\ud800b"})", "a\xEF\xBF\xBD" "b"},
      {R"({"v":"\udc00"})", "\xEF\xBF\xBD"},
      {R"({"v":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},  // a proper pair is kept
      {R"({"v":"\\ud800","w":"\ud800"})", "\\ud800"},   // an escaped backslash is text
  };
  for (const auto& c : cases) {
    auto parsed = sv::parse_args(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed->value["v"].get<std::string>(), c.value) << c.text;
  }
}

// The host reads argument texts itself, and gives the JSON library's own verdict and value on
// each: numbers at the edges of their types and forms, escapes, UTF-8 (overlong forms, encoded
// surrogates and bytes beyond U+10FFFF refused), a leading byte order mark, blanks, literals
// and structure.
TEST(Dispatcher, ArgumentTextsGetTheJsonLibrarysVerdictAndValue) {
  const std::string cases[] = {
      R"({"v":0})", R"({"v":-0})", R"({"v":01})", R"({"v":1.})", R"({"v":.5})", R"({"v":-})", R"({"v":+1})",
      R"({"v":1e5})", R"({"v":1E+5})", R"({"v":2.5e-3})", R"({"v":1e})", R"({"v":1e400})", R"({"v":-1e400})",
      R"({"v":1e-400})", R"({"v":4.9e-324})", R"({"v":1.7976931348623157e308})", R"({"v":18446744073709551615})",
      R"({"v":18446744073709551616})", R"({"v":-9223372036854775808})", R"({"v":-9223372036854775809})",
      R"({"v":0x10})", R"({"v":"\u00e9\u00E9\ud83d\ude00\/\b\f\n\r\t\"\\"})", R"({"v":"\u12"})", R"({"v":"\x"})",
      R"({"v":"\u0000"})", "{\"v\":\"a\tb\"}", "{\"v\":\"\x7f\"}", "{\"v\":\"\xC3\xA9\xF0\x9F\x98\x80\"}",
      "{\"v\":\"\xC3\"}", "{\"v\":\"\xC0\xAF\"}", "{\"v\":\"\xE0\x80\xAF\"}", "{\"v\":\"\xED\xA0\x80\"}",
      "{\"v\":\"\xF4\x90\x80\x80\"}", "{\"v\":\"\xFF\"}", "\xEF\xBB\xBF{\"v\":1}", "\xEF\xBB{}",
      " \t\r\n{ \"v\" : [ 1 , true , false , null ] }\n", "{\"v\":1}\f", R"({"v":tru})", R"({"v":nulll})",
      R"({"v":[1,]})", R"({"v":[1 2]})", R"({"v":{"a":1,}})", R"({"v" 1})", R"({v:1})", R"({"v":1})x", R"("text")",
      R"([])", R"(  )", R"({"v":"unclosed)", R"({"v":[[[{}]]]})",
  };
  for (const auto& text : cases) {
    auto ours = sv::parse_args(text);
    auto library = sv::Json::parse(text, nullptr, /*allow_exceptions=*/false);
    ASSERT_EQ(ours.ok(), !library.is_discarded()) << text;
    if (!ours.ok()) continue;
    EXPECT_EQ(ours->value.dump(), library.dump()) << text;
    std::function<void(const sv::Json&, const sv::Json&)> same_types = [&](const sv::Json& a, const sv::Json& b) {
      ASSERT_EQ(a.type(), b.type()) << text;
      for (auto x = a.begin(), y = b.begin(); a.is_structured() && x != a.end(); ++x, ++y) same_types(*x, *y);
    };
    same_types(ours->value, library);
  }
}

// The JSON parser would stop at a NUL and take what came before it for the whole text.
TEST(Dispatcher, ANulInArgumentTextMakesItInvalid) {
  using namespace std::string_literals;
  for (const std::string& text : {"{\"v\":1}\0{\"v\":2}"s, "{\"v\":\"a\0b\"}"s, "{\"v\":1}\0"s}) {
    EXPECT_FALSE(sv::parse_args(text).ok()) << text.size();
    EXPECT_FALSE(sv::parse_json(text).ok()) << text.size();
  }
}

TEST(Dispatcher, ListenStartReadsProviderRecords) {
  Harness h;
  app::build(h.app(), false);
  std::optional<app::ListenStartArgs> got;
  SlotOverride<app::ListenStartArgs> o(app::commands().listen_start, [&](platform::App&, const app::ListenStartArgs& a) {
    got = a;
    return sv::Result<Json>(Json(nullptr));
  });
  Json source{{"enabled", true}, {"deviceId", nullptr}};
  // The language may be left out.
  ASSERT_TRUE(call(h, "listen_start", {{"mic", source}, {"system", source}, {"deepgram", {{"model", "nova-3"}}}}).ok);
  ASSERT_TRUE(got && got->deepgram);
  EXPECT_EQ(got->deepgram->language, "");
  EXPECT_FALSE(got->mic.device_id);
  // A wrongly typed credential field never echoes its text.
  Json tokens{{"mic", {{"token", "tok"}, {"expiresAt", "sk-secret-value"}, {"url", "wss://x"}, {"model", "m"}}}};
  auto r = call(h, "listen_start",
                {{"mic", source}, {"system", source}, {"elevenlabs", {{"model", "m"}, {"managed", true}, {"tokens", tokens}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "invalid args `elevenlabs` for command `listen_start`: invalid type: string, expected u64");
}

TEST(Dispatcher, ReplyPrecedesTheEventsOfWorkItStarted) {
  Harness h;
  app::build(h.app(), false);
  h.page_listen("main", "cli://done");
  // Ollama runs end at once with a failure: the quickest way to race the reply.
  for (int i = 0; i < 20; ++i) {
    h.backend().clear_deliveries();
    auto r = call(h, "cli_run", {{"requestId", "race-" + std::to_string(i)}, {"tool", "ollama"}, {"prompt", "p"}});
    ASSERT_TRUE(r.ok);
    ASSERT_TRUE(h.backend().pump_until([&] { return !h.events("main", "cli://done").empty(); }));
    auto d = h.backend().deliveries("main");
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[0].kind, platform::Delivery::Kind::Reply);
  }
}

// Values nested deeper than 512 levels are refused before parsing (copying them would
// recurse once per level); brackets inside strings do not count.
TEST(Dispatcher, DeeplyNestedArgumentsAreRefused) {
  // {"v": <depth levels of arrays or objects around 0>}
  auto nested = [](size_t depth, bool arrays) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += arrays ? "[" : "{\"k\":";
    text += "0";
    text += std::string(depth, arrays ? ']' : '}');
    return "{\"v\":" + text + "}";
  };
  const std::string refused = "the value is nested deeper than 512 levels";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {nested(80000, true), false},
      {nested(80000, false), false},
      {nested(512, true), false},  // 513 with the argument object
      {nested(511, true), true},
      {"{\"v\":\"" + std::string(100000, '[') + "\"}", true},
      {"{\"v\":\"\\\"" + std::string(1000, '{') + "\"}", true},
  };
  for (const auto& c : cases) {
    auto args = sv::parse_args(c.text);
    EXPECT_EQ(args.ok(), c.ok) << c.text.substr(0, 40);
    if (!c.ok) {
      EXPECT_EQ(args.error(), refused);
    }
    auto doc = sv::parse_json(c.text);
    EXPECT_EQ(doc.ok(), c.ok) << c.text.substr(0, 40);
  }
}

// Captures that wait for their pixels hold no worker of the async runtime and keep no other
// blocking work waiting: with more of them pending than the runtime has workers, the
// runtime's commands and a window command are still answered, and every capture is answered
// once its pixels come. Each capture's body does its pixel job on its own blocking worker,
// so bodies that fill the pool never wait for a free worker.
TEST(Dispatcher, PendingCapturesLeaveTheRuntimeFree) {
  secrets_test::TempHome home;
  Harness h;
  app::build(h.app(), false);
  h.app().state<secrets::SecretsState>().credentials = std::make_shared<secrets::MemoryCredentialStore>();
  auto gate = std::make_shared<GatedSource>();
  h.app().state<capture::CaptureState>().source = gate;
  std::vector<uint64_t> captures;
  auto finish_at_end = answer_at_end(h, *gate, captures);
  for (int i = 0; i < kRuntimeWorkers + 2; ++i) captures.push_back(h.send("main", "capture_screen"));
  // Every capture is inside the source, waiting.
  ASSERT_TRUE(h.backend().pump_until([&] { return gate->inside() == int(captures.size()); }));

  struct Case {
    const char* command;
    Json args;
    Json answer;
  } cases[] = {
      {"secrets_set", {{"key", "deepgram"}, {"value", "k-1"}}, nullptr},
      {"secrets_get", {{"key", "deepgram"}}, "k-1"},
      {"secrets_list_keys", Json::object(), Json::array({"deepgram"})},
      {"permissions_status", Json::object(),
       {{"microphone", "granted"}, {"screen", "granted"}, {"systemAudio", "granted"}, {"accessibility", "unsupported"}}},
      {"open_dashboard", Json::object(), nullptr},
  };
  for (const auto& c : cases) {
    auto r = call(h, c.command, c.args);
    ASSERT_TRUE(r.arrived) << c.command << " waited behind the captures";
    EXPECT_TRUE(r.ok) << c.command << ": " << r.value.dump();
    EXPECT_EQ(r.value, c.answer) << c.command;
  }
  for (auto id : captures) EXPECT_FALSE(h.reply("main", id)) << "a capture answered before its pixels came";

  gate->open();
  for (auto id : captures) {
    auto r = await_reply(h, id);
    ASSERT_TRUE(r) << "capture " << id;
    ASSERT_TRUE(r->ok) << r->value.dump();
    EXPECT_EQ(r->value["width"], 64);
    EXPECT_EQ(r->value["mime"], "image/jpeg");
  }
  EXPECT_EQ(gate->inside(), kRuntimeWorkers + 2);
}

TEST(Dispatcher, SecretCallsWaitingOnTheKeyringLeaveTheRuntimeFree) {
  secrets_test::TempHome home;
  Harness h;
  app::build(h.app(), false);
  auto keyring = std::make_shared<WaitingCredentials>();
  h.app().state<secrets::SecretsState>().credentials = keyring;
  std::vector<uint64_t> pending;
  auto finish_at_end = answer_at_end(h, *keyring, pending);
  for (int i = 0; i < kRuntimeWorkers + 2; ++i)
    pending.push_back(h.send("main", i % 2 ? "secrets_get" : "secrets_backend", i % 2 ? Json{{"key", "deepgram"}} : Json::object()));
  // The first call opens the store and waits in the keyring; the others wait for the store.
  ASSERT_TRUE(h.backend().pump_until([&] { return keyring->inside() == 1; }));

  // Meanwhile the page's other work goes on.
  auto status = call(h, "permissions_status");
  ASSERT_TRUE(status.arrived) << "permissions_status waited behind the keyring";
  EXPECT_TRUE(status.ok) << status.value.dump();
  auto run = call(h, "cli_run", {{"requestId", "r"}, {"tool", "custom"}, {"prompt", "p"}, {"timeoutSecs", nullptr}});
  ASSERT_TRUE(run.arrived) << "cli_run waited behind the keyring";
  for (auto id : pending) EXPECT_FALSE(h.reply("main", id)) << "a secret call answered before the keyring did";

  // The dismissed prompt fails every waiting call (each asks the keyring again), none in file mode.
  keyring->open();
  for (size_t i = 0; i < pending.size(); ++i) {
    auto r = await_reply(h, pending[i]);
    ASSERT_TRUE(r) << "call " << i;
    ASSERT_FALSE(r->ok) << r->value.dump();
    EXPECT_EQ(r->value.get<std::string>().rfind("Der Schlüsselbund ist gesperrt oder hat nicht geantwortet (the prompt "
                                                "was dismissed)", 0),
              0u)
        << "call " << i << ": " << r->value.dump();
  }
}
