/*
 * Keeps windows, monitors, dialogs and page deliveries as plain data in memory, and runs an App
 * against them without a display. The App's calls change a WindowRecord or the delivery lists, and
 * window operations that succeed also leave a line in the journal. Work for the main thread goes
 * through post into one queue, which run_loop, pump or drain_once empties. Harness sits on top: it
 * hands the App an invocation under a fresh call id, pumps the queue and then looks for the
 * delivery that carries this id. One non-recursive mutex guards the queue, records, journal and
 * deliveries, so queued work and calls into the App run with it released.
 */
#include "platform/headless/headless.h"

#include <chrono>
#include <cmath>

namespace platform::headless {

namespace {
Status missing(const std::string& label) { return sv::err("window not found: " + label); }
}  // namespace

// The thread that constructs the backend counts as the main thread from then on. The default
// monitor's work area is 40 pixels shorter than its full height (1040 of 1080), so code that takes
// one rectangle for the other gives a different result.
HeadlessBackend::HeadlessBackend() : main_thread_(std::this_thread::get_id()) {
  Monitor m;
  m.name = "HEADLESS-1";
  m.rect = {0, 0, 1920, 1080};
  m.work_area = {0, 0, 1920, 1040};
  m.scale = 1.0;
  m.primary = true;
  monitors_.push_back(m);
}

// Takes mutex_ itself, so a caller must have left its own locked block first; with the lock still
// held the call would deadlock. This is why the methods here change their state in an inner scope
// and journal after it.
void HeadlessBackend::note(std::string entry) {
  std::lock_guard lock(mutex_);
  journal_.push_back(std::move(entry));
}

// The caller must hold mutex_ for as long as it uses the returned pointer, since the record lives
// in windows_ and another thread could change or erase it.
WindowRecord* HeadlessBackend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Windows that already exist keep the scale they were created with; only later calls of
// create_window read the new list.
void HeadlessBackend::set_monitors(std::vector<Monitor> monitors) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
}

// Work that a callback posts while it runs joins the same queue and is run by this same call, as
// long as max allows. With two items queued, the first of which posts a third, pump() returns 3
// and pump(1) returns 1.
size_t HeadlessBackend::pump(size_t max) {
  size_t ran = 0;
  while (ran < max) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run with the lock released, because the callback may post more work or call other methods
    // that lock mutex_.
    fn();
    ++ran;
  }
  return ran;
}

bool HeadlessBackend::pump_until(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (pump() == 0) {
      std::unique_lock lock(mutex_);
      if (std::chrono::steady_clock::now() >= deadline) return done();
      // The wait is kept to 5 ms because done may depend on something that does not signal cv_:
      // deliver, for one, stores its delivery without a notify. A post ends the wait early.
      cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); });
    }
    if (std::chrono::steady_clock::now() >= deadline) return done();
  }
  return true;
}

std::vector<std::string> HeadlessBackend::journal() {
  std::lock_guard lock(mutex_);
  return journal_;
}

void HeadlessBackend::clear_journal() {
  std::lock_guard lock(mutex_);
  journal_.clear();
}

// Hands out a copy, so a test can compare the state before and after an operation; the copy does
// not follow later changes.
std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<Delivery> HeadlessBackend::deliveries(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = deliveries_.find(label);
  return it == deliveries_.end() ? std::vector<Delivery>{} : it->second;
}

void HeadlessBackend::clear_deliveries() {
  std::lock_guard lock(mutex_);
  deliveries_.clear();
}

// app_ is set even when a scripted error makes init fail, and a failed init leaves no journal
// entry. The pointer is not owned, so the App has to outlive the calls that use it.
Status HeadlessBackend::init(App& app) {
  app_ = &app;
  if (!init_error_.empty()) return sv::err(init_error_);
  note("init");
  return {};
}

// Blocks until quit_loop is called and returns its code. The quit flag is looked at after each
// item: if three items are queued and the first calls quit_loop(3), the loop returns 3 and the
// other two stay queued for a later pump or run.
int HeadlessBackend::run_loop() {
  note("run");
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      // A quit that was requested before the loop got here still lets one queued item run; only an
      // empty queue ends the loop at this point.
      if (queue_.empty() && quit_) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
    std::lock_guard lock(mutex_);
    if (quit_) break;
  }
  std::lock_guard lock(mutex_);
  // Cleared so that the loop can be run again on the same backend.
  quit_ = false;
  return exit_code_;
}

void HeadlessBackend::quit_loop(int code) {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
    exit_code_ = code;
  }
  note("quit " + std::to_string(code));
  cv_.notify_all();
}

void HeadlessBackend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_all();
}

// Waits at most 10 ms for work to appear, then runs what is queued, including work added
// meanwhile. It returns normally when nothing came.
void HeadlessBackend::drain_once() {
  {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !queue_.empty(); });
  }
  pump();
}

bool HeadlessBackend::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

Status HeadlessBackend::create_window(const WindowOptions& o) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.count(o.label)) return sv::err("a window with label `" + o.label + "` already exists");
    WindowRecord r;
    r.options = o;
    r.visible = o.visible;
    // A window created hidden does not hold the focus, even if its options ask for it.
    r.focused = o.visible && o.focus;
    r.always_on_top = o.always_on_top;
    r.skip_taskbar = o.skip_taskbar;
    r.minimizable = o.minimizable;
    r.content_protected = o.content_protected;
    // Options are in logical units and records in physical pixels. The first monitor's scale
    // converts them, whichever monitor the position falls on: at scale 1.5 a width of 800 is
    // recorded as 1200. Without monitors the scale is 1.
    double scale = monitors_.empty() ? 1.0 : monitors_.front().scale;
    r.scale = scale;
    r.size = {static_cast<uint32_t>(std::lround(o.width * scale)),
              static_cast<uint32_t>(std::lround(o.height * scale))};
    // A minimum size counts only when both dimensions are given, and a position below only when
    // both coordinates are; half a pair is ignored.
    if (o.min_width && o.min_height)
      r.min_size = PhysicalSize{static_cast<uint32_t>(std::lround(*o.min_width * scale)),
                                static_cast<uint32_t>(std::lround(*o.min_height * scale))};
    if (o.x && o.y)
      r.position = {static_cast<int32_t>(std::lround(*o.x * scale)),
                    static_cast<int32_t>(std::lround(*o.y * scale))};
    r.url = "sorvanta://localhost/" + o.url;
    windows_.emplace(o.label, r);
    order_.push_back(o.label);
  }
  note("create " + o.label);
  return {};
}

Status HeadlessBackend::destroy_window(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (!windows_.erase(label)) return missing(label);
    order_.erase(std::remove(order_.begin(), order_.end(), label), order_.end());
  }
  note("destroy " + label);
  // Called after the lock is released and the record is gone, so the App can call back into the
  // backend and finds the window no longer listed. Deliveries made to the window are kept. Before
  // init there is no App to tell.
  if (app_) app_->handle_window_destroyed(label);
  return {};
}

// Defines one window operation: look up the label, run body on the record w under the lock, then
// journal entry. An unknown label returns an error and journals nothing. A body may hold several
// statements, but a comma outside parentheses would split it into two macro arguments; the one in
// set_focus is covered by the parentheses of its for.
#define SV_WINDOW_OP(name, entry, body)                     \
  Status HeadlessBackend::name {                            \
    {                                                       \
      std::lock_guard lock(mutex_);                         \
      auto* w = find(label);                                \
      if (!w) return missing(label);                        \
      body;                                                 \
    }                                                       \
    note(entry);                                            \
    return {};                                              \
  }

// Showing a window also restores it from minimized but does not focus it; hiding it drops its
// focus. Minimizing leaves visible and focused as they were. The entries for title and minimum
// size name only the window, so a test reads the new value from the record.
SV_WINDOW_OP(show(const std::string& label), "show " + label, w->visible = true; w->minimized = false)
SV_WINDOW_OP(hide(const std::string& label), "hide " + label, w->visible = false; w->focused = false)
SV_WINDOW_OP(set_focus(const std::string& label), "focus " + label,
             for (auto& [l, r] : windows_) r.focused = false;
             w->focused = true)
SV_WINDOW_OP(minimize(const std::string& label), "minimize " + label, w->minimized = true)
SV_WINDOW_OP(unminimize(const std::string& label), "unminimize " + label, w->minimized = false)
SV_WINDOW_OP(set_position(const std::string& label, PhysicalPosition p),
             "position " + label + " " + std::to_string(p.x) + "," + std::to_string(p.y), w->position = p)
SV_WINDOW_OP(set_size(const std::string& label, PhysicalSize s),
             "size " + label + " " + std::to_string(s.width) + "x" + std::to_string(s.height), w->size = s)
SV_WINDOW_OP(set_min_size(const std::string& label, std::optional<PhysicalSize> s), "min-size " + label,
             w->min_size = s)
SV_WINDOW_OP(set_title(const std::string& label, const std::string& t), "title " + label,
             w->options.title = t)
SV_WINDOW_OP(set_always_on_top(const std::string& label, bool on),
             "always-on-top " + label + (on ? " on" : " off"), w->always_on_top = on)
SV_WINDOW_OP(set_skip_taskbar(const std::string& label, bool on),
             "skip-taskbar " + label + (on ? " on" : " off"), w->skip_taskbar = on)
SV_WINDOW_OP(set_minimizable(const std::string& label, bool on),
             "minimizable " + label + (on ? " on" : " off"), w->minimizable = on)
SV_WINDOW_OP(set_ignore_cursor_events(const std::string& label, bool on),
             "ignore-cursor " + label + (on ? " on" : " off"), w->ignore_cursor = on)
SV_WINDOW_OP(set_content_protected(const std::string& label, bool on),
             "content-protected " + label + (on ? " on" : " off"), w->content_protected = on)
SV_WINDOW_OP(start_dragging(const std::string& label), "drag " + label, (void)w)
#undef SV_WINDOW_OP

#define SV_WINDOW_QUERY(type, name, expr)                   \
  Result<type> HeadlessBackend::name(const std::string& label) { \
    std::lock_guard lock(mutex_);                           \
    auto* w = find(label);                                  \
    if (!w) return sv::err("window not found: " + label);   \
    return expr;                                            \
  }

SV_WINDOW_QUERY(bool, is_visible, w->visible)
SV_WINDOW_QUERY(bool, is_minimized, w->minimized)
SV_WINDOW_QUERY(bool, is_focused, w->focused)
SV_WINDOW_QUERY(PhysicalPosition, outer_position, w->position)
SV_WINDOW_QUERY(PhysicalSize, outer_size, w->size)
SV_WINDOW_QUERY(PhysicalSize, inner_size, w->size)
SV_WINDOW_QUERY(double, scale_factor, w->scale)
#undef SV_WINDOW_QUERY

std::vector<Monitor> HeadlessBackend::monitors() {
  std::lock_guard lock(mutex_);
  return monitors_;
}

std::optional<PhysicalPosition> HeadlessBackend::cursor_position() { return cursor; }

// An unknown label gives an empty string here, not an error.
std::string HeadlessBackend::window_url(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto* w = find(label);
  return w ? w->url : std::string();
}

Status HeadlessBackend::set_zoom(const std::string& label, double factor) {
  {
    std::lock_guard lock(mutex_);
    if (!find(label)) return missing(label);
  }
  // The factor is kept only in the journal, with the six decimals of std::to_string: 1.25 on main
  // reads "zoom main 1.250000".
  note("zoom " + label + " " + std::to_string(factor));
  return {};
}

std::vector<std::string> HeadlessBackend::window_labels() {
  std::lock_guard lock(mutex_);
  return order_;
}

// While deliver_error is set, deliveries are refused and not recorded. Deliveries are not
// journalled; tests read them through deliveries.
Status HeadlessBackend::deliver(const std::string& label, const Delivery& d) {
  std::lock_guard lock(mutex_);
  if (deliver_error) return sv::err(*deliver_error);
  // Tests call as pages of windows they never created; keep every delivery.
  deliveries_[label].push_back(d);
  return {};
}

// Takes the next scripted answer, or true when none is left: with one scripted false, the first
// dialog gets false and the second true.
void HeadlessBackend::message_dialog(const std::string& label, const MessageDialog& dialog,
                                     std::function<void(bool)> done) {
  bool answer = true;
  {
    std::lock_guard lock(mutex_);
    shown_dialogs.push_back(dialog);
    if (!dialog_answers.empty()) {
      answer = dialog_answers.front();
      dialog_answers.pop_front();
    }
  }
  note("dialog " + label);
  // The answer goes through the queue, so done runs when the queue is next emptied and not inside
  // this call.
  post([done = std::move(done), answer] { done(answer); });
}

// Works like message_dialog, but without a scripted answer done receives nullopt.
void HeadlessBackend::file_dialog(const std::string& label, const FileDialog& dialog,
                                  std::function<void(std::optional<std::vector<std::string>>)> done) {
  std::optional<std::vector<std::string>> answer;
  {
    std::lock_guard lock(mutex_);
    shown_file_dialogs.push_back(dialog);
    if (!file_answers.empty()) {
      answer = file_answers.front();
      file_answers.pop_front();
    }
  }
  note("file-dialog " + label);
  post([done = std::move(done), answer] { done(answer); });
}

// ---- Harness ---------------------------------------------------------------------------

Harness::Harness() : Harness(std::make_unique<HeadlessBackend>()) {}

Harness::Harness(std::unique_ptr<HeadlessBackend> backend) {
  // The raw pointer is taken before the move, which leaves backend empty. It stays usable only as
  // long as the App keeps the backend.
  backend_ = backend.get();
  app_ = std::make_unique<App>(std::move(backend));
  (void)app_->init();
}

uint64_t Harness::send(const std::string& label, const std::string& command, const Json& args,
                       const std::string& url) {
  Invocation inv;
  inv.label = label;
  inv.url = url;
  inv.command = command;
  inv.args = args;
  inv.call_id = next_call_++;
  // Read out before run moves inv away. Ids count up from 1 for each harness and are shared with
  // invoke_bytes, so a reply can be matched to its call.
  uint64_t id = inv.call_id;
  auto run = [&] { app_->handle_invoke(std::move(inv)); };
  if (backend_->is_main_thread()) run(); else app_->on_main(run);
  return id;
}

// Searches what has been delivered so far and does not pump. After clear_deliveries an earlier
// reply is no longer found. bytes is set only for a binary reply, so an empty binary reply still
// differs from a JSON one.
std::optional<Harness::Reply> Harness::reply(const std::string& label, uint64_t call_id) {
  for (const auto& d : backend_->deliveries(label))
    if (d.kind == Delivery::Kind::Reply && d.id == call_id)
      return Reply{d.ok, d.value, true, d.binary ? std::optional<std::string>(d.bytes) : std::nullopt};
  return std::nullopt;
}

Harness::Reply Harness::invoke(const std::string& label, const std::string& command, const Json& args,
                               const std::string& url, int timeout_ms) {
  uint64_t id = send(label, command, args, url);
  std::optional<Reply> answer;
  // The condition stores the reply it finds in answer, which is why the result of pump_until is
  // not needed.
  backend_->pump_until([&] { return (answer = reply(label, id)).has_value(); }, timeout_ms);
  // An empty Reply has arrived false, which tells a missing answer from a command that replied
  // with ok false.
  return answer ? *answer : Reply{};
}

// Passes the payload as raw bytes beside an empty args object. Unlike send, it calls handle_invoke
// directly on the calling thread, whichever that is.
Harness::Reply Harness::invoke_bytes(const std::string& label, const std::string& command, std::string bytes) {
  Invocation inv;
  inv.label = label;
  inv.url = "sorvanta://localhost/index.html";
  inv.command = command;
  inv.bytes_payload = true;
  inv.bytes = std::move(bytes);
  inv.args = Json::object();
  inv.call_id = next_call_++;
  uint64_t id = inv.call_id;
  app_->handle_invoke(std::move(inv));
  std::optional<Reply> answer;
  backend_->pump_until([&] { return (answer = reply(label, id)).has_value(); });
  return answer ? *answer : Reply{};
}

uint64_t Harness::page_listen(const std::string& label, const std::string& event) {
  return app_->page_listen(label, event);
}

// Reads the same recorded deliveries as reply, so clear_deliveries also empties this list.
std::vector<Json> Harness::events(const std::string& label, const std::string& event) {
  std::vector<Json> out;
  for (const auto& d : backend_->deliveries(label))
    if (d.kind == Delivery::Kind::Event && d.event == event) out.push_back(d.value);
  return out;
}

}  // namespace platform::headless
