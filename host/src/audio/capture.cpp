/*
 * Runs an audio capture function on its own thread and bounds how long its starter and stopper
 * wait for it. spawn_capture_thread shares three objects with the thread: a stop flag, a ready
 * state that carries the opening result, and a done state that is closed when the work is over.
 * stop_capture_thread sets the flag, then waits on done before it joins. capture_pump is a read
 * loop for capture functions, moving blocks from a BlockSource to a CaptureSink.
 */
#include "audio/capture.h"

#include <pthread.h>

#include <system_error>

#include "app/log.h"

namespace audio {

namespace {
// Stays empty on threads that spawn_capture_thread did not start.
thread_local std::string t_thread_name;
constexpr auto kPumpWait = std::chrono::milliseconds(100);
}  // namespace

ErrorCallback make_error_callback(std::function<void(const std::string&)> fn) {
  return std::make_shared<const std::function<void(const std::string&)>>(std::move(fn));
}

void Wakeup::notify() {
  {
    std::lock_guard lock(mutex_);
    // The flag keeps a notification that arrives before the wait begins; several of them collapse
    // into one wake-up.
    notified_ = true;
  }
  cv_.notify_all();
}

bool Wakeup::wait_until(SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  cv_.wait_until(lock, deadline, [this] { return notified_; });
  const bool woke = notified_;
  notified_ = false;
  return woke;
}

// ---- channels ------------------------------------------------------------------------------

ReadySender& ReadySender::operator=(ReadySender&& other) noexcept {
  if (this != &other) {
    // The old channel is closed first, so a starter waiting on it learns that its sender is gone.
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

ReadySender::~ReadySender() { close(); }

void ReadySender::send(sv::Status result) {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    // The first message wins; a later one must not replace the result the starter may be reading.
    if (!state_->message) state_->message = std::move(result);
  }
  state_->cv.notify_all();
}

void ReadySender::close() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->sender_gone = true;
  }
  state_->cv.notify_all();
  state_.reset();
}

bool DoneReceiver::wait_until(SteadyTime deadline) {
  // A receiver without a state has no thread to wait for and counts as closed.
  if (!state_) return true;
  std::unique_lock lock(state_->mutex);
  return state_->cv.wait_until(lock, deadline, [this] { return state_->closed; });
}

CaptureHandle& CaptureHandle::operator=(CaptureHandle&& other) noexcept {
  if (this != &other) {
    // Assigning over or destroying a joinable std::thread calls std::terminate, so the old thread
    // is detached first.
    if (thread.joinable()) thread.detach();
    done = std::move(other.done);
    stop = std::move(other.stop);
    thread = std::move(other.thread);
  }
  return *this;
}

CaptureHandle::~CaptureHandle() {
  if (thread.joinable()) thread.detach();
}

// ---- threads -------------------------------------------------------------------------------

std::string capture_thread_name(AudioSource source) {
  return std::string("lumeray-audio-") + events::to_string(source);
}

const std::string& current_thread_name() { return t_thread_name; }

namespace {

// Closes the completion channel when the thread's work is over.
struct DoneSender {
  std::shared_ptr<detail::DoneState> state;
  explicit DoneSender(std::shared_ptr<detail::DoneState> s) : state(std::move(s)) {}
  // Moving empties the source's state, so destroying a moved-from closure does not close the
  // channel early.
  DoneSender(DoneSender&&) noexcept = default;
  DoneSender& operator=(DoneSender&&) = delete;
  void close() {
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->closed = true;
    }
    state->cv.notify_all();
    state.reset();
  }
  ~DoneSender() { close(); }
};

void report(const ErrorCallback& on_error, const std::string& message) {
  if (!on_error || !*on_error) return;
  // An exception leaving this function would escape the thread's entry function and end the
  // process.
  try {
    (*on_error)(message);
  } catch (...) {
    sv::log_line("[audio] capture error callback failed");
  }
}

}  // namespace

sv::Result<CaptureHandle> spawn_capture_thread(AudioSource source, CaptureRun run,
                                               std::optional<std::string> device_id,
                                               std::unique_ptr<CaptureSink> sink, ErrorCallback on_error,
                                               const CaptureTimings& timings) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto ready_state = std::make_shared<detail::ReadyState>();
  auto done_state = std::make_shared<detail::DoneState>();
  std::string name = capture_thread_name(source);

  std::thread thread;
  try {
    thread = std::thread(
        [name, run = std::move(run), stop, ready = ReadySender(ready_state), device_id = std::move(device_id),
         sink = std::move(sink), on_error, done = DoneSender(done_state)]() mutable {
          t_thread_name = name;
          // Linux rejects names over 15 bytes instead of cutting them: "lumeray-audio-mic" becomes
          // "lumeray-audio-m".
          pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
          try {
            // run owns the ready sender from here. If it returns or throws without sending, the
            // sender's destructor wakes the starter with sender_gone.
            run(stop, std::move(ready), std::move(device_id), std::move(sink), on_error);
          } catch (...) {
            sv::log_line("[audio] capture thread panicked");
            if (!stop->load()) report(on_error, "The audio capture stopped unexpectedly");
          }
          // The thread's remaining references go before done closes, so a waiter woken by done
          // does not find them still held here.
          ready = ReadySender();
          sink.reset();
          on_error.reset();
          done.close();
          stop.reset();
        });
  } catch (const std::system_error& e) {
    return sv::err(std::string("Could not start the audio thread: ") + e.what());
  }

  std::unique_lock lock(ready_state->mutex);
  const auto deadline = std::chrono::steady_clock::now() + timings.open_timeout;
  ready_state->cv.wait_until(lock, deadline, [&] { return ready_state->message || ready_state->sender_gone; });
  // Checked before sender_gone: a capture that fails quickly sets both, and its own error text
  // must win.
  if (ready_state->message) {
    sv::Status result = std::move(*ready_state->message);
    lock.unlock();
    if (result) {
      CaptureHandle handle;
      handle.done = DoneReceiver(done_state);
      handle.stop = stop;
      handle.thread = std::move(thread);
      return handle;
    }
    // The failed thread gets a bounded time to wind up. With the default timings a start takes
    // about 8000 + 2000 = 10000 ms at worst.
    stop->store(true);
    DoneReceiver(done_state).wait_until(std::chrono::steady_clock::now() + timings.error_wait);
    thread.detach();
    return sv::err(result.error());
  }
  const bool ended = ready_state->sender_gone;
  lock.unlock();
  thread.detach();
  if (ended) return sv::err("The audio device could not be opened (capture thread ended)");
  // A device that opens after the timeout then ends at the first stop check in capture_pump. Its
  // late ready message is harmless, as the thread shares ownership of the state.
  stop->store(true);
  return sv::err("Timed out opening the audio device");
}

bool stop_capture_thread(CaptureHandle handle, SteadyTime deadline) {
  if (handle.stop) handle.stop->store(true);
  if (handle.done.wait_until(deadline)) {
    // Closing done is almost the thread's last step, so this join is short. A default-constructed
    // handle skips both steps and returns true.
    if (handle.thread.joinable()) handle.thread.join();
    return true;
  }
  sv::log_line("[audio] capture thread did not stop in time; detaching it");
  if (handle.thread.joinable()) handle.thread.detach();
  return false;
}

std::optional<std::string> capture_pump(const std::atomic<bool>& stop, CaptureSink& sink, BlockSource& stream,
                                        uint32_t sample_rate) {
  auto waker = std::make_shared<Wakeup>();
  for (;;) {
    if (stop.load()) return std::nullopt;
    if (sink.is_finished()) return std::nullopt;
    // Set once per outer pass, so wake-ups that bring no block do not restart the 100 ms.
    const auto deadline = std::chrono::steady_clock::now() + kPumpWait;
    for (;;) {
      BlockSource::Next next = stream.next_block(waker);
      if (next.kind == BlockSource::Next::Kind::Block) {
        sink.on_samples(next.block, sample_rate);
        // Leaves only the inner loop, so stop and is_finished are checked again before the next
        // block.
        break;
      }
      if (next.kind == BlockSource::Next::Kind::Ended) return std::string(kStreamEndedUnexpectedly);
      // After a wake-up the stream is asked again at once; after a timeout the outer loop looks at
      // the stop flag.
      if (!waker->wait_until(deadline)) break;
    }
  }
}

}  // namespace audio
