#pragma once
// Internals of the GTK backend, shared by its source files (windows and the loop in
// gtk_backend.cpp, web views and the bridge in gtk_webview.cpp, dialogs in gtk_dialogs.cpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/log.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/page_calls.h"
#include "platform/platform.h"

namespace platform::gtk {

inline constexpr const char* kOrigin = "sorvanta://localhost";
inline constexpr const char* kPagePrefix = "sorvanta://localhost/";
inline constexpr const char* kMessageHandler = "sorvanta";

class GtkBackend;

struct Window {
  GtkBackend* backend = nullptr;
  std::string label;
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool destroyed = false;
  // Its page waits for the other windows' pages to load (WindowOptions::load_later).
  bool load_waiting = false;
  bool content_protected = false;
  bool ignore_cursor = false;
  bool minimizable = true;
  // Size hints: a fixed-size window keeps min = max = its size (logical px); GTK's own
  // non-resizable mode would grow it to the web view's natural size instead.
  std::optional<PhysicalSize> min_size;
  int fixed_width = 0, fixed_height = 0;
  // Last geometry seen in a configure event (physical px), to report only changes.
  std::optional<PhysicalPosition> position;
  std::optional<PhysicalSize> size;
  // Requested by set_position/set_size and not yet confirmed by the window system.
  std::optional<PhysicalPosition> pending_position;
  // Where a hidden window was, and is put again when shown (a window manager would place
  // a re-mapped window anew); while `placing` is set, places the window manager chose
  // instead are corrected, not reported as moves.
  std::optional<PhysicalPosition> hidden_at;
  std::optional<PhysicalPosition> placing;
  int placing_tries = 0;
  std::optional<PhysicalSize> pending_size;
  int scale = 1;
  // The last button press inside the web view, for start_dragging.
  struct Press {
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
    bool held = false;
  } press;
  // Page deliveries not yet handed to the page: the items of one JSON array.
  std::string outbox;
  // Calls waiting for their answer, by the host's call id, with the script context their
  // message came in (the reply is a value of it) and the mark of the document that made them.
  struct PendingReply {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* context = nullptr;
    std::string doc;
    void release();
  };
  std::map<uint64_t, PendingReply> replies;
  // The mark of the current document (empty until its bridge first calls), and the number
  // of the last unit sent to it.
  std::string doc;
  uint64_t sequence = 0;
  // A new frame asked of the web view after the X server exposed part of the window (the
  // timeout gathers the exposes of one change), and which of two equal-looking background
  // colours it was asked with last.
  guint repaint_source = 0;
  bool repaint_toggle = false;
  void drop_replies();
  // Page posts the bridge refused, by kind: logged once with a count (see refused()).
  struct Refusals {
    gint64 logged_at = 0;  // monotonic µs of the last line about them, 0 before the first
    uint64_t unlogged = 0;
  };
  std::map<std::string, Refusals> refusals;
  void refused(const std::string& why);
  void report_refusals();
};

class GtkBackend final : public Backend {
 public:
  explicit GtkBackend(Options options);
  ~GtkBackend() override;

  Status init(App& app) override;
  int run_loop() override;
  void quit_loop(int code) override;
  void post(std::function<void()> fn) override;
  void drain_once() override;
  const std::string& bridge_key() const { return key_; }
  void on_quit_signal(std::function<void()> quit) override;
  bool is_main_thread() const override;

  Status create_window(const WindowOptions& options) override;
  Status destroy_window(const std::string& label) override;
  Status show(const std::string& label) override;
  Status hide(const std::string& label) override;
  Status set_focus(const std::string& label) override;
  Status minimize(const std::string& label) override;
  Status unminimize(const std::string& label) override;
  Result<bool> is_visible(const std::string& label) override;
  Result<bool> is_minimized(const std::string& label) override;
  Result<bool> is_focused(const std::string& label) override;
  Result<PhysicalPosition> outer_position(const std::string& label) override;
  Result<PhysicalSize> outer_size(const std::string& label) override;
  Result<PhysicalSize> inner_size(const std::string& label) override;
  Result<double> scale_factor(const std::string& label) override;
  Status set_position(const std::string& label, PhysicalPosition position) override;
  Status set_size(const std::string& label, PhysicalSize size) override;
  Status set_min_size(const std::string& label, std::optional<PhysicalSize> size) override;
  Status set_title(const std::string& label, const std::string& title) override;
  Status set_always_on_top(const std::string& label, bool on) override;
  Status set_skip_taskbar(const std::string& label, bool skip) override;
  Status set_minimizable(const std::string& label, bool on) override;
  Status set_ignore_cursor_events(const std::string& label, bool ignore) override;
  Status set_content_protected(const std::string& label, bool on) override;
  Status start_dragging(const std::string& label) override;
  std::vector<Monitor> monitors() override;
  std::optional<PhysicalPosition> cursor_position() override;
  std::string window_url(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  std::string theme() override;
  Status set_zoom(const std::string& label, double factor) override;
  Status deliver(const std::string& label, const Delivery& delivery) override;
  void message_dialog(const std::string& label, const MessageDialog& dialog,
                      std::function<void(bool)> done) override;
  void file_dialog(const std::string& label, const FileDialog& dialog,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;

  Window* find(const std::string& label);
  // The view of the first window still open: the windows share its web process.
  WebKitWebView* first_live_view() const;
  App& app() { return *app_; }

  // ---- gtk_backend.cpp: window events ----
  void window_event(Window& w, WindowEvent& event);  // to the application, guarded
  void window_destroyed(Window& w);
  void window_configured(Window& w, const GdkEventConfigure& event);
  void apply_functions(Window& w);
  void apply_size_hints(Window& w);

  // ---- gtk_webview.cpp ----
  void init_web_context();
  void warm_script_engine();
  WebKitWebView* create_web_view(Window& w);
  void load_page(Window& w);
  // Loads the pages that wait, once no other page is loading (or at once with `now`).
  void load_waiting_pages(bool now = false);
  // Once every page of the start has loaded, hands the heap memory the start-up freed back.
  void trim_after_start();
  // Asks the web process, through its extension, to give back what its start left behind, once
  // the bridge has been quiet for a moment.
  void release_web_memory();
  void deliveries_done() override;
  void after_taken(std::function<void()> fn) override;
  void flush_outbox(Window& w);
  void script_message(Window& w, JSCValue* message, WebKitScriptMessageReply* reply);
  bool nothing_posted();  // whether no work posted to the main thread waits
  // Hands an address to the desktop's opener (`xdg-open`, argv only).
  static void open_externally(const std::string& uri);

  // ---- gtk_dialogs.cpp ----
  void connect_script_dialogs(Window& w);

 private:
  static gboolean drain_posted(gpointer self);

  Options options_;
  App* app_ = nullptr;
  guint load_wait_timer_ = 0;  // the limit on how long waiting pages wait
  bool start_trimmed_ = false;  // the heap was trimmed after the start (or is about to be)
  guint release_timer_ = 0;  // the wait before the web process's release, while one is set
  bool memory_extension_ = false;  // the web processes load the extension (memory_extension.cpp)
  gint64 last_call_us_ = 0;  // when the last bridge call came (monotonic)
  std::thread::id main_thread_;
  std::mutex post_mutex_;
  std::deque<std::function<void()>> posted_;
  size_t draining_ = 0;  // of the batch drain_posted took, the calls that have not finished
  std::function<void()> quit_;  // run on the main loop for SIGTERM, SIGINT and SIGHUP
  guint wake_source_ = 0;  // the idle source that drains `posted_`, while one is attached
  GMainLoop* loop_ = nullptr;
  int exit_code_ = 0;
  std::vector<std::unique_ptr<Window>> windows_;  // creation order
  WebKitWebContext* context_ = nullptr;
  std::string key_;  // per-process secret of the page bridge
  uint64_t next_call_ = 1;  // call ids are the host's own: a reloaded page cannot reuse one
  // The script context the last page message came in. WebKit reads every message into one
  // context of its own, but makes its wrapper anew for each message unless one is alive; held
  // here while messages come, the wrapper is made once. A second without messages (see
  // last_call_us_) lets it go (the context's memory with it, as WebKit lets its own go when idle).
  void keep_message_context(JSCContext* context);
  JSCContext* message_context_ = nullptr;
  guint message_context_timer_ = 0;
  bool protection_logged_ = false;
  // Delivery calls to the pages not answered yet; their answers may come after the backend.
  std::shared_ptr<PageCalls> page_calls_ = std::make_shared<PageCalls>();
};

// Sets the web view's background for the window and the screen (see gtk_backend.cpp).
void set_view_background(Window& w);

// Runs application code from a GLib callback: an exception must not unwind through GLib's C
// frames. It is logged; a command's responder has already rejected its call while unwinding.
template <class F>
void run_guarded(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    sv::log_line(std::string("[platform] a main-thread task failed: ") + e.what());
  } catch (...) {
    sv::log_line("[platform] a main-thread task failed");
  }
}

// Physical px from logical and back, rounded.
inline int to_physical(double logical, int scale) { return static_cast<int>(logical * scale + (logical >= 0 ? 0.5 : -0.5)); }
inline int to_logical(double physical, int scale) {
  double v = physical / (scale > 0 ? scale : 1);
  return static_cast<int>(v + (v >= 0 ? 0.5 : -0.5));
}

}  // namespace platform::gtk
