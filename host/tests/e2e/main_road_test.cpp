// The main road in the real host: a new user's first answers and first transcript, walked
// through the real UI bundle (dev edition) on the GTK host under a private X server, with
// private XDG folders, a private session bus and keyring, and the outside services played on
// 127.0.0.1 by this test. The page steps click and type in the DOM as a user does; the checks
// read the DOM and lumeray.db. Screenshots of each step go to SORVANTA_MAIN_ROAD_SHOTS when
// that names a folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include <cairo.h>

#include "e2e/main_road.h"
#include "support/http_server.h"
#include "support/ws_peer.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/keysym.h>

#include "e2e/x_session.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::Sandbox;
using mainroad::Desktop;
using mainroad::MicFeed;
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
  bool wait(std::chrono::seconds within = e2e::kLongWait) {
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

// Deepgram's pre-recorded API as a speech-to-text provider's curl template calls it: every WAV
// posted to /v1/listen is heard as the question.
class SpeechStandIn {
 public:
  SpeechStandIn() : server_([this](const testhttp::Request& r, testhttp::Connection& c) { handle(r, c); }) {}
  std::string curl() const {
    return "curl -X POST \"http://127.0.0.1:" + std::to_string(server_.port()) +
           "/v1/listen?model=nova-3&smart_format=true\" -H \"Content-Type: audio/wav\" --data-binary @{{AUDIO}}";
  }
  Seen seen;

 private:
  void handle(const testhttp::Request& r, testhttp::Connection& c) {
    seen.add(r);
    const bool wav = r.body.size() > 44 && r.body.compare(0, 4, "RIFF") == 0 && r.body.compare(8, 4, "WAVE") == 0;
    if (r.method != "POST" || r.path.rfind("/v1/listen", 0) != 0 || !wav) {
      c.respond(400, "Bad Request", R"({"err_code":"Bad Request","err_msg":"no audio"})", {{"Content-Type", "application/json"}});
      return;
    }
    Json alternative{{"transcript", kQuestion}, {"confidence", 0.97}};
    Json reply{{"metadata", {{"duration", 2.0}, {"channels", 1}}},
               {"results", {{"channels", Json::array({{{"alternatives", Json::array({alternative})}}})}}}};
    c.respond(200, "OK", reply.dump(), {{"Content-Type", "application/json"}});
  }
  testhttp::Server server_;
};

// An OpenAI-compatible chat-completions endpoint that wants `Authorization: Bearer <key>`:
// the model list and answers streamed as server-sent events ending with `data: [DONE]`.
class ChatCompletionsStandIn {
 public:
  explicit ChatCompletionsStandIn(std::string key)
      : key_(std::move(key)), server_([this](const testhttp::Request& r, testhttp::Connection& c) { handle(r, c); }) {}
  ~ChatCompletionsStandIn() { gate.open(); }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(server_.port()) + "/v1"; }
  int refused() const { return refused_; }
  Gate gate;
  Seen seen;

 private:
  void handle(const testhttp::Request& r, testhttp::Connection& c) {
    seen.add(r);
    const std::map<std::string, std::string> json_type{{"Content-Type", "application/json"}};
    auto auth = r.headers.find("authorization");
    if (auth == r.headers.end() || auth->second != "Bearer " + key_) {
      ++refused_;
      c.respond(401, "Unauthorized",
                R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error","code":"invalid_api_key"}})",
                json_type);
    } else if (r.method == "GET" && r.path == "/v1/models") {
      c.respond(200, "OK", R"({"object":"list","data":[{"id":"road-model","object":"model"}]})", json_type);
    } else if (r.method == "POST" && r.path == "/v1/chat/completions") {
      c.start_chunked("text/event-stream");
      auto event = [&](const Json& delta, const Json& finish) {
        Json chunk{{"id", "chatcmpl-road"},
                   {"object", "chat.completion.chunk"},
                   {"model", "road-model"},
                   {"choices", Json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}})}};
        return c.chunk("data: " + chunk.dump() + "\n\n");
      };
      if (!event({{"role", "assistant"}, {"content", ""}}, nullptr)) return;
      for (size_t i = 0; i < kAnswerPieces.size(); ++i) {
        if (i == 2) gate.wait();
        if (!event({{"content", kAnswerPieces[i]}}, nullptr)) return;
      }
      event(Json::object(), "stop");
      c.chunk("data: [DONE]\n\n");
      c.chunk("");
    } else {
      c.respond(404, "Not Found", R"({"error":{"message":"not found"}})", json_type);
    }
  }
  std::string key_;
  std::atomic<int> refused_{0};
  testhttp::Server server_;
};

// Deepgram's streaming API as the local TLS peer plays it: the microphone's stream says a
// greeting once a second of audio came in, then the other side's stream asks the question.
class DeepgramStandIn {
 public:
  DeepgramStandIn() {
    testsupport::ConnectionScript script;
    script.on_open = [this](testsupport::PeerLink& link) {
      auto c = peer.connection(link.index());
      std::lock_guard lock(mutex_);
      bool system = c.target.find("diarize=true") != std::string::npos;
      (system ? system_ : mic_) = peer.link(link.index());
    };
    script.on_frame = [this](testsupport::PeerLink& link, const testsupport::PeerFrame& frame) { on_frame(link, frame); };
    peer.default_script(script);
  }
  testsupport::WsPeer peer;
  static constexpr const char* kGreeting = "Guten Tag, schön dass Sie da sind.";

 private:
  void on_frame(testsupport::PeerLink& link, const testsupport::PeerFrame& frame) {
    using Kind = testsupport::PeerFrame::Kind;
    if (frame.kind == Kind::Text && frame.data == R"({"type":"CloseStream"})") {
      link.send_close(uint16_t{1000});
      return;
    }
    if (frame.kind != Kind::Binary) return;
    std::shared_ptr<testsupport::PeerLink> mic, system;
    {
      std::lock_guard lock(mutex_);
      if (!mic_ || mic_->index() != link.index() || said_) return;
      mic_samples_ += frame.data.size() / 2;
      if (mic_samples_ < 16000) return;
      said_ = true;
      mic = mic_;
      system = system_;
    }
    mic->send_text(line(0.2, 2.0, kGreeting));
    if (system) system->send_text(line(2.5, 2.0, kQuestion));
  }
  static std::string line(double start, double duration, const std::string& text) {
    std::vector<std::pair<std::string, std::optional<uint32_t>>> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.emplace_back(w, 0);
    return testsupport::deepgram_results(start, duration, text, true, true, false, words);
  }
  std::mutex mutex_;
  std::shared_ptr<testsupport::PeerLink> mic_, system_;
  uint64_t mic_samples_ = 0;
  bool said_ = false;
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
  s += "    i=0; while [ ! -e '" + gate.string() + "' ] && [ $i -lt 3600 ]; do sleep 0.05; i=$((i+1)); done\n";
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
      host->wait_exit();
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

  std::unique_ptr<OllamaStandIn> ollama;

  // The Ollama stand-in on its port, and `ollama` on PATH for the tool scan; empty, or why
  // that could not be (another program holds the port).
  std::string start_ollama() {
    try {
      ollama = std::make_unique<OllamaStandIn>();
    } catch (const std::exception& e) {
      return "127.0.0.1:11434 is taken by another program (" + std::string(e.what()) +
             "); the Ollama stand-in cannot listen there";
    }
    install_fake_ollama(box.root / "bin");
    return {};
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

  // The dashboard opened from the overlay's header. The command runs off the main loop, so
  // the overlay's toggle turning to "close" is the sign the dashboard is up and has been sent
  // its page; clicking in it before then would be undone by that page request.
  void open_dashboard() {
    ASSERT_STEP(*overlay, "await click('Übersicht öffnen'); await find('Übersicht schließen');");
    ASSERT_TRUE(dashboard->ready()) << host->log();
  }

  // From the overlay to the dashboard's Dev space, on the given tab.
  void open_dev_space(const std::string& tab) {
    ASSERT_NO_FATAL_FAILURE(open_dashboard());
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

  // Claude Code (the fake tool on PATH) connected on the Local CLIs tab.
  void connect_claude() {
    ASSERT_NO_FATAL_FAILURE(open_dev_space("Local CLIs"));
    ASSERT_STEP(*dashboard, "await click('Connect Claude Code'); await until(() => shows('Claude Code connected'), 'the notice');");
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

  // Ends the host; its log and every report it gave.
  std::vector<std::string> exit_host() {
    host->run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    EXPECT_EQ(host->wait_exit(), std::optional<int>(0)) << host->log();
    std::vector<std::string> out{host->log()};
    for (const auto& r : host->reports()) out.push_back(r.dump());
    host.reset();
    return out;
  }

  // After the host ended: the key is sealed in secrets.enc (or in the owner-only fallback
  // file) and in no other file under the private folders (settings, page storage, database,
  // logs) nor in what the host wrote.
  void expect_key_only_in_store(const std::string& key, const std::vector<std::string>& logs) {
    fs::path data = box.root / "data" / "app.sorvanta.desktop";
    std::vector<fs::path> holders = mainroad::files_containing(box.root, key);
    if (fs::exists(data / "secrets.json")) {
      EXPECT_EQ(holders, std::vector<fs::path>{data / "secrets.json"});
      EXPECT_EQ(fs::status(data / "secrets.json").permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write);
    } else {
      EXPECT_TRUE(fs::exists(data / "secrets.enc"));
      EXPECT_EQ(holders, std::vector<fs::path>{}) << "the key is readable in these files";
    }
    for (const auto& text : logs) EXPECT_EQ(text.find(key), std::string::npos) << "the key is in a log: " << text;
  }
};

// Skipped when the Ollama port is taken, failed instead under CI=true.
#define START_OLLAMA()                                   \
  if (auto why_ = start_ollama(); !why_.empty()) {       \
    if (under_ci()) FAIL() << why_;                      \
    GTEST_SKIP() << why_;                                \
  }
// The desktop and the host; the test body ends when either failed or was skipped.
#define START(sound) \
  if (!start(sound)) return

// Ollama on its port: connected on the Local CLIs tab with its pulled model, asked in the
// overlay, the NDJSON stream shown as it comes, the chat stored.
TEST_F(MainRoad, AskThroughOllama) {
  START_OLLAMA();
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
  ASSERT_NO_FATAL_FAILURE(connect_claude());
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

// A provider with a key: a custom curl template for an OpenAI-compatible server added on the
// AI providers tab with the key typed into its key field, asked in the overlay. The chat is
// stored, the key is kept only in the secrets store, and after a restart the chat is in the
// dashboard's library.
TEST_F(MainRoad, AskThroughAProviderWithAKey) {
  const std::string key = "sk-road-" + std::to_string(getpid()) + "-5f1c0a7e9b3d4c2a";
  ChatCompletionsStandIn api(key);
  START(false);
  ASSERT_NO_FATAL_FAILURE(open_dev_space("AI providers"));
  const std::string curl = "curl " + api.base() + "/chat/completions \\\n"
                           "  -H \"Authorization: Bearer {{API_KEY}}\" \\\n"
                           "  -H \"Content-Type: application/json\" \\\n"
                           "  -d '{\"model\": \"{{MODEL}}\", \"messages\": [{\"role\": \"system\", \"content\": \"{{SYSTEM_PROMPT}}\"}, "
                           "{\"role\": \"user\", \"content\": \"{{TEXT}}\"}], \"stream\": true}'";
  ASSERT_STEP(*dashboard, R"JS(
    await click('Add provider');
    await click('Custom curl', '[role=radio]');
    await type('Name', 'Road server');
    const models = await type('Models', 'road-model');
    key(models, 'Enter');
    await until(() => control('Remove road-model') || shows('road-model'), 'the model chip');
    await type('Request template', )JS" + Json(curl).dump() + R"JS();
    await until(() => document.querySelector('[data-curl-check=ok]'), 'the template check');
    await type(await field('API_KEY'), )JS" + Json(key).dump() + R"JS();
  )JS");
  shot("provider-form");
  ASSERT_STEP(*dashboard, R"JS(
    const dialog = await until(() => document.querySelector('[role=dialog]'), 'the dialog');
    await click([...dialog.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Add provider'));
    await until(() => shows('Road server added'), 'the notice');
  )JS");
  shot("provider-added");
  ASSERT_NO_FATAL_FAILURE(back_to_overlay("s.providers && s.providers.length === 1"));
  ASSERT_NO_FATAL_FAILURE(ask_and_see_streamed_answer([&] { api.gate.open(); }));
  EXPECT_TRUE(api.seen.any_body_contains("/v1/chat/completions", kQuestion));
  EXPECT_EQ(api.refused(), 0) << "a request came without the key";
  auto providers = mainroad::query(db(), "SELECT DISTINCT provider_id FROM messages WHERE role = 'assistant'");
  ASSERT_EQ(providers.size(), 1u);
  ASSERT_NO_FATAL_FAILURE(expect_stored_chat(providers[0]["provider_id"]));

  // A restart: the chat is in the library.
  std::vector<std::string> logs = exit_host();
  ASSERT_NO_FATAL_FAILURE(start_host());
  ASSERT_NO_FATAL_FAILURE(open_dashboard());
  ASSERT_STEP(*dashboard, R"JS(
    await click('Conversations', 'a, button');
    const row = await until(() => [...document.querySelectorAll('[data-library-row]')]
      .find((el) => visible(el) && el.textContent.includes('Hauptstadt')), 'the chat in the library');
    row.querySelector('button').click();
    await until(() => [...document.querySelectorAll(BOLD)].some((s) => s.textContent === 'Paris'), 'the stored answer');
  )JS");
  shot("library-after-restart");
  for (auto& text : exit_host()) logs.push_back(std::move(text));

  ASSERT_NO_FATAL_FAILURE(expect_key_only_in_store(key, logs));
}

// Listen: the microphone from the private PulseAudio server, a Deepgram key saved on the
// speech-to-text tab, Deepgram's stream played by the local TLS peer. The transcript shows in
// the overlay, the automatic answer to the other side's question comes from Ollama, and at
// stop the meeting is stored with its transcript.
TEST_F(MainRoad, ListenTranscribesAndAnswers) {
  START_OLLAMA();
  ollama->gate.open();
  DeepgramStandIn deepgram;
  const std::string key = "dg-road-" + std::to_string(getpid()) + "-8e2f6b1d";
  mainroad::write_file(box.root / "peer.pem", testsupport::trusted_cert().cert_pem);
  setenv("SORVANTA_E2E_TRUST_PEM", (box.root / "peer.pem").c_str(), 1);
  setenv("SORVANTA_E2E_DEEPGRAM_BASE", deepgram.peer.url().c_str(), 1);
  START(true);
  MicFeed feed(desktop->pulse_dir() / "mic.fifo");
  ASSERT_NO_FATAL_FAILURE(connect_ollama());
  ASSERT_STEP(*dashboard, R"JS(
    await click(/^Speech-to-text/, '[role=radio]');
    const card = await until(() => document.querySelector('[data-engine=deepgram]'), 'the Deepgram card');
    await type(await until(() => card.querySelector('input[aria-label="Paste your Deepgram key"]'), 'the key field'), )JS" +
                              Json(key).dump() + R"JS();
    await click([...card.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Save key'));
    await until(() => shows('Deepgram key saved'), 'the saved key');
    const on = await until(() => card.querySelector('[role=switch]'), 'the switch');
    if (on.getAttribute('aria-checked') !== 'true') on.click();
    await until(() => on.getAttribute('aria-checked') === 'true', 'Deepgram realtime on');
  )JS");
  shot("deepgram-key");
  ASSERT_NO_FATAL_FAILURE(back_to_overlay("s.deepgram && s.deepgram.enabled"));
  ASSERT_STEP(*overlay, "await click('Zuhören'); await click(/^Zuhören beginnen/);");
  ASSERT_STEP(*overlay, "await until(() => shows(" + Json(DeepgramStandIn::kGreeting).dump() + ") && shows(" +
                            Json(kQuestion).dump() + "), 'both transcript lines');");
  shot("listen-transcript");
  ASSERT_STEP(*overlay, "await until(() => [...document.querySelectorAll(BOLD)].some((s) => s.textContent === 'Paris'),"
                        " 'the automatic answer');");
  shot("listen-answer");
  ASSERT_STEP(*overlay, "await click('Beenden'); await until(() => !shows('Zuhören läuft'), 'the end of the session');");
  shot("listen-stopped");

  auto conns = deepgram.peer.connections();
  ASSERT_GE(conns.size(), 1u);
  for (const auto& c : conns) EXPECT_EQ(c.header("authorization"), std::optional<std::string>("Token " + key));
  EXPECT_TRUE(ollama->seen.any_body_contains("/api/chat", "Hauptstadt von Frankreich"));
  auto meeting = e2e::poll_until([&]() -> std::optional<std::string> {
    auto rows = mainroad::query(db(), "SELECT id FROM meetings WHERE status = 'ended'");
    return rows.size() == 1 ? std::optional<std::string>(rows[0]["id"]) : std::nullopt;
  });
  ASSERT_TRUE(meeting) << "no ended meeting in lumeray.db";
  auto segments = mainroad::query(db(), "SELECT speaker, text FROM transcript_segments WHERE meeting_id = '" + *meeting +
                                            "' ORDER BY started_at");
  std::vector<std::string> texts;
  for (auto& s : segments) texts.push_back(s["text"]);
  EXPECT_EQ(texts, (std::vector<std::string>{DeepgramStandIn::kGreeting, kQuestion}));
  auto answers = mainroad::query(db(), "SELECT * FROM meeting_answers WHERE meeting_id = '" + *meeting + "'");
  EXPECT_GE(answers.size(), 1u) << "the automatic answer is not stored with the meeting";
  ASSERT_NO_FATAL_FAILURE(expect_key_only_in_store(key, exit_host()));
}


// ---- without a compositing manager ------------------------------------------------------------

// The screen as an X client sees it against WebKit's own rendering of the page, in one window.
struct PaintCheck {
  int compared = 0, differing = 0;
  std::string note;
  double share() const { return compared ? static_cast<double>(differing) / compared : 1.0; }
};

// The pixels of a window's area of the screen at one moment, as 0xRRGGBB row by row.
struct ScreenGrab {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

ScreenGrab grab_window(e2e::XSession& x, const e2e::XWindowInfo& w) {
  ScreenGrab out;
  Display* d = x.display();
  const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
  const int left = std::max(0, w.root_x), top = std::max(0, w.root_y);
  const int width = std::min(w.root_x + w.width, screen_w) - left, height = std::min(w.root_y + w.height, screen_h) - top;
  if (width <= 0 || height <= 0) return out;
  XImage* image = XGetImage(d, DefaultRootWindow(d), left, top, static_cast<unsigned>(width), static_cast<unsigned>(height),
                            AllPlanes, ZPixmap);
  if (!image) return out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int xx = 0; xx < width; ++xx) out.pixels[static_cast<size_t>(y) * width + xx] = XGetPixel(image, xx, y) & 0xffffff;
  XDestroyImage(image);
  return out;
}

// Compares a window's pixels on the screen with the page's snapshot `png`. Without a
// compositor the X server shows a see-through window's pixels as they are, premultiplied by
// their alpha (transparent margins black), which is how cairo keeps the snapshot too.
// A pixel differs when a channel is off by more than 6 of 255: the two agree to within 1 when
// the screen shows the page, while the window's grey background behind a white page (11 off)
// or a translucent area painted twice over itself (about 27 off) differ.
// With SORVANTA_MAIN_ROAD_SHOTS set, both images are kept there as <step>-screen.png and
// <step>-page.png.
// `counts` picks the pixels compared (window coordinates); all when empty.
constexpr int kPixelTolerance = 6;

PaintCheck compare_with_page(const ScreenGrab& screen, const fs::path& png, const std::string& step,
                             const std::function<bool(int, int)>& counts = {}) {
  PaintCheck out;
  cairo_surface_t* page = cairo_image_surface_create_from_png(png.c_str());
  if (cairo_surface_status(page) != CAIRO_STATUS_SUCCESS) {
    out.note = "unreadable snapshot";
    cairo_surface_destroy(page);
    return out;
  }
  const int width = std::min(screen.width, cairo_image_surface_get_width(page));
  const int height = std::min(screen.height, cairo_image_surface_get_height(page));
  const unsigned char* data = cairo_image_surface_get_data(page);
  const int stride = cairo_image_surface_get_stride(page);
  for (int y = 0; y < height; ++y)
    for (int xx = 0; xx < width; ++xx) {
      if (counts && !counts(xx, y)) continue;
      uint32_t argb = *reinterpret_cast<const uint32_t*>(data + y * stride + xx * 4);
      uint32_t p = screen.pixels[static_cast<size_t>(y) * screen.width + xx];
      int diff = 0;
      for (int shift : {16, 8, 0})
        diff = std::max(diff, std::abs(static_cast<int>((argb >> shift) & 0xff) - static_cast<int>((p >> shift) & 0xff)));
      ++out.compared;
      if (diff > kPixelTolerance) ++out.differing;
    }
  if (const char* dir = std::getenv("SORVANTA_MAIN_ROAD_SHOTS"); dir && *dir) {
    fs::create_directories(dir);
    fs::copy_file(png, fs::path(dir) / (step + "-page.png"), fs::copy_options::overwrite_existing);
    cairo_surface_t* seen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, screen.width, screen.height);
    for (int y = 0; y < screen.height; ++y)
      for (int xx = 0; xx < screen.width; ++xx)
        reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(seen) + y * cairo_image_surface_get_stride(seen))[xx] =
            screen.pixels[static_cast<size_t>(y) * screen.width + xx];
    cairo_surface_mark_dirty(seen);
    cairo_surface_write_to_png(seen, (fs::path(dir) / (step + "-screen.png")).c_str());
    cairo_surface_destroy(seen);
  }
  cairo_surface_destroy(page);
  return out;
}

// WebKit's own rendering of the page of `page` in `png`.
void snapshot_page(Host& host, Page& page, const fs::path& png) {
  ASSERT_TRUE(page.ready()) << page.label() << " did not mount its page";
  host.command(Json{{"window", page.label()}, {"snapshot", png.string()}});
  auto done = host.wait_line([&](const Json& l) { return l.value("snapshot", "") == png.string() || l.contains("snapshot_error"); });
  ASSERT_TRUE(done && done->contains("width")) << (done ? done->dump() : "no snapshot");
}

// A comparison that found the screen showing the page (2 % of the pixels may differ).
void expect_matches(const PaintCheck& check, const std::string& step, const std::string& what) {
  EXPECT_GT(check.compared, 1000) << step << ": " << check.note;
  EXPECT_LT(check.share(), 0.02) << step << ": " << check.differing << " of " << check.compared << " pixels of " << what
                                 << " differ from the page";
}

// The window `label` on the screen 500 ms after a step, against WebKit's own rendering of its
// page, asked for once the screen was read and the page has mounted its root (a page that is
// slow then still gives what it should have shown). `counts` as for compare_with_page; `wait`
// false when the caller has waited already.
void expect_shows_its_page(Host& host, e2e::XSession& x, const fs::path& dir, Page& page, const std::string& step,
                           const std::function<bool(int, int)>& counts = {}, bool wait = true) {
  const std::string& label = page.label();
  if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto w = x.find_role(label);
  ASSERT_TRUE(w && w->viewable) << label << " is not mapped after " << step;
  ScreenGrab screen = grab_window(x, *w);
  fs::path png = dir / ("page-" + step + ".png");
  ASSERT_NO_FATAL_FAILURE(snapshot_page(host, page, png));
  PaintCheck check = compare_with_page(screen, png, step, counts);
  EXPECT_GT(check.compared, 10000) << step << ": " << check.note;
  expect_matches(check, step, label);
}

// From now on `page` counts the changes of its document, so that one read while the page was
// changing can be told apart (see `when_still`).
void count_page_changes(Page& page) {
  Json armed = page.step("window.__roadChanges = 0; new MutationObserver(() => { window.__roadChanges += 1; })"
                         ".observe(document, {subtree: true, childList: true, attributes: true, characterData: true});");
  ASSERT_TRUE(armed.value("ok", false)) << armed.dump();
}

// The page's changes counted so far and its running animations, as one text.
std::string page_state(Page& page) {
  Json out = page.step("return window.__roadChanges + '/' + document.getAnimations()"
                       ".filter((a) => a.playState === 'running').length;");
  return out.value("ok", false) ? out.value("out", std::string()) : std::string("?");
}

// The window of `page` on the screen (`check` gets it) once `wanted` holds for the window and
// neither its size nor the page (counted by count_page_changes) has changed for 500 ms, against
// WebKit's own rendering of the page, written to `png`; read again when either changed while the
// screen was read or rendered. For a window just opened or growing, whose page may still be
// putting in what it shows. `unsettled` says what failed when the window never stood still so.
void when_still(Host& host, e2e::XSession& x, Page& page, const fs::path& png,
                const std::function<bool(const e2e::XWindowInfo&)>& wanted, const std::string& unsettled,
                const std::function<void(const ScreenGrab&)>& check) {
  const std::string& label = page.label();
  for (int attempt = 0; attempt < 5; ++attempt) {
    int width = 0, height = 0;
    std::string state;
    auto changed = e2e::Clock::now();
    auto settled = e2e::poll_until([&]() -> std::optional<e2e::XWindowInfo> {
      auto w = x.find_role(label);
      if (!w || !w->viewable) return std::nullopt;
      std::string now_state = page_state(page);
      if (w->width != width || w->height != height || now_state != state) {
        width = w->width;
        height = w->height;
        state = now_state;
        changed = e2e::Clock::now();
      }
      return wanted(*w) && e2e::Clock::now() - changed >= std::chrono::milliseconds(500)
                 ? std::optional<e2e::XWindowInfo>(*w) : std::nullopt;
    });
    ASSERT_TRUE(settled) << unsettled;
    ScreenGrab screen = grab_window(x, *settled);
    ASSERT_NO_FATAL_FAILURE(snapshot_page(host, page, png));
    auto after = x.find_role(label);
    if (page_state(page) != state || !after || after->width != width || after->height != height) continue;
    check(screen);
    return;
  }
  FAIL() << "the page of " << label << " did not stand still for 500 ms";
}

// The window of `page`, just opened, on the screen once its page has stood still for 500 ms.
void expect_shows_its_settled_page(Host& host, e2e::XSession& x, const fs::path& dir, Page& page,
                                   const std::string& step) {
  const std::string& label = page.label();
  ASSERT_TRUE(page.ready()) << label << " did not mount its page";
  ASSERT_NO_FATAL_FAILURE(count_page_changes(page));
  const fs::path png = dir / ("page-" + step + ".png");
  ASSERT_NO_FATAL_FAILURE(when_still(
      host, x, page, png, [](const e2e::XWindowInfo&) { return true; },
      label + " is not mapped, or its page did not stand still, after " + step, [&](const ScreenGrab& screen) {
        PaintCheck check = compare_with_page(screen, png, step);
        EXPECT_GT(check.compared, 10000) << step << ": " << check.note;
        expect_matches(check, step, label);
      }));
}

// openbox as the desktop's window manager, managing once its check window names itself.
std::unique_ptr<mainroad::Child> start_openbox(e2e::XSession& x, std::string& missing) {
  if (!mainroad::have_program("openbox")) {
    missing = "openbox is not installed";
    return nullptr;
  }
  auto wm = std::make_unique<mainroad::Child>(std::vector<std::string>{"openbox", "--sm-disable"});
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* d = x.display();
  Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  auto managing = e2e::poll_until([&]() -> std::optional<bool> {
    Atom type;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XSync(d, False);
    bool ok = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                 &data) == Success && count == 1;
    if (data) XFree(data);
    return ok ? std::optional<bool>(true) : std::nullopt;
  });
  if (!managing) missing = "openbox did not start";
  return wm;
}

// The desktop with openbox as its window manager (`wm`, seen through the X connection `x`),
// then the host; the test body ends when a piece is missing (skipped, failed under CI=true) or
// a step failed.
#define START_UNDER_OPENBOX(sound)              \
  start_desktop(sound);                         \
  if (HasFatalFailure() || IsSkipped()) return; \
  e2e::XSession x;                              \
  ASSERT_TRUE(x.ok());                          \
  std::string missing_;                         \
  auto wm = start_openbox(x, missing_);         \
  if (!missing_.empty()) {                      \
    if (under_ci()) FAIL() << missing_;         \
    GTEST_SKIP() << missing_;                   \
  }                                             \
  ASSERT_NO_FATAL_FAILURE(start_host())

void press_keys(e2e::XSession& x, const std::vector<KeySym>& keys, bool down) {
  for (size_t i = 0; i < keys.size(); ++i) {
    KeySym sym = down ? keys[i] : keys[keys.size() - 1 - i];
    XTestFakeKeyEvent(x.display(), XKeysymToKeycode(x.display(), sym), down ? True : False, CurrentTime);
  }
  XSync(x.display(), False);
}

// Push-to-talk and painting on a desktop without a compositing manager (openbox): holding
// Ctrl+Shift+A records the microphone, releasing it sends the clip to the user's speech-to-text
// provider (Deepgram's pre-recorded API on 127.0.0.1) and the transcript as the question to
// Claude Code. The screen shows what the page renders: 500 ms after the overlay hid, the
// dashboard area it uncovered; 500 ms after its page last changed, the compact window just opened.
TEST_F(MainRoad, PushToTalkAndPaintingWithoutACompositor) {
  fs::path gate = box.root / "claude-gate", group_file = box.root / "claude-group";
  install_fake_claude(box.root / "bin", gate, group_file);
  SpeechStandIn speech;
  START_UNDER_OPENBOX(true);
  MicFeed feed(desktop->pulse_dir() / "mic.fifo");

  ASSERT_NO_FATAL_FAILURE(connect_claude());
  // The speech-to-text provider, a curl template, into the settings the overlay reads.
  Json provider{{"id", "stt-road"}, {"name", "Road speech"}, {"curl", speech.curl()}, {"variables", Json::object()},
                {"responseContentPath", "results.channels[0].alternatives[0].transcript"}, {"createdAt", 1}};
  ASSERT_STEP(*dashboard, "const s = JSON.parse(localStorage.getItem('lumeray.settings') || '{}'); s.sttProviders = [" +
                              provider.dump() + "]; s.activeSttProviderId = 'stt-road';"
                              "localStorage.setItem('lumeray.settings', JSON.stringify(s));");
  ASSERT_STEP(*overlay, "await until(() => { const s = JSON.parse(localStorage.getItem('lumeray.settings') || '{}');"
                        " return s.cli && s.cli.connected === 'claude-code' && (s.sttProviders || []).length === 1; }, 'the settings');");
  // The dashboard settles under the overlay (WebKit keeps no frame for the covered part of a
  // page that has not changed for some seconds); then the overlay hides and uncovers it.
  std::this_thread::sleep_for(std::chrono::seconds(7));
  ASSERT_STEP(*overlay, "await bridge.invoke('overlay_hide');");
  ASSERT_NO_FATAL_FAILURE(expect_shows_its_page(*host, x, box.root, *dashboard, "dashboard-uncovered-by-hide"));
  ASSERT_STEP(*overlay, "await bridge.invoke('overlay_show'); await sleep(300); await click('Übersicht schließen'); await until(() => control('Übersicht öffnen'), 'the dashboard closed');");

  // Push-to-talk: held while the microphone hears the question, then released.
  press_keys(x, {XK_Control_L, XK_Shift_L, XK_a}, true);
  ASSERT_STEP(*overlay, "await until(() => document.querySelector('[data-dictation=recording]'), 'the dictation status');");
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  press_keys(x, {XK_Control_L, XK_Shift_L, XK_a}, false);
  ASSERT_STEP(*overlay, "await until(() => shows(" + Json(kQuestion).dump() + "), 'the dictated question');");
  mainroad::write_file(gate, "");
  ASSERT_STEP(*overlay, kWholeStep);

  ASSERT_STEP(*overlay, "await bridge.invoke('compact_open');");
  ASSERT_TRUE(e2e::poll_until([&] { auto w = x.find_role("compact"); return w && w->viewable ? w : std::nullopt; }));
  Page compact(*host, "compact");
  ASSERT_NO_FATAL_FAILURE(expect_shows_its_settled_page(*host, x, box.root, compact, "compact-opened"));

  auto clips = speech.seen.all();
  ASSERT_EQ(clips.size(), 1u) << "one clip for one press";
  EXPECT_GT(clips[0].body.size(), 32000u) << "a clip of at least a second (16 kHz mono)";
  EXPECT_EQ(clips[0].headers["content-type"], "audio/wav");
  ASSERT_NO_FATAL_FAILURE(expect_stored_chat("cli:claude-code"));
}

// Windows on a desktop without a compositing manager (openbox) show their page 500 ms after
// each change: the overlay grown by a streamed answer, and the part of the dashboard the
// overlay uncovered when it moved away.
TEST_F(MainRoad, WindowsShowTheirPagesWithoutACompositor) {
  fs::path gate = box.root / "claude-gate", group_file = box.root / "claude-group";
  install_fake_claude(box.root / "bin", gate, group_file);
  START_UNDER_OPENBOX(false);
  ASSERT_NO_FATAL_FAILURE(connect_claude());
  ASSERT_NO_FATAL_FAILURE(back_to_overlay("s.cli && s.cli.connected === 'claude-code'"));

  // The answer's first part, then the rest: the overlay grows to hold it. 500 ms after the
  // overlay last changed (its height, its page's document or animations) the screen shows the
  // page, the part below the old height as well. The page counts its changes, so that a page
  // that changed while the screen was read or rendered is read again, 500 ms after that change.
  ASSERT_STEP(*overlay, kAskStep);
  ASSERT_STEP(*overlay, kPartStep);
  auto before = x.find_role("main");
  ASSERT_TRUE(before && before->viewable);
  ASSERT_NO_FATAL_FAILURE(count_page_changes(*overlay));
  mainroad::write_file(gate, "");
  const fs::path png = box.root / "page-overlay-grown.png";
  const int old_height = before->height;
  ASSERT_NO_FATAL_FAILURE(when_still(
      *host, x, *overlay, png, [&](const e2e::XWindowInfo& w) { return w.height > old_height; },
      "the overlay did not grow with the answer (" + std::to_string(old_height) + " px high)",
      [&](const ScreenGrab& screen) {
        expect_matches(compare_with_page(screen, png, "overlay-grown"), "overlay-grown", "the overlay");
        expect_matches(compare_with_page(screen, png, "overlay-grown-part", [&](int, int py) { return py >= old_height; }),
                       "overlay-grown-part", "the overlay below its old height");
      }));
  ASSERT_STEP(*overlay, kWholeStep);

  // The dashboard under the overlay settles, then the overlay moves down and uncovers part of it.
  ASSERT_NO_FATAL_FAILURE(open_dashboard());
  std::this_thread::sleep_for(std::chrono::seconds(7));
  auto over = x.find_role("main");
  ASSERT_TRUE(over && over->viewable);
  ASSERT_STEP(*overlay, "await bridge.invoke('move_window', {direction: 'down', step: 360});");
  auto moved = e2e::poll_until([&] {
    auto w = x.find_role("main");
    return w && w->root_y > over->root_y ? w : std::nullopt;
  });
  ASSERT_TRUE(moved) << "the overlay did not move";
  auto board = x.find_role("dashboard");
  ASSERT_TRUE(board && board->viewable);
  auto inside = [](const e2e::XWindowInfo& w, int rx, int ry) {
    return rx >= w.root_x && rx < w.root_x + w.width && ry >= w.root_y && ry < w.root_y + w.height;
  };
  // The dashboard's pixels the overlay covered before and no longer covers.
  auto uncovered = [&, b = *board, from = *over, to = *moved](int px, int py) {
    const int rx = b.root_x + px, ry = b.root_y + py;
    return inside(from, rx, ry) && !inside(to, rx, ry);
  };
  ASSERT_NO_FATAL_FAILURE(expect_shows_its_page(*host, x, box.root, *dashboard, "dashboard-uncovered", uncovered));
}

}  // namespace
