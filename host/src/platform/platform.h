#pragma once
// The desktop web-view framework layer: windows with labels and web views, named commands
// from pages, events to all windows or one, managed state, the main loop, and the runtime
// pools. `App` is the application handle every subsystem receives. Its entry points are
// plain member functions; each backend (GTK/WebKitGTK, headless) implements `Backend`.
//
// Threading: window operations may be called from any thread. Off the main thread they are
// queued to the main loop and the caller waits for the result. Deliveries to pages (replies,
// events, channel messages) go through one FIFO per window, so they keep their order.
#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>
#include <stdexcept>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace platform {

using sv::Json;
using sv::Result;
using sv::Status;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};
struct PhysicalRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct Monitor {
  std::string name;
  PhysicalRect rect;       // physical pixels in the virtual desktop
  PhysicalRect work_area;  // the rectangle without panels and docks
  double scale = 1.0;
  bool primary = false;
};

// Creation settings of a window. Sizes are logical pixels (multiplied by the scale of the
// monitor the window appears on).
struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // path inside the application's own scheme
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> x, y;  // logical; unset lets the window manager place it
  bool center = false;         // without x, y: centred on a monitor at its first show
  std::optional<double> min_width, min_height;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool transparent = false;
  bool decorations = true;
  bool shadow = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool always_on_top = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool drag_drop_enabled = true;
  // A hidden window whose page may wait: it loads once the pages loading at its creation have
  // loaded (or when it is first shown), so that it does not hold back their first paint.
  bool load_later = false;
};

enum class WindowEventKind { CloseRequested, Moved, Resized, Focused, ScaleChanged, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
  bool focused = false;       // Focused
  double scale = 1.0;         // ScaleChanged
  // CloseRequested: a handler sets this to keep the window open.
  bool prevent_close = false;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// One command call from a page.
struct Invocation {
  std::string label;    // calling window
  std::string url;      // address of the calling page
  std::string command;  // "get_app_version", "plugin:sql|select", ...
  Json args = Json::object();
  bool bytes_payload = false;
  std::string bytes;  // raw payload when bytes_payload
  uint64_t call_id = 0;
  // Argument key → the first duplicated field found inside that argument's value.
  std::map<std::string, std::string> duplicate_fields;
  // The arguments' JSON text as the page sent it, for the commands that hand a part of it on
  // (the event group's emits); empty for the others.
  std::string args_text;
  // The arguments' "payload" member is in args_text only: its value was checked, not built
  // (an emit builds it when something needs the value).
  bool payload_unbuilt = false;
};

class App;

// Answers one call exactly once, from any thread. Destroying an unanswered responder
// rejects the call, so a page never waits forever.
class Responder {
 public:
  Responder() = default;
  Responder(App* app, std::string label, uint64_t call_id);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(const Json& value);
  void reject(const Json& error);
  void reject(const std::string& error) { reject(Json(error)); }
  void reply(const Result<Json>& result) {
    if (result) resolve(*result); else reject(result.error());
  }
  // Resolves with raw bytes: the page gets an ArrayBuffer.
  void resolve_bytes(std::string bytes);
  bool answered() const { return app_ == nullptr; }

 private:
  App* app_ = nullptr;
  std::string label_;
  uint64_t call_id_ = 0;
};

// One page delivery, in the order the window receives them.
struct Delivery {
  enum class Kind { Reply, Event, Channel, ChannelBytes };
  Kind kind;
  uint64_t id = 0;  // call id, listener id or channel id
  bool ok = true;   // Reply
  std::string event;  // Event
  Json value;         // Reply value, Event payload, Channel message
  std::string bytes;  // ChannelBytes, and a Reply that is `binary`
  bool binary = false;  // Reply: the value is `bytes`
  // Event: the payload's JSON text as the emitting page wrote it, when it can go on as it is
  // (`value` holds it parsed); a backend may send it instead of writing `value` anew.
  std::shared_ptr<const std::string> text = nullptr;
};

// What a backend implements. Called only on the main thread (except `post`,
// `is_main_thread` and `wake`).
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Status init(App& app) = 0;  // connects to the display
  virtual int run_loop() = 0;         // until quit_loop
  virtual void quit_loop(int code) = 0;
  virtual void post(std::function<void()> fn) = 0;  // thread-safe, FIFO
  // After the loop has ended: runs posted work, waiting up to ~10 ms for some. Lets
  // runtime tasks that still need the main thread finish while the pools wind down.
  virtual void drain_once() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
  virtual bool is_main_thread() const = 0;
  // Runs `quit` on the main loop when the process is asked to end (SIGTERM, SIGINT, SIGHUP)
  // instead of dying at once. A backend without a loop of its own leaves the signals alone.
  virtual void on_quit_signal(std::function<void()> quit) {}

  virtual Status create_window(const WindowOptions& options) = 0;
  virtual Status destroy_window(const std::string& label) = 0;
  virtual Status show(const std::string& label) = 0;
  virtual Status hide(const std::string& label) = 0;
  virtual Status set_focus(const std::string& label) = 0;
  virtual Status minimize(const std::string& label) = 0;
  virtual Status unminimize(const std::string& label) = 0;
  virtual Result<bool> is_visible(const std::string& label) = 0;
  virtual Result<bool> is_minimized(const std::string& label) = 0;
  virtual Result<bool> is_focused(const std::string& label) = 0;
  virtual Result<PhysicalPosition> outer_position(const std::string& label) = 0;
  virtual Result<PhysicalSize> outer_size(const std::string& label) = 0;
  virtual Result<PhysicalSize> inner_size(const std::string& label) = 0;
  virtual Result<double> scale_factor(const std::string& label) = 0;
  virtual Status set_position(const std::string& label, PhysicalPosition position) = 0;
  virtual Status set_size(const std::string& label, PhysicalSize size) = 0;
  virtual Status set_min_size(const std::string& label, std::optional<PhysicalSize> size) = 0;
  virtual Status set_title(const std::string& label, const std::string& title) = 0;
  virtual Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual Status set_skip_taskbar(const std::string& label, bool skip) = 0;
  virtual Status set_minimizable(const std::string& label, bool on) = 0;
  virtual Status set_ignore_cursor_events(const std::string& label, bool ignore) = 0;
  virtual Status set_content_protected(const std::string& label, bool on) = 0;
  virtual Status start_dragging(const std::string& label) = 0;
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<PhysicalPosition> cursor_position() = 0;
  virtual std::string window_url(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // "light" or "dark": the desktop's preference for the windows' theme.
  virtual std::string theme() { return "light"; }
  // The page's zoom factor (1.0 = 100 %).
  virtual Status set_zoom(const std::string& label, double factor) { return sv::err("zoom is not available"); }

  // Hands one delivery to the page of a window (main thread, in order).
  virtual Status deliver(const std::string& label, const Delivery& delivery) = 0;
  // After a run of `deliver` calls: a backend that gathers deliveries sends them now.
  virtual void deliveries_done() {}
  // Runs `fn` on the main thread once the pages have taken everything delivered so far. A
  // backend whose pages take deliveries as they are handed over runs it at once.
  virtual void after_taken(std::function<void()> fn) { fn(); }

  // Native dialogs; the callback runs on the main thread later (never blocks the loop).
  struct MessageDialog {
    std::string title, message, kind;  // kind: "info", "warning", "error"
    bool confirm = false;              // OK/Cancel instead of OK
    std::string ok_label, cancel_label;
  };
  virtual void message_dialog(const std::string& label, const MessageDialog& dialog,
                              std::function<void(bool)> done) = 0;
  struct FileDialog {
    bool save = false;
    bool directory = false;
    bool multiple = false;
    std::string title, default_path;
    std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
  };
  virtual void file_dialog(const std::string& label, const FileDialog& dialog,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

// Runs application code where an exception must not escape (a pool task, a main-loop
// callback, a command body): the exception is logged with `where` and its text returned;
// nullopt when `fn` returned normally.
std::optional<std::string> run_caught(const char* where, const std::function<void()>& fn);

using CommandHandler = std::function<bool(App&, Invocation&, Responder&)>;
using PluginHandler = std::function<void(App&, Invocation&, Responder&)>;
using EventListener = std::function<void(const Json& payload, const std::string& source_label)>;
using WindowEventHandler = std::function<void(App&, const std::string& label, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;

// A registered plugin: its identifier, its command handler, an optional page script that
// runs in every page after the bridge, and optional hooks.
struct Plugin {
  std::string name;
  PluginHandler handler;  // may be empty: every call answers "Command {name} not found"
  std::string page_script;
  std::function<void(App&)> on_setup;
  std::function<void(App&, const std::string& label)> on_page_load;  // page (re)loaded
  // Built-in command groups of the framework ("window", "event", ...) are not plugins of
  // the start-up order.
  bool builtin = false;
  // Its commands close or destroy no window and run no loop of their own (no dialog): the
  // backend may run them where a page's message arrives and answer at once (see
  // App::runs_where_called).
  bool runs_where_called = false;
};

class App {
 public:
  explicit App(std::unique_ptr<Backend> backend);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- building -------------------------------------------------------------------
  void add_plugin(Plugin plugin);
  const std::vector<std::string>& plugin_order() const { return plugin_order_; }
  bool has_plugin(const std::string& name) const;
  // `where_called` names the handler's commands that close or destroy no window and run no
  // loop of their own (see runs_where_called).
  void set_command_handler(CommandHandler handler, std::function<bool(const std::string&)> where_called = {}) {
    command_handler_ = std::move(handler);
    command_where_called_ = std::move(where_called);
  }
  void set_setup(std::function<Status(App&)> setup) { setup_ = std::move(setup); }
  // Page access check for "plugin:…" calls: answers whether that window may call it.
  void set_plugin_guard(std::function<bool(const Invocation&)> guard) { guard_ = std::move(guard); }
  // Windows created when the loop is ready, before the setup step.
  void add_startup_window(WindowOptions options) { startup_windows_.push_back(std::move(options)); }
  // The JavaScript bridge injected before page scripts (with the plugins' scripts appended).
  std::string page_scripts() const;

  // Managed state, one instance per type. Registering a type twice is refused.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(state_mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) {
      state_order_.push_back(typeid(T).name());
      registrations_.push_back(std::string("state ") + typeid(T).name());
    }
    return inserted;
  }
  template <class T>
  std::shared_ptr<T> try_state() {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }
  template <class T>
  T& state() {
    auto s = try_state<T>();
    if (!s) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
    return *s;
  }
  const std::vector<std::string>& state_order() const { return state_order_; }
  // Plugins and states in the order they were registered ("plugin sql", "state …").
  const std::vector<std::string>& registrations() const { return registrations_; }

  // Runs: init the backend, create start-up windows, run setup, loop; returns the exit code.
  // `on_run` hears Ready, ExitRequested and Exit (Exit after the loop ended, before windows
  // and the pools are torn down).
  Result<int> run(RunEventHandler on_run);
  Status init();  // backend init only (run() calls it when not done yet)

  // Ends the loop with the code (any thread).
  void exit(int code);

  // ---- threads ---------------------------------------------------------------------
  bool is_main_thread() const;
  void post_main(std::function<void()> fn);  // asynchronous, FIFO
  // Runs fn on the main thread and waits for it (directly when already there).
  template <class F>
  auto on_main(F&& fn) -> decltype(fn());
  // `what` names the task in the log when it is still running as the program ends.
  void spawn(std::function<void()> task, std::string what = "a runtime task");  // async runtime
  void spawn_blocking(std::function<void()> task, std::string what = "a blocking task");  // blocking pool
  // True on a thread of the blocking pool while it runs a task (platform/blocking.h runs a
  // job awaited there in place).
  static bool on_blocking_worker();
  // A serial lane: the tasks of one lane run one after another, in the order they were
  // spawned, on a thread of the lane's own (made on the lane's first task). A task may wait
  // there (for devices, for blocking-pool jobs) without holding a runtime or blocking worker;
  // the tasks queued behind it hold nothing. Lanes are part of the bounded wait at the end.
  void spawn_serial(const std::string& lane, std::function<void()> task, std::string what = "a serial task");
  // A lane of `threads` threads (the number its first task gives): its tasks start in the
  // order spawned and run side by side. Work that waits on a resource of its own (the
  // database's connections and locks) waits there, and never takes the blocking pool's
  // threads from captures, windows and audio.
  void spawn_lane(const std::string& lane, size_t threads, std::function<void()> task,
                  std::string what = "a lane task");
  // After run(): the pools still had work when the bounded wait at the end ran out. That
  // work was left running; the process must end without destroying the App (_exit).
  bool pools_abandoned() const { return pools_abandoned_; }
  // How long run() waits for the pools' work once the loop has ended.
  void set_pool_wait(std::chrono::milliseconds wait) { pool_wait_ = wait; }
  // A named timer of the async runtime: `fn` runs on a runtime worker once `delay` has
  // passed, unless the name is scheduled again before (the new call replaces the pending
  // one and its delay starts afresh). Waiting holds no worker. Any thread.
  void schedule(const std::string& name, std::chrono::milliseconds delay, std::function<void()> fn);
  // Runs the pending call of `name` now, on the calling thread; false when none is pending.
  bool run_scheduled_now(const std::string& name);

  // ---- windows ---------------------------------------------------------------------
  Status create_window(const WindowOptions& options);
  Status destroy_window(const std::string& label);
  bool has_window(const std::string& label);
  std::vector<std::string> window_labels();
  Status show(const std::string& label);
  Status hide(const std::string& label);
  Status set_focus(const std::string& label);
  Status minimize(const std::string& label);
  Status unminimize(const std::string& label);
  Result<bool> is_visible(const std::string& label);
  Result<bool> is_minimized(const std::string& label);
  Result<bool> is_focused(const std::string& label);
  Result<PhysicalPosition> outer_position(const std::string& label);
  Result<PhysicalSize> outer_size(const std::string& label);
  Result<PhysicalSize> inner_size(const std::string& label);
  Result<double> scale_factor(const std::string& label);
  Status set_position(const std::string& label, PhysicalPosition position);
  Status set_size(const std::string& label, PhysicalSize size);
  Status set_min_size(const std::string& label, std::optional<PhysicalSize> size);
  Status set_title(const std::string& label, const std::string& title);
  Status set_always_on_top(const std::string& label, bool on);
  Status set_skip_taskbar(const std::string& label, bool skip);
  Status set_minimizable(const std::string& label, bool on);
  Status set_ignore_cursor_events(const std::string& label, bool ignore);
  Status set_content_protected(const std::string& label, bool on);
  Status start_dragging(const std::string& label);
  std::vector<Monitor> monitors();
  std::optional<Monitor> primary_monitor();
  std::optional<PhysicalPosition> cursor_position();
  std::string window_url(const std::string& label);
  // The creation settings of a window as it is now (title and always-on-top follow the
  // setters); empty for an unknown label.
  std::optional<WindowOptions> window_options(const std::string& label);
  std::string theme();
  Status set_zoom(const std::string& label, double factor);
  // Handlers for events of one window label ("" for every window).
  void on_window_event(const std::string& label, WindowEventHandler handler);

  // ---- dialogs ---------------------------------------------------------------------
  void message_dialog(const std::string& label, const Backend::MessageDialog& dialog,
                      std::function<void(bool)> done);
  void file_dialog(const std::string& label, const Backend::FileDialog& dialog,
                   std::function<void(std::optional<std::vector<std::string>>)> done);

  // ---- events ----------------------------------------------------------------------
  // Emits to every window that listens for the event, and to host-side listeners.
  Status emit(const std::string& event, const Json& payload);
  // Emits to one window ("app" targets host-side listeners only).
  Status emit_to(const std::string& label, const std::string& event, const Json& payload);
  // Host-side listener; hears emits of the host and of pages. Returns its id.
  uint64_t listen(const std::string& event, EventListener listener);
  // Whether a listener of the host's own takes the event.
  bool host_listens(const std::string& event);
  void unlisten(uint64_t id);
  // Page listener bookkeeping (the event plugin).
  uint64_t page_listen(const std::string& label, const std::string& event);
  void page_unlisten(const std::string& label, uint64_t id);
  void send_channel(const std::string& label, uint64_t channel, const Json& message);
  void send_channel_bytes(const std::string& label, uint64_t channel, std::string bytes);
  // How much of what was queued for pages they have not taken yet: the bytes of the texts in
  // the events, replies and channel messages (any thread). A producer that could outrun the
  // pages holds back while this is above its limit.
  size_t page_backlog() const { return page_backlog_.load(std::memory_order_relaxed); }
  // An emit from a page: `target` empty for all windows, "app" for host listeners only.
  // `payload_text`, when not empty, is the payload's JSON text as the page wrote it, handed to
  // the pages as it is.
  void emit_from_page(const std::string& source, const std::string& target,
                      const std::string& event, const Json& payload, std::string_view payload_text = {});

  // ---- backend side -------------------------------------------------------------------
  // A page called a command (main thread). Routes it to a plugin or the command handler.
  void handle_invoke(Invocation invocation);
  // Whether a command may run right where its page's message arrived, inside the backend's
  // handler, instead of a turn of the loop later: it closes or destroys no window (not even
  // the calling one) and runs no loop of its own. The backend still runs it later while
  // posted work waits, which it must not overtake.
  bool runs_where_called(const std::string& command) const;
  void handle_window_event(const std::string& label, WindowEvent& event);
  void handle_page_load(const std::string& label);  // drops the page's listeners
  void handle_window_destroyed(const std::string& label);
  void queue_delivery(const std::string& label, Delivery delivery);  // any thread
  Backend& backend() { return *backend_; }

 private:
  struct PageListener {
    std::string label, event;
  };
  void flush_deliveries();
  void route_invoke(Invocation& inv, Responder& responder);
  void emit_to_host(const std::string& event, const Json& payload, const std::string& source);
  Status emit_all(const std::string& event, const Json& payload, const std::string& source,
                  const std::shared_ptr<const std::string>& text = nullptr);
  Status emit_to_pages(const std::string& label, const std::string& event, const Json& payload,
                       const std::shared_ptr<const std::string>& text);

  std::unique_ptr<Backend> backend_;
  bool initialised_ = false;
  std::vector<Plugin> plugins_;
  std::vector<std::string> plugin_order_;
  CommandHandler command_handler_;
  std::function<bool(const std::string&)> command_where_called_;
  std::function<Status(App&)> setup_;
  std::function<bool(const Invocation&)> guard_;
  RunEventHandler run_handler_;
  std::vector<WindowOptions> startup_windows_;

  std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::any> states_;
  std::vector<std::string> state_order_;
  std::vector<std::string> registrations_;

  std::mutex window_records_mutex_;
  std::map<std::string, WindowOptions> window_records_;
  void record_window(const WindowOptions& options);

  std::mutex window_handlers_mutex_;
  std::vector<std::pair<std::string, WindowEventHandler>> window_handlers_;

  std::mutex listeners_mutex_;
  uint64_t next_listener_ = 1;
  std::map<uint64_t, std::pair<std::string, EventListener>> host_listeners_;
  std::map<uint64_t, PageListener> page_listeners_;

  std::mutex deliveries_mutex_;
  std::vector<std::pair<std::string, Delivery>> pending_deliveries_;
  bool flush_scheduled_ = false;
  size_t pending_weight_ = 0;  // of pending_deliveries_
  // Main thread only: commands running on it now, and whether what they queued waits for the
  // flush when they return.
  int commands_running_ = 0;
  bool flush_when_commands_return_ = false;
  std::atomic<size_t> page_backlog_{0};

  struct Pools;
  std::unique_ptr<Pools> pools_;
  // After the pools, so the timers are gone before the runtime they wait on.
  struct Timers;
  std::unique_ptr<Timers> timers_;
  void close_timers();  // drops every pending call and refuses new ones
  std::atomic<bool> exiting_{false};
  bool pools_abandoned_ = false;
  std::chrono::milliseconds pool_wait_{3000};
  std::mutex running_mutex_;
  std::multiset<std::string> running_;  // names of the tasks running now
  void run_task(const std::function<void()>& task, const std::string& what);
  bool wait_for_pools();
};

template <class F>
auto App::on_main(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (is_main_thread()) return fn();
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<R>, int, R>> out;
  post_main([&] {
    if constexpr (std::is_void_v<R>) fn(); else out.emplace(fn());
    std::lock_guard lock(m);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  if constexpr (!std::is_void_v<R>) return std::move(*out);
}

// True when the event name holds only letters, digits and "-", "/", ":", "_".
bool valid_event_name(const std::string& name);

}  // namespace platform
