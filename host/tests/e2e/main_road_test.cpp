// The main road in the real host: a new user's first answers and first transcript, walked
// through the real UI bundle (dev edition) on the GTK host under a private X server, with
// private XDG folders, a private session bus and keyring, and the outside services played on
// 127.0.0.1 by this test. The page steps click and type in the DOM as a user does; the checks
// read the DOM and lumeray.db. Screenshots of each step go to SORVANTA_MAIN_ROAD_SHOTS when
// that names a folder.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "e2e/main_road.h"
#include "support/http_server.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::Sandbox;
using mainroad::Desktop;
using mainroad::Page;
namespace fs = std::filesystem;

const std::string kQuestion = "Was ist die Hauptstadt von Frankreich?";

bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

// ---- stand-ins of the outside services ------------------------------------------------------

// Held shut until the test opens it: a streamed answer stops after its first part, so the
// test can see the part in the page before the rest is sent.
class Gate {
 public:
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::seconds within = std::chrono::seconds(60)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, within, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The answer every stand-in gives, in the pieces it streams: the first two before the gate.
const std::vector<std::string> kAnswerPieces = {"Die Hauptstadt", " von Frankreich ist ", "**Paris**",
                                                ".\n\n- an der Seine\n- rund 2,1 Millionen Einwohner"};

// Requests a stand-in saw.
class Seen {
 public:
  void add(const testhttp::Request& r) {
    std::lock_guard lock(mutex_);
    requests_.push_back(r);
  }
  std::vector<testhttp::Request> all() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  bool any_body_contains(const std::string& path, const std::string& text) {
    for (const auto& r : all())
      if (r.path == path && r.body.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<testhttp::Request> requests_;
};

// Ollama's local API on 127.0.0.1:11434: the pulled models (/api/tags, /api/show) and chat
// answers streamed as NDJSON (/api/chat).
class OllamaStandIn {
 public:
  static constexpr uint16_t kPort = 11434;
  OllamaStandIn() : server_([this](const testhttp::Request& r, testhttp::Connection& c) { handle(r, c); }, kPort) {}
  ~OllamaStandIn() { gate.open(); }
  Gate gate;
  Seen seen;

 private:
  void handle(const testhttp::Request& r, testhttp::Connection& c) {
    seen.add(r);
    const std::map<std::string, std::string> json_type{{"Content-Type", "application/json"}};
    if (r.method == "GET" && r.path == "/api/tags") {
      c.respond(200, "OK",
                R"({"models":[{"name":"llama3.2:latest","model":"llama3.2:latest","size":2019393189,)"
                R"("details":{"format":"gguf","family":"llama","families":["llama"],"parameter_size":"3.2B"}}]})",
                json_type);
    } else if (r.method == "POST" && r.path == "/api/show") {
      c.respond(200, "OK", R"({"capabilities":["completion","tools"],"details":{"family":"llama"}})", json_type);
    } else if (r.method == "POST" && r.path == "/api/chat") {
      c.start_chunked("application/x-ndjson");
      for (size_t i = 0; i < kAnswerPieces.size(); ++i) {
        if (i == 2) gate.wait();
        Json line{{"model", "llama3.2:latest"},
                  {"created_at", "2026-01-01T00:00:00Z"},
                  {"message", {{"role", "assistant"}, {"content", kAnswerPieces[i]}}},
                  {"done", false}};
        if (!c.chunk(line.dump() + "\n")) return;
      }
      c.chunk(R"({"model":"llama3.2:latest","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop"})"
              "\n");
      c.chunk("");
    } else {
      c.respond(404, "Not Found", R"({"error":"not found"})", json_type);
    }
  }
  testhttp::Server server_;
};

// ---- fake AI tools ------------------------------------------------------------------------------

void write_script(const fs::path& path, const std::string& body) {
  mainroad::write_file(path, "#!/bin/sh\n" + body, fs::perms::owner_all);
}

// `ollama` as the tool scan sees it: only its version (answers come from the HTTP API).
void install_fake_ollama(const fs::path& bin) {
  write_script(bin / "ollama", "case \"$1\" in --version) echo 'ollama version is 0.12.3';; esac\nexit 0\n");
}

// `claude` printing Claude Code's stream-json lines. The question of the road streams its
// first part, waits for the gate file, then the rest; a prompt that asks for a long story
// writes its process group to `group` and waits in a child until it is ended; anything else
// (a title, say) gets a short result at once.
void install_fake_claude(const fs::path& bin, const fs::path& gate, const fs::path& group) {
  auto delta = [](const std::string& text) {
    return "printf '%s\\n' " + Json{{"type", "stream_event"},
                                    {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
                                      .dump()
                                      .insert(0, "'")
                                      .append("'");
  };
  std::string full;
  for (const auto& p : kAnswerPieces) full += p;
  std::string s;
  s += "case \"$1\" in\n  --version) echo '2.1.0 (Claude Code)'; exit 0;;\n"
       "  --help) echo 'Usage: claude [options]'; echo '  --include-partial-messages  stream partial messages';"
       " echo '  --append-system-prompt <prompt>'; exit 0;;\nesac\n";
  s += "input=$(cat)\n";
  s += "echo '{\"type\":\"system\",\"subtype\":\"init\",\"session_id\":\"road-session\"}'\n";
  s += "echo '{\"type\":\"stream_event\",\"event\":{\"type\":\"message_start\",\"message\":{\"id\":\"m1\"}}}'\n";
  s += "case \"$input\" in\n";
  s += "  *Geschichte*)\n    " + delta("Es war einmal") + "\n    echo $$ > '" + group.string() +
       "'\n    sleep 300 &\n    wait\n    exit 0;;\n";
  s += "  *Frankreich*)\n    " + delta(kAnswerPieces[0]) + "\n    " + delta(kAnswerPieces[1]) + "\n";
  s += "    i=0; while [ ! -e '" + gate.string() + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
  s += "    " + delta(kAnswerPieces[2]) + "\n    " + delta(kAnswerPieces[3]) + "\n";
  s += "    printf '%s\\n' '" +
       Json{{"type", "result"}, {"subtype", "success"}, {"is_error", false}, {"result", full}, {"session_id", "road-session"}}.dump() +
       "'\n    exit 0;;\n";
  s += "esac\n";
  s += "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"Hauptstadt Frankreichs\",\"session_id\":\"road-session\"}'\n";
  write_script(bin / "claude", s);
}

// ---- page steps -----------------------------------------------------------------------------------

#define ASSERT_STEP(page, body)                                     \
  do {                                                              \
    auto outcome_ = (page).step(body);                              \
    ASSERT_EQ(outcome_.value("ok", false), true)                    \
        << (page).label() << ": " << outcome_.value("error", "") << "\n" \
        << host->log();                                             \
  } while (0)

// The question typed into the overlay's composer and sent with Enter.
const std::string kAskStep = R"JS(
  const box = await until(() => document.querySelector('textarea[data-lu-composer]'), 'the composer');
  await type(box, )JS" + Json(kQuestion).dump() + R"JS();
  await until(() => { const b = control('Senden'); return b && !b.disabled; }, 'the send button');
  key(box, 'Enter');
)JS";

// The answer region shows the first part of the answer and not yet the rest.
const std::string kPartStep = R"JS(
  const region = await until(() => control('Antworttext', '[role=region]'), 'the answer region');
  await until(() => shows('Die Hauptstadt von Frankreich ist', region), 'the first part of the answer');
  if (shows('Paris', region)) throw new Error('the answer was shown whole before its rest was sent');
)JS";

// The whole answer, its Markdown rendered: bold and a list.
const std::string kWholeStep = R"JS(
  const region = await until(() => control('Antworttext', '[role=region]'), 'the answer region');
  await until(() => [...region.querySelectorAll(BOLD)].some((s) => s.textContent === 'Paris'), 'Paris in bold');
  await until(() => [...region.querySelectorAll('li, [data-streamdown=list-item]')].some((li) => li.textContent.includes('an der Seine')), 'the list');
  await until(() => !control('Beenden'), 'the end of the stream');
  return region.innerText;
)JS";

class MainRoad : public ::testing::Test {
 protected:
  Sandbox box;
  std::unique_ptr<Desktop> desktop;
  std::unique_ptr<Host> host;
  std::unique_ptr<Page> overlay, dashboard;
  int shots = 0;

  void TearDown() override {
    if (host) {
      host->run_script("main", "window.__SORVANTA__.invoke('exit_app');");
      host->wait_exit(std::chrono::seconds(10));
    }
    host.reset();
    desktop.reset();
  }

  // The desktop; skipped (failed under CI=true) when a piece of it is missing.
  void start_desktop(bool sound = false) {
    desktop = std::make_unique<Desktop>(box.root, sound);
    if (!desktop->missing().empty()) {
      if (under_ci()) FAIL() << desktop->missing();
      GTEST_SKIP() << desktop->missing();
    }
  }

  bool start(bool sound) {
    start_desktop(sound);
    if (HasFatalFailure() || IsSkipped()) return false;
    start_host();
    return !HasFatalFailure();
  }

  void start_host() {
    host = std::make_unique<Host>(box, std::vector<std::string>{}, true, SV_MAIN_ROAD_BINARY);
    overlay = std::make_unique<Page>(*host, "main");
    dashboard = std::make_unique<Page>(*host, "dashboard");
    ASSERT_TRUE(overlay->ready()) << host->log();
  }

  void shot(const std::string& what) {
    char n[16];
    std::snprintf(n, sizeof n, "%02d-", ++shots);
    desktop->screenshot(std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" + n + what);
  }

  fs::path db() const { return box.root / "config" / "app.sorvanta.desktop" / "lumeray.db"; }

  // From the overlay to the dashboard's Dev space, on the given tab.
  void open_dev_space(const std::string& tab) {
    ASSERT_STEP(*overlay, "await click('Übersicht öffnen');");
    ASSERT_TRUE(dashboard->ready()) << host->log();
    ASSERT_STEP(*dashboard, "await click('Dev space', 'a, button'); await click(/^" + tab + "/, '[role=radio]');");
  }

  // The Ollama row of the Local CLIs tab: Connect, then the pulled model.
  void connect_ollama() {
    ASSERT_NO_FATAL_FAILURE(open_dev_space("Local CLIs"));
    ASSERT_STEP(*dashboard, R"JS(
      await click('Connect Ollama');
      const radio = await until(() => {
        const row = document.querySelector('[data-tool=ollama]');
        const label = row && [...row.querySelectorAll('label')].find((l) => l.textContent.includes('llama3.2'));
        return label && label.querySelector('input[type=radio]');
      }, 'the pulled model llama3.2');
      radio.click();
      await until(() => radio.checked, 'the model chosen');
    )JS");
    shot("ollama-connected");
  }

  // Back in the overlay, the dashboard closed from its header, once the settings the
  // dashboard wrote reached the overlay.
  void back_to_overlay(const std::string& js_condition) {
    ASSERT_STEP(*overlay, "await until(() => { const s = JSON.parse(localStorage.getItem('lumeray.settings') || '{}'); return " +
                              js_condition + "; }, 'the new settings in the overlay'); await sleep(300);"
                              "await click('Übersicht schließen');");
  }

  // Asks in the overlay; the first part shows while the stand-in holds the rest, then the
  // whole rendered answer.
  void ask_and_see_streamed_answer(const std::function<void()>& release) {
    ASSERT_STEP(*overlay, kAskStep);
    ASSERT_STEP(*overlay, kPartStep);
    shot("answer-part");
    release();
    ASSERT_STEP(*overlay, kWholeStep);
    shot("answer-whole");
  }

  // The stored chat: one conversation with the question and the answer.
  void expect_stored_chat(const std::string& provider_id) {
    auto found = e2e::poll_until([&]() -> std::optional<std::vector<std::map<std::string, std::string>>> {
      auto rows = mainroad::query(db(), "SELECT c.mode, m.role, m.content, m.provider_id, m.model FROM messages m "
                                        "JOIN conversations c ON c.id = m.conversation_id ORDER BY m.created_at, m.role DESC");
      if (rows.size() == 2 && rows[1]["content"].find("Paris") != std::string::npos) return rows;
      return std::nullopt;
    });
    ASSERT_TRUE(found) << "the chat was not stored";
    const auto& rows = *found;
    EXPECT_EQ(rows[0].at("mode"), "ask");
    EXPECT_EQ(rows[0].at("role"), "user");
    EXPECT_EQ(rows[0].at("content"), kQuestion);
    EXPECT_EQ(rows[1].at("role"), "assistant");
    std::string whole;
    for (const auto& p : kAnswerPieces) whole += p;
    EXPECT_EQ(rows[1].at("content"), whole);
    EXPECT_EQ(rows[1].at("provider_id"), provider_id);
    EXPECT_EQ(mainroad::query(db(), "SELECT id FROM conversations").size(), 1u);
  }
};

// The desktop and the host; the test body ends when either failed or was skipped.
#define START(sound) \
  if (!start(sound)) return

// Ollama on its port: connected on the Local CLIs tab with its pulled model, asked in the
// overlay, the NDJSON stream shown as it comes, the chat stored.
TEST_F(MainRoad, AskThroughOllama) {
  std::unique_ptr<OllamaStandIn> ollama;
  try {
    ollama = std::make_unique<OllamaStandIn>();
  } catch (const std::exception& e) {
    std::string why = "127.0.0.1:11434 is taken by another program (" + std::string(e.what()) +
                      "); the Ollama stand-in cannot listen there";
    if (under_ci()) FAIL() << why;
    GTEST_SKIP() << why;
  }
  install_fake_ollama(box.root / "bin");
  START(false);
  shot("overlay");
  ASSERT_NO_FATAL_FAILURE(connect_ollama());
  ASSERT_NO_FATAL_FAILURE(back_to_overlay("s.cli && s.cli.connected === 'ollama' && s.cli.models.ollama"));
  ASSERT_NO_FATAL_FAILURE(ask_and_see_streamed_answer([&] { ollama->gate.open(); }));
  EXPECT_TRUE(ollama->seen.any_body_contains("/api/chat", kQuestion));
  EXPECT_TRUE(ollama->seen.any_body_contains("/api/chat", "\"model\":\"llama3.2:latest\""));
  ASSERT_NO_FATAL_FAILURE(expect_stored_chat("cli:ollama"));
}

// An AI command-line tool: Claude Code connected on the Local CLIs tab, its stream-json
// lines streamed into the overlay; a second question stopped with Stop ends the tool's whole
// process group.
TEST_F(MainRoad, AskThroughACommandLineTool) {
  fs::path gate = box.root / "claude-gate", group_file = box.root / "claude-group";
  install_fake_claude(box.root / "bin", gate, group_file);
  START(false);
  ASSERT_NO_FATAL_FAILURE(open_dev_space("Local CLIs"));
  ASSERT_STEP(*dashboard, "await click('Connect Claude Code'); await until(() => shows('Claude Code connected'), 'the notice');");
  shot("claude-connected");
  ASSERT_NO_FATAL_FAILURE(back_to_overlay("s.cli && s.cli.connected === 'claude-code'"));
  ASSERT_NO_FATAL_FAILURE(ask_and_see_streamed_answer([&] { mainroad::write_file(gate, ""); }));
  ASSERT_NO_FATAL_FAILURE(expect_stored_chat("cli:claude-code"));

  // A follow-up the tool takes long over, stopped from the overlay.
  ASSERT_STEP(*overlay, R"JS(
    const box = await until(() => document.querySelector('textarea[data-lu-composer]'), 'the composer');
    await type(box, 'Erzähl mir eine lange Geschichte.');
    await until(() => { const b = control('Senden'); return b && !b.disabled; }, 'the send button');
    key(box, 'Enter');
    await until(() => shows('Es war einmal'), 'the start of the story');
  )JS");
  auto group = e2e::poll_until([&]() -> std::optional<pid_t> {
    std::string text = mainroad::read_file(group_file);
    pid_t pid = static_cast<pid_t>(std::atoi(text.c_str()));
    return pid > 0 && mainroad::group_members(pid).size() >= 2 ? std::optional<pid_t>(pid) : std::nullopt;
  });
  ASSERT_TRUE(group) << "the tool did not start its waiting child";
  shot("story-running");
  ASSERT_STEP(*overlay, "await click('Beenden'); await until(() => control('Senden'), 'the composer back');");
  auto gone = e2e::poll_until([&]() -> std::optional<bool> {
    return mainroad::group_members(*group).empty() ? std::optional<bool>(true) : std::nullopt;
  });
  EXPECT_TRUE(gone) << "processes of the tool's group " << *group << " are still running";
  shot("story-stopped");
  auto stopped = e2e::poll_until([&]() -> std::optional<bool> {
    auto rows = mainroad::query(db(), "SELECT content, stopped FROM messages WHERE role = 'assistant' AND content LIKE 'Es war einmal%'");
    return rows.size() == 1 && rows[0]["stopped"] == "1" ? std::optional<bool>(true) : std::nullopt;
  });
  EXPECT_TRUE(stopped) << "the stopped answer is not stored as stopped";
}

}  // namespace
