// The GTK backend's web views: one web context for all windows, the application's scheme
// serving the embedded assets, the page bridge (injected script, message handler, deliveries)
// and the navigation policy.
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <utility>

#include "assets/assets.h"
#include "app/fsutil.h"
#include "app/log.h"
#include "platform/gtk/extension/memory_message.h"
#include "platform/gtk/gtk_internal.h"
#include "platform/gtk/web_defaults.h"
#include "util/base64.h"

namespace platform {
extern const char* const kBridgeScript;
}

namespace platform::gtk {

namespace {

// Assets above this size are decompressed on the blocking pool, not on the main loop.
constexpr size_t kInlineDecompressLimit = 256 * 1024;

bool is_page_uri(const char* uri) { return uri && std::strncmp(uri, kPagePrefix, std::strlen(kPagePrefix)) == 0; }

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Addresses the desktop opens for us instead of the web view.
bool is_external(const std::string& uri) {
  for (const char* scheme : {"http://", "https://", "mailto:", "tel:"})
    if (g_ascii_strncasecmp(uri.c_str(), scheme, std::strlen(scheme)) == 0) return true;
  return false;
}

// What a page of ours may navigate its frames to: its own pages, blank frames and blobs it made.
bool is_allowed_navigation(const std::string& uri) {
  return starts_with(uri, kPagePrefix) || uri == kOrigin || uri == "about:blank" || uri == "about:srcdoc" ||
         starts_with(uri, "blob:sorvanta://localhost/");
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

// The text as bytes that own it, without a copy.
GBytes* owned_bytes(std::string data) {
  auto* held = new std::string(std::move(data));
  return g_bytes_new_with_free_func(held->data(), held->size(),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

void finish_with(WebKitURISchemeRequest* request, const assets::Entry& entry, std::string data) {
  GBytes* bytes = owned_bytes(std::move(data));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  std::string mime(entry.mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_page_uri(uri) && std::strcmp(uri, kOrigin) != 0) {
    finish_with_error(request, "unknown address");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const assets::Entry* entry = assets::resolve(path && *path ? path : "/");
  if (!entry) {
    finish_with_error(request, "not found");
    return;
  }
  if (entry->size <= kInlineDecompressLimit) {
    auto data = assets::decompress(*entry);
    if (!data) return finish_with_error(request, data.error());
    finish_with(request, *entry, std::move(*data));
    return;
  }
  g_object_ref(request);
  App& app = backend->app();
  app.spawn_blocking([&app, request, entry] {
    auto data = assets::decompress(*entry);
    app.post_main([request, entry, data = std::move(data)]() mutable {
      if (data) finish_with(request, *entry, std::move(*data)); else finish_with_error(request, data.error());
      g_object_unref(request);
    });
  });
}

std::string js_string_body(const std::string& label) {
  // The label as the inside of a JSON string literal.
  std::string quoted = sv::dump_json(sv::Json(label));
  return quoted.substr(1, quoted.size() - 2);
}

// UTF-16 code units of UTF-8 text: one per character, two for those beyond U+FFFF.
size_t utf16_units(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) units += (c & 0xC0) != 0x80 ? (c >= 0xF0 ? 2 : 1) : 0;
  return units;
}

// A text property of a message, taken whole. NUL characters are kept. A lone UTF-16
// surrogate has no UTF-8 form: it becomes U+FFFD and the text says it held one.
struct Text {
  std::string value;
  bool lone_surrogate = false;
};

// A string value as UTF-8, read as bytes, so that a NUL does not end it. The conversion stops
// at a lone surrogate, which has no UTF-8 form. The bytes are the engine's copy, looked at in
// place.
class Utf8 {
 public:
  explicit Utf8(JSCValue* v) : bytes_(jsc_value_to_string_as_bytes(v)) {
    gsize size = 0;
    const auto* data = bytes_ ? static_cast<const char*>(g_bytes_get_data(bytes_, &size)) : nullptr;
    if (data) text_ = std::string_view(data, size);
  }
  ~Utf8() {
    if (bytes_) g_bytes_unref(bytes_);
  }
  Utf8(const Utf8&) = delete;
  Utf8& operator=(const Utf8&) = delete;
  std::string_view text() const { return text_; }

 private:
  GBytes* bytes_;
  std::string_view text_;
};

// A string value, taken whole.
Text text_of(JSCValue* v) {
  Text out{std::string(Utf8(v).text())};
  // The text's length tells whether all of it came.
  JSCValue* length = jsc_value_object_get_property(v, "length");
  double units = length && jsc_value_is_number(length) ? jsc_value_to_double(length) : -1;
  if (length) g_object_unref(length);
  if (units != static_cast<double>(utf16_units(out.value))) {
    // JSON writes a lone surrogate as an escape; reading it back makes that U+FFFD.
    out.lone_surrogate = true;
    out.value.clear();
    if (char* json = jsc_value_to_json(v, 0)) {
      if (auto parsed = sv::parse_args(json); parsed && parsed->value.is_string())
        out.value = parsed->value.get<std::string>();
      g_free(json);
    }
  }
  return out;
}

// nullopt when the property is missing or not a string.
std::optional<Text> text_property(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  if (!v) return std::nullopt;
  std::optional<Text> out;
  if (jsc_value_is_string(v)) out = text_of(v);
  g_object_unref(v);
  return out;
}

// The parts of a call message; each nullopt when the message lacks it.
struct CallMessage {
  std::optional<Text> key, doc, cmd, args, bytes;
};

// The bridge sends a call as one text: the key, the document's mark, the command name and
// the arguments' JSON text, each but the last ended by a line break. The name may hold line
// breaks, JSON text holds none: the arguments follow the last one. One text is read with a
// fraction of the work that reading an object's properties one by one takes. The bridge
// sends a name holding a lone surrogate in an object instead (JSON text never holds one), so
// nothing in its texts stops the conversion early and no length needs asking for; a text
// posted by hand is read up to a lone surrogate it holds.
CallMessage read_call_text(JSCValue* message) {
  CallMessage m;
  const Utf8 utf8(message);
  const std::string_view s = utf8.text();
  const size_t key_end = s.find('\n');
  const size_t doc_end = key_end == std::string_view::npos ? key_end : s.find('\n', key_end + 1);
  const size_t cmd_end = s.rfind('\n');
  if (doc_end == std::string_view::npos || cmd_end == doc_end) return m;  // not a call text
  m.key = Text{std::string(s.substr(0, key_end))};
  m.doc = Text{std::string(s.substr(key_end + 1, doc_end - key_end - 1))};
  m.cmd = Text{std::string(s.substr(doc_end + 1, cmd_end - doc_end - 1))};
  m.args = Text{std::string(s.substr(cmd_end + 1))};
  return m;
}

// A message posted by hand as an object: {key, doc, cmd, args} or {key, doc, cmd, bytes}.
CallMessage read_call_object(JSCValue* message) {
  CallMessage m;
  m.key = text_property(message, "key");
  m.doc = text_property(message, "doc");
  m.cmd = text_property(message, "cmd");
  m.bytes = text_property(message, "bytes");
  if (!m.bytes) m.args = text_property(message, "args");
  return m;
}

// An event name as a JSON string: names are letters, digits and "-/:_", written as they are;
// one with other bytes (UTF-8 letters, or bytes that are none) is written by the JSON writer.
void append_event_name(std::string& out, const std::string& name) {
  for (unsigned char c : name)
    if (c >= 0x80 || c == '"' || c == '\\' || c < 0x20) {
      out += sv::dump_json(sv::Json(name));
      return;
    }
  out += '"';
  out += name;
  out += '"';
}

// Compares without an early exit, so timing does not tell how much of a guess was right.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (!w->destroyed) w->backend->script_message(*w, message, reply);
  // A message left unanswered here (refused, or its window gone) gets WebKit's own empty
  // answer, which the page ignores.
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_allowed_navigation(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // New windows are never opened. An external address goes to the desktop only when the user
  // clicked a link to it: a frame's address, a refresh, a script's navigation or a click a
  // script made never starts the browser by itself (WebKit names the mouse button only of a
  // press that really happened). The rest is refused.
  webkit_policy_decision_ignore(decision);
  bool clicked = webkit_navigation_action_is_user_gesture(action) &&
                 webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                 webkit_navigation_action_get_mouse_button(action) != 0;
  if (is_external(uri) && clicked) {
    GtkBackend::open_externally(uri);
  } else if (is_external(uri)) {
    std::string scheme = uri.substr(0, uri.find(':'));
    sv::log_line("[webview] did not open a " + scheme + " address of " + w->label + " that no click asked for");
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !uri.empty()) {
    std::string scheme = uri.substr(0, uri.find(':'));
    sv::log_line("[webview] refused navigation of " + w->label + " to a " + scheme + " address");
  }
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_FINISHED && !w->destroyed) {
    w->backend->load_waiting_pages();
    w->backend->trim_after_start();
  }
  if (event != WEBKIT_LOAD_COMMITTED || w->destroyed) return;
  // A new document: drop what the old page had (listeners, streams).
  w->outbox.clear();
  w->drop_replies();
  w->report_refusals();
  w->doc.clear();
  w->sequence = 0;
  run_guarded([w] { w->backend->app().handle_page_load(w->label); });
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (w->destroyed) return;
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
  sv::log_line("[webview] the web process of " + w->label + " " + why + "; reloading the page");
  w->backend->load_page(*w);
}

// The folder holding the web processes' extension: web-extensions/ beside this binary, or one
// folder up (the test and benchmark hosts of a build live in a folder of their own below it).
std::optional<std::string> find_web_extensions() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  for (const auto& dir : {exe.parent_path(), exe.parent_path().parent_path()}) {
    const auto folder = dir / "web-extensions";
    if (std::filesystem::is_regular_file(folder / kMemoryExtensionFile, ec)) return folder.string();
  }
  return std::nullopt;
}

}  // namespace

void GtkBackend::init_web_context() {
  set_paint_defaults();
  set_script_engine_defaults();
  WebKitWebsiteDataManager* data = nullptr;
  if (auto dir = fsutil::resolve_app_data_dir()) {
    auto base = *dir / "webview";
    std::string data_dir = (base / "data").string(), cache_dir = (base / "cache").string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  } else {
    sv::log_line("[webview] page storage is not kept: " + dir.error());
    data = webkit_website_data_manager_new_ephemeral();
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  set_context_defaults(context_);
  if (auto extensions = find_web_extensions()) {
    webkit_web_context_set_web_extensions_directory(context_, extensions->c_str());
    memory_extension_ = true;
  } else {
    sv::log_line(std::string("[webview] no ") + kMemoryExtensionFile +
                 " beside the binary: the web process keeps what its start left behind");
  }
  webkit_web_context_register_uri_scheme(context_, "sorvanta", on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, "sorvanta");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "sorvanta");
  warm_script_engine();
}

// The first script value this process makes (a page's first message to the bridge, the result
// of a script run in a page) sets up the script engine here, 10–12 ms of this thread. A page's
// first message comes while it still loads, and this thread also serves the page's stylesheets
// and answers its navigation, so the page would wait for it. The web process takes a few
// hundred milliseconds to start, in which this thread has nothing to do: the engine is set up
// then, with a context made and let go at once. What the engine sets up for the whole process
// stays, and WebKit's own context, made at the first message, then takes a fraction of that.
void GtkBackend::warm_script_engine() {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer) -> gboolean {
        g_object_unref(jsc_context_new());
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

WebKitWebView* GtkBackend::create_web_view(Window& w) {
  w.content = webkit_user_content_manager_new();
  const char* allow[] = {"sorvanta://localhost/*", nullptr};
  std::string bridge = kBridgeScript;
  replace_all(bridge, "__SORVANTA_KEY__", key_);
  replace_all(bridge, "__SORVANTA_LABEL__", js_string_body(w.label));
  for (const std::string& source : {bridge, app_->page_scripts()}) {
    if (source.empty()) continue;
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w.content, script);
    webkit_user_script_unref(script);
  }
  g_signal_connect(w.content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &w);
  webkit_user_content_manager_register_script_message_handler_with_reply(w.content, kMessageHandler, nullptr);

  WebKitSettings* settings = new_view_settings();
  bool devtools = g_getenv("SORVANTA_DEVTOOLS") != nullptr;
  g_object_set(settings, "enable-developer-extras", devtools, "javascript-can-access-clipboard", TRUE,
               "enable-write-console-messages-to-stdout", devtools, nullptr);

  // Windows share one web process: the first live view is every later view's relative.
  WebKitWebView* related = first_live_view();
  GObject* view = related ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                               "user-content-manager", w.content, "settings",
                                                               settings, nullptr))
                          : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                               "user-content-manager", w.content, "settings",
                                                               settings, nullptr));
  g_object_unref(settings);
  auto* web = WEBKIT_WEB_VIEW(view);
  w.view = web;
  if (w.options.transparent) set_view_background(w);
  g_signal_connect(web, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(web, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(web, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &w);
  connect_script_dialogs(w);
  return web;
}

// A page that never finishes loading holds the waiting ones back this long at most.
constexpr guint kLoadWaitLimitMs = 3000;

void GtkBackend::load_waiting_pages(bool now) {
  bool waiting = false, loading = false;
  for (auto& w : windows_) {
    if (w->destroyed) continue;
    if (w->load_waiting) waiting = true;
    else if (w->view && webkit_web_view_is_loading(w->view)) loading = true;
  }
  if (!waiting) return;
  if (loading && !now) {
    if (!load_wait_timer_)
      load_wait_timer_ = g_timeout_add(kLoadWaitLimitMs, [](gpointer self) {
        auto* backend = static_cast<GtkBackend*>(self);
        backend->load_wait_timer_ = 0;
        run_guarded([backend] { backend->load_waiting_pages(true); });
        return G_SOURCE_REMOVE;
      }, this);
    return;
  }
  if (load_wait_timer_) {
    g_source_remove(load_wait_timer_);
    load_wait_timer_ = 0;
  }
  for (auto& w : windows_)
    if (!w->destroyed && w->load_waiting) load_page(*w);
}

// After the pages have settled: the start-up's buffers (the assets it served, decompressed on
// worker threads, whose heaps glibc keeps for reuse) are free by then.
constexpr guint kTrimAfterStartMs = 3000;

// The web process's release waits, a second at a time, until no bridge call came for that long.
constexpr gint64 kQuietBeforeReleaseUs = 1000 * 1000;

void GtkBackend::trim_after_start() {
  if (start_trimmed_) return;
  for (auto& w : windows_)
    if (!w->destroyed && (w->load_waiting || (w->view && webkit_web_view_is_loading(w->view)))) return;
  start_trimmed_ = true;
  release_timer_ = g_timeout_add(kTrimAfterStartMs, [](gpointer self) {
    auto* backend = static_cast<GtkBackend*>(self);
    backend->release_timer_ = 0;
    malloc_trim(0);
    backend->release_web_memory();
    return G_SOURCE_REMOVE;
  }, this);
}

void GtkBackend::release_web_memory() {
  if (!memory_extension_) return;
  const gint64 quiet = g_get_monotonic_time() - last_call_us_;
  if (quiet < kQuietBeforeReleaseUs) {
    release_timer_ = g_timeout_add(static_cast<guint>((kQuietBeforeReleaseUs - quiet) / 1000) + 1, [](gpointer self) {
      auto* backend = static_cast<GtkBackend*>(self);
      backend->release_timer_ = 0;
      backend->release_web_memory();
      return G_SOURCE_REMOVE;
    }, this);
    return;
  }
  // The windows share one web process: one page of it is asked.
  WebKitWebView* view = first_live_view();
  if (!view) return;
  webkit_web_view_send_message_to_page(
      view, webkit_user_message_new(kReleaseStartMemory, nullptr), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        WebKitUserMessage* reply =
            webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, &error);
        GVariant* body = reply ? webkit_user_message_get_parameters(reply) : nullptr;
        if (body && g_variant_is_of_type(body, G_VARIANT_TYPE("(bx)"))) {
          gboolean done = FALSE;
          gint64 took = 0;
          g_variant_get(body, "(bx)", &done, &took);
          sv::log_line(done ? "[webview] the web process released what its start left behind in " +
                                  std::to_string(took) + " ms"
                            : std::string("[webview] the web process has no memory release of its own"));
        } else {
          sv::log_line(std::string("[webview] the web process did not release its start's memory: ") +
                       (error ? error->message : "no answer"));
        }
        if (reply) g_object_unref(reply);
        if (error) g_error_free(error);
      },
      nullptr);
}

WebKitWebView* GtkBackend::first_live_view() const {
  for (auto& w : windows_)
    if (!w->destroyed && w->view) return w->view;
  return nullptr;
}

// A page comes with its navigation: the page starts on the document the scheme would serve for
// its address, at once, without asking this thread for it and waiting for the answer and for
// the response's policy (a round trip each, about 10 ms before the page can commit). The
// page's address is the same and everything it loads comes through the scheme as before; a
// reload asks the scheme for the document. Such a page has no navigation timing entry. An
// address the scheme answers with something other than a page is loaded through it.
void GtkBackend::load_page(Window& w) {
  w.load_waiting = false;
  std::string path = w.options.url;
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  const std::string uri = std::string(kPagePrefix) + path;
  const assets::Entry* entry = assets::resolve(path);
  if (entry && entry->mime == "text/html") {
    if (auto document = assets::decompress(*entry)) {
      GBytes* bytes = owned_bytes(std::move(*document));
      webkit_web_view_load_bytes(w.view, bytes, "text/html", "UTF-8", uri.c_str());
      g_bytes_unref(bytes);
      return;
    }
  }
  webkit_web_view_load_uri(w.view, uri.c_str());
}

// ---- the bridge ------------------------------------------------------------------------
//
// A call is a message to the handler; its reply answers that message. Events and channel
// messages go out in batches, as the argument of one function call. Replies and batches of a
// document are numbered in the order the host produced them, and the page takes them in that
// order whichever way each travelled.

void Window::PendingReply::release() {
  webkit_script_message_reply_unref(reply);
  g_object_unref(context);
}

void Window::drop_replies() {
  for (auto& [id, pending] : replies) pending.release();
  replies.clear();
}

// The first refused post of a kind is logged at once; the others are counted and told in one
// line when the window gets a new document or closes, or with the next refusal a minute on.
void Window::refused(const std::string& why) {
  Refusals& r = refusals[why];
  gint64 now = g_get_monotonic_time();
  if (r.logged_at == 0) {
    sv::log_line("[webview] refused a host call from a page of " + label + " " + why);
    r.logged_at = now;
    return;
  }
  ++r.unlogged;
  if (now - r.logged_at >= 60 * G_USEC_PER_SEC) report_refusals();
}

void Window::report_refusals() {
  gint64 now = g_get_monotonic_time();
  for (auto& [why, r] : refusals) {
    if (r.unlogged == 0) continue;
    sv::log_line("[webview] refused " + std::to_string(r.unlogged) + " more host calls from a page of " + label +
                 " " + why + " in " + std::to_string((now - r.logged_at) / G_USEC_PER_SEC) + " s");
    r.unlogged = 0;
    r.logged_at = now;
  }
}

void GtkBackend::script_message(Window& w, JSCValue* message, WebKitScriptMessageReply* reply) {
  last_call_us_ = g_get_monotonic_time();
  CallMessage m;
  if (message && jsc_value_is_string(message)) m = read_call_text(message);
  else if (message && jsc_value_is_object(message)) m = read_call_object(message);
  // Only our own top-frame page knows the key; the view's address is checked as well, since
  // a page may have navigated while a message was on its way.
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!m.key || !same_secret(m.key->value, key_)) return w.refused("without the bridge key");
  if (!is_page_uri(uri)) return w.refused("while it showed another address");
  // The first bridge call of a document names it; a message without the page's mark (posted
  // by hand) is answered outside the numbering.
  std::string mark = m.doc ? std::move(m.doc->value) : std::string();
  if (w.doc.empty()) w.doc = mark;
  Invocation inv;
  inv.label = w.label;
  inv.url = uri;
  inv.call_id = next_call_++;
  // The reply is made in the script context the message came in; the pending call holds it.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  keep_message_context(context);
  w.replies.emplace(inv.call_id,
                    Window::PendingReply{webkit_script_message_reply_ref(reply), context, std::move(mark)});
  auto refuse = [&](std::string why) {
    app_->queue_delivery(w.label, Delivery{Delivery::Kind::Reply, inv.call_id, false, {}, sv::Json(std::move(why)), {}});
  };
  if (!m.cmd) return refuse("invalid message: no command name");
  if (m.cmd->lone_surrogate || m.cmd->value.find('\0') != std::string::npos)
    return refuse("invalid command name: it holds NUL or a lone surrogate");
  inv.command = std::move(m.cmd->value);
  if (m.bytes) {
    auto raw = sv::base64_decode(m.bytes->value);
    if (!raw) return refuse("invalid bytes for command " + inv.command + ": " + raw.error());
    inv.bytes_payload = true;
    inv.bytes = std::move(*raw);
  } else {
    // An emit hands its payload on to the pages as the page wrote it: the value is checked
    // here and built only where something needs it.
    const bool emit = starts_with(inv.command, "plugin:event|emit");
    auto parsed = sv::parse_args(m.args ? m.args->value : std::string(), emit ? "payload" : "");
    if (!parsed) return refuse("invalid args for command " + inv.command + ": " + parsed.error());
    inv.args = std::move(parsed->value);
    inv.duplicate_fields = std::move(parsed->duplicate_fields);
    inv.payload_unbuilt = parsed->unbuilt_seen;
  }
  // The event group hands payloads on to the pages as the page wrote them.
  if (m.args && starts_with(inv.command, "plugin:event|")) inv.args_text = std::move(m.args->value);
  // A command that closes or destroys no window and runs no loop of its own runs here, in the
  // signal handler, and answers at once, unless work posted to the main thread waits, which
  // it must not overtake. The others leave the signal handler first: a command may close the
  // very window that called it.
  if (app_->runs_where_called(inv.command) && nothing_posted()) {
    run_guarded([&] { app_->handle_invoke(std::move(inv)); });
    return;
  }
  post([this, inv = std::move(inv)]() mutable { app_->handle_invoke(std::move(inv)); });
}

void GtkBackend::keep_message_context(JSCContext* context) {
  if (context != message_context_) {
    if (message_context_) g_object_unref(message_context_);
    message_context_ = JSC_CONTEXT(g_object_ref(context));
  }
  if (message_context_timer_) return;
  message_context_timer_ = g_timeout_add_seconds(1, [](gpointer self) -> gboolean {
    auto* backend = static_cast<GtkBackend*>(self);
    if (g_get_monotonic_time() - backend->last_call_us_ < G_USEC_PER_SEC) return G_SOURCE_CONTINUE;
    g_object_unref(backend->message_context_);
    backend->message_context_ = nullptr;
    backend->message_context_timer_ = 0;
    return G_SOURCE_REMOVE;
  }, this);
}

bool GtkBackend::nothing_posted() {
  std::lock_guard lock(post_mutex_);
  return posted_.empty() && draining_ == 0;
}

Status GtkBackend::deliver(const std::string& label, const Delivery& d) {
  Window* w = find(label);
  if (!w) return sv::err("window not found: " + label);
  sv::Json item = sv::Json::array();
  switch (d.kind) {
    case Delivery::Kind::Reply: {
      auto it = w->replies.find(d.id);
      if (it == w->replies.end()) return {};  // its page is gone
      Window::PendingReply pending = std::move(it->second);
      w->replies.erase(it);
      // In order: what was gathered before this reply goes first, inside the reply itself, as
      // the unit numbered just before it (one message to the page instead of two).
      uint64_t seq = 0;
      std::string gathered;
      if (!pending.doc.empty() && pending.doc == w->doc) {
        if (!w->outbox.empty()) {
          gathered.swap(w->outbox);
          ++w->sequence;
        }
        seq = ++w->sequence;
      }
      // [number, ok, value], [number, true, null, base64] for a reply of bytes, and either
      // followed by the gathered deliveries: [number, ok, value, base64 or null, [deliveries]].
      std::string text;
      text.reserve(gathered.size() + 32);
      text += '[';
      text += std::to_string(seq);
      text += d.ok ? ",true," : ",false,";
      if (d.value.is_null()) text += "null";  // most replies (and every emit's)
      else text += sv::dump_json(d.value);
      if (d.binary) text += ",\"" + sv::base64_encode(d.bytes) + "\"";
      else if (!gathered.empty()) text += ",null";
      if (!gathered.empty()) {
        text += ",[";
        text += gathered;
        text += ']';
      }
      text += ']';
      GBytes* bytes = g_bytes_new_static(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(pending.context, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(pending.reply, value);
      g_object_unref(value);
      pending.release();
      return {};
    }
    case Delivery::Kind::Event:
      // Written straight into the outbox: the payload is not copied into an item first.
      if (!w->outbox.empty()) w->outbox += ',';
      w->outbox += "[\"e\",";
      w->outbox += std::to_string(d.id);
      w->outbox += ',';
      append_event_name(w->outbox, d.event);
      w->outbox += ',';
      if (d.text) w->outbox += *d.text; else w->outbox += sv::dump_json(d.value);
      w->outbox += ']';
      return {};
    case Delivery::Kind::Channel:
      item = {"c", d.id, d.value};
      break;
    case Delivery::Kind::ChannelBytes: {
      gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(d.bytes.data()), d.bytes.size());
      item = {"b", d.id, encoded};
      g_free(encoded);
      break;
    }
  }
  if (!w->outbox.empty()) w->outbox += ',';
  w->outbox += sv::dump_json(item);
  return {};
}

void GtkBackend::deliveries_done() {
  for (auto& w : windows_)
    if (!w->destroyed) flush_outbox(*w);
}

void GtkBackend::after_taken(std::function<void()> fn) { page_calls_->after_open_calls(std::move(fn)); }

void GtkBackend::flush_outbox(Window& w) {
  if (w.outbox.empty()) return;
  if (w.doc.empty()) {
    w.outbox.clear();  // no page of this document has called yet: nothing there listens
    return;
  }
  std::string batch = "[" + std::to_string(++w.sequence) + "," + sv::dump_json(sv::Json(w.doc)) + ",[" + w.outbox + "]]";
  w.outbox.clear();
  // The batch is an argument value of the call: page data never becomes script text.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "m", g_variant_new_string(batch.c_str()));
  // The call counts as open until the page has run it (or it failed), so the host knows
  // how much the pages still have to take.
  using Open = std::pair<std::weak_ptr<PageCalls>, uint64_t>;
  auto* open = new Open(page_calls_, page_calls_->begin());
  // WebKit reads the arguments during the call but never drops their floating reference, which
  // would leak every batch whole: the reference is ours, and let go after the call.
  GVariant* arguments = g_variant_ref_sink(g_variant_builder_end(&args));
  webkit_web_view_call_async_javascript_function(
      w.view, "const d = window.__SORVANTA_DELIVER__; if (d) d(m);", -1, arguments, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Open> open(static_cast<Open*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);  // a page that went away meanwhile
        if (auto calls = open->first.lock()) run_guarded([&] { calls->end(open->second); });
      },
      open);
  g_variant_unref(arguments);
}

void GtkBackend::open_externally(const std::string& uri) {
  const gchar* argv[] = {"xdg-open", uri.c_str(), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    sv::log_line(std::string("[webview] could not start xdg-open: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
  }
}

}  // namespace platform::gtk
