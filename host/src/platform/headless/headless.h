#pragma once
// An in-process backend for tests: windows are records, monitors are scripted, every
// backend call is journalled, and the main queue is pumped by the test itself. The thread
// that created the backend is the main thread.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace platform::headless {

struct WindowRecord {
  WindowOptions options;
  bool visible = false;
  bool minimized = false;
  bool focused = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool minimizable = true;
  bool ignore_cursor = false;
  bool content_protected = false;
  PhysicalPosition position;
  PhysicalSize size;
  std::optional<PhysicalSize> min_size;
  double scale = 1.0;
  std::string url;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();

  // ---- test controls ----
  void set_monitors(std::vector<Monitor> monitors);
  void fail_init(std::string error) { init_error_ = std::move(error); }
  // Runs queued main-thread work until the queue is empty (or `max` items ran).
  size_t pump(size_t max = SIZE_MAX);
  // Pumps until `done()` holds or the timeout passes; returns done().
  bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);
  std::vector<std::string> journal();  // "create main", "show main", ...
  void clear_journal();
  std::optional<WindowRecord> window(const std::string& label);
  // Page deliveries to a window, in order (replies, events, channel messages).
  std::vector<Delivery> deliveries(const std::string& label);
  void clear_deliveries();
  // Scripted dialog answers: message/confirm answers and file picks, consumed in order.
  std::deque<bool> dialog_answers;
  std::deque<std::optional<std::vector<std::string>>> file_answers;
  std::vector<MessageDialog> shown_dialogs;
  std::vector<FileDialog> shown_file_dialogs;
  // Refuse deliveries with this error (to test emit failures).
  std::optional<std::string> deliver_error;

  // ---- Backend ----
  Status init(App& app) override;
  int run_loop() override;
  void quit_loop(int code) override;
  void post(std::function<void()> fn) override;
  void drain_once() override;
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
  Status set_zoom(const std::string& label, double factor) override;
  Status deliver(const std::string& label, const Delivery& delivery) override;
  void message_dialog(const std::string& label, const MessageDialog& dialog,
                      std::function<void(bool)> done) override;
  void file_dialog(const std::string& label, const FileDialog& dialog,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;

  std::optional<PhysicalPosition> cursor;

 private:
  void note(std::string entry);
  WindowRecord* find(const std::string& label);

  App* app_ = nullptr;
  std::string init_error_;
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  int exit_code_ = 0;
  std::map<std::string, WindowRecord> windows_;
  std::vector<std::string> order_;  // creation order of labels
  std::vector<Monitor> monitors_;
  std::vector<std::string> journal_;
  std::map<std::string, std::vector<Delivery>> deliveries_;
};

// A test harness: an App on a headless backend plus helpers to call it as a page would.
class Harness {
 public:
  Harness();
  // On a backend of the test's own (e.g. a subclass that refuses chosen operations).
  explicit Harness(std::unique_ptr<HeadlessBackend> backend);
  App& app() { return *app_; }
  HeadlessBackend& backend() { return *backend_; }

  // Calls a command as page `label` would (origin sorvanta://localhost/index.html by
  // default) and pumps until its reply arrives. Returns {ok, value}.
  struct Reply {
    bool ok = false;
    Json value;
    bool arrived = false;
    std::optional<std::string> bytes;  // a reply of raw bytes
  };
  Reply invoke(const std::string& label, const std::string& command, const Json& args = Json::object(),
               const std::string& url = "sorvanta://localhost/index.html", int timeout_ms = 5000);
  Reply invoke_bytes(const std::string& label, const std::string& command, std::string bytes);
  // Calls a command as `invoke` does without waiting for its reply; returns the call's id.
  uint64_t send(const std::string& label, const std::string& command, const Json& args = Json::object(),
                const std::string& url = "sorvanta://localhost/index.html");
  // The reply to a call of `send` delivered so far (pump first), or none.
  std::optional<Reply> reply(const std::string& label, uint64_t call_id);
  // Subscribes page `label` to an event; deliveries then show up in backend().deliveries().
  uint64_t page_listen(const std::string& label, const std::string& event);
  // Payloads of the events page `label` received, by event name, in order.
  std::vector<Json> events(const std::string& label, const std::string& event);

 private:
  HeadlessBackend* backend_;
  std::unique_ptr<App> app_;
  uint64_t next_call_ = 1;
};

}  // namespace platform::headless
