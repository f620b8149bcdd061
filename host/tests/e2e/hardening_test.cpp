// The real GTK host against hostile pages and the ways it is ended (run under xvfb-run by
// ctest): every command and plugin command given a wrongly typed argument, messages nested
// too deep, command names that would be cut, frames that try to open the browser, a FIFO in
// the fs scope, quitting by signal while an AI tool runs, and an AI tool's huge output.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <optional>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::poll_until;
using e2e::report_of;
using e2e::Sandbox;
namespace fs = std::filesystem;

// Runs `body` (an async function body using `b`, the bridge) in the main window and waits for
// the value it returns, reported as {kind}.
std::optional<Json> run_async(Host& host, const std::string& kind, const std::string& body,
                              std::chrono::seconds within = e2e::kWait) {
  // The body is wrapped in an async function so that it can await and return. Its result comes
  // back as a report event, in "value" when it returns and in "thrown" when it throws. The body
  // and the kind are pasted in unescaped, so callers put paths through Json::dump. The kind tells
  // the reports of one host apart, and each call on a host uses its own.
  host.run_script("main", "(async () => { const b = window.__SORVANTA__;" + body +
                              "})().then((value) => window.__SORVANTA__.emit('fixture://report',"
                              " {label: 'main', kind: '" + kind + "', value}),"
                              " (error) => window.__SORVANTA__.emit('fixture://report',"
                              " {label: 'main', kind: '" + kind + "', thrown: String(error)}));");
  auto r = host.wait_report(report_of("main", kind), within);
  // No report in time gives nullopt without recording a failure, so the caller decides what it
  // means and can add the host's log.
  if (!r) return std::nullopt;
  // A throw is recorded here with its text, since the nullopt returned next would not show the
  // reason.
  if (r->contains("thrown")) {
    ADD_FAILURE() << kind << " threw " << (*r)["thrown"];
    return std::nullopt;
  }
  return (*r)["value"];
}

// One command: arguments that are right, and the wrong values put in at a dotted path.
struct Row {
  std::string cmd;
  // Holds the objects that the paths in wrong go through.
  Json base;
  // Each entry makes one call: a copy of base with this single value put in. The last key may be
  // absent from base, as with vad.peak_threshold, but the objects before it must exist. A number
  // in a path, as in options.filters.0, indexes an array.
  std::vector<std::pair<std::string, Json>> wrong;
};

// Rows with arguments of their own are written out; commands that share their arguments get theirs
// from the loops at the end. home is the sandbox's home folder, used wherever a base needs a real
// path.
std::vector<Row> typed_argument_table(const std::string& home) {
  // Each name tells the type the argument should have, and its value has another: text is a
  // number, flag and number are strings, record is a number where an object or an array belongs,
  // and list is a string.
  const Json text = 5, flag = "yes", number = "x", record = 5, list = "x";
  const std::string file = home + "/typed.txt";
  // Nested braces become an object when every element is a pair that starts with a string, and an
  // array otherwise. Json::array and Json::object are spelled out where braces alone would not say
  // which is meant, as for an empty one.
  std::vector<Row> rows = {
      // The host's own commands.
      {"overlay_resize", {{"size", "compact"}, {"height", 120}}, {{"size", text}, {"height", number}}},
      {"move_window", {{"direction", "up"}, {"step", 10}}, {{"direction", text}, {"step", number}}},
      {"set_always_on_top", {{"enabled", true}}, {{"enabled", flag}}},
      {"set_click_through", {{"enabled", true}}, {{"enabled", flag}}},
      {"set_content_protection", {{"enabled", true}}, {{"enabled", flag}}},
      {"meeting_detection_set", {{"enabled", true}}, {{"enabled", flag}}},
      {"set_app_icon_visibility", {{"visible", true}}, {{"visible", flag}}},
      {"open_dashboard", {{"route", "/"}}, {{"route", text}}},
      {"update_shortcuts",
       {{"config", {{"bindings", {{"toggle", {{"action", "toggle"}, {"key", "Ctrl+K"}, {"enabled", true}}}}}}}},
       {{"config", record},
        {"config.bindings", record},
        {"config.bindings.toggle", record},
        {"config.bindings.toggle.action", text},
        {"config.bindings.toggle.key", text},
        {"config.bindings.toggle.enabled", flag}}},
      {"validate_shortcut_key", {{"key", "Ctrl+K"}}, {{"key", text}}},
      {"permissions_request", {{"kind", "microphone"}}, {{"kind", text}}},
      {"permissions_open_settings", {{"kind", "microphone"}}, {{"kind", text}}},
      {"capture_screen",
       {{"area", {{"monitor", 0}, {"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}}}},
       {{"area", record}, {"area.monitor", number}, {"area.x", number}, {"area.y", number},
        {"area.width", number}, {"area.height", number}}},
      {"start_region_select", {{"purpose", "ask"}}, {{"purpose", text}}},
      {"region_select_finish",
       {{"monitor", 0},
        {"rect", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
        {"viewport", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}}},
       {{"monitor", number}, {"rect", record}, {"rect.x", number}, {"rect.width", number},
        {"viewport", record}, {"viewport.height", number}}},
      {"listen_start",
       {{"mic", {{"enabled", false}, {"deviceId", "d"}}},
        {"system", {{"enabled", false}}},
        {"vad", {{"enabled", true}, {"hop_size", 512}, {"sensitivity_rms", 0.1}}},
        {"deepgram", {{"model", "nova-3"}, {"language", "de"}}},
        {"elevenlabs",
         {{"model", "m"},
          {"language", "de"},
          {"managed", true},
          {"tokens", {{"mic", {{"token", "t"}, {"expiresAt", 1}, {"url", "wss://x"}, {"model", "m"}}}}}}}},
       {{"mic", record}, {"mic.enabled", flag}, {"mic.deviceId", text}, {"system", record},
        {"system.enabled", flag}, {"vad", record}, {"vad.enabled", flag}, {"vad.hop_size", number},
        {"vad.sensitivity_rms", number}, {"vad.peak_threshold", number}, {"vad.silence_chunks", number},
        {"vad.min_speech_chunks", number}, {"vad.pre_speech_chunks", number},
        {"vad.noise_gate_threshold", number}, {"vad.max_recording_duration_secs", number},
        {"deepgram", record}, {"deepgram.model", text}, {"deepgram.language", text}, {"elevenlabs", record},
        {"elevenlabs.model", text}, {"elevenlabs.language", text}, {"elevenlabs.managed", flag},
        {"elevenlabs.tokens", record}, {"elevenlabs.tokens.mic", record},
        {"elevenlabs.tokens.mic.token", text}, {"elevenlabs.tokens.mic.expiresAt", number},
        {"elevenlabs.tokens.mic.url", text}, {"elevenlabs.tokens.mic.model", text}}},
      {"dictation_start", {{"deviceId", "d"}}, {{"deviceId", text}}},
      {"cli_run",
       {{"requestId", "r"}, {"tool", "custom"}, {"prompt", "p"}, {"systemPrompt", "s"}, {"images", Json::array()},
        {"model", "m"}, {"command", "c"}, {"args", Json::array()}, {"timeoutSecs", 1}, {"sessionId", "s"}},
       {{"requestId", text}, {"tool", text}, {"prompt", text}, {"systemPrompt", text}, {"images", list},
        {"images", Json::array({5})}, {"model", text}, {"command", text}, {"args", list},
        {"args", Json::array({5})}, {"timeoutSecs", number}, {"sessionId", text}}},
      {"cli_cancel", {{"requestId", "r"}}, {{"requestId", text}}},
      {"secrets_get", {{"key", "k"}}, {{"key", text}}},
      {"secrets_set", {{"key", "k"}, {"value", "v"}}, {{"key", text}, {"value", text}}},
      {"secrets_delete", {{"key", "k"}}, {{"key", text}}},

      // Framework groups.
      {"plugin:event|listen", {{"event", "fixture://x"}}, {{"event", text}}},
      {"plugin:event|unlisten", {{"event", "fixture://x"}, {"eventId", 999}}, {{"eventId", number}}},
      {"plugin:event|emit", {{"event", "fixture://x"}, {"payload", Json::object()}}, {{"event", text}}},
      {"plugin:event|emit_to", {{"target", "main"}, {"event", "fixture://x"}, {"payload", Json::object()}},
       {{"target", text}, {"event", text}}},
      {"plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, {{"path", text}, {"ext", text}}},
      {"plugin:path|dirname", {{"path", "/a/b"}}, {{"path", text}}},
      {"plugin:path|extname", {{"path", "/a/b.txt"}}, {{"path", text}}},
      {"plugin:path|is_absolute", {{"path", "/a"}}, {{"path", text}}},
      {"plugin:path|normalize", {{"path", "/a/../b"}}, {{"path", text}}},
      {"plugin:path|join", {{"paths", {"a", "b"}}}, {{"paths", list}, {"paths", Json::array({5})}}},
      {"plugin:path|resolve", {{"paths", {"a", "b"}}}, {{"paths", list}, {"paths", Json::array({5})}}},
      {"plugin:path|resolve_directory", {{"directory", 21}, {"path", "x"}}, {{"directory", number}, {"path", text}}},
      {"plugin:window|monitor_from_point", {{"x", 1}, {"y", 1}}, {{"x", number}, {"y", number}, {"label", text}}},
      {"plugin:window|set_always_on_top", {{"value", false}}, {{"value", flag}, {"label", text}}},
      {"plugin:window|set_ignore_cursor_events", {{"value", false}}, {{"value", flag}, {"label", text}}},
      {"plugin:window|set_content_protected", {{"value", false}}, {{"value", flag}, {"label", text}}},
      {"plugin:window|set_position", {{"value", {{"Physical", {{"x", 10}, {"y", 10}}}}}},
       {{"value", record}, {"value.Physical", record}, {"value.Physical.x", number}, {"value.Physical.y", number},
        {"label", text}}},
      {"plugin:window|set_size", {{"value", {{"Physical", {{"width", 680}, {"height", 120}}}}}},
       {{"value", record}, {"value.Physical", record}, {"value.Physical.width", number},
        {"value.Physical.height", number}, {"label", text}}},
      {"plugin:webview|set_webview_zoom", {{"value", 1}}, {{"value", number}, {"label", text}}},
      {"plugin:webview|webview_position", Json::object(), {{"label", text}}},
      {"plugin:webview|webview_size", Json::object(), {{"label", text}}},

      // Plugins.
      {"plugin:fs|read_text_file_lines_next", {{"rid", 1}}, {{"rid", number}}},
      {"plugin:http|fetch",
       {{"clientConfig",
         {{"method", "GET"},
          {"url", "http://127.0.0.1:1/"},
          {"headers", Json::array()},
          {"data", nullptr},
          {"maxRedirections", 0},
          {"connectTimeout", 100},
          {"proxy", {{"all", {{"url", "http://127.0.0.1:1"}, {"basicAuth", {{"username", "u"}, {"password", "p"}}}, {"noProxy", "localhost"}}}}},
          {"danger", {{"acceptInvalidCerts", false}, {"acceptInvalidHostnames", false}}}}}},
       {{"clientConfig", record}, {"clientConfig.method", text}, {"clientConfig.url", text},
        {"clientConfig.headers", record}, {"clientConfig.headers", Json::array({Json::array({5, "x"})})},
        {"clientConfig.data", Json::object()}, {"clientConfig.data", Json::array({"x"})},
        {"clientConfig.maxRedirections", number}, {"clientConfig.connectTimeout", number},
        {"clientConfig.proxy", record}, {"clientConfig.proxy.all", record}, {"clientConfig.proxy.all.url", text},
        {"clientConfig.proxy.all.noProxy", text}, {"clientConfig.proxy.all.basicAuth", record},
        {"clientConfig.proxy.all.basicAuth.username", text}, {"clientConfig.proxy.all.basicAuth.password", text},
        {"clientConfig.danger", record}, {"clientConfig.danger.acceptInvalidCerts", flag},
        {"clientConfig.danger.acceptInvalidHostnames", flag}}},
      {"plugin:http|fetch_send", {{"rid", 999}}, {{"rid", number}}},
      {"plugin:http|fetch_cancel", {{"rid", 999}}, {{"rid", number}}},
      {"plugin:http|fetch_read_body", {{"rid", 999}, {"streamChannel", "__CHANNEL__:1"}},
       {{"rid", number}, {"streamChannel", true}}},
      {"plugin:opener|open_url", {{"url", "https://example.com/"}}, {{"url", text}, {"with", text}}},
      {"plugin:opener|reveal_item_in_dir", {{"path", home}}, {{"path", text}}},
      {"plugin:opener|reveal_item_in_dir", {{"paths", {home}}}, {{"paths", list}, {"paths", Json::array({5})}}},
      {"plugin:shell|open", {{"path", "https://example.com/"}}, {{"path", text}, {"with", text}}},
      {"plugin:dialog|open",
       {{"options",
         {{"title", "t"}, {"defaultPath", home}, {"directory", false}, {"multiple", false},
          {"filters", {{{"name", "n"}, {"extensions", {"md"}}}}}}}},
       {{"options", record}, {"options.title", text}, {"options.defaultPath", text}, {"options.directory", flag},
        {"options.multiple", flag}, {"options.filters", record}, {"options.filters.0", record},
        {"options.filters.0.name", text}, {"options.filters.0.extensions", list}}},
      {"plugin:sql|load", {{"db", "sqlite:lumeray.db"}}, {{"db", text}}},
      {"plugin:sql|execute", {{"db", "sqlite:lumeray.db"}, {"query", "SELECT 1"}, {"values", Json::array()}},
       {{"db", text}, {"query", text}, {"values", list}}},
      {"plugin:sql|select", {{"db", "sqlite:lumeray.db"}, {"query", "SELECT 1"}, {"values", Json::array()}},
       {{"db", text}, {"query", text}, {"values", list}}},
      {"plugin:sql|close", {{"db", "sqlite:lumeray.db"}}, {{"db", text}}},
      {"plugin:global-shortcut|register", {{"shortcuts", {"Ctrl+Alt+F9"}}, {"handler", "__CHANNEL__:1"}},
       {{"shortcuts", record}, {"shortcuts", Json::array({5})}, {"handler", true}}},
      {"plugin:global-shortcut|unregister", {{"shortcuts", {"Ctrl+Alt+F9"}}},
       {{"shortcuts", record}, {"shortcuts", Json::array({5})}}},
      {"plugin:global-shortcut|is_registered", {{"shortcut", "Ctrl+Alt+F9"}}, {{"shortcut", text}}},
  };
  // Every window command reads the label first.
  for (const char* cmd : {"available_monitors", "close", "current_monitor", "cursor_position", "get_all_windows",
                          "hide", "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top",
                          "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
                          "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
                          "is_visible", "outer_position", "outer_size", "primary_monitor", "scale_factor",
                          "set_focus", "show", "start_dragging", "theme", "title"})
    rows.push_back({std::string("plugin:window|") + cmd, Json::object(), {{"label", text}}});
  // The fs commands share their options.
  const std::vector<std::pair<std::string, Json>> options = {
      {"path", text},
      {"options", record},
      {"options.baseDir", number},
      {"options.recursive", flag},
      {"options.append", Json(1)},
      {"options.create", Json("no")},
      {"options.createNew", flag},
      {"options.mode", number}};
  // These six commands each get all eight shared cases, 48 calls. The base carries an options
  // object so that paths such as options.mode have something to be set in.
  for (const char* cmd : {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines"})
    rows.push_back({std::string("plugin:fs|") + cmd, {{"path", file}, {"options", {{"recursive", false}}}}, options});
  // The writing commands get the eight shared cases and two more for contents, a number and an
  // array holding a string: 20 calls for the two.
  for (const char* cmd : {"write_file", "write_text_file"}) {
    // A fresh copy for each command; adding to the shared list would give the second command the
    // contents cases twice.
    auto wrong = options;
    wrong.push_back({"contents", record});
    wrong.push_back({"contents", Json::array({"x"})});
    rows.push_back({std::string("plugin:fs|") + cmd, {{"path", file}, {"contents", "x"}, {"options", {{"append", false}}}}, wrong});
  }
  // None of the four button labels is in the base, so the wrong value arrives as an added key.
  // Each dialog command has to check all four: 7 cases each, 21 calls.
  for (const char* cmd : {"message", "ask", "confirm"})
    rows.push_back({std::string("plugin:dialog|") + cmd,
                    {{"message", "m"}, {"title", "t"}, {"kind", "info"}},
                    {{"message", text}, {"title", text}, {"kind", text}, {"okButtonLabel", text},
                     {"cancelButtonLabel", text}, {"yesButtonLabel", text}, {"noButtonLabel", text}}});
  return rows;
}

// Each test in private folders of its own.
class Hardening : public ::testing::Test {
 protected:
  // gtest makes a new fixture object for each test, so no folder is carried over between tests.
  // Hosts started one after another within a test do share it, and what one writes is there for
  // the next. As a member it also outlives the Host objects local to the test.
  Sandbox box;
};

// Each wrongly typed argument or option answers an error naming it; the host answers after.
TEST_F(Hardening, EveryWronglyTypedArgumentAnswersAnError) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  Json table = Json::array();
  // Counted on this side and compared with the number of answers, so a case the page skipped would
  // be noticed.
  size_t cases = 0;
  for (const auto& row : typed_argument_table((box.root / "home").string())) {
    cases += row.wrong.size();
    Json wrong = Json::array();
    // A case goes over as a two-element array. An object keyed by path would not do, because a
    // path can occur twice with different values, as clientConfig.headers does.
    for (const auto& [path, value] : row.wrong) wrong.push_back({path, value});
    table.push_back({{"cmd", row.cmd}, {"base", row.base}, {"wrong", wrong}});
  }
  // The page makes the calls one at a time. The base is copied through JSON for each case, so a
  // value put in for one is gone for the next. For config.bindings.toggle.key the loop walks to
  // args.config.bindings.toggle and then sets key to 5. A refusal is caught and stored, so the run
  // goes on to the end, and the version asked for last shows that the host still answers.
  auto result = run_async(host, "typed",
                          "const table = " + table.dump() + ";"
                          "const out = [];"
                          "for (const row of table) for (const [path, value] of row.wrong) {"
                          "  const args = JSON.parse(JSON.stringify(row.base));"
                          "  const keys = path.split('.'); let at = args;"
                          "  for (const k of keys.slice(0, -1)) at = at[k];"
                          "  at[keys[keys.length - 1]] = value;"
                          "  try { const v = await b.invoke(row.cmd, args); out.push({cmd: row.cmd, path, ok: true, v}); }"
                          "  catch (e) { out.push({cmd: row.cmd, path, ok: false, e: String(e)}); }"
                          "}"
                          "return {out, version: await b.invoke('get_app_version')};",
                          e2e::kLongWait);
  ASSERT_TRUE(result) << host.log();
  size_t calls = 0;
  for (const auto& r : (*result)["out"]) {
    ++calls;
    std::string where = r["cmd"].get<std::string>() + " " + r["path"].get<std::string>();
    EXPECT_FALSE(r["ok"].get<bool>()) << where << " answered " << r.dump();
    // An accepted call is already recorded as a failure and has no error text to look at.
    if (r["ok"].get<bool>()) continue;
    const std::string e = r["e"];
    // An error alone is not enough. This text would mean that the request was let go without an
    // answer, and the one below that an exception got past the command's own checks.
    EXPECT_EQ(e.find("dropped without an answer"), std::string::npos) << where << ": " << e;
    EXPECT_EQ(e.find("failed:"), std::string::npos) << where << " reached the last-resort catch: " << e;
  }
  // Equal counts mean that every case of the table was called and settled.
  EXPECT_EQ(calls, cases);
  EXPECT_EQ((*result)["version"], "1.1.0");
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  // The exit status, or nothing if the process did not end in time; comparing with an optional
  // covers both.
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// A raw bridge message whose arguments are nested 80,000 levels deep is refused (the host
// lives on); command names that would have to be cut (a NUL, a lone surrogate) are refused,
// not shortened.
TEST_F(Hardening, DeepMessagesAndCutCommandNamesAreRefused) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  // If the command name below were cut at its NUL, what remains would be a real read command, and
  // the answer would be this file's text.
  std::string plain_file = (box.root / "home" / "name.txt").string();
  {
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the host is asked for it.
    std::ofstream(plain_file) << "secret";
  }
  // Posted as the bridge would, with its key: no page-side JSON.stringify limits the depth.
  for (size_t depth : {80000u, 200000u})
    host.command(Json{{"window", "main"},
                      {"keyed", true},
                      {"script", "window.webkit.messageHandlers.sorvanta.postMessage({key: '__BRIDGE_KEY__', id: 900001,"
                                 " cmd: 'plugin:fs|exists', args: '{\"path\":' + '['.repeat(" + std::to_string(depth) +
                                     ") + ']'.repeat(" + std::to_string(depth) + ") + '}'});"}});
  // settle turns a refusal into a value, so one refused call does not end the body. nest(n) wraps
  // a zero in n arrays: 500 stays under the limit of 512 levels, 600 goes over it. The doubled
  // backslashes leave the escapes to JavaScript, so the NUL and the surrogates first come into
  // being in the page's own string. That these calls are answered at all shows that the host
  // outlived the deep messages before them.
  auto result = run_async(host, "names",
                          "const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e: String(e)}));"
                          "const nest = (n) => { let v = 0; for (let i = 0; i < n; i++) v = [v]; return v; };"
                          "return {"
                          "  deep: await settle(b.invoke('get_app_version', {v: nest(600)})),"
                          "  fine: await settle(b.invoke('get_app_version', {v: nest(500)})),"
                          "  nul: await settle(b.invoke('plugin:fs|read_text_file\\u0000junk', {path: " +
                              Json(plain_file).dump() + "})),"
                          "  surrogate: await settle(b.invoke('get_app_version\\uD800')),"
                          "  low: await settle(b.invoke('get_app_version\\uDC00x')),"
                          "  pair: await settle(b.invoke('get_app_version\\uD83D\\uDE00')),"
                          "  lines: await settle(b.invoke('get_app_version\\n{}\\n', {a: 1})),"
                          "  after: await settle(b.invoke('get_app_version')),"
                          "};");
  ASSERT_TRUE(result) << host.log();
  const Json& r = *result;
  // Checked as a whole text, so a refusal for some other reason would not pass.
  EXPECT_EQ(r["deep"], (Json{{"ok", false}, {"e", "invalid args for command get_app_version: the value is nested "
                                                   "deeper than 512 levels"}}));
  EXPECT_EQ(r["fine"], (Json{{"ok", true}, {"v", "1.1.0"}}));
  // One answer for three names: one with a NUL, one with a high surrogate lacking its low half,
  // and one with a low surrogate lacking its high half.
  const Json refused = {{"ok", false}, {"e", "invalid command name: it holds NUL or a lone surrogate"}};
  EXPECT_EQ(r["nul"], refused);
  EXPECT_EQ(r["surrogate"], refused);
  EXPECT_EQ(r["low"], refused);
  // D83D and DE00 form a whole pair, a single character that is F0 9F 98 80 in UTF-8. The name is
  // valid and read to its end, so it fails only for being unknown.
  EXPECT_EQ(r["pair"], (Json{{"ok", false}, {"e", "Command get_app_version\xF0\x9F\x98\x80 not found"}}));
  EXPECT_EQ(r["lines"], (Json{{"ok", false}, {"e", "Command get_app_version\n{}\n not found"}}))
      << "a name with line breaks is read whole";
  EXPECT_EQ(r["after"], (Json{{"ok", true}, {"v", "1.1.0"}}));
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// Messages posted by hand with the key are read whole: a missing command name is named as
// such, an argument text is parsed as it is (not cut at a NUL or a lone surrogate), a key or
// a bytes payload that is not exactly right is refused. Posts without the key are logged once,
// then counted.
TEST_F(Hardening, HandPostedMessagesAreReadWholeAndRefusalsAreCounted) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  // post goes straight to the message handler, past the bridge's invoke, so fields can be missing
  // or have the wrong type. A text answer is parsed and its first element dropped, which leaves
  // [ok, value]; an answer that is not a text becomes "unanswered". The calls that build the
  // object are awaited one by one, which fixes their order.
  host.command(Json{{"window", "main"},
                    {"keyed", true},
                    {"script", R"JS((async () => {
  const k = '__BRIDGE_KEY__';
  const post = (m) => window.webkit.messageHandlers.sorvanta.postMessage(m).then(
    (t) => typeof t === 'string' ? JSON.parse(t).slice(1) : 'unanswered', (e) => 'failed: ' + e);
  const out = {
    no_cmd: await post({key: k, args: '{}'}),
    number_cmd: await post({key: k, cmd: 7, args: '{}'}),
    nul_args: await post({key: k, cmd: 'plugin:path|basename', args: '{"path":"/a/x"}\u0000{"path":"/a/y"}'}),
    surrogate_args: await post({key: k, cmd: 'plugin:path|basename', args: '{"path":"/a/b\uD800c"}'}),
    emoji_args: await post({key: k, cmd: 'plugin:path|basename', args: '{"path":"/a/b\uD83D\uDE00c"}'}),
    bad_bytes: await post({key: k, cmd: 'plugin:fs|write_file', bytes: 'bm90IGJhc2U2NA=!'}),
    nul_key: await post({key: k + '\u0000x', cmd: 'get_app_version', args: '{}'}),
  };
  for (let i = 0; i < 800; i++) post(i % 2 ? {cmd: 'get_app_version', args: '{}'} : {key: 'guess' + i, cmd: 'x'});
  out.after = await post({key: k, cmd: 'get_app_version', args: '{}'});
  window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'raw', out});
})();)JS"}});
  // The 800 posts of the loop are not awaited: odd ones carry no key, even ones a wrong one. The
  // keyed call behind them is awaited, so this report comes only if the host still answers after
  // the refusals.
  auto r = host.wait_report(report_of("main", "raw"));
  ASSERT_TRUE(r) << host.log();
  const Json& out = (*r)["out"];
  // A message without a command and one whose command is a number get the same answer.
  const Json no_name = Json::array({false, "invalid message: no command name"});
  EXPECT_EQ(out["no_cmd"], no_name);
  EXPECT_EQ(out["number_cmd"], no_name);
  // Cut at the NUL, the text would be a valid object and the answer would be "x". Read whole, it
  // is two objects with a NUL between them, which is not JSON.
  EXPECT_EQ(out["nul_args"], Json::array({false, "invalid args for command plugin:path|basename: invalid JSON"}));
  // A lone surrogate has no UTF-8 form and becomes U+FFFD, the bytes EF BF BD. The literal is
  // split before the c, because the compiler would otherwise read it as one more hex digit of the
  // last escape.
  EXPECT_EQ(out["surrogate_args"], Json::array({true, "b\xEF\xBF\xBD" "c"}));
  // A whole pair is kept as its four UTF-8 bytes, in contrast to the lone half above.
  EXPECT_EQ(out["emoji_args"], Json::array({true, "b\xF0\x9F\x98\x80" "c"}));
  // Has to hold before the elements are read: an unanswered post would be a plain string here.
  ASSERT_TRUE(out["bad_bytes"].is_array()) << out;
  EXPECT_EQ(out["bad_bytes"][0], false);
  // rfind with position 0 matches at the start only. The rest of the message is left open and
  // shown if the check fails.
  EXPECT_EQ(out["bad_bytes"][1].get<std::string>().rfind("invalid bytes for command plugin:fs|write_file: ", 0), 0u)
      << out["bad_bytes"];
  // The right key followed by a NUL and more is not the key; a comparison that stops at the NUL
  // would have let it in. This post comes before the loop, so it is the first of the refused ones.
  EXPECT_EQ(out["nul_key"], "unanswered");
  EXPECT_EQ(out["after"], Json::array({true, "1.1.0"}));
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
  // 801 refused posts: the first at once, the others as one count when the window closed.
  std::string log = host.log();
  // Works on the copy of the log taken after the host ended, which therefore holds the line
  // written when the window closed.
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // The line break is part of the text, so only a line ending right there counts.
  EXPECT_EQ(count("[webview] refused a host call from a page of main without the bridge key\n"), 1u) << log;
  // The searched text stops after "in ", so whatever the line says next does not matter.
  EXPECT_EQ(count("[webview] refused 800 more host calls from a page of main without the bridge key in "), 1u) << log;
  // This shorter text matches both lines above, so a total of 2 rules out a third refusal line: 1
  // and 800 make up the 801 posts.
  EXPECT_EQ(count("[webview] refused"), 2u) << log;
}

// Links a script makes and clicks (from a timer, from an image's error handler, by an event
// it dispatches) and window.open never reach the system browser; each is refused like a
// new window no click asked for.
TEST_F(Hardening, ClicksAScriptMakesNeverOpenTheBrowser) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  // The timers run each click in a task of its own, with no user action under way. The image fails
  // to load, and its handler clicks a link before it reports. The last link has an empty target,
  // so it would replace the page itself rather than open a new window.
  host.run_script("main", R"JS(
    const link = (path, target = '_blank') => {
      const a = document.createElement('a');
      a.href = 'https://example.com/' + path;
      a.target = target;
      a.textContent = path;
      document.body.appendChild(a);
      return a;
    };
    setTimeout(() => link('timer').click(), 0);
    const img = document.createElement('img');
    img.onerror = () => {
      link('onerror').click();
      window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'onerror'});
    };
    img.src = 'data:image/png;base64,AAAA';
    document.body.appendChild(img);
    setTimeout(() => link('dispatched').dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true})), 0);
    setTimeout(() => window.open('https://example.com/window-open'), 0);
    setTimeout(() => link('same-window', '').click(), 0);
  )JS");
  // Shows that the error handler ran; without it, the absence of its address below would prove
  // nothing.
  ASSERT_TRUE(host.wait_report(report_of("main", "onerror"))) << host.log();
  // Three of them reach the host's policy (the timer's, the dispatched and the same-window
  // link); WebKit keeps window.open and the error handler's link to itself.
  const std::string refused = "[webview] did not open a https address of main that no click asked for";
  // The log is polled, as the refusals may be written after the page's report. The count only has
  // to reach three, so a further refusal would not fail the test.
  auto seen = poll_until([&]() -> std::optional<bool> {
    std::string log = host.log();
    size_t n = 0;
    for (size_t at = log.find(refused); at != std::string::npos; at = log.find(refused, at + 1)) ++n;
    return n >= 3 ? std::optional<bool>(true) : std::nullopt;
  });
  EXPECT_TRUE(seen) << host.log();
  // Looked at once the refusals are in the log, when the host has already decided about those
  // links. Searching for the host name alone covers all five addresses.
  EXPECT_EQ(box.opened().find("example.com"), std::string::npos) << "xdg-open got: " << box.opened();
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// A frame's address or a refresh inside a frame never reaches the system browser.
TEST_F(Hardening, FramesNeverOpenTheBrowserByThemselves) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  // Two ways for a frame to go somewhere without a click: its own src, and a refresh in the
  // document given by srcdoc.
  host.run_script("main",
                  "const f = document.createElement('iframe'); f.src = 'https://example.com/frame';"
                  "document.body.appendChild(f);"
                  "const g = document.createElement('iframe');"
                  "g.srcdoc = '<meta http-equiv=\"refresh\" content=\"0;url=https://example.com/refresh\">';"
                  "document.body.appendChild(g);");
  // Polls the host's log and gives plain true or false, so it can stand in an assertion.
  auto logged = [&](const std::string& text) {
    return poll_until([&] { return host.log().find(text) != std::string::npos ? std::optional<bool>(true) : std::nullopt; })
        .has_value();
  };
  const std::string refused = "[webview] did not open a https address of main that no click asked for";
  ASSERT_TRUE(logged(refused)) << host.log();
  // Both frames reach the policy; neither address went out.
  ASSERT_TRUE(poll_until([&] {
    // Both searches use one copy of the log. The second starts one character after the first hit,
    // so the same line is not found twice.
    std::string log = host.log();
    size_t first = log.find(refused);
    return first != std::string::npos && log.find(refused, first + 1) != std::string::npos ? std::optional<bool>(true)
                                                                                             : std::nullopt;
  })) << host.log();
  // Each address is looked for by its path, so a failure tells which of the two frames got
  // through.
  EXPECT_EQ(box.opened().find("example.com/frame"), std::string::npos) << box.opened();
  EXPECT_EQ(box.opened().find("example.com/refresh"), std::string::npos) << box.opened();
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// Reads of a FIFO in the scope answer at once (it is not a regular file); with several of
// them asked for, later fs calls are still answered and exit_app ends the process.
TEST_F(Hardening, AFifoNeitherBlocksFsCallsNorQuitting) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A read
  // that did not look at the file type first would hang.
  fs::path fifo = box.root / "home" / "stuck.fifo";
  // Removing a name that does not exist is no error, while mkfifo fails if the name is taken.
  fs::remove(fifo);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Six reads run together, and exists is asked only when they have settled. If each read held on
  // to a thread, Promise.all would not finish and no report would come.
  auto result = run_async(host, "fifo",
                          "const path = " + Json(fifo.string()).dump() + ";"
                          "const settle = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e: String(e)}));"
                          "const reads = await Promise.all([1, 2, 3, 4, 5, 6].map(() =>"
                          "  settle(b.invoke('plugin:fs|read_text_file', {path}))));"
                          "return {reads, exists: await settle(b.invoke('plugin:fs|exists', {path}))};");
  ASSERT_TRUE(result) << host.log();
  for (const auto& r : (*result)["reads"])
    EXPECT_EQ(r, (Json{{"ok", false},
                       {"e", "failed to open file at path: " + fifo.string() + " with error: not a regular file"}}));
  // The path exists although it cannot be read: only reading asks for a regular file.
  EXPECT_EQ((*result)["exists"], (Json{{"ok", true}, {"v", true}}));
  // Quitting comes after the reads, so one still stuck in the background would show as a process
  // that does not end.
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// With another program holding the library's write lock and 200 writes waiting for it, a
// screen capture still answers while the lock is held: the writes wait on threads of the
// database's own, not on the ones captures need.
TEST_F(Hardening, WritesWaitingOnALockedDatabaseLeaveCapturesFree) {
  Host host(box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  // The host opens the database first, so the second connection below joins a file already in use.
  ASSERT_TRUE(run_async(host, "loaded", "return await b.invoke('plugin:sql|load', {db: 'sqlite:lumeray.db'});"));
  const fs::path file = box.root / "config" / "app.sorvanta.desktop" / "lumeray.db";
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  // IMMEDIATE takes the write lock at once; a plain BEGIN would take it only with the first write.
  // The lock is held until the ROLLBACK below, through the whole capture.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(other);
  // The deadline is shorter than the writes ahead of the capture would take to give up.
  auto captured = run_async(host, "captured",
                            "window.writes = [];"
                            "for (let i = 0; i < 200; i++) window.writes.push(b.invoke('plugin:sql|execute',"
                            "  {db: 'sqlite:lumeray.db', query: 'DELETE FROM meetings WHERE id = $1', values: ['w' + i]})"
                            "  .then(() => 'ok', (e) => String(e)));"
                            "const shot = await b.invoke('capture_screen', {area: {monitor: 0, x: 0, y: 0, width: 10, height: 10}});"
                            "return shot !== undefined;",
                            std::chrono::seconds(45));
  // Given up whether or not the capture came, because the writes still waiting need it to finish.
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  // What counts is that an answer came within the 45 seconds, while the lock was still held.
  EXPECT_TRUE(captured) << "the capture waited behind the writes\n" << host.log();
  // Once the lock is gone the writes behind it go through.
  auto settled = run_async(host, "settled", "return (await Promise.all(window.writes)).length;", e2e::kLongWait);
  // The promises were kept on window, so this later script can still reach them. Each settles to
  // "ok" or to its error text, so 200 says that every write was answered, not that each one
  // succeeded.
  EXPECT_EQ(settled, Json(200));
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// Signal 0 delivers nothing and only checks, and a negative id addresses the whole process group.
// EPERM means that the group exists but may not be signalled, so it counts as alive.
bool group_alive(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno == EPERM; }

// SIGTERM, SIGINT and SIGHUP quit as exit_app does: the running AI tool's process group is
// ended, no single-instance file is left and the exit status is 0.
TEST_F(Hardening, QuitSignalsCleanUpLikeExitApp) {
  // Where the tool tells its process group id; the test has no other way to learn it.
  fs::path pgid_file = box.root / "tool.pgid";
  {
    std::ofstream tool(box.root / "bin" / "fake-tool");
    // Field 5 of /proc/$$/stat is the process group id; counting by spaces works because the name
    // fake-tool has none. The number is written under another name and then moved, so a reader
    // finds either no file or a whole number. The sleep in the background gives the group a second
    // process, which ending the shell alone would leave behind.
    tool << "#!/bin/sh\ncut -d' ' -f5 /proc/$$/stat > '" << pgid_file.string() << ".tmp'\n"
         << "mv '" << pgid_file.string() << ".tmp' '" << pgid_file.string() << "'\n"
         << "sleep 600 &\nwait\n";
  }
  // The stream made the file without execute permission, which the host needs to run it.
  fs::permissions(box.root / "bin" / "fake-tool", fs::perms::owner_all);
  const fs::path instance = box.root / "runtime" / "app.sorvanta.desktop";
  for (int signum : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signum));
    // The sandbox is shared by the three rounds; a file left by the last one would give the id of
    // a group already gone.
    fs::remove(pgid_file);
    Host host(box, {}, true, SV_E2E_BINARY, /*new_session=*/true);
    ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
    host.run_script("main", "window.__SORVANTA__.invoke('cli_run', {requestId: 'signal', tool: 'custom',"
                            " prompt: 'p', command: 'fake-tool'});");
    // The tool starts some time after the call, so the file is polled. The id has to be above 0,
    // because kill with 0 would address the test's own process group.
    auto pgid = poll_until([&]() -> std::optional<pid_t> {
      std::ifstream in(pgid_file);
      pid_t id = 0;
      return in >> id && id > 0 ? std::optional<pid_t>(id) : std::nullopt;
    });
    ASSERT_TRUE(pgid) << host.log();
    // Without this, finding the group gone later would not show that the host ended it.
    ASSERT_TRUE(group_alive(*pgid));
    // A move 100 ms before the signal: its save is still waiting when the signal comes.
    const int x = 100 + signum, y = 200 + signum;
    // Awaited, so the window has its new position before the delay begins.
    ASSERT_TRUE(run_async(host, "moved", "await b.invoke('plugin:window|set_position', {label: 'main',"
                                         " value: {Physical: {x: " + std::to_string(x) + ", y: " + std::to_string(y) +
                                         "}}}); return true;"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Sent to the host's process alone, so it is up to the host to end the tool.
    ASSERT_EQ(::kill(host.pid(), signum), 0);
    // Gives nothing if the host did not end in time, which is checked before the status is read.
    auto status = host.wait_exit();
    ASSERT_TRUE(status) << "the host did not end\n" << host.log();
    EXPECT_EQ(*status, 0) << host.log();
    EXPECT_NE(host.log().find("[app] quitting on a signal"), std::string::npos) << host.log();
    // Polled, since processes that were ended can remain for a moment until they are reaped.
    EXPECT_TRUE(poll_until([&] { return group_alive(*pgid) ? std::nullopt : std::optional<bool>(true); }))
        << "the tool's process group outlived the host";
    EXPECT_FALSE(fs::exists(instance / "instance.sock"));
    EXPECT_FALSE(fs::exists(instance / "instance.lock"));
    std::ifstream state(box.root / "data" / "app.sorvanta.desktop" / "window-state.json");
    // With exceptions turned off, a missing or broken file gives a discarded value. That is not an
    // object, so it fails the check below with the log instead of throwing.
    auto saved = Json::parse(state, nullptr, false);
    ASSERT_TRUE(saved.is_object() && saved.contains("overlay")) << "no window state was written\n" << host.log();
    // The default of -1 stands for a missing key and cannot equal the expected value, which is
    // above 100.
    EXPECT_EQ(saved["overlay"].value("x", -1), x) << saved.dump();
    EXPECT_EQ(saved["overlay"].value("y", -1), y) << saved.dump();
  }
}

// A signal early in start-up, before the page or even the windows exist, still ends the host
// as exit_app does. When the host had not yet reached its start-up (no instance lock at the
// moment of the signal: a loaded machine), it may die of the signal, but leaves nothing behind.
TEST_F(Hardening, SignalsDuringStartUpLeaveNothingBehind) {
  const fs::path instance = box.root / "runtime" / "app.sorvanta.desktop";
  const struct {
    // The delay before the signal and the signal itself. The four delays aim at different points
    // of start-up, and which point each one hits depends on the machine.
    int after_ms, signum;
  } cases[] = {{200, SIGTERM}, {600, SIGINT}, {1000, SIGTERM}, {1500, SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.after_ms) + " ms, " + strsignal(c.signum));
    Host host(box, {}, true, SV_E2E_BINARY, /*new_session=*/true);
    // A plain sleep instead of waiting for the ready report, since the signal is meant to come
    // before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
    // Looked at before the signal, because a host that quits properly removes the lock and the
    // answer would be lost.
    const bool started = fs::exists(instance / "instance.lock");
    ASSERT_EQ(::kill(host.pid(), c.signum), 0);
    auto status = host.wait_exit();
    ASSERT_TRUE(status) << "the host did not end\n" << host.log();
    // The status is judged only if start-up had been reached. The two checks below hold in either
    // case.
    if (started) EXPECT_EQ(*status, 0) << host.log();
    EXPECT_FALSE(fs::exists(instance / "instance.sock")) << host.log();
    EXPECT_FALSE(fs::exists(instance / "instance.lock")) << host.log();
  }
}

// A memory figure of the host from /proc, in KiB ("VmHWM", "VmRSS").
size_t status_kib(pid_t pid, const std::string& field) {
  // Read anew at each call, so the figure is that of the moment. If the process is gone the stream
  // does not open, the loop does not run and the result is 0.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // For a line such as "VmRSS:   51200 kB" the name has to stand at the start and be followed by
  // the colon, so a longer name does not match. stoul skips the blanks and stops at the unit,
  // giving 51200.
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoul(line.substr(field.size() + 1));
  // A field that was not found gives 0, which the caller has to tell from a real figure.
  return 0;
}

// An AI tool that writes 100 MB, to a page that takes every chunk: the host holds back reading
// while the page is behind, so its peak memory grows by less than the bound over what it had
// before the run, and the page still gets every byte. One plain stream; one stream-json line of
// 100 MB (cut at 4 MiB, nothing of it shown but the result's text); a hundred stream-json text
// deltas of 1 MiB.
TEST_F(Hardening, HugeToolOutputKeepsHostMemoryBounded) {
  // 64 MiB, well under the 100 MiB each tool writes, so a host that kept the whole output in
  // memory would go over it.
  constexpr size_t kBoundKib = 64 * 1024;
  // 104857600 is 100 times 1024 times 1024. The zero bytes become the letter x, one character for
  // each byte and no line break anywhere.
  const std::string mib100 = "head -c 104857600 /dev/zero | tr '\\0' x\n";
  // Opens a JSON line and stops inside its text, with no line break. The letters follow, and the
  // cases close the line with a quote and three braces: one for delta, one for event and one for
  // the whole object.
  const std::string delta = "printf '%s' '{\"type\":\"stream_event\",\"event\":{\"type\":\"content_block_delta\","
                            "\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"'\n";
  // The closing line of a stream-json run. Its text has 4 characters, the count expected when
  // nothing else is shown.
  const std::string result = "echo '{\"type\":\"result\",\"subtype\":\"success\",\"is_error\":false,\"result\":\"done\"}'\n";
  // The empty loop leaves the last argument in $last. A call that ends in --help succeeds at once
  // without the huge output. Otherwise standard input is read to its end first, so the side that
  // writes the prompt can finish.
  const std::string help = "for last; do :; done\n[ \"$last\" = --help ] && exit 0\ncat > /dev/null\n";
  // chars is what the page has to receive in all: 104857600 for the plain stream, 4 for the single
  // cut line, where only the result's text counts, and 100 times 1048576, again 104857600, for the
  // deltas. A double holds these numbers exactly.
  const struct {
    const char* name;
    const char* tool;
    const char* program;
    std::string body;
    double chars;
  } cases[] = {
      {"plain", "custom", "big-plain", help + mib100, 104857600.0},
      {"one line", "claude-code", "claude", help + delta + mib100 + "printf '\"}}}\\n'\n" + result, 4.0},
      {"deltas", "claude-code", "claude",
       help + "i=0\nwhile [ $i -lt 100 ]; do\n" + delta + "head -c 1048576 /dev/zero | tr '\\0' x\nprintf '\"}}}\\n'\n"
                  "i=$((i+1))\ndone\n" + result,
       104857600.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The block closes the file before the host runs it: Linux refuses to execute a file that is
      // still open for writing.
      std::ofstream tool(box.root / "bin" / c.program);
      tool << "#!/bin/sh\n" << c.body;
    }
    fs::permissions(box.root / "bin" / c.program, fs::perms::owner_all);
    // A new host for each case, so that memory kept from one run does not count towards the next.
    Host host(box, {});
    ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
    // The listeners have to be in place before the tool starts, or the first chunks would be
    // missed. The page keeps only the sum of the lengths, not the text. The done handler reports
    // the sum as it stands, so a chunk that came after it would be missing from the total.
    ASSERT_TRUE(run_async(host, "listening",
                          "window.__huge = {chars: 0};"
                          "await b.listen('cli://chunk', (e) => { if (e.payload.requestId === 'huge')"
                          "  window.__huge.chars += e.payload.text.length; });"
                          "await b.listen('cli://done', (e) => { if (e.payload.requestId === 'huge')"
                          "  b.emit('fixture://report', {label: 'main', kind: 'huge-done', chars: window.__huge.chars,"
                          "                              done: e.payload}); });"
                          "return true;"));
    // The peak from here on.
    {
      std::ofstream reset("/proc/" + std::to_string(host.pid()) + "/clear_refs");
      // Writing 5 to clear_refs sets the peak, VmHWM, back to the current resident size, so memory
      // used only during start-up does not count.
      reset << "5";
    }
    const size_t before = status_kib(host.pid(), "VmRSS");
    // 0 would mean that the field could not be read, and the growth measured against it would say
    // nothing.
    ASSERT_GT(before, 0u);
    // Only the custom tool is given its program by name. The conversion to std::string makes this
    // a comparison of texts, not of pointers.
    std::string command = std::string(c.tool) == "custom" ? ", command: '" + std::string(c.program) + "'" : "";
    // An hour as the time limit, so that a slow machine does not end the tool before its output is
    // through.
    host.run_script("main", "window.__SORVANTA__.invoke('cli_run', {requestId: 'huge', tool: '" + std::string(c.tool) +
                                "', prompt: 'p', timeoutSecs: 3600" + command + "});");
    auto done = host.wait_report(report_of("main", "huge-done"), e2e::kLongWait);
    ASSERT_TRUE(done) << host.log();
    // Checked apart from the count: all the text could have arrived from a run that then ended in
    // an error.
    EXPECT_EQ((*done)["done"]["ok"], true) << (*done)["done"];
    // Exact equality: the holding back may delay chunks, but may neither drop nor repeat any.
    EXPECT_EQ((*done)["chars"].get<double>(), c.chars);
    // Read while the host is still running, since its /proc entry goes with the process.
    const size_t peak = status_kib(host.pid(), "VmHWM");
    // The figures are unsigned, so a peak below the starting value would wrap round to a huge
    // number; taking the smaller of the two makes the growth 0 instead. With 150000 KiB before and
    // a peak of 180000 KiB the growth is 30000, under the bound of 65536.
    EXPECT_LT(peak - std::min(peak, before), kBoundKib)
        << "peak " << peak / 1024 << " MiB after " << before / 1024 << " MiB before the run";
    // Printed for passing runs as well, so the distance to the bound can be followed.
    std::printf("[ %s ] host memory before the run %zu MiB, peak %zu MiB\n", c.name, before / 1024, peak / 1024);
    host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    // Ends this host before the next case writes its own tool and starts another in the same
    // folders.
    EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
  }
}

}  // namespace
