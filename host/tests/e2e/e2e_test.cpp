// End-to-end checks of the real GTK/WebKitGTK host (run under xvfb-run by ctest): the
// sorvanta_e2e binary is started with private XDG folders and a fake `xdg-open` on PATH,
// its fixture page reports through the bridge, and X11 is inspected directly.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "e2e/e2e_support.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include "e2e/x_session.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::poll_until;
using e2e::report_of;
using e2e::Sandbox;
using e2e::XSession;

// Runs `body` in the overlay's page as an async function with `b` the bridge, which ends by
// reporting `kind`; one that throws reports `kind` with what it threw as "failed". Returns the
// report.
std::optional<Json> run_in_page(Host& host, const std::string& kind, const std::string& body) {
  host.run_script("main", "(async () => { const b = window.__SORVANTA__;" + body +
                              "})().catch((e) => window.__SORVANTA__.emit('fixture://report',"
                              " {label: 'main', kind: '" + kind + "', failed: String(e)}));");
  return host.wait_report(report_of("main", kind));
}

// Waits until `text` shows up in what `read` returns.
bool eventually_contains(const std::function<std::string()>& read, const std::string& text) {
  return poll_until([&] { return read().find(text) != std::string::npos ? std::optional<bool>(true) : std::nullopt; })
      .has_value();
}

constexpr uint32_t kFixtureColour = 0x20a060;  // rgb(32, 160, 96)

class EndToEnd : public ::testing::Test {
 protected:
  static inline Sandbox* box = nullptr;
  static void SetUpTestSuite() { box = new Sandbox(); }
  static void TearDownTestSuite() {
    delete box;
    box = nullptr;
  }
};

// One run of the host: its first reply and event, the overlay on screen, an external link,
// page storage written for the next run, and exit_app.
TEST_F(EndToEnd, FirstRun) {
  Host host(*box, {});
  auto ready = host.wait_report(report_of("main", "ready"));
  ASSERT_TRUE(ready) << host.log();
  EXPECT_EQ((*ready)["version"], "1.1.0");
  EXPECT_TRUE((*ready)["stored"].is_null());
  EXPECT_TRUE(host.wait_report(report_of("main", "echo"))) << "the page's own event did not come back";

  // A bytes payload crosses the bridge as such; arguments JSON cannot carry never leave the page.
  host.run_script("main",
                  "const b = window.__SORVANTA__;"
                  "const outcome = (p) => p.then((v) => ({ok: true, v}), (e) => ({ok: false, e: String(e)}));"
                  "Promise.all([outcome(b.invoke('set_click_through', new Uint8Array([1, 2, 3]))),"
                  "             outcome(b.invoke('get_app_version', {n: 1n})),"
                  "             outcome(b.invoke('plugin:event|emit_to', {target: 5, event: 'fixture://x'}))])"
                  "  .then(([bytes, bad, odd]) =>"
                  "    b.emit('fixture://report', {label: 'main', kind: 'calls', bytes, bad, odd}));");
  auto calls = host.wait_report(report_of("main", "calls"));
  ASSERT_TRUE(calls) << host.log();
  EXPECT_EQ((*calls)["bytes"],
            (Json{{"ok", false},
                  {"e", "command set_click_through expected a value for key enabled but the IPC call used a bytes payload"}}));
  EXPECT_EQ((*calls)["bad"]["ok"], false);
  EXPECT_NE((*calls)["bad"]["e"].get<std::string>().find("BigInt"), std::string::npos) << (*calls)["bad"];
  EXPECT_EQ((*calls)["odd"]["ok"], false) << "a target of the wrong type answers an error (the host lives on)";

  XSession x;
  ASSERT_TRUE(x.ok());
  auto main = poll_until([&] {
    auto w = x.find_role("main");
    return w && w->viewable && w->width == 680 && w->height == 120 ? w : std::nullopt;
  });
  ASSERT_TRUE(main) << "\"main\" is not mapped at 680x120";
  int cx = main->root_x + main->width / 2, cy = main->root_y + main->height / 2;
  auto colour = poll_until([&]() -> std::optional<uint32_t> {
    auto p = x.pixel(cx, cy);
    return p && *p == kFixtureColour ? p : std::nullopt;
  });
  EXPECT_TRUE(colour) << "centre pixel " << std::hex << x.pixel(cx, cy).value_or(0);

  // A link with target _blank over the whole page, clicked for real.
  host.run_script("main",
                  "const a = document.createElement('a');"
                  "a.href = 'https://example.com/e2e?q=1'; a.target = '_blank'; a.textContent = 'link';"
                  "a.style.cssText = 'position:fixed;inset:0;display:block';"
                  "document.body.appendChild(a);"
                  "window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'link-ready'});");
  ASSERT_TRUE(host.wait_report(report_of("main", "link-ready")));
  x.click(cx, cy);
  EXPECT_TRUE(eventually_contains([] { return box->opened(); }, "https://example.com/e2e?q=1"))
      << "xdg-open got: " << box->opened();

  host.run_script("main",
                  "localStorage.setItem('fixture-stored', 'kept');"
                  "window.__SORVANTA__.invoke('exit_app');");
  auto status = host.wait_exit();
  ASSERT_TRUE(status) << "exit_app did not end the process\n" << host.log();
  EXPECT_EQ(*status, 0) << host.log();
}

// A command's reply reaches the page before the events its work sends once it has answered:
// a CLI run whose command does not exist answers null and ends at once with "cli://done".
// Each run is awaited by code that notes the reply, and the listener notes the end; many
// runs side by side keep both kinds of deliveries in flight together.
TEST_F(EndToEnd, RepliesPrecedeTheEventsTheirCommandsCaused) {
  Host host(*box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  auto order = run_in_page(host, "order",
                   "  const seen = []; const runs = 40;"
                   "  let ended = 0; let finish; const all = new Promise((r) => (finish = r));"
                   "  await b.listen('cli://done', (e) => {"
                   "    seen.push('done ' + e.payload.requestId);"
                   "    if (++ended === runs) finish();"
                   "  });"
                   "  const replies = [];"
                   "  for (let i = 0; i < runs; i++) {"
                   "    const id = 'order-' + i;"
                   "    replies.push(b.invoke('cli_run', {requestId: id, tool: 'custom', prompt: 'hi',"
                   "                                    command: '/nonexistent/sorvanta-tool'})"
                   "      .then((v) => seen.push('reply ' + id + ' ' + JSON.stringify(v))));"
                   "  }"
                   "  await Promise.all(replies); await all;"
                   "  b.emit('fixture://report', {label: 'main', kind: 'order', seen});");
  ASSERT_TRUE(order) << host.log();
  ASSERT_FALSE(order->contains("failed")) << (*order)["failed"];
  const auto& seen = (*order)["seen"];
  ASSERT_EQ(seen.size(), 80u) << seen;
  for (int i = 0; i < 40; ++i) {
    const std::string id = "order-" + std::to_string(i);
    auto at = [&](const std::string& entry) {
      for (size_t k = 0; k < seen.size(); ++k)
        if (seen[k] == entry) return static_cast<int>(k);
      return -1;
    };
    int reply = at("reply " + id + " null"), done = at("done " + id);
    ASSERT_GE(reply, 0) << id << " got no null reply: " << seen;
    ASSERT_GE(done, 0) << id << " did not end: " << seen;
    EXPECT_LT(reply, done) << id << ": " << seen;
  }
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// Commands that answer where their message arrives (the event group, the app group, the
// version) and commands that wait for a turn of the main loop (the window group) settle in the
// order the page sent them, hundreds in flight at once: one answered at once never overtakes
// one that waits. The page's own events come back to its listener meanwhile.
TEST_F(EndToEnd, CommandsAnsweredAtOnceNeverOvertakeWaitingOnes) {
  Host host(*box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  auto order = run_in_page(host, "order",
                   "  const settled = []; let heard = 0;"
                   "  await b.listen('fixture://tick', () => heard++);"
                   "  const kinds = [() => b.invoke('plugin:window|is_visible'), () => b.invoke('get_app_version'),"
                   "                 () => b.emit('fixture://tick', {}), () => b.invoke('plugin:window|title'),"
                   "                 () => b.invoke('plugin:app|version')];"
                   "  const calls = [];"
                   "  for (let i = 0; i < 500; i++)"
                   "    calls.push(kinds[i % kinds.length]().then(() => settled.push(i),"
                   "                                              (e) => settled.push('failed ' + i + ': ' + e)));"
                   "  await Promise.all(calls);"
                   "  b.emit('fixture://report', {label: 'main', kind: 'order', settled, heard});");
  ASSERT_TRUE(order) << host.log();
  ASSERT_FALSE(order->contains("failed")) << (*order)["failed"];
  const auto& settled = (*order)["settled"];
  ASSERT_EQ(settled.size(), 500u) << settled;
  for (size_t i = 0; i < settled.size(); ++i) ASSERT_EQ(settled[i], Json(i)) << "settled in this order: " << settled;
  EXPECT_EQ((*order)["heard"], 100);
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// A page's own events come back to its listener as it sent them, emitted to every window and
// to its own: nesting, brackets and quotes inside strings, characters beyond ASCII, numbers
// at the edges of their forms, no payload at all; a lone surrogate arrives as U+FFFD.
TEST_F(EndToEnd, PageEventsComeBackAsTheyWereSent) {
  Host host(*box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  auto r = run_in_page(host, "again",
                   "  const got = []; let wake = null;"
                   "  await b.listen('fixture://again', (e) => { got.push(JSON.stringify(e.payload)); if (wake) wake(); });"
                   "  const payloads = [{b: [1, 2, {c: '}]\"{['}], a: 0.1}, 'ä😀\\n\\\\\"', [1e21, 2 ** 53 + 2, 1e-7, -0, 0.1 + 0.2],"
                   "    null, '\\ud800x', {deep: [[[[{}]]]]}, true, undefined];"
                   "  for (const send of [(p) => b.emit('fixture://again', p),"
                   "                      (p) => b.emitTo('main', 'fixture://again', p)]) {"
                   "    for (const p of payloads) {"
                   "      const arrived = new Promise((r) => (wake = r));"
                   "      await send(p); await arrived;"
                   "    }"
                   "  }"
                   "  b.emit('fixture://report', {label: 'main', kind: 'again', got});");
  ASSERT_TRUE(r) << host.log();
  ASSERT_FALSE(r->contains("failed")) << (*r)["failed"];
  const std::vector<std::string> expected = {
      R"({"b":[1,2,{"c":"}]\"{["}],"a":0.1})", "\"ä😀\\n\\\\\\\"\"", "[1e+21,9007199254740994,1e-7,0,0.30000000000000004]",
      "null", "\"\xEF\xBF\xBDx\"", R"({"deep":[[[[{}]]]]})", "true", "null"};
  std::vector<std::string> got = (*r)["got"].get<std::vector<std::string>>();
  ASSERT_EQ(got.size(), 2 * expected.size()) << (*r)["got"];
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i % expected.size()]) << i;
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// A file's bytes reach the page as an ArrayBuffer, whole: every byte value, ten megabytes
// and an empty file (the page compares an FNV-1a hash with the test's).
TEST_F(EndToEnd, FileBytesArriveWholeAsAnArrayBuffer) {
  Host host(*box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();
  const auto home = box->root / "home";
  std::string bytes(10 * 1024 * 1024 + 7, '\0');
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    hash = (hash ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
  }
  std::ofstream(home / "large.bin", std::ios::binary) << bytes;
  std::ofstream(home / "empty.bin", std::ios::binary).flush();
  host.run_script("main", "(async () => { const b = window.__SORVANTA__;"
                          "  const read = async (name) => {"
                          "    const started = performance.now();"
                          "    try {"
                          "      const v = await b.invoke('plugin:fs|read_file', {path: " + Json(home.string()).dump() + " + '/' + name});"
                          "      const ms = Math.round(performance.now() - started);"
                          "      const u = new Uint8Array(v); let h = 2166136261;"
                          "      for (let i = 0; i < u.length; i++) h = Math.imul(h ^ u[i], 16777619) >>> 0;"
                          "      return {type: Object.prototype.toString.call(v), length: u.length, hash: h, ms};"
                          "    } catch (e) { return {error: String(e)}; }"
                          "  };"
                          "  b.emit('fixture://report', {label: 'main', kind: 'bytes', large: await read('large.bin'),"
                          "    empty: await read('empty.bin'), missing: await read('missing.bin')});"
                          "})();");
  auto r = host.wait_report(report_of("main", "bytes"));
  ASSERT_TRUE(r) << host.log();
  std::printf("10 MB read in %s ms\n", (*r)["large"]["ms"].dump().c_str());
  EXPECT_EQ((*r)["large"]["type"], "[object ArrayBuffer]") << *r;
  EXPECT_EQ((*r)["large"]["length"], bytes.size());
  EXPECT_EQ((*r)["large"]["hash"], hash);
  EXPECT_EQ((*r)["empty"], (Json{{"type", "[object ArrayBuffer]"}, {"length", 0}, {"hash", 2166136261u},
                                 {"ms", (*r)["empty"]["ms"]}}));
  EXPECT_NE((*r)["missing"].value("error", "").find("missing.bin"), std::string::npos) << *r;
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

// Only our own top-frame page reaches the host; the page never leaves our scheme.
TEST_F(EndToEnd, ForeignFramesAndNavigationsAreRefused) {
  Host host(*box, {});
  ASSERT_TRUE(host.wait_report(report_of("main", "ready"))) << host.log();

  // A sandboxed frame posts to the host's message handler without the key (it asks for
  // exit_app, which would end the process if it got through).
  host.run_script("main",
                  "window.addEventListener('message', () =>"
                  "  window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'frame-posted'}));"
                  "const f = document.createElement('iframe');"
                  "f.sandbox = 'allow-scripts';"
                  "f.srcdoc = `<script>try { window.webkit.messageHandlers.sorvanta.postMessage("
                  "  {key: 'guess', id: 1, cmd: 'exit_app', args: '{}'}); } catch (e) {}"
                  "  parent.postMessage('posted', '*');</` + `script>`;"
                  "document.body.appendChild(f);");
  ASSERT_TRUE(host.wait_report(report_of("main", "frame-posted"))) << host.log();
  auto log = [&] { return host.log(); };
  EXPECT_TRUE(eventually_contains(log, "[webview] refused a host call from a page of main")) << host.log();

  // WebKit itself stops file: here; another host of our scheme reaches the policy.
  host.run_script("main", "location.href = 'file:///etc/hostname';");
  host.run_script("main", "location.href = 'sorvanta://elsewhere/index.html';");
  EXPECT_TRUE(eventually_contains(log, "[webview] refused navigation of main to a sorvanta address")) << host.log();
  // An external address no click asked for stays where it is (a click on a link goes out,
  // see FirstRun).
  host.run_script("main", "location.href = 'https://example.com/top';");
  EXPECT_TRUE(eventually_contains(log, "[webview] did not open a https address of main that no click asked for"))
      << host.log();
  EXPECT_EQ(box->opened().find("https://example.com/top"), std::string::npos) << "xdg-open got: " << box->opened();

  // Still the same page with a working bridge.
  host.run_script("main", "window.__SORVANTA__.emit('fixture://report', {label: 'main', kind: 'still-here',"
                          " url: location.href});");
  auto here = host.wait_report(report_of("main", "still-here"));
  ASSERT_TRUE(here);
  EXPECT_EQ((*here)["url"], "sorvanta://localhost/index.html");
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

TEST_F(EndToEnd, PageStorageSurvivesARestart) {
  Host host(*box, {});
  auto ready = host.wait_report(report_of("main", "ready"));
  ASSERT_TRUE(ready) << host.log();
  EXPECT_EQ((*ready)["stored"], "kept");
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), std::optional<int>(0)) << host.log();
}

TEST_F(EndToEnd, SecondStartHandsItsArgumentsToTheFirst) {
  Host first(*box, {});
  ASSERT_TRUE(first.wait_report(report_of("main", "ready"))) << first.log();
  {
    Host second(*box, {"--from-second", "two words"});
    EXPECT_EQ(second.wait_exit(), std::optional<int>(0)) << second.log();
  }
  auto events = [&] {
    std::vector<Json> out;
    for (const auto& r : first.reports())
      if (r.value("label", "") == "main" && r.value("kind", "") == "event") out.push_back(r);
    return out;
  };
  ASSERT_TRUE(first.wait_report([](const Json& r) {
    return r.value("label", "") == "main" && r.value("event", "") == "lumeray://second-instance";
  })) << first.log();
  auto seen = events();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["event"], "lumeray://focus-input");
  EXPECT_EQ(seen[0]["payload"], Json::object());
  EXPECT_EQ(seen[1]["event"], "lumeray://second-instance");
  EXPECT_EQ(seen[1]["payload"]["argv"], (Json{SV_E2E_BINARY, "--from-second", "two words"}));
  first.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(first.wait_exit(), std::optional<int>(0)) << first.log();
}

// The product binary when it is built, else the end-to-end one (same start-up code).
#ifdef SV_PRODUCT_BINARY
constexpr const char* kProductBinary = SV_PRODUCT_BINARY;
#else
constexpr const char* kProductBinary = SV_E2E_BINARY;
#endif

TEST_F(EndToEnd, WithoutADisplayTheBuildFails) {
  Host host(*box, {}, /*with_display=*/false, kProductBinary);
  auto status = host.wait_exit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_NE(host.log().find("error while building the Sorvanta application: "), std::string::npos) << host.log();
}

}  // namespace
