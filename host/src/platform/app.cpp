/*
 * Implements the layer between a window backend and the rest of the program: task pools, named
 * timers, window calls, events, and commands with their replies. A call from a page enters through
 * handle_invoke, is routed to a plugin or the command handler, and is answered once through its
 * Responder. Replies, events and channel messages share one queue, which flush_deliveries hands to
 * the backend in order on the main thread. Shared tables have their own mutexes, released before
 * callbacks run. At the end, timers are closed before the pools are joined, since a waiting timer
 * would hold up the join.
 */
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdio>
#include <deque>
#include <system_error>

#include "app/log.h"
#include "platform/blocking.h"
#include "platform/platform.h"

namespace platform {

namespace {

// The pool for blocking work: a job gets an idle thread, or a new one while fewer than
// kMaxThreads exist, so jobs that wait long (a capture, a tool probe, a body waiting for the
// main thread) do not hold back the others. Threads stay until the pool is joined.
class BlockingPool {
 public:
  static constexpr size_t kMaxThreads = 128;

  // An explicit join may have come before; the second one finds no joinable thread and returns.
  ~BlockingPool() { join(); }

  void post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (joined_) return;  // the program is ending: the job is dropped
    queue_.push_back(std::move(job));
    // Idle threads are weighed against the whole queue, not just against zero. With one idle
    // thread and one job it has not picked up yet, a second job makes the queue 2 long, so 1 >= 2
    // fails and a new thread starts instead of the job waiting behind the first.
    if (idle_ >= queue_.size() || threads_.size() >= kMaxThreads) {
      cv_.notify_one();
      return;
    }
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      cv_.notify_one();  // no new thread: the job waits for a busy one
    }
  }

  // Runs what is queued (and what those jobs queue), then ends the threads. Jobs posted
  // afterwards are dropped.
  void join() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    // A running job may post another and so add a thread while the earlier ones are being joined.
    // The loop repeats until a pass finds no thread beyond those already joined.
    for (size_t joined = 0;;) {
      std::vector<std::thread*> todo;
      std::deque<std::function<void()>> dropped;  // destroyed outside the lock
      {
        std::lock_guard lock(mutex_);
        // The size check and joined_ share one locked section, so no post can slip a thread in
        // between them.
        if (joined == threads_.size()) {
          joined_ = true;
          dropped.swap(queue_);
          return;
        }
        // The pointers are collected under the lock but joined outside it, because workers need
        // the mutex to finish.
        for (size_t i = joined; i < threads_.size(); ++i) todo.push_back(&threads_[i]);
      }
      for (auto* t : todo)
        if (t->joinable()) t->join();
      joined += todo.size();
    }
  }

 private:
  // Body of each pool thread. The lock is held except while waiting and while a job runs, so idle_
  // and the queue change together.
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      // Stopping alone does not end a thread: it leaves only when the queue is empty too, so the
      // jobs already queued still run.
      if (queue_.empty()) return;  // stopping, nothing left
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      // Destroys what the job captured before the lock is taken again; a destructor that posts
      // another job would otherwise deadlock.
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::deque<std::thread> threads_;  // a deque: adding a thread moves none of the others
  // Threads inside the wait, including those notified but not yet awake.
  size_t idle_ = 0;
  // Lets threads leave once the queue is empty, while joined_ is what makes post refuse jobs.
  // Between the two, jobs may still add work.
  bool stopping_ = false;
  bool joined_ = false;
};

}  // namespace

struct App::Pools {
  boost::asio::thread_pool runtime{4};
  BlockingPool blocking;
  // One single-thread pool per serial lane: its queue keeps the lane's order.
  std::mutex lanes_mutex;
  std::map<std::string, std::unique_ptr<boost::asio::thread_pool>> lanes;

  // Finds or creates the pool of a lane. The thread count matters only for the first call with a
  // name; later calls get the existing pool whatever count they pass. The reference stays valid as
  // lanes are added because the map holds pointers.
  boost::asio::thread_pool& lane(const std::string& name, size_t threads = 1) {
    std::lock_guard lock(lanes_mutex);
    auto& pool = lanes[name];
    if (!pool) pool = std::make_unique<boost::asio::thread_pool>(threads);
    return *pool;
  }
  // Lane tasks submit work to the runtime and the blocking pool, and runtime tasks to the
  // blocking pool: each is joined before the pools it feeds. A lane made while joining is
  // joined too.
  void join() {
    // Joining happens without lanes_mutex, so a lane task can still reach another lane. If that
    // creates a lane, the size no longer equals the joined count and another pass follows.
    for (size_t joined = 0;;) {
      std::vector<boost::asio::thread_pool*> todo;
      {
        std::lock_guard lock(lanes_mutex);
        if (lanes.size() == joined) break;
        for (auto& [name, pool] : lanes) todo.push_back(pool.get());
        joined = todo.size();
      }
      for (auto* pool : todo) pool->join();  // joining a joined pool returns at once
    }
    runtime.join();
    blocking.join();
  }
};

// One Asio timer per name; `seq` tells a wait's completion whether it is still the current
// one (a replaced or cancelled wait completes too, and must do nothing).
struct App::Timers {
  // The timer is made on first use and then reused. An empty `pending` means nothing is due under
  // this name, and `seq` grows with each change.
  struct Entry {
    std::unique_ptr<boost::asio::steady_timer> timer;
    std::function<void()> pending;
    uint64_t seq = 0;
  };
  std::mutex mutex;
  std::map<std::string, Entry> entries;
  // Set once the program ends: a call scheduled from then on (a timer that schedules itself
  // again) is dropped, so the pools can run dry.
  bool closed = false;
};

// Accepts a non-empty name made of the permitted characters: "panel:open/2" passes, while
// "panel.open" fails at the dot.
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // Letters and digits of any script are allowed; bytes >= 0x80 belong to UTF-8 letters.
  for (unsigned char c : name) {
    if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_') continue;
    return false;
  }
  return true;
}

// Runs a function and turns an exception into a logged message. The result is empty on success and
// holds the error text on failure, the reverse of a Status.
std::optional<std::string> run_caught(const char* where, const std::function<void()>& fn) {
  std::string what;
  try {
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
    what = "unknown exception";
  }
  sv::log_line(std::string("[platform] ") + where + " failed: " + what);
  return what;
}

// ---- Responder -------------------------------------------------------------------------

Responder::Responder(App* app, std::string label, uint64_t call_id)
    : app_(app), label_(std::move(label)), call_id_(call_id) {}

// Takes over the duty to answer. The source is left with a null app_, so its destructor sends
// nothing and the call is answered by one owner.
Responder::Responder(Responder&& other) noexcept
    : app_(std::exchange(other.app_, nullptr)),
      label_(std::move(other.label_)),
      call_id_(other.call_id_) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this responder still owed is rejected first, or its caller would wait for a reply
    // that can no longer come.
    if (app_) reject(std::string("The command was dropped without an answer"));
    app_ = std::exchange(other.app_, nullptr);
    label_ = std::move(other.label_);
    call_id_ = other.call_id_;
  }
  return *this;
}

// A responder destroyed without an answer rejects its call, which covers handlers that return
// early, throw or lose their task.
Responder::~Responder() {
  if (app_) reject(std::string("The command was dropped without an answer"));
}

void Responder::resolve(const Json& value) {
  if (!app_) return;
  // app_ doubles as the mark for "not answered yet". Clearing it before the reply is queued makes
  // any later resolve, reject or destruction do nothing.
  App* app = std::exchange(app_, nullptr);
  app->queue_delivery(label_, Delivery{Delivery::Kind::Reply, call_id_, true, {}, value, {}});
}

void Responder::resolve_bytes(std::string bytes) {
  if (!app_) return;
  App* app = std::exchange(app_, nullptr);
  app->queue_delivery(label_, Delivery{Delivery::Kind::Reply, call_id_, true, {}, nullptr, std::move(bytes), true});
}

void Responder::reject(const Json& error) {
  if (!app_) return;
  App* app = std::exchange(app_, nullptr);
  app->queue_delivery(label_, Delivery{Delivery::Kind::Reply, call_id_, false, {}, error, {}});
}

// ---- App -------------------------------------------------------------------------------

App::App(std::unique_ptr<Backend> backend)
    : backend_(std::move(backend)), pools_(std::make_unique<Pools>()), timers_(std::make_unique<Timers>()) {}

// The timers are closed first, as a pending wait counts as work of the runtime pool and join would
// last until it expired. pools_ is null when wait_for_pools has given up on them.
App::~App() {
  close_timers();
  if (pools_) pools_->join();
}

void App::add_plugin(Plugin plugin) {
  // Built-in plugins work like the others but are left out of the order and registration lists.
  if (!plugin.builtin) {
    plugin_order_.push_back(plugin.name);
    registrations_.push_back("plugin " + plugin.name);
  }
  plugins_.push_back(std::move(plugin));
}

bool App::has_plugin(const std::string& name) const {
  for (const auto& p : plugins_)
    if (p.name == name) return true;
  return false;
}

std::string App::page_scripts() const {
  std::string out;
  for (const auto& p : plugins_) {
    if (p.page_script.empty()) continue;
    out += p.page_script;
    // Keeps a script that ends in a line comment from swallowing the start of the next one.
    out += "\n";
  }
  return out;
}

// May be called before run, which calls it again: after a success it does nothing, and after a
// failure it can be retried.
Status App::init() {
  if (initialised_) return {};
  auto status = backend_->init(*this);
  if (status) initialised_ = true;
  return status;
}

// Plugins are set up before any window exists, and the start-up windows exist before Ready and the
// setup function. A failure on the way returns its error without entering the loop or reporting
// Exit.
Result<int> App::run(RunEventHandler on_run) {
  if (auto s = init(); !s) return sv::err(s.error());
  for (auto& p : plugins_)
    if (p.on_setup) p.on_setup(*this);
  for (const auto& w : startup_windows_) {
    if (auto s = backend_->create_window(w); !s) return sv::err(s.error());
    record_window(w);
  }
  // Kept so that exit can report ExitRequested later.
  run_handler_ = on_run;
  if (on_run) on_run(*this, RunEvent::Ready);
  if (setup_) {
    if (auto s = setup_(*this); !s) return sv::err(s.error());
  }
  int code = backend_->run_loop();
  if (on_run) on_run(*this, RunEvent::Exit);
  // Pages are gone from here on: drop what is still queued, then close every window.
  {
    std::lock_guard lock(deliveries_mutex_);
    pending_deliveries_.clear();
  }
  for (const auto& label : backend_->window_labels()) backend_->destroy_window(label);
  // What the exit clean-up did not run itself is dropped: the windows are gone.
  close_timers();
  wait_for_pools();
  return code;
}

// Tasks may still wait for the main thread (a delayed save, a stream's last event): it keeps
// being served while the pools and lanes wind down, for at most `pool_wait_`. A task stuck
// beyond that (a read that never returns) does not keep the program from ending: it is named
// in the log and left behind with its pools.
bool App::wait_for_pools() {
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    bool joined = false, given_up = false;
  };
  // Shared ownership, because the joiner thread may outlive this call when the wait is given up.
  auto shared = std::make_shared<Shared>();
  Backend* backend = backend_.get();
  Pools* pools = pools_.get();
  // Wakes the loop below when the pools are done, or when the wait runs out.
  auto wake = [shared, backend] {
    // Checking given_up and posting under one lock means that a joiner left behind does not touch
    // the backend once the wait has been given up.
    std::lock_guard lock(shared->mutex);
    if (!shared->given_up) backend->post([] {});
  };
  // The join blocks, so it gets its own thread while this one goes on serving the posted work that
  // the tasks may be waiting for.
  std::thread joiner([shared, pools, wake] {
    pools->join();
    {
      std::lock_guard lock(shared->mutex);
      shared->joined = true;
    }
    shared->cv.notify_all();
    wake();
  });
  auto deadline = std::chrono::steady_clock::now() + pool_wait_;
  std::thread timer([shared, deadline, wake] {
    std::unique_lock lock(shared->mutex);
    // Returns early when the outcome is known. Otherwise the deadline has passed, and the wake
    // lets a loop blocked in drain_once notice it.
    if (shared->cv.wait_until(lock, deadline, [&] { return shared->joined || shared->given_up; })) return;
    lock.unlock();
    wake();
  });
  for (;;) {
    {
      std::lock_guard lock(shared->mutex);
      // Tested before the deadline, so pools that finish just as time runs out still count as
      // joined.
      if (shared->joined) break;
      if (std::chrono::steady_clock::now() >= deadline) {
        shared->given_up = true;
        break;
      }
    }
    backend_->drain_once();
  }
  // Ends the timer thread at once, whichever way the loop was left, so that joining it does not
  // last until the deadline.
  shared->cv.notify_all();
  timer.join();
  if (!shared->given_up) {
    joiner.join();
    return true;
  }
  // Lists the tasks in progress, joined by commas. No names means that none had started and only
  // queued ones remain.
  std::string names;
  {
    std::lock_guard lock(running_mutex_);
    for (const auto& n : running_) names += (names.empty() ? "" : ", ") + n;
  }
  sv::log_line("[platform] quitting while work still runs: " + (names.empty() ? std::string("queued tasks") : names));
  // Destroying a std::thread that is still joinable would terminate the process.
  joiner.detach();
  (void)pools_.release();  // still in use by the tasks left running
  pools_abandoned_ = true;
  return false;
}

void App::exit(int code) {
  // The first request wins: later calls return here and their exit codes are dropped.
  if (exiting_.exchange(true)) return;
  // The handler and the quit run in one main-thread task, so ExitRequested is reported before the
  // loop is told to stop.
  backend_->post([this, code] {
    if (run_handler_) run_handler_(*this, RunEvent::ExitRequested);
    backend_->quit_loop(code);
  });
}

bool App::is_main_thread() const { return backend_->is_main_thread(); }
void App::post_main(std::function<void()> fn) { backend_->post(std::move(fn)); }
// A task's exception would end the process from inside the pool: it is caught and logged
// (a command's responder, destroyed while unwinding, has then rejected its call).
void App::run_task(const std::function<void()>& task, const std::string& what) {
  // Several tasks may run under the same description, hence a multiset. Erasing by iterator
  // removes this task's entry alone, where erasing by value would remove its namesakes too.
  std::multiset<std::string>::iterator entry;
  {
    std::lock_guard lock(running_mutex_);
    entry = running_.insert(what);
  }
  run_caught(what.c_str(), task);
  std::lock_guard lock(running_mutex_);
  running_.erase(entry);
}
// The queued closure holds a bare `this`. The destructor joins the pools it still owns before the
// members go, so those tasks do not outlive the App.
void App::spawn(std::function<void()> task, std::string what) {
  boost::asio::post(pools_->runtime,
                    [this, task = std::move(task), what = std::move(what)] { run_task(task, what); });
}
namespace {
thread_local bool t_blocking_worker = false;
}  // namespace

bool App::on_blocking_worker() { return t_blocking_worker; }

void App::spawn_blocking(std::function<void()> task, std::string what) {
  pools_->blocking.post([this, task = std::move(task), what = std::move(what)] {
    // Marks the thread for on_blocking_worker during the task. The plain reset afterwards is
    // enough because run_task catches what the task throws.
    t_blocking_worker = true;
    run_task(task, what);
    t_blocking_worker = false;
  });
}

// Rethrows the stored exception to reach its message, which is the way to read an exception_ptr.
// The pointer must not be null.
std::string describe_failure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

void App::spawn_serial(const std::string& lane, std::function<void()> task, std::string what) {
  boost::asio::post(pools_->lane(lane),
                    [this, task = std::move(task), what = std::move(what)] { run_task(task, what); });
}

void App::spawn_lane(const std::string& lane, size_t threads, std::function<void()> task, std::string what) {
  boost::asio::post(pools_->lane(lane, threads),
                    [this, task = std::move(task), what = std::move(what)] { run_task(task, what); });
}

// Runs fn on a runtime thread after the delay, replacing a call still pending under the same name.
// Scheduling "save" twice in a row gives seq 1, then 2: the first wait completes as cancelled,
// sees 1 against 2 and returns, and the second runs its function.
void App::schedule(const std::string& name, std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard lock(timers_->mutex);
  if (timers_->closed) return;
  auto& e = timers_->entries[name];
  if (!e.timer) e.timer = std::make_unique<boost::asio::steady_timer>(pools_->runtime.get_executor());
  e.pending = std::move(fn);
  const uint64_t seq = ++e.seq;
  e.timer->expires_after(delay);  // completes an earlier wait as cancelled
  // The error code is ignored, since a wait can expire normally just before it is replaced; the
  // sequence number covers that case as well as cancellation.
  e.timer->async_wait([this, name, seq](const boost::system::error_code&) {
    std::function<void()> due;
    {
      std::lock_guard lock(timers_->mutex);
      auto it = timers_->entries.find(name);
      if (it == timers_->entries.end() || it->second.seq != seq) return;
      due = std::move(it->second.pending);
      it->second.pending = nullptr;
    }
    // Called after the mutex is released, so the function can schedule itself again under the same
    // name.
    if (due) run_caught("a scheduled call", due);
  });
}

// Runs the pending call now, on the calling thread, and returns false when there is none. An
// exception from the call reaches the caller, unlike on the timer path, which logs it.
bool App::run_scheduled_now(const std::string& name) {
  std::function<void()> due;
  {
    std::lock_guard lock(timers_->mutex);
    auto it = timers_->entries.find(name);
    if (it == timers_->entries.end() || !it->second.pending) return false;
    due = std::move(it->second.pending);
    it->second.pending = nullptr;
    // Cancelling cannot recall a completion that is already queued; the new number makes that one
    // do nothing.
    ++it->second.seq;
    it->second.timer->cancel();
  }
  due();
  return true;
}

void App::close_timers() {
  std::lock_guard lock(timers_->mutex);
  // Set under the same lock that clears the entries, so a concurrent schedule is either cleared
  // here or refused.
  timers_->closed = true;
  for (auto& [name, e] : timers_->entries) {
    e.pending = nullptr;
    ++e.seq;
    if (e.timer) e.timer->cancel();
  }
}

// Window operations: always executed on the main thread.
#define SV_ON_MAIN(expr) on_main([&] { return (expr); })

Status App::create_window(const WindowOptions& o) {
  // on_main returns the lambda's value, so a caller on another thread waits here until the main
  // thread has run it.
  auto status = SV_ON_MAIN(backend_->create_window(o));
  if (status) record_window(o);
  return status;
}

// Remembers a window's options under its label, replacing an older record. These records decide
// whether emit_to_pages accepts a label.
void App::record_window(const WindowOptions& o) {
  std::lock_guard lock(window_records_mutex_);
  window_records_[o.label] = o;
}

std::optional<WindowOptions> App::window_options(const std::string& label) {
  std::lock_guard lock(window_records_mutex_);
  auto it = window_records_.find(label);
  if (it == window_records_.end()) return std::nullopt;
  return it->second;
}
Status App::destroy_window(const std::string& l) { return SV_ON_MAIN(backend_->destroy_window(l)); }
// Asks the backend for its current windows rather than trusting the records.
bool App::has_window(const std::string& l) {
  auto labels = window_labels();
  return std::find(labels.begin(), labels.end(), l) != labels.end();
}
Status App::show(const std::string& l) { return SV_ON_MAIN(backend_->show(l)); }
Status App::hide(const std::string& l) { return SV_ON_MAIN(backend_->hide(l)); }
Status App::set_focus(const std::string& l) { return SV_ON_MAIN(backend_->set_focus(l)); }
Status App::minimize(const std::string& l) { return SV_ON_MAIN(backend_->minimize(l)); }
Status App::unminimize(const std::string& l) { return SV_ON_MAIN(backend_->unminimize(l)); }
Result<bool> App::is_visible(const std::string& l) { return SV_ON_MAIN(backend_->is_visible(l)); }
Result<bool> App::is_minimized(const std::string& l) { return SV_ON_MAIN(backend_->is_minimized(l)); }
Result<bool> App::is_focused(const std::string& l) { return SV_ON_MAIN(backend_->is_focused(l)); }
Result<PhysicalPosition> App::outer_position(const std::string& l) {
  return SV_ON_MAIN(backend_->outer_position(l));
}
Result<PhysicalSize> App::outer_size(const std::string& l) { return SV_ON_MAIN(backend_->outer_size(l)); }
Result<PhysicalSize> App::inner_size(const std::string& l) { return SV_ON_MAIN(backend_->inner_size(l)); }
Result<double> App::scale_factor(const std::string& l) { return SV_ON_MAIN(backend_->scale_factor(l)); }
Status App::set_position(const std::string& l, PhysicalPosition p) {
  return SV_ON_MAIN(backend_->set_position(l, p));
}
Status App::set_size(const std::string& l, PhysicalSize s) { return SV_ON_MAIN(backend_->set_size(l, s)); }
Status App::set_min_size(const std::string& l, std::optional<PhysicalSize> s) {
  return SV_ON_MAIN(backend_->set_min_size(l, s));
}
Status App::set_title(const std::string& l, const std::string& t) {
  auto status = SV_ON_MAIN(backend_->set_title(l, t));
  // Locked only after the main-thread call: holding it while waiting would deadlock with a main
  // thread that needs the records, as in handle_window_destroyed.
  std::lock_guard lock(window_records_mutex_);
  // The count test keeps operator[] from creating a record for an unknown label, which
  // emit_to_pages would then take for an existing window.
  if (status && window_records_.count(l)) window_records_[l].title = t;
  return status;
}
Status App::set_always_on_top(const std::string& l, bool on) {
  auto status = SV_ON_MAIN(backend_->set_always_on_top(l, on));
  std::lock_guard lock(window_records_mutex_);
  if (status && window_records_.count(l)) window_records_[l].always_on_top = on;
  return status;
}
Status App::set_skip_taskbar(const std::string& l, bool on) {
  return SV_ON_MAIN(backend_->set_skip_taskbar(l, on));
}
Status App::set_minimizable(const std::string& l, bool on) {
  return SV_ON_MAIN(backend_->set_minimizable(l, on));
}
Status App::set_ignore_cursor_events(const std::string& l, bool on) {
  return SV_ON_MAIN(backend_->set_ignore_cursor_events(l, on));
}
Status App::set_content_protected(const std::string& l, bool on) {
  return SV_ON_MAIN(backend_->set_content_protected(l, on));
}
Status App::start_dragging(const std::string& l) { return SV_ON_MAIN(backend_->start_dragging(l)); }
std::vector<Monitor> App::monitors() { return SV_ON_MAIN(backend_->monitors()); }
std::optional<Monitor> App::primary_monitor() {
  auto all = monitors();
  for (auto& m : all)
    if (m.primary) return m;
  // With no monitor marked as primary the first one listed stands in; an empty list gives no
  // monitor.
  if (!all.empty()) return all.front();
  return std::nullopt;
}
std::optional<PhysicalPosition> App::cursor_position() { return SV_ON_MAIN(backend_->cursor_position()); }
std::string App::window_url(const std::string& l) { return SV_ON_MAIN(backend_->window_url(l)); }
std::string App::theme() { return SV_ON_MAIN(backend_->theme()); }
Status App::set_zoom(const std::string& l, double f) { return SV_ON_MAIN(backend_->set_zoom(l, f)); }
#undef SV_ON_MAIN

std::vector<std::string> App::window_labels() {
  return on_main([&] { return backend_->window_labels(); });
}

// An empty label registers the handler for every window.
void App::on_window_event(const std::string& label, WindowEventHandler handler) {
  std::lock_guard lock(window_handlers_mutex_);
  window_handlers_.emplace_back(label, std::move(handler));
}

void App::message_dialog(const std::string& label, const Backend::MessageDialog& dialog,
                         std::function<void(bool)> done) {
  // Returns without waiting for the user; the answer arrives through `done`. The arguments are
  // copied into the closure, and it is mutable so that `done` can be moved out.
  post_main([this, label, dialog, done = std::move(done)]() mutable {
    backend_->message_dialog(label, dialog, std::move(done));
  });
}

void App::file_dialog(const std::string& label, const Backend::FileDialog& dialog,
                      std::function<void(std::optional<std::vector<std::string>>)> done) {
  post_main([this, label, dialog, done = std::move(done)]() mutable {
    backend_->file_dialog(label, dialog, std::move(done));
  });
}

// ---- events ----------------------------------------------------------------------------

Status App::emit(const std::string& event, const Json& payload) { return emit_all(event, payload, ""); }

Status App::emit_all(const std::string& event, const Json& payload, const std::string& source,
                     const std::shared_ptr<const std::string>& text) {
  if (!valid_event_name(event))
    return sv::err("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event);
  // Targets are collected under the lock and served after it, because queueing can flush to the
  // backend at once and host listeners may add or remove listeners.
  std::vector<std::pair<std::string, uint64_t>> targets;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, l] : page_listeners_)
      if (l.event == event) targets.emplace_back(l.label, id);
  }
  for (auto& [label, id] : targets)
    queue_delivery(label, Delivery{Delivery::Kind::Event, id, true, event, payload, {}, false, text});
  // Host listeners run here on the calling thread, before emit_all returns, whereas pages get
  // theirs through the queue.
  emit_to_host(event, payload, source);
  return {};
}

Status App::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  if (!valid_event_name(event))
    return sv::err("only alphanumeric, '-', '/', ':', '_' permitted for event names: " + event);
  // The label "app" stands for the host's own listeners, so no page receives the event.
  if (label == "app") {
    emit_to_host(event, payload, "");
    return {};
  }
  return emit_to_pages(label, event, payload, nullptr);
}

// Queues the event for one window's listeners. An unknown window is an error, but a known window
// that does not listen is a success with nothing queued. The name is not checked here, so callers
// validate it first.
Status App::emit_to_pages(const std::string& label, const std::string& event, const Json& payload,
                          const std::shared_ptr<const std::string>& text) {
  {
    std::lock_guard lock(window_records_mutex_);
    if (!window_records_.count(label)) return sv::err("window not found: " + label);
  }
  std::vector<uint64_t> ids;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, l] : page_listeners_)
      if (l.event == event && l.label == label) ids.push_back(id);
  }
  for (auto id : ids)
    queue_delivery(label, Delivery{Delivery::Kind::Event, id, true, event, payload, {}, false, text});
  return {};
}

void App::emit_to_host(const std::string& event, const Json& payload, const std::string& source) {
  // Works on copies, so a listener may call listen or unlisten. One removed while the event is
  // going out can therefore still be called once more.
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : host_listeners_)
      if (entry.first == event) listeners.push_back(entry.second);
  }
  for (auto& l : listeners) l(payload, source);
}

uint64_t App::listen(const std::string& event, EventListener listener) {
  std::lock_guard lock(listeners_mutex_);
  uint64_t id = next_listener_++;
  host_listeners_.emplace(id, std::make_pair(event, std::move(listener)));
  return id;
}

bool App::host_listens(const std::string& event) {
  std::lock_guard lock(listeners_mutex_);
  for (const auto& [id, entry] : host_listeners_)
    if (entry.first == event) return true;
  return false;
}

void App::unlisten(uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  host_listeners_.erase(id);
}

uint64_t App::page_listen(const std::string& label, const std::string& event) {
  std::lock_guard lock(listeners_mutex_);
  // Page and host listeners draw from one counter, so an id is unique across both tables.
  uint64_t id = next_listener_++;
  page_listeners_.emplace(id, PageListener{label, event});
  return id;
}

void App::page_unlisten(const std::string& label, uint64_t id) {
  std::lock_guard lock(listeners_mutex_);
  auto it = page_listeners_.find(id);
  // The label must match too, so a page can remove its own listeners but not another window's.
  if (it != page_listeners_.end() && it->second.label == label) page_listeners_.erase(it);
}

void App::send_channel(const std::string& label, uint64_t channel, const Json& message) {
  // A channel message carries the channel number where an event carries the listener id, and needs
  // no listener lookup.
  queue_delivery(label, Delivery{Delivery::Kind::Channel, channel, true, {}, message, {}});
}

void App::send_channel_bytes(const std::string& label, uint64_t channel, std::string bytes) {
  queue_delivery(label,
                 Delivery{Delivery::Kind::ChannelBytes, channel, true, {}, nullptr, std::move(bytes)});
}

void App::emit_from_page(const std::string& source, const std::string& target,
                         const std::string& event, const Json& payload, std::string_view payload_text) {
  if (target == "app") {
    emit_to_host(event, payload, source);
    return;
  }
  std::shared_ptr<const std::string> text;
  // One shared copy of the payload's text serves all the deliveries of this event. It stays null
  // when the page sent no text.
  if (!payload_text.empty()) text = std::make_shared<const std::string>(payload_text);
  if (target.empty()) {
    // Every window, and the host's own listeners with the sending window's label.
    (void)emit_all(event, payload, source, text);
    return;
  }
  // The page gets no error back: an invalid name or an unknown window drops the event.
  if (valid_event_name(event)) (void)emit_to_pages(target, event, payload, text);
}

// ---- deliveries ------------------------------------------------------------------------

namespace {

// The bytes of a delivery's texts: its strings, keys and byte payload, with 8 for each other
// value. Walked without recursion, whatever the nesting.
size_t delivery_weight(const Delivery& d) {
  size_t total = d.event.size() + d.bytes.size();
  if (d.text) return total + d.text->size();  // the payload's text, not walked again
  // An explicit stack, as deeply nested JSON could exhaust the call stack. Event "tick" with
  // {"n":5,"s":"abc"} weighs 4 for the name, 1 + 8 for n and 1 + 3 for s, 17 in all.
  std::vector<const Json*> stack{&d.value};
  while (!stack.empty()) {
    const Json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      total += v->get_ref<const std::string&>().size();
    } else if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        total += it.key().size();
        stack.push_back(&it.value());
      }
    } else if (v->is_array()) {
      for (const auto& item : *v) stack.push_back(&item);
    } else {
      total += 8;
    }
  }
  return total;
}

}  // namespace

// Puts a delivery in the common queue and picks when it is flushed: at once for a reply on the
// main thread, when the running command returns for other main-thread output, and otherwise by a
// posted task.
void App::queue_delivery(const std::string& label, Delivery delivery) {
  bool schedule = false;
  // Read now because the delivery is moved into the queue before its kind is needed.
  const Delivery::Kind delivery_kind = delivery.kind;
  const size_t weight = delivery_weight(delivery);
  // Counted before the delivery becomes visible, so a flush on another thread cannot subtract the
  // weight first.
  page_backlog_.fetch_add(weight, std::memory_order_relaxed);
  {
    std::lock_guard lock(deliveries_mutex_);
    pending_weight_ += weight;
    pending_deliveries_.emplace_back(label, std::move(delivery));
    // Only the delivery that finds no flush scheduled asks for one. Ten events queued in a burst
    // thus share a single flush.
    if (!flush_scheduled_) schedule = flush_scheduled_ = true;
  }
  if (backend_->is_main_thread()) {
    // A reply given on the main thread goes out at once, after everything queued before it;
    // what is queued after it follows with the next flush.
    if (delivery_kind == Delivery::Kind::Reply) {
      // No task needs posting even if `schedule` is set, as the flush clears the flag itself. One
      // posted earlier then finds only later deliveries, or none.
      flush_deliveries();
      return;
    }
    // What a command running on the main thread queues goes out as it returns (inside its
    // reply, when it answered at once), not a turn of the loop later.
    if (commands_running_ > 0) {
      // Set only by the delivery that claimed the flush; otherwise one is already posted or noted.
      // This flag and commands_running_ are used on the main thread alone and need no lock.
      if (schedule) flush_when_commands_return_ = true;
      return;
    }
  }
  if (schedule) backend_->post([this] { flush_deliveries(); });
}

void App::flush_deliveries() {
  std::vector<std::pair<std::string, Delivery>> batch;
  size_t weight = 0;
  {
    std::lock_guard lock(deliveries_mutex_);
    // The queue, its weight and the flag are taken in one step, so anything queued from here on
    // schedules its own flush. Delivering outside the lock lets the backend queue more.
    batch.swap(pending_deliveries_);
    weight = std::exchange(pending_weight_, 0);
    flush_scheduled_ = false;
  }
  for (auto& [label, d] : batch) {
    if (auto s = backend_->deliver(label, d); !s) {
      // A window that is gone cannot take its delivery; nothing else to do.
    }
  }
  if (batch.empty()) return;
  backend_->deliveries_done();
  // The backlog falls when the backend reports the batch as taken, not when it is handed over, so
  // it also counts what was delivered but not yet taken.
  backend_->after_taken([this, weight] { page_backlog_.fetch_sub(weight, std::memory_order_relaxed); });
}

// ---- calls from the backend ------------------------------------------------------------

void App::handle_invoke(Invocation inv) {
  const bool on_main = backend_->is_main_thread();
  // A counter rather than a flag, since a command may lead to another call before it returns; only
  // the outermost one flushes.
  if (on_main) ++commands_running_;
  {
    // This scope ends the responder before the count drops, so a rejection from its destructor
    // still belongs to the command.
    Responder responder(this, inv.label, inv.call_id);
    // Copied because the handler receives the invocation as mutable and may move its fields out
    // before the error text needs the name.
    const std::string cmd = inv.command;
    auto failed = run_caught("command", [&] { route_invoke(inv, responder); });
    if (failed && !responder.answered()) responder.reject("Command " + cmd + " failed: " + *failed);
  }
  if (!on_main || --commands_running_ > 0) return;
  if (std::exchange(flush_when_commands_return_, false)) flush_deliveries();
}

// Tells whether a command runs on the thread that calls it. The plugin name is cut out as in
// route_invoke: in "plugin:fs|read" the bar is at 9, so substr(7, 2) gives "fs". The two lookups
// must stay alike.
bool App::runs_where_called(const std::string& command) const {
  if (command.rfind("plugin:", 0) != 0) return command_where_called_ && command_where_called_(command);
  const size_t bar = command.find('|');
  if (bar == std::string::npos) return true;  // answered "not found" at once
  const std::string_view plugin = std::string_view(command).substr(7, bar - 7);
  for (const auto& p : plugins_)
    if (p.name == plugin && p.handler) return p.runs_where_called;
  return true;  // no such plugin: answered "not found" at once
}

void App::route_invoke(Invocation& inv, Responder& responder) {
  const std::string& cmd = inv.command;
  if (cmd.rfind("plugin:", 0) == 0) {
    auto bar = cmd.find('|');
    const std::string_view plugin = bar == std::string::npos ? std::string_view() : std::string_view(cmd).substr(7, bar - 7);
    // The guard is asked before the lookup, so a refused call gets the same answer whether or not
    // the plugin exists. Other commands do not pass through it.
    if (guard_ && !guard_(inv)) {
      responder.reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    for (auto& p : plugins_) {
      // The first plugin with this name and a handler takes the call; one without a handler is
      // passed over.
      if (p.name == plugin && p.handler) {
        p.handler(*this, inv, responder);
        return;
      }
    }
    responder.reject("Command " + cmd + " not found");
    return;
  }
  // A true result means that the handler took the command and the responder with it; false leads
  // to the rejection below.
  if (command_handler_ && command_handler_(*this, inv, responder)) return;
  responder.reject("Command " + cmd + " not found");
}

void App::handle_window_event(const std::string& label, WindowEvent& event) {
  std::vector<WindowEventHandler> handlers;
  {
    std::lock_guard lock(window_handlers_mutex_);
    for (const auto& [l, h] : window_handlers_)
      if (l.empty() || l == label) handlers.push_back(h);
  }
  // Called without the lock, so a handler can register others. They all share the same mutable
  // event, and a later handler sees what an earlier one changed.
  for (auto& h : handlers) h(*this, label, event);
}

void App::handle_page_load(const std::string& label) {
  {
    std::lock_guard lock(listeners_mutex_);
    // A newly loaded page knows none of its predecessor's listener ids, so those are dropped
    // before the plugins' hooks run.
    for (auto it = page_listeners_.begin(); it != page_listeners_.end();)
      it = it->second.label == label ? page_listeners_.erase(it) : std::next(it);
  }
  for (auto& p : plugins_)
    if (p.on_page_load) p.on_page_load(*this, label);
}

void App::handle_window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(window_records_mutex_);
    // Removed first, so that emit_to_pages already refuses the label while the rest is cleaned up.
    window_records_.erase(label);
  }
  // Drops the window's listeners the same way as a page load, which means that the plugins'
  // on_page_load hooks run on destruction too.
  handle_page_load(label);
}

}  // namespace platform
