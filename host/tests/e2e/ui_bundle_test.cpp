// The real UI bundle inside the GTK host (run under xvfb-run by ctest): sorvanta_e2e_ui is
// the end-to-end binary with ui/dist embedded. Each window's page is probed through the test
// hook that runs a script in it; the probes answer as "fixture://report" events.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "e2e/e2e_support.h"

namespace {

using e2e::Host;
using e2e::Json;
using e2e::report_of;
using e2e::Sandbox;

constexpr auto kStartWait = e2e::kLongWait;

// A page script that emits `fields` (a JS object expression) as a report of this window.
std::string report_script(const std::string& kind, const std::string& fields) {
  return "window.__SORVANTA__.emit('fixture://report', Object.assign({label: window.__SORVANTA__.label, kind: '" +
         kind + "'}, " + fields + "))";
}

// Waits in the page (up to 40 s) until the UI mounted a root (a hidden dashboard: until its
// start-up has marked the document), then reports what it sees.
std::string probe_script() {
  return "(async () => {"
         "  const up = () => document.querySelector('[data-root]') ||"
         "    (document.hidden && document.documentElement.dataset.window === 'dashboard');"
         "  for (let i = 0; i < 800 && !up(); i++)"
         "    await new Promise((r) => setTimeout(r, 50));"
         "  const root = document.querySelector('[data-root]');" +
         report_script("probe",
                       "{url: location.href, window: document.documentElement.dataset.window ?? null,"
                       " root: root ? root.dataset.root : null,"
                       " monitor: root && root.dataset.monitorIndex !== undefined ? root.dataset.monitorIndex : null,"
                       " mocked: window.__LUMERAY_MOCKED__ === undefined ? 'unset' : String(window.__LUMERAY_MOCKED__),"
                       " bundled: [...document.scripts].some((s) => /\\/assets\\/index-(?!fixture)[^/]*\\.js$/.test(s.src))}") +
         "; })();";
}

class UiBundle : public ::testing::Test {
 protected:
  static inline Sandbox* box = nullptr;
  static inline Host* host = nullptr;
  static void SetUpTestSuite() {
    box = new Sandbox();
    host = new Host(*box, {});
  }
  static void TearDownTestSuite() {
    if (host) {
      host->run_script("main", "window.__SORVANTA__.invoke('exit_app');");
      host->wait_exit();
    }
    delete host;
    host = nullptr;
    delete box;
    box = nullptr;
  }

  // The probe of one window, asked until its page answers (a page still loading drops it).
  static std::optional<Json> probe(const std::string& label) {
    auto deadline = e2e::Clock::now() + kStartWait;
    while (e2e::Clock::now() < deadline) {
      host->run_script(label, probe_script());
      if (auto r = host->wait_report(report_of(label, "probe"), std::chrono::seconds(5))) return r;
    }
    return std::nullopt;
  }
};

// main and dashboard exist after setup (the dashboard mounts its root once shown); compact
// comes from its command, the selection window of a third monitor from the open hook (Xvfb
// offers one monitor).
TEST_F(UiBundle, EachWindowMountsItsRootFromTheEmbeddedBundle) {
  ASSERT_TRUE(probe("main")) << host->log();  // the bridge is there once the page runs
  host->run_script("main", "window.__SORVANTA__.invoke('compact_open');");
  host->run_script("main", "window.__SORVANTA__.invoke('open_dashboard');");
  host->command(Json{{"window", "capture-overlay-2"}, {"open", true}});
  struct Case {
    std::string label, data_window, root;
    Json monitor;
  };
  const Case cases[] = {
      {"main", "main", "overlay", nullptr},
      {"compact", "compact", "compact", nullptr},
      {"dashboard", "dashboard", "dashboard", nullptr},
      {"capture-overlay-2", "capture", "capture", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = probe(c.label);
    ASSERT_TRUE(r) << host->log();
    // The dashboard picks its start route itself (a "#/…" fragment).
    std::string url = (*r)["url"].get<std::string>();
    EXPECT_EQ(url.substr(0, url.find('#')), "sorvanta://localhost/index.html");
    EXPECT_EQ((*r)["bundled"], true) << "the page is not the built bundle: " << *r;
    EXPECT_EQ((*r)["window"], c.data_window);
    EXPECT_EQ((*r)["root"], c.root);
    EXPECT_EQ((*r)["monitor"], c.monitor);
    EXPECT_EQ((*r)["mocked"], "unset") << "the browser simulator was installed inside the host";
  }
  EXPECT_FALSE(host->wait_line("open_error", std::chrono::seconds(0)));
}

// Waits in the window's page (up to 20 s a try) until `until`, then reports `fields`; asked again
// while the page is not there yet. Any answer of this kind counts: a script sent earlier may
// answer after a later one.
std::optional<Json> ask_page(Host& host, const std::string& label, const std::string& kind, const std::string& until,
                             const std::string& fields) {
  auto deadline = e2e::Clock::now() + kStartWait;
  for (int i = 0; e2e::Clock::now() < deadline; ++i) {
    std::string k = kind + "-" + std::to_string(i);
    host.run_script(label, "(async () => { for (let i = 0; i < 400 && !(" + until +
                                "); i++) await new Promise((r) => setTimeout(r, 50));" + report_script(k, fields) +
                                "; })();");
    if (auto r = host.wait_report(
            [&](const Json& r) { return r.value("label", "") == label && r.value("kind", "").rfind(kind + "-", 0) == 0; },
            std::chrono::seconds(2)))
      return r;
  }
  return std::nullopt;
}

// The dashboard is created hidden with its services running, its page loading once the
// overlay's has; its frame loads at the first show, and the page the overlay asks for right then
// is the one it opens. Later requests are followed by the frame itself.
TEST(UiBundleDashboard, TheFrameLoadsAtTheFirstShowOnThePageAskedFor) {
  Sandbox box;
  // Each page notes when its load event came, on the web process's clock (a document handed
  // over with its navigation has no navigation timing entry).
  setenv("SORVANTA_E2E_PAGE_SCRIPT",
         "addEventListener('load', () => { window.__e2eLoadedAt = performance.timeOrigin + performance.now(); });", 1);
  Host host(box, {});
  unsetenv("SORVANTA_E2E_PAGE_SCRIPT");
  const std::string fields =
      "{hidden: document.hidden, window: document.documentElement.dataset.window ?? null,"
      " root: document.querySelector('[data-root]')?.dataset.root ?? null, hash: location.hash,"
      " navigated: performance.timeOrigin}";
  auto ask = [&](const std::string& kind, const std::string& until) {
    return ask_page(host, "dashboard", kind, until, fields);
  };
  // Hidden, its page only keeps the pages asked for: nothing of its start-up has run.
  auto before = ask("before", "document.readyState === 'complete'");
  ASSERT_TRUE(before) << host.log();
  EXPECT_EQ((*before)["hidden"], true);
  EXPECT_EQ((*before)["window"], nullptr) << "the hidden dashboard ran its start-up";
  EXPECT_EQ((*before)["root"], nullptr) << "the hidden dashboard mounted its frame at start";
  // Its page started after the overlay's had loaded (both times on the web process's clock).
  auto overlay = ask_page(host, "main", "overlay", "window.__e2eLoadedAt > 0", "{loaded: window.__e2eLoadedAt}");
  ASSERT_TRUE(overlay) << host.log();
  EXPECT_GE((*before)["navigated"].get<double>(), (*overlay)["loaded"].get<double>())
      << "the dashboard's page loaded beside the overlay's";

  host.run_script("main", "window.__SORVANTA__.invoke('open_dashboard', {route: '/files'});");
  auto shown = ask("shown", "location.hash === '#/files' && document.querySelector('[data-root]')");
  ASSERT_TRUE(shown) << host.log();
  EXPECT_EQ((*shown)["hidden"], false);
  EXPECT_EQ((*shown)["root"], "dashboard");
  EXPECT_EQ((*shown)["hash"], "#/files");

  host.run_script("main", "window.__SORVANTA__.invoke('open_dashboard', {route: '/prompts'});");
  auto later = ask("later", "location.hash === '#/prompts'");
  ASSERT_TRUE(later) << host.log();
  EXPECT_EQ((*later)["hash"], "#/prompts");

  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), 0);
}

// A window's page comes with its navigation (no navigation timing entry); a reload asks the
// scheme for the document, and the page comes back whole: its bridge and its root.
TEST(UiBundleReload, AReloadedPageComesBackThroughTheScheme) {
  Sandbox box;
  Host host(box, {});
  const std::string fields =
      "{origin: performance.timeOrigin, entries: performance.getEntriesByType('navigation').length,"
      " root: document.querySelector('[data-root]')?.dataset.root ?? null}";
  auto first = ask_page(host, "main", "first", "document.querySelector('[data-root]')", fields);
  ASSERT_TRUE(first) << host.log();
  EXPECT_EQ((*first)["entries"], 0) << "the overlay's document was asked for through the scheme";
  EXPECT_EQ((*first)["root"], "overlay");
  const std::string origin = std::to_string((*first)["origin"].get<double>());
  host.run_script("main", "location.reload();");
  auto again = ask_page(host, "main", "again", "performance.timeOrigin > " + origin + " && document.querySelector('[data-root]')",
                        fields);
  ASSERT_TRUE(again) << host.log();
  EXPECT_EQ((*again)["entries"], 1) << "the reloaded document did not come through the scheme";
  EXPECT_EQ((*again)["root"], "overlay");
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), 0);
}

// Once the start has settled, the web process (its extension, loaded from beside the binary)
// gives back what the start left behind, once: its caches, all its script code, a full
// collection. The pages run on afterwards: each window's bridge answers, and the overlay's own
// code, compiled again on its next call, still handles a host event and renders its answer.
TEST(UiBundleMemory, TheWebProcessReleasesItsStartOnceAndThePagesRunOn) {
  Sandbox box;
  Host host(box, {});
  const std::string released = "[webview] the web process released what its start left behind in ";
  auto count = [&] {
    const std::string log = host.log();
    size_t n = 0;
    for (size_t at = log.find(released); at != std::string::npos; at = log.find(released, at + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(e2e::poll_until([&] { return count() ? std::optional<bool>(true) : std::nullopt; }, kStartWait))
      << host.log();

  for (const std::string label : {"main", "dashboard"}) {
    SCOPED_TRACE(label);
    auto r = ask_page(host, label, "version", "true",
                      "{version: await window.__SORVANTA__.invoke('get_app_version', {})}");
    ASSERT_TRUE(r) << host.log();
    EXPECT_EQ((*r)["version"], "1.1.0");
  }
  // The overlay takes the focus-input event: it opens its ask tab and focuses the composer.
  const std::string focused = "['TEXTAREA', 'INPUT'].includes(document.activeElement?.tagName)";
  host.run_script("main", "document.activeElement?.blur(); window.__SORVANTA__.emit('lumeray://focus-input', {});");
  auto r = ask_page(host, "main", "focused", focused, "{focused: " + focused + "}");
  ASSERT_TRUE(r) << host.log();
  EXPECT_EQ((*r)["focused"], true) << "the overlay did not focus its composer after the release";

  EXPECT_EQ(count(), 1u) << host.log();
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), 0);
}

// The UI keeps no global for its command helper; the call goes through the same bridge
// function the helper wraps, in the mounted overlay page.
TEST_F(UiBundle, AppVersionComesFromTheHost) {
  ASSERT_TRUE(probe("main")) << host->log();
  host->run_script("main", "window.__SORVANTA__.invoke('get_app_version', {}).then((v) => " +
                               report_script("version", "{version: v}") + ")");
  auto r = host->wait_report(report_of("main", "version"));
  ASSERT_TRUE(r) << host->log();
  EXPECT_EQ((*r)["version"], "1.1.0");
}

TEST_F(UiBundle, BroadcastReachesTheOtherWindowAndTheSender) {
  for (const std::string label : {"main", "dashboard"}) {
    ASSERT_TRUE(probe(label)) << host->log();
    host->run_script(label, "window.__SORVANTA__.listen('e2e://ping', (e) => " +
                                report_script("ping", "{payload: e.payload}") + ").then(() => " +
                                report_script("listening", "{}") + ");");
    ASSERT_TRUE(host->wait_report(report_of(label, "listening"))) << host->log();
  }
  host->run_script("main", "window.__SORVANTA__.emit('e2e://ping', {from: 'main', n: 7});");
  for (const std::string label : {"main", "dashboard"}) {
    auto r = host->wait_report(report_of(label, "ping"));
    ASSERT_TRUE(r) << label << " did not hear the broadcast\n" << host->log();
    EXPECT_EQ((*r)["payload"], (Json{{"from", "main"}, {"n", 7}}));
  }
}

TEST_F(UiBundle, LocalStorageIsSharedBetweenWindows) {
  ASSERT_TRUE(probe("main")) << host->log();
  ASSERT_TRUE(probe("dashboard")) << host->log();
  host->run_script("main", "localStorage.setItem('e2e-shared', 'from main');" + report_script("stored", "{}") + ";");
  ASSERT_TRUE(host->wait_report(report_of("main", "stored"))) << host->log();
  // Storage events across web processes are not instant: read until the value shows.
  std::optional<Json> seen;
  auto deadline = e2e::Clock::now() + e2e::kWait;
  for (int i = 0; !seen && e2e::Clock::now() < deadline; ++i) {
    std::string kind = "read-" + std::to_string(i);
    host->run_script("dashboard", report_script(kind, "{value: localStorage.getItem('e2e-shared')}") + ";");
    auto r = host->wait_report(report_of("dashboard", kind));
    if (r && (*r)["value"] == "from main") seen = r;
    else std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(seen) << "the dashboard never saw the overlay's localStorage value";
}

// The overlay's font list narrowed to this system against the stylesheet's full list: text
// widths in a few sizes and weights of the overlay, measured by the page's own canvas.
const std::string kFontCheck =
    "(() => { const html = document.documentElement, css = getComputedStyle(html);"
    " const installed = html.style.getPropertyValue('--font-sans-installed').trim();"
    " const full = css.getPropertyValue('--font-sans-stack').trim();"
    " const c = document.createElement('canvas').getContext('2d');"
    " const widths = (list) => ['13.5px', '500 11.5px', '600 15px'].map((f) => { c.font = f + ' ' + list;"
    " return c.measureText('Stellen Sie eine Frage · Zuhören Übersicht öffnen 0123').width; });"
    " return {installed, widths: widths(installed), full_widths: widths(full)}; })()";

// The default first screen the build wrote into the page (the inline script's argument after the
// window label), what this start shows, the copy it keeps, and whether the two are the same
// markup (elements, text and attributes; the build's page writes attributes in another order).
const std::string kDefaultCheck =
    "(() => { const script = [...document.scripts].find((s) => s.textContent.includes('first-screen-default'));"
    " const text = script ? script.textContent : '';"
    " const from = text.indexOf('\"main\", {'), to = text.lastIndexOf(', {stack: ');"
    " const made = from < 0 || to < 0 ? null : JSON.parse(text.slice(from + 8, to));"
    " const kept = JSON.parse(localStorage.getItem('sorvanta.overlay.firstScreen') || 'null');"
    " const tree = (markup) => { const t = document.createElement('template'); t.innerHTML = markup; const out = [];"
    "  const walk = (node) => { for (const c of node.childNodes) { if (c.nodeType === 3) { out.push(c.data); continue; }"
    "   if (c.nodeType !== 1) continue; out.push('<' + c.localName + ' ' + [...c.attributes].map((a) => a.name + '=' +"
    "   JSON.stringify(a.value)).sort().join(' ') + '>'); walk(c.content || c); out.push('</' + c.localName + '>'); } };"
    "  walk(t.content); return out.join(''); };"
    " const asked = performance.getEntriesByName('first-screen-resize').map((m) => m.detail);"
    " const html = document.documentElement;"
    " return {made: made !== null, same_markup: !!(made && kept) && tree(made.markup) === tree(kept.markup),"
    "  made_styles: made && made.styles, kept_styles: kept && kept.styles,"
    "  made_rules: !!made && typeof made.sheets === 'string' && made.sheets.length > 0,"
    "  made_html: made && {className: made.light.html.className, data: made.light.html.data,"
    "   style: made.light.html.style + ' --font-sans-installed: ' + html.style.getPropertyValue('--font-sans-installed').trim() + ';'},"
    "  kept_html: kept && kept.html, asked, kept_resize: kept && kept.resize}; })()";

// How the overlay's elements look: each one's box and the styles its pixels come from, one line
// each (focus rings left out: the live overlay may take the focus).
const std::string kLook =
    "[...document.querySelectorAll('#root *')].map((e) => { const r = e.getBoundingClientRect(), c = getComputedStyle(e);"
    " return [r.x, r.y, r.width, r.height].map(Math.round).concat([c.color, c.backgroundColor, c.font, c.borderRadius,"
    " c.opacity, c.display]).join(' '); }).join('\\n')";

// Until this start's page has mounted its root and kept its own copy.
const std::string kLiveAndKept =
    "document.querySelector('[data-root]') && performance.getEntriesByName('first-screen-saved').length > 0";
// Report fields: which copy this start showed, and whether the live root took over from it.
const std::string kHandOver =
    "restored: performance.getEntriesByName('first-screen-restored').length,"
    " made: performance.getEntriesByName('first-screen-default').length,"
    " inert: document.getElementById('root').hasAttribute('inert'),"
    " leftover: document.querySelector('[data-first-screen]') !== null,"
    " rules_left: document.querySelector('style[data-first-screen-sheets]') !== null,"
    " page_rules_left: document.querySelector('style[data-first-screen-page]') !== null,"
    " media: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.media),";

// A page script noting what the html element holds when the parser has put the page's stylesheet
// in (before the stylesheet has come and the page computes its first style), and, as the copy
// shows, the rules it brought, how the stylesheets stand and how the copy looks.
const std::string kCopyProbe =
    "new MutationObserver((changes, observer) => { if (!document.querySelector('link[rel=stylesheet]')) return;"
    " observer.disconnect(); window.__e2eAtStylesheet = {restored: performance.getEntriesByName('first-screen-restored').length,"
    " fonts: document.documentElement.style.getPropertyValue('--font-sans-installed').trim()}; })"
    ".observe(document, {childList: true, subtree: true});"
    " new MutationObserver((changes, observer) => { const style = document.querySelector('style[data-first-screen-sheets]');"
    " if (!style) return; observer.disconnect(); const page = document.querySelector('style[data-first-screen-page]');"
    " window.__e2eSheets = {rules: style.sheet ? style.sheet.cssRules.length : 0,"
    " page_rules: page && page.sheet ? page.sheet.cssRules.length : 0,"
    " media: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.media),"
    " links: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')), look: " + kLook + "}; })"
    ".observe(document, {childList: true, subtree: true});";

// Sets the page script of the hosts started while it lives.
struct PageScript {
  explicit PageScript(const std::string& source) { setenv("SORVANTA_E2E_PAGE_SCRIPT", source.c_str(), 1); }
  ~PageScript() { unsetenv("SORVANTA_E2E_PAGE_SCRIPT"); }
};

// The live root took over: no part of the copy is left and the root takes input.
void expect_handed_over(const Json& r) {
  EXPECT_EQ(r["inert"], false);
  EXPECT_EQ(r["rules_left"], false) << "the copy's rules stayed after the live overlay came";
  EXPECT_EQ(r["page_rules_left"], false) << "the copy's rules of the page's stylesheet stayed after the live overlay came";
  for (const auto& media : r["media"]) EXPECT_EQ(media, "") << "a stylesheet of the live overlay does not apply";
  EXPECT_EQ(r["leftover"], false);
}

// A profile nothing has run in shows the default first screen the build made with the overlay's
// own start-up, in this window at the size it opens with, with the rules of the overlay's chunk
// stylesheets and of the page's stylesheet it carries, and asks the window for the overlay's
// height as it shows (nothing to wait for). The overlay's first render then paints the same (what
// that start keeps as its copy is that render): same markup, stylesheets and html element (this
// system's font list added), and the overlay asks for the height the copy asked for.
TEST(UiBundleFirstScreen, AFreshProfileShowsTheDefaultCopyThatTheFirstRenderPaintsAlike) {
  Sandbox box;
  PageScript probe(kCopyProbe);
  Host host(box, {});
  auto r = ask_page(host, "main", "fresh", kLiveAndKept,
                    "{" + kHandOver + " check: " + kDefaultCheck + ", sheets: window.__e2eSheets ?? null, look: " + kLook + "}");
  ASSERT_TRUE(r) << host.log();
  EXPECT_EQ((*r)["restored"], 1) << "the first start showed no copy";
  EXPECT_EQ((*r)["made"], 1) << "the copy shown was not the default first screen";
  expect_handed_over(*r);
  // The page's own stylesheet held up nothing either: the copy brought the rules of it that
  // apply to it, and with them it looked as the live overlay does with the whole stylesheet.
  ASSERT_TRUE((*r)["sheets"].is_object()) << *r;
  EXPECT_GT((*r)["sheets"]["page_rules"], 0) << "the default copy brought no rules of the page's stylesheet";
  EXPECT_EQ((*r)["sheets"]["media"], Json::array({"print"})) << (*r)["sheets"];
  EXPECT_EQ((*r)["sheets"]["look"], (*r)["look"]);
  const Json& check = (*r)["check"];
  ASSERT_EQ(check["made"], true) << "the page carries no default first screen";
  EXPECT_EQ(check["same_markup"], true) << "the first render differs from the default first screen";
  EXPECT_EQ(check["made_styles"], check["kept_styles"]);
  EXPECT_EQ(check["made_rules"], true) << "the default first screen carries no rules of the chunks' stylesheets";
  EXPECT_EQ(check["made_html"], check["kept_html"]);
  ASSERT_EQ(check["asked"].size(), 1u) << check;
  EXPECT_EQ(check["asked"][0], check["kept_resize"]) << "the overlay asked its window for another height";
  host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
  EXPECT_EQ(host.wait_exit(), 0);
}

// The overlay keeps its first screen; every later start shows that copy before the code has
// loaded, and the overlay's own first render, painting the same, takes over a live root. The
// copy showing asks the window for the overlay's height at once, and the copy that start keeps
// must still match the next start, which opens at the first size again: starts 2, 3 and 4 (the
// first shows the default first screen). The copy's font list is on the page before its
// stylesheet, and the copy brings the rules of the overlay's chunk stylesheets and those of the
// page's stylesheet that apply to it, so that its first paint waits for no stylesheet: the
// page's own applies to nothing on screen until it has loaded. With those rules the copy looks
// as the live overlay does with every stylesheet.
TEST(UiBundleFirstScreen, EveryLaterStartShowsTheSavedCopyAndHandsOverToTheLiveOverlay) {
  Sandbox box;
  const std::string saved = "JSON.parse(localStorage.getItem('sorvanta.overlay.firstScreen') || 'null')";
  std::string first_markup;
  {
    Host host(box, {});
    // The copy is saved in the first frame, with the font list for this system found before the
    // first render.
    auto r = ask_page(host, "main", "saved", "(" + saved + "?.html?.style ?? '').includes('--font-sans-installed')",
                          "{markup: " + saved + "?.markup ?? null,"
                          " made: performance.getEntriesByName('first-screen-default').length,"
                          " fonts: " + kFontCheck + "}");
    ASSERT_TRUE(r) << host.log();
    ASSERT_TRUE((*r)["markup"].is_string()) << "the first screen was not saved";
    EXPECT_EQ((*r)["made"], 1) << "a first start has only the default first screen to show";
    first_markup = (*r)["markup"];
    // The shorter list sets text exactly as the stylesheet's full one does.
    ASSERT_TRUE((*r)["fonts"].is_object()) << (*r)["fonts"];
    EXPECT_NE((*r)["fonts"]["installed"], "");
    EXPECT_EQ((*r)["fonts"]["widths"], (*r)["fonts"]["full_widths"]) << (*r)["fonts"];
    EXPECT_NE(first_markup.find("data-first-screen"), std::string::npos);
    host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    ASSERT_EQ(host.wait_exit(), 0);
  }
  PageScript probe(kCopyProbe);
  for (int start = 2; start <= 4; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    Host host(box, {});
    // Once this start has kept its own copy (the one the next start is shown), with the rules of
    // the page's stylesheet it adds once its first frame has painted.
    auto r = ask_page(host, "main", "live", kLiveAndKept + " && typeof " + saved + "?.pageRules === 'string'",
                      "{" + kHandOver + " kept: performance.getEntriesByName('first-screen-saved').length,"
                      " markup: " + saved + "?.markup ?? null, at_stylesheet: window.__e2eAtStylesheet ?? null,"
                      " sheets: window.__e2eSheets ?? null, styles: " + saved + "?.styles ?? null, look: " + kLook + ","
                      " fonts: document.documentElement.style.getPropertyValue('--font-sans-installed').trim()}");
    ASSERT_TRUE(r) << host.log();
    ASSERT_TRUE((*r)["at_stylesheet"].is_object()) << *r;
    EXPECT_EQ((*r)["at_stylesheet"]["restored"], 0) << "the copy showed before the stylesheet was put in";
    EXPECT_NE((*r)["fonts"], "");
    EXPECT_EQ((*r)["at_stylesheet"]["fonts"], (*r)["fonts"]) << "the stylesheet came to a page without the copy's font list";
    // The copy's chunk stylesheets came as rules of its own, with only the page's stylesheet linked.
    ASSERT_TRUE((*r)["sheets"].is_object()) << "the copy brought no rules of the overlay's chunk stylesheets: " << *r;
    EXPECT_GT((*r)["sheets"]["rules"], 0);
    EXPECT_EQ((*r)["sheets"]["links"].size(), 1u) << (*r)["sheets"];
    // The page's own stylesheet held up nothing: the copy brought the rules of it that applied,
    // and the stylesheet applied to nothing on screen until it had loaded.
    EXPECT_GT((*r)["sheets"]["page_rules"], 0) << "the copy brought no rules of the page's stylesheet";
    EXPECT_EQ((*r)["sheets"]["media"], Json::array({"print"})) << (*r)["sheets"];
    // With them, the copy looked as the live overlay does with the whole stylesheet.
    EXPECT_EQ((*r)["sheets"]["look"], (*r)["look"]);
    EXPECT_FALSE((*r)["styles"].empty()) << "the overlay's chunks brought no stylesheet to carry";
    EXPECT_EQ((*r)["restored"], 1) << "this start did not show the saved copy";
    EXPECT_EQ((*r)["made"], 0) << "this start showed the default first screen, not its saved copy";
    EXPECT_GT((*r)["kept"], 0) << "this start kept no copy";
    expect_handed_over(*r);
    // What this start's first render painted is what the copy showed: the swap changes nothing.
    EXPECT_EQ((*r)["markup"], first_markup);
    host.run_script("main", "window.__SORVANTA__.invoke('exit_app');");
    EXPECT_EQ(host.wait_exit(), 0);
  }
}

}  // namespace
