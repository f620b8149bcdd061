#pragma once
// Capture threads: one native thread per captured source ("lumeray-audio-mic",
// "lumeray-audio-system"), started with a bounded wait for the device to open and stopped
// against a deadline, after which the thread is left to finish on its own.
//
// A capture function runs on the thread. It opens its device and reports the outcome once
// on the ready channel, then loops: stop flag set or the sink finished -> end; a block ->
// `on_samples`; the source failed -> end with a message. After the loop it releases the
// device, calls `on_end` once and only then passes a failure message to the error callback.
// An exception escaping the capture function is contained by the thread: it is logged, the
// error callback hears "The audio capture stopped unexpectedly" (unless the thread was being
// stopped) and `on_end` is not called.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/events.h"
#include "util/result.h"

namespace audio {

using events::AudioSource;
using SteadyTime = std::chrono::steady_clock::time_point;

// How a capture thread hands audio to processing. Only the capture thread calls it.
class CaptureSink {
 public:
  virtual ~CaptureSink() = default;
  // One block of mono samples (nominal range -1..1), in capture order.
  virtual void on_samples(std::span<const float> samples, uint32_t sample_rate) = 0;
  // The capture has ended; once, after the last block.
  virtual void on_end() = 0;
  // True ends the capture as if stopped.
  virtual bool is_finished() = 0;
};

using StopFlag = std::shared_ptr<std::atomic<bool>>;
// Called at most once, on the capture thread, when a running source fails.
using ErrorCallback = std::shared_ptr<const std::function<void(const std::string&)>>;
ErrorCallback make_error_callback(std::function<void(const std::string&)> fn);

// A wake-up a waiting reader can be given from another thread.
class Wakeup {
 public:
  void notify();
  // Waits until notified (consuming the notification) or until the deadline.
  bool wait_until(SteadyTime deadline);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool notified_ = false;
};

// ---- the ready channel: one message from the capture function to the starter ------------

namespace detail {
struct ReadyState {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<sv::Status> message;
  bool sender_gone = false;
};
struct DoneState {
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
};
}  // namespace detail

class ReadySender {
 public:
  ReadySender() = default;
  explicit ReadySender(std::shared_ptr<detail::ReadyState> state) : state_(std::move(state)) {}
  ReadySender(ReadySender&&) noexcept = default;
  ReadySender& operator=(ReadySender&&) noexcept;
  ~ReadySender();
  // Success or an error text; later sends are ignored, as is a starter that has gone.
  void send(sv::Status result);
  void ok() { send(sv::Status()); }
  void fail(const std::string& error) { send(sv::err(error)); }

 private:
  void close();
  std::shared_ptr<detail::ReadyState> state_;
};

// Closed when the capture thread's work is over; nothing is ever sent on it.
class DoneReceiver {
 public:
  DoneReceiver() = default;
  explicit DoneReceiver(std::shared_ptr<detail::DoneState> state) : state_(std::move(state)) {}
  // True once closed; waits until the deadline at most.
  bool wait_until(SteadyTime deadline);

 private:
  std::shared_ptr<detail::DoneState> state_;
};

// A started capture source.
struct CaptureHandle {
  DoneReceiver done;
  StopFlag stop;
  std::thread thread;  // dropped without joining (detached) with the handle

  CaptureHandle() = default;
  CaptureHandle(CaptureHandle&&) noexcept = default;
  CaptureHandle& operator=(CaptureHandle&& other) noexcept;
  ~CaptureHandle();
};

// The capture function of a source, run on its capture thread.
using CaptureRun = std::function<void(StopFlag stop, ReadySender ready, std::optional<std::string> device_id,
                                      std::unique_ptr<CaptureSink> sink, ErrorCallback on_error)>;

// The two capture functions a Listen session starts; tests put scripted ones in.
struct CaptureFunctions {
  CaptureRun mic;
  CaptureRun system;
};
// PulseAudio's microphone and loopback.
CaptureFunctions default_capture_functions();

// The bounded waits of a start (fixed in the product; shortened by tests).
struct CaptureTimings {
  std::chrono::milliseconds open_timeout{8000};
  std::chrono::milliseconds error_wait{2000};
};

// "lumeray-audio-mic", "lumeray-audio-system". The OS thread name is its first 15 bytes
// (the Linux limit); `current_thread_name` answers the whole name on a capture thread.
std::string capture_thread_name(AudioSource source);
const std::string& current_thread_name();

// Starts the thread and waits for the device to open. Errors: "Could not start the audio
// thread: {}", the capture function's own text, "Timed out opening the audio device",
// "The audio device could not be opened (capture thread ended)".
sv::Result<CaptureHandle> spawn_capture_thread(AudioSource source, CaptureRun run,
                                               std::optional<std::string> device_id,
                                               std::unique_ptr<CaptureSink> sink, ErrorCallback on_error,
                                               const CaptureTimings& timings = {});

// Sets the stop flag and waits for the thread until the deadline; true when it ended in
// time. A thread still running then is detached ("[audio] capture thread did not stop in
// time; detaching it").
bool stop_capture_thread(CaptureHandle handle, SteadyTime deadline);

// A stream of sample blocks read by `capture_pump`.
class BlockSource {
 public:
  virtual ~BlockSource() = default;
  struct Next {
    enum class Kind { Block, Pending, Ended } kind = Kind::Pending;
    std::vector<float> block;
  };
  // A block, the end of the stream, or nothing yet: then `waker` is notified when samples
  // arrive.
  virtual Next next_block(const std::shared_ptr<Wakeup>& waker) = 0;
};

inline constexpr const char* kStreamEndedUnexpectedly = "The audio stream ended unexpectedly";

// Pumps blocks into the sink until stopped or finished (no message), or until the stream
// ends ("The audio stream ended unexpectedly"). Waits at most 100 ms between checks.
std::optional<std::string> capture_pump(const std::atomic<bool>& stop, CaptureSink& sink, BlockSource& stream,
                                        uint32_t sample_rate);

}  // namespace audio
