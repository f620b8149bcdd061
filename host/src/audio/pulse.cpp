// The PulseAudio driver.
//
// Devices are the server's sources (microphones, monitors included) and sinks (outputs);
// an endpoint's id is its PulseAudio name and its name the description. Queries use one
// short-lived connection each, on a plain main loop run by the calling thread. The
// microphone's record stream runs on a threaded main loop (the library's callback thread);
// the loopback records the monitor source of a sink on a plain main loop that the loopback
// thread iterates itself. Connections never autospawn a server, so a missing server is an
// error. No exception crosses a libpulse callback. libpulse is opened by the first call of
// the driver (audio/pulse_library.h); without it every call answers an error naming it.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "audio/driver.h"
#include "audio/pulse_library.h"
#include "app/log.h"

namespace audio {

const char* short_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Size of one value of one channel, not of a whole frame; PulseInputStream uses it to turn byte
// counts into value counts.
size_t sample_bytes(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8:
    case SampleFormat::U8: return 1;
    case SampleFormat::I16:
    case SampleFormat::U16: return 2;
    case SampleFormat::I32:
    case SampleFormat::U32:
    case SampleFormat::F32: return 4;
    case SampleFormat::I64:
    case SampleFormat::U64:
    case SampleFormat::F64: return 8;
  }
  return 4;
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kQueryTimeout = std::chrono::seconds(5);
constexpr auto kLoopbackSetupTimeout = std::chrono::seconds(10);
constexpr const char* kClientName = "Sorvanta";

// Whether libpulse is there; every entry of the driver asks before anything calls pa().
sv::Status pulse_loaded() {
  const auto& pulse = pulse_library();
  // The load error is passed on unchanged, so each driver entry can return it as its own failure.
  if (!pulse) return sv::err(pulse.error());
  return {};
}

// The library's functions, once pulse_loaded() said they are there.
const Pulse& pa() { return **pulse_library(); }

std::string pa_error_text(pa_context* ctx) {
  // A missing context or an error number of 0 becomes PA_ERR_UNKNOWN, so a failure is not
  // described with the text for success.
  const int e = ctx ? pa().context_errno(ctx) : PA_ERR_UNKNOWN;
  return pa().strerror(e ? e : PA_ERR_UNKNOWN);
}

// The failures of reaching the sound server, in the host's own words.
std::string no_server_text(pa_context* ctx) { return std::string(kNoAudioServer) + " (" + pa_error_text(ctx) + ")"; }

// Why a running record stream or its connection ended.
std::string stream_end_text(pa_context* ctx, bool context_gone) {
  const int e = ctx ? pa().context_errno(ctx) : PA_ERR_UNKNOWN;
  // Tested before the error codes: when the connection itself is gone, the device is not to blame
  // even if the number would fit a removed microphone.
  if (context_gone) return std::string(kAudioServerStopped) + " (" + pa().strerror(e ? e : PA_ERR_UNKNOWN) + ")";
  // With the connection still up, a killed stream or a missing entity is reported as the
  // microphone having been removed.
  if (e == PA_ERR_KILLED || e == PA_ERR_NOENTITY) return kMicrophoneRemoved;
  return pa().strerror(e ? e : PA_ERR_UNKNOWN);
}

bool context_dead(pa_context_state_t s) { return s == PA_CONTEXT_FAILED || s == PA_CONTEXT_TERMINATED; }
bool stream_dead(pa_stream_state_t s) { return s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED; }

// Runs `fn` and swallows what it throws: exceptions must not unwind through libpulse.
template <class F>
void guarded(F&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    sv::log_line(std::string("[audio] PulseAudio callback failed: ") + e.what());
  } catch (...) {
    sv::log_line("[audio] PulseAudio callback failed");
  }
}

// The fragment size asked of record streams: 50 ms of audio (the server's default delivers
// lumps of seconds). Each fragment wakes the library's thread and the capture thread, so it is
// as long as it can be without holding anything back: shorter than a level window (1/15 s),
// so every window still gets its level event, and as long as one live-stream chunk (50 ms).
constexpr uint64_t kFragmentMs = 50;
uint32_t fragment_bytes(const pa_sample_spec& format) {
  // For 48000 Hz stereo 16-bit audio, 50 ms is 2400 frames of 4 bytes, so 9600 bytes.
  return static_cast<uint32_t>(pa().usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &format));
}

// ---- a blocking connection on a plain main loop ---------------------------------------------

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Copes with a connect() that stopped halfway, since each handle is tested. The callback is
  // cleared before disconnecting, and the loop is freed last because the context was built on its
  // API.
  ~Connection() {
    if (ctx_) {
      pa().context_set_state_callback(ctx_, nullptr, nullptr);
      pa().context_disconnect(ctx_);
      pa().context_unref(ctx_);
    }
    if (ml_) pa().mainloop_free(ml_);
  }

  // Call once per object; on failure the handles made so far stay in the members for the
  // destructor. context_connect only begins the handshake, and the loop below drives it by running
  // the main loop until the context is ready, dead or out of time.
  sv::Status connect(Clock::time_point deadline) {
    ml_ = pa().mainloop_new();
    if (!ml_) return sv::err("Could not create a PulseAudio main loop");
    ctx_ = pa().context_new(pa().mainloop_get_api(ml_), kClientName);
    if (!ctx_) return sv::err("Could not create a PulseAudio context");
    if (pa().context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return sv::err(no_server_text(ctx_));
    for (;;) {
      const auto s = pa().context_get_state(ctx_);
      if (s == PA_CONTEXT_READY) return {};
      if (context_dead(s)) return sv::err(no_server_text(ctx_));
      if (!iterate(deadline)) return sv::err(kAudioServerSilent);
    }
  }

  // One main-loop iteration that waits until the deadline at most; false once it passed.
  bool iterate(Clock::time_point deadline) {
    // Also returns false when preparing or polling fails, which callers treat like a passed
    // deadline.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    // A wait is capped at 100 ms, which also keeps the value within int. With 3 s left this polls
    // for up to 100 ms and returns true, and the caller looks at its state again before the next
    // round.
    if (pa().mainloop_prepare(ml_, static_cast<int>(std::min<long long>(left, 100000))) < 0) return false;
    if (pa().mainloop_poll(ml_) < 0) return false;
    pa().mainloop_dispatch(ml_);
    return true;
  }

  // Waits for an operation to complete; fails when the connection dies or time runs out.
  sv::Status wait(pa_operation* op, Clock::time_point deadline) {
    // A null operation means that the request could not even be issued; the context holds the
    // reason.
    if (!op) return sv::err(pa_error_text(ctx_));
    sv::Status result;
    while (pa().operation_get_state(op) == PA_OPERATION_RUNNING) {
      // Checked on each round, so a lost server ends the wait at once instead of using up the
      // deadline.
      if (context_dead(pa().context_get_state(ctx_))) {
        result = sv::err(pa_error_text(ctx_));
        break;
      }
      if (!iterate(deadline)) {
        result = sv::err(kAudioServerSilent);
        break;
      }
    }
    // An operation can leave the running state by being cancelled, for instance when its
    // connection ends, so leaving the loop is not yet success.
    if (result && pa().operation_get_state(op) == PA_OPERATION_CANCELLED) result = sv::err(pa_error_text(ctx_));
    // Needed for an operation still running after a timeout: its callback writes to a local
    // variable of the caller, which is gone once the caller returns. The reference is released on
    // success and failure alike.
    pa().operation_cancel(op);
    pa().operation_unref(op);
    return result;
  }

  pa_context* ctx() const { return ctx_; }
  pa_mainloop* loop() const { return ml_; }

 private:
  pa_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
};

// Both the connection and the queries made on it take the same deadline, so a slow handshake
// leaves less time for what follows.
sv::Result<std::unique_ptr<Connection>> connect(Clock::time_point deadline) {
  auto c = std::make_unique<Connection>();
  if (auto s = c->connect(deadline); !s) return sv::err(s.error());
  return c;
}

// ---- queries ----------------------------------------------------------------------------------

struct ServerDefaults {
  std::string sink, source;
};

sv::Result<ServerDefaults> server_defaults(Connection& c, Clock::time_point deadline) {
  ServerDefaults out;
  // Captures nothing, so that it converts to the C function pointer libpulse takes; the result
  // travels through the user pointer instead.
  auto cb = [](pa_context*, const pa_server_info* info, void* user) {
    guarded([&] {
      auto* o = static_cast<ServerDefaults*>(user);
      // Without info the names stay empty, and a missing name is skipped because a std::string
      // cannot be assigned from null. Callers therefore have to test for an empty default.
      if (!info) return;
      if (info->default_sink_name) o->sink = info->default_sink_name;
      if (info->default_source_name) o->source = info->default_source_name;
    });
  };
  if (auto s = c.wait(pa().context_get_server_info(c.ctx(), cb, &out), deadline); !s) return sv::err(s.error());
  return out;
}

struct DeviceRecord {
  uint32_t index = 0;
  std::string name;
  std::optional<std::string> description;
  bool monitor = false;                 // a source that monitors a sink
  std::string monitor_source;           // sinks: the name of their monitor source
  pa_sample_spec sample{};
  pa_channel_map map{};
};

// Filled by collect() while Connection::wait() runs the loop. The callback cannot return an error,
// so it leaves a flag here for the function that started the query.
struct ListState {
  std::vector<DeviceRecord> records;
  bool failed = false;
};

template <class Info>
void collect(pa_context*, const Info* info, int eol, void* user) {
  // libpulse calls this once per device with eol 0, then once more with a positive eol at the end
  // of the list or a negative one on failure. The info is valid only during the call, so names and
  // descriptions are copied into the record.
  guarded([&] {
    auto* st = static_cast<ListState*>(user);
    if (eol < 0) st->failed = true;
    if (eol != 0 || !info) return;
    DeviceRecord r;
    r.index = info->index;
    r.name = info->name ? info->name : "";
    if (info->description) r.description = info->description;
    r.sample = info->sample_spec;
    r.map = info->channel_map;
    // One template serves both kinds of device, and the two info structs have different fields, so
    // the branch must be chosen at compile time. A source that monitors no sink carries
    // PA_INVALID_INDEX.
    if constexpr (std::is_same_v<Info, pa_source_info>) {
      r.monitor = info->monitor_of_sink != PA_INVALID_INDEX;
    } else {
      if (info->monitor_source_name) r.monitor_source = info->monitor_source_name;
    }
    st->records.push_back(std::move(r));
  });
}

sv::Result<std::vector<DeviceRecord>> list_records(Connection& c, Flow flow, Clock::time_point deadline) {
  ListState st;
  pa_operation* op = flow == Flow::Capture
                         ? pa().context_get_source_info_list(c.ctx(), collect<pa_source_info>, &st)
                         : pa().context_get_sink_info_list(c.ctx(), collect<pa_sink_info>, &st);
  if (auto s = c.wait(op, deadline); !s) return sv::err(s.error());
  if (st.failed) return sv::err(pa_error_text(c.ctx()));
  // Ordering by server index makes the list independent of the order of the replies.
  std::sort(st.records.begin(), st.records.end(),
            [](const DeviceRecord& a, const DeviceRecord& b) { return a.index < b.index; });
  // A member is not moved implicitly on return, so without the move the records would be copied.
  return std::move(st.records);
}

sv::Result<DeviceRecord> record_by_name(Connection& c, Flow flow, const std::string& name,
                                        Clock::time_point deadline) {
  // Uses the same callback as the list query; a lookup by name yields one record at most, followed
  // by the end mark.
  ListState st;
  pa_operation* op = flow == Flow::Capture
                         ? pa().context_get_source_info_by_name(c.ctx(), name.c_str(), collect<pa_source_info>, &st)
                         : pa().context_get_sink_info_by_name(c.ctx(), name.c_str(), collect<pa_sink_info>, &st);
  if (auto s = c.wait(op, deadline); !s) return sv::err(s.error());
  // No record and no failure flag means the name matched nothing, which is reported as a missing
  // entity.
  if (st.records.empty()) return sv::err(st.failed ? pa_error_text(c.ctx()) : pa().strerror(PA_ERR_NOENTITY));
  return std::move(st.records.front());
}

class RecordCollection : public EndpointCollection {
 public:
  explicit RecordCollection(std::vector<DeviceRecord> records) : records_(std::move(records)) {}
  sv::Result<uint32_t> count() override { return static_cast<uint32_t>(records_.size()); }
  sv::Result<Endpoint> item(uint32_t index) override {
    // Callers fetch the items one by one, and an index equal to the count is already out of range.
    if (index >= records_.size()) return sv::err(pa().strerror(PA_ERR_NOENTITY));
    const auto& r = records_[index];
    Endpoint e;
    e.id = r.name;
    // A device without a description keeps its id and leaves the name unset.
    if (r.description) e.name = *r.description;
    return e;
  }

 private:
  std::vector<DeviceRecord> records_;
};

sv::Result<pa_sample_format_t> pa_format_of(SampleFormat f) {
  switch (f) {
    // The NE formats are in the host's byte order, so the data callback can read the values
    // directly; the server converts from the device's own order. Formats with no case here are
    // refused before any connection is made.
    case SampleFormat::I16: return PA_SAMPLE_S16NE;
    case SampleFormat::I32: return PA_SAMPLE_S32NE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32NE;
    case SampleFormat::U8: return PA_SAMPLE_U8;
    default: return sv::err(std::string("PulseAudio has no sample format ") + short_name(f));
  }
}

// ---- the microphone's record stream -------------------------------------------------------------

class PulseInputStream : public InputStream {
 public:
  // Only stores the callbacks and the sample size; open() connects and play() lets the audio run.
  PulseInputStream(InputDataCallback on_data, InputErrorCallback on_error, size_t sample_size)
      : on_data_(std::move(on_data)), on_error_(std::move(on_error)), sample_size_(sample_size) {}

  ~PulseInputStream() override {
    if (!ml_) return;
    // Taking the lock waits for a running callback to finish and keeps the next one out. Before
    // the loop thread has started there is nothing to lock against.
    if (started_) pa().threaded_mainloop_lock(ml_);
    closing_ = true;
    // Callbacks are removed before disconnecting, so the teardown does not come back as a stream
    // failure.
    if (stream_) {
      pa().stream_set_state_callback(stream_, nullptr, nullptr);
      pa().stream_set_read_callback(stream_, nullptr, nullptr);
      pa().stream_disconnect(stream_);
      pa().stream_unref(stream_);
    }
    if (ctx_) {
      pa().context_set_state_callback(ctx_, nullptr, nullptr);
      pa().context_disconnect(ctx_);
      pa().context_unref(ctx_);
    }
    if (started_) {
      // The lock must be released before the stop, which waits for the loop thread: that thread
      // needs the lock to finish. For the same reason this object must not be destroyed from one
      // of its own callbacks.
      pa().threaded_mainloop_unlock(ml_);
      pa().threaded_mainloop_stop(ml_);
    }
    pa().threaded_mainloop_free(ml_);
  }

  // Returns with the stream connected but corked, so no audio arrives until play(). One deadline
  // covers the connection and the stream set-up. After a failure the destructor releases whatever
  // was created.
  sv::Status open(const std::string& source, const pa_sample_spec& sample, const pa_channel_map* map) {
    const auto deadline = Clock::now() + kQueryTimeout;
    ml_ = pa().threaded_mainloop_new();
    if (!ml_) return sv::err("Could not create a PulseAudio main loop");
    ctx_ = pa().context_new(pa().threaded_mainloop_get_api(ml_), kClientName);
    if (!ctx_) return sv::err("Could not create a PulseAudio context");
    // Set before connecting, so that no state change is missed. These calls need no lock because
    // the loop thread does not run yet.
    pa().context_set_state_callback(ctx_, &PulseInputStream::on_context_state, this);
    if (pa().context_connect(ctx_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return sv::err(no_server_text(ctx_));
    if (pa().threaded_mainloop_start(ml_) < 0) return sv::err("Could not start the PulseAudio main loop");
    started_ = true;
    // Waits for a dead context too; otherwise a refused connection would take the whole deadline
    // to be noticed.
    if (!wait_for(deadline, [this] { return ctx_state_ == PA_CONTEXT_READY || context_dead(ctx_state_); }))
      return sv::err(kAudioServerSilent);
    if (ctx_state_ != PA_CONTEXT_READY) return sv::err(std::string(kNoAudioServer) + " (" + locked_error() + ")");

    // The loop thread is running from here on, so touching the context or the stream needs the
    // main-loop lock, and the early return below has to give it back.
    pa().threaded_mainloop_lock(ml_);
    stream_ = pa().stream_new(ctx_, "Microphone", &sample, map);
    if (!stream_) {
      const std::string e = pa_error_text(ctx_);
      pa().threaded_mainloop_unlock(ml_);
      return sv::err(e);
    }
    pa().stream_set_state_callback(stream_, &PulseInputStream::on_stream_state, this);
    pa().stream_set_read_callback(stream_, &PulseInputStream::on_read, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // (uint32_t)-1: the server's choice
    // The only field set; the others keep the all-ones value.
    attr.fragsize = fragment_bytes(sample);
    // ADJUST_LATENCY lets the server fit the device's latency to the fragment size. START_CORKED
    // holds the audio back until play(). DONT_MOVE ties the stream to this source, so the server
    // does not carry it over to another microphone.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED |
                                                      PA_STREAM_DONT_MOVE);
    const int rc = pa().stream_connect_record(stream_, source.c_str(), &attr, flags);
    // The text is fetched while the lock is still held, before other work on the context can
    // change the error number.
    const std::string connect_error = rc < 0 ? pa_error_text(ctx_) : "";
    pa().threaded_mainloop_unlock(ml_);
    if (rc < 0) return sv::err(connect_error);
    // The wait runs without the main-loop lock, since the state callback needs the loop thread to
    // get on with its work.
    if (!wait_for(deadline, [this] { return stream_state_ == PA_STREAM_READY || stream_dead(stream_state_); }))
      return sv::err(kAudioServerSilent);
    if (stream_state_ != PA_STREAM_READY) return sv::err(locked_error());
    return {};
  }

  sv::Status play() override {
    const auto deadline = Clock::now() + kQueryTimeout;
    pa().threaded_mainloop_lock(ml_);
    // A cork value of 0 resumes the stream. The answer arrives in on_success on the loop thread,
    // so the lock is released before waiting for it.
    pa_operation* op = pa().stream_cork(stream_, 0, &PulseInputStream::on_success, this);
    pa().threaded_mainloop_unlock(ml_);
    if (!op) return sv::err(locked_error());
    // A stream that dies here may get no answer to the request, so its state ends the wait as
    // well.
    const bool done = wait_for(deadline, [this] { return uncorked_ != 0 || stream_dead(stream_state_); });
    pa().threaded_mainloop_lock(ml_);
    pa().operation_unref(op);
    pa().threaded_mainloop_unlock(ml_);
    if (!done) return sv::err(kAudioServerSilent);
    // 1 is the server's consent, -1 its refusal, and 0 means the stream died before an answer
    // came.
    if (uncorked_ != 1) return sv::err(locked_error());
    return {};
  }

 private:
  template <class Pred>
  bool wait_for(Clock::time_point deadline, Pred pred) {
    // Waits on the object's own mutex and condition variable, which allow a deadline, unlike the
    // wait of the threaded main loop. Call it without the main-loop lock, or the callbacks that
    // change the awaited state cannot run.
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, pred);
  }
  std::string locked_error() {
    // For the threads that open and play the stream; callbacks already run under the lock and use
    // pa_error_text directly.
    pa().threaded_mainloop_lock(ml_);
    std::string e = pa_error_text(ctx_);
    pa().threaded_mainloop_unlock(ml_);
    return e;
  }
  void fail(const std::string& text) {
    // Until the stream plays, a failure is the return value of open() or play(); reporting it here
    // too would announce it twice. During teardown it is no failure at all.
    if (closing_ || !running_) return;
    guarded([&] { on_error_(text); });
  }

  static void on_context_state(pa_context* c, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    const auto s = pa().context_get_state(c);
    {
      // The mutex covers only the assignment. It is released before on_error_ may run, so the
      // error callback is not called with it held.
      std::lock_guard lock(self->mutex_);
      self->ctx_state_ = s;
    }
    self->cv_.notify_all();
    if (context_dead(s)) self->fail(stream_end_text(c, true));
  }
  static void on_stream_state(pa_stream* st, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    const auto s = pa().stream_get_state(st);
    {
      std::lock_guard lock(self->mutex_);
      self->stream_state_ = s;
    }
    self->cv_.notify_all();
    // Asks the context too, because a dying connection takes its streams with it and the text
    // should then name the server, not the microphone.
    if (stream_dead(s)) self->fail(stream_end_text(self->ctx_, context_dead(pa().context_get_state(self->ctx_))));
  }
  static void on_success(pa_stream*, int success, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    {
      std::lock_guard lock(self->mutex_);
      // Recorded as 1 or -1, so that play() can tell an answer from none.
      self->uncorked_ = success ? 1 : -1;
      // From here on fail() passes errors to the error callback.
      if (success) self->running_ = true;
    }
    self->cv_.notify_all();
  }
  // Everything readable goes to the data callback as one block: the server may hold a fragment
  // in several pieces, and each block wakes the capture thread.
  static void on_read(pa_stream* st, size_t, void* user) {
    auto* self = static_cast<PulseInputStream*>(user);
    // Clearing keeps the capacity, so after the first few blocks reading usually needs no new
    // memory.
    self->read_.clear();
    // If the size query fails it returns the largest size_t, which still enters the loop; the peek
    // then fails and supplies the error.
    while (!self->closing_ && pa().stream_readable_size(st) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa().stream_peek(st, &data, &bytes) < 0) {
        self->fail(pa_error_text(self->ctx_));
        break;
      }
      // Zero bytes means the buffer is empty, and there is nothing to drop.
      if (bytes == 0) break;
      if (data) self->read_.insert(self->read_.end(), static_cast<const char*>(data), static_cast<const char*>(data) + bytes);
      else self->read_.resize(self->read_.size() + bytes, 0);  // a hole in the recording: silence
      // Needed for holes as well: until the fragment is dropped, the next peek returns the same
      // one again.
      pa().stream_drop(st);
    }
    // Less than one whole value is not worth a call.
    if (self->read_.size() < self->sample_size_ || self->closing_) return;
    // Caught here rather than by guarded(), so that a failing data callback reaches the error
    // callback and not just the log.
    try {
      // The count is in values, not frames: 9600 bytes of 16-bit stereo give 4800 values, which
      // are 2400 frames.
      self->on_data_(self->read_.data(), self->read_.size() / self->sample_size_);
    } catch (const std::exception& e) {
      self->fail(std::string("the audio callback failed: ") + e.what());
    } catch (...) {
      self->fail("the audio callback failed");
    }
  }

  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  // Bytes of one value of one channel.
  size_t sample_size_;
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_stream* stream_ = nullptr;
  // Whether the loop thread runs, and so whether the destructor must lock and stop it.
  bool started_ = false;
  bool closing_ = false;  // under the main-loop lock
  bool running_ = false;  // errors are reported once the stream plays
  std::vector<char> read_;  // what one read callback found, on the library's thread
  // Guards the states that wait_for() tests; it is separate from the main-loop lock.
  std::mutex mutex_;
  std::condition_variable cv_;
  pa_context_state_t ctx_state_ = PA_CONTEXT_UNCONNECTED;
  pa_stream_state_t stream_state_ = PA_STREAM_UNCONNECTED;
  // 0 until the server answers, then 1 for success or -1 for refusal.
  int uncorked_ = 0;
};

// ---- the loopback ----------------------------------------------------------------------------

class PulseLoopback : public LoopbackStream {
 public:
  // This body runs before the members are destroyed, so the stream is released while its
  // connection still exists.
  ~PulseLoopback() override {
    if (stream_) {
      pa().stream_disconnect(stream_);
      pa().stream_unref(stream_);
    }
  }

  sv::Status open(const std::optional<std::string>& sink_id) {
    // One deadline for the connection, the queries and the stream set-up together.
    const auto deadline = Clock::now() + kLoopbackSetupTimeout;
    auto c = connect(deadline);
    if (!c) return sv::err(c.error());
    conn_ = std::move(*c);
    std::string sink;
    // A given id is taken as the sink's name; the server's default is asked for only without one,
    // and an empty answer is an error.
    if (sink_id) {
      sink = *sink_id;
    } else {
      auto defaults = server_defaults(*conn_, deadline);
      if (!defaults) return sv::err(defaults.error());
      if (defaults->sink.empty()) return sv::err("No default output device");
      sink = defaults->sink;
    }
    auto info = record_by_name(*conn_, Flow::Render, sink, deadline);
    if (!info) return sv::err(info.error());
    if (info->monitor_source.empty()) return sv::err("The output device has no monitor source");
    // Recording at the sink's own rate spares a resampling step; sample_rate() reports it to the
    // caller.
    rate_ = info->sample.rate;

    // One channel, so the server mixes the output down to mono. At 48000 Hz a fragment of 50 ms is
    // 2400 values of 4 bytes, 9600 bytes.
    pa_sample_spec sample{PA_SAMPLE_FLOAT32LE, rate_, 1};
    stream_ = pa().stream_new(conn_->ctx(), "System audio", &sample, nullptr);
    if (!stream_) return sv::err(pa_error_text(conn_->ctx()));
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = fragment_bytes(sample);
    // Not corked, unlike the microphone: the stream records as soon as it is ready. DONT_MOVE
    // keeps it on the monitor of the chosen sink.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa().stream_connect_record(stream_, info->monitor_source.c_str(), &attr, flags) < 0)
      return sv::err(pa_error_text(conn_->ctx()));
    // No other thread runs this loop, so the stream gets ready only through the iterations made
    // here.
    for (;;) {
      const auto s = pa().stream_get_state(stream_);
      if (s == PA_STREAM_READY) return {};
      if (stream_dead(s) || context_dead(pa().context_get_state(conn_->ctx()))) return sv::err(pa_error_text(conn_->ctx()));
      if (!conn_->iterate(deadline)) return sv::err(pa().strerror(PA_ERR_TIMEOUT));
    }
  }

  uint32_t sample_rate() const override { return rate_; }

  // Audio arrives only while this runs the main loop, so the caller has to keep calling it. It
  // returns as soon as there is data or the stream is gone, and gives an empty Wake at the
  // deadline.
  Wake wait(std::chrono::milliseconds timeout) override {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Tested before the data, because a dead stream has nothing more to read.
      if (auto gone = check_gone()) return *gone;
      if (pa().stream_readable_size(stream_) > 0) return drain();
      if (!conn_->iterate(deadline)) {
        // One last look when the iteration could not go on, so that audio already waiting is not
        // reported as a timeout.
        if (auto gone = check_gone()) return *gone;
        if (pa().stream_readable_size(stream_) > 0) return drain();
        return Wake{};
      }
    }
  }

 private:
  std::optional<Wake> check_gone() {
    if (stream_dead(pa().stream_get_state(stream_)) || context_dead(pa().context_get_state(conn_->ctx()))) {
      Wake w;
      w.kind = Wake::Kind::Gone;
      // A lost connection gets the text about the server; when the stream alone has ended, the
      // context's own error is used.
      const bool server_gone = context_dead(pa().context_get_state(conn_->ctx()));
      w.error = server_gone ? stream_end_text(conn_->ctx(), true) : pa_error_text(conn_->ctx());
      return w;
    }
    return std::nullopt;
  }

  // Every readable fragment, so that a busy moment never leaves the capture behind.
  Wake drain() {
    Wake w;
    w.kind = Wake::Kind::Data;
    // Keeps each fragment as its own packet, where the microphone joins them into one block.
    while (pa().stream_readable_size(stream_) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa().stream_peek(stream_, &data, &bytes) < 0) {
        // Packets already read are handed over rather than lost to the error; only a failure on
        // the first fragment is reported as Failed.
        if (!w.packets.empty()) return w;
        w.kind = Wake::Kind::Failed;
        w.error = pa_error_text(conn_->ctx());
        return w;
      }
      // An empty buffer, so nothing may be dropped.
      if (bytes == 0) break;
      if (data) w.packets.emplace_back(static_cast<const char*>(data), bytes);
      else w.packets.emplace_back(bytes, '\0');  // a hole: silence
      // Moves on to the next fragment, for holes too; the packet above holds its own copy of the
      // bytes.
      pa().stream_drop(stream_);
    }
    return w;
  }

  // Holds the main loop that wait() iterates, and must outlive the stream.
  std::unique_ptr<Connection> conn_;
  pa_stream* stream_ = nullptr;
  uint32_t rate_ = 0;
};

// ---- the driver --------------------------------------------------------------------------------

class PulseDriver : public Driver {
 public:
  // Opens a connection for this one question and closes it on return, so the answer reflects the
  // server's state at the time of the call.
  sv::Result<std::string> default_endpoint_id(Flow flow) override {
    if (auto s = pulse_loaded(); !s) return sv::err(s.error());
    const auto deadline = Clock::now() + kQueryTimeout;
    auto c = connect(deadline);
    if (!c) return sv::err(c.error());
    auto d = server_defaults(**c, deadline);
    if (!d) return sv::err(d.error());
    const std::string& name = flow == Flow::Capture ? d->source : d->sink;
    // No default counts as an error here, whereas default_input_device() answers it with an empty
    // optional.
    if (name.empty()) return sv::err(pa().strerror(PA_ERR_NOENTITY));
    return name;
  }

  sv::Result<std::unique_ptr<EndpointCollection>> active_endpoints(Flow flow) override {
    if (auto s = pulse_loaded(); !s) return sv::err(s.error());
    const auto deadline = Clock::now() + kQueryTimeout;
    auto c = connect(deadline);
    if (!c) return sv::err(c.error());
    auto records = list_records(**c, flow, deadline);
    if (!records) return sv::err(records.error());
    // The records are copies, so the collection stays usable after this connection has closed.
    return std::unique_ptr<EndpointCollection>(std::make_unique<RecordCollection>(std::move(*records)));
  }

  sv::Result<std::vector<InputDevice>> input_devices() override {
    if (auto s = pulse_loaded(); !s) return sv::err(s.error());
    const auto deadline = Clock::now() + kQueryTimeout;
    auto c = connect(deadline);
    if (!c) return sv::err(c.error());
    auto records = list_records(**c, Flow::Capture, deadline);
    if (!records) return sv::err(records.error());
    std::vector<InputDevice> out;
    // The source name becomes the key by which the later calls find the device again. Monitor
    // sources stay in the list; only the default device leaves them out.
    for (auto& r : *records) out.push_back(InputDevice{r.name, r.description});
    return out;
  }

  // The default source, unless it is a monitor: the system's playback is never "you".
  sv::Result<std::optional<InputDevice>> default_input_device() override {
    if (auto s = pulse_loaded(); !s) return sv::err(s.error());
    const auto deadline = Clock::now() + kQueryTimeout;
    auto c = connect(deadline);
    if (!c) return sv::err(c.error());
    auto d = server_defaults(**c, deadline);
    if (!d) return sv::err(d.error());
    if (d->source.empty()) return std::optional<InputDevice>{};
    auto r = record_by_name(**c, Flow::Capture, d->source, deadline);
    // A default source that cannot be looked up counts as no device, not as an error, and so does
    // a monitor.
    if (!r || r->monitor) return std::optional<InputDevice>{};
    return std::optional<InputDevice>{InputDevice{r->name, r->description}};
  }

  sv::Result<InputConfig> default_input_config(const InputDevice& device) override {
    if (auto s = pulse_loaded(); !s) return sv::err(s.error());
    const auto deadline = Clock::now() + kQueryTimeout;
    auto c = connect(deadline);
    if (!c) return sv::err(c.error());
    auto r = record_by_name(**c, Flow::Capture, device.key, deadline);
    if (!r) return sv::err(r.error());
    InputConfig config;
    config.channels = r->sample.channels;
    config.sample_rate = r->sample.rate;
    // Both byte orders map to one format, because pa_format_of() later asks for the host's order
    // and the server swaps if needed. A 24-bit source falls to the default and is recorded as
    // 32-bit float.
    switch (r->sample.format) {
      case PA_SAMPLE_S16LE:
      case PA_SAMPLE_S16BE: config.format = SampleFormat::I16; break;
      case PA_SAMPLE_S32LE:
      case PA_SAMPLE_S32BE: config.format = SampleFormat::I32; break;
      case PA_SAMPLE_U8: config.format = SampleFormat::U8; break;
      // float32, and everything the server converts for us (24-bit, a-law, µ-law, ...)
      default: config.format = SampleFormat::F32; break;
    }
    return config;
  }

  // The stream comes back corked; its data callback is not called before play().
  sv::Result<std::unique_ptr<InputStream>> build_input_stream(const InputDevice& device, const InputConfig& config,
                                                              InputDataCallback on_data,
                                                              InputErrorCallback on_error) override {
    if (auto s = pulse_loaded(); !s) return sv::err(s.error());
    auto format = pa_format_of(config.format);
    if (!format) return sv::err(format.error());
    pa_sample_spec sample{*format, config.sample_rate, static_cast<uint8_t>(config.channels)};
    // Rejects a rate or channel count outside PulseAudio's limits before a connection is opened.
    if (!pa().sample_spec_valid(&sample)) return sv::err(pa().strerror(PA_ERR_INVALID));

    // Record in the source's own channel layout so that no channel is remixed away.
    std::optional<pa_channel_map> map;
    {
      // This connection serves the layout query only and is closed at the end of the block, before
      // the stream opens its own.
      const auto deadline = Clock::now() + kQueryTimeout;
      auto c = connect(deadline);
      if (!c) return sv::err(c.error());
      auto r = record_by_name(**c, Flow::Capture, device.key, deadline);
      if (!r) return sv::err(r.error());
      // A map whose channel count differs from the sample format would make the stream's creation
      // fail, so without a match the server's default layout is used.
      if (r->map.channels == sample.channels && pa().channel_map_valid(&r->map)) map = r->map;
    }
    auto stream = std::make_unique<PulseInputStream>(std::move(on_data), std::move(on_error),
                                                     sample_bytes(config.format));
    // On failure the unique_ptr destroys the half-opened stream, and its destructor releases the
    // handles.
    if (auto s = stream->open(device.key, sample, map ? &*map : nullptr); !s) return sv::err(s.error());
    return std::unique_ptr<InputStream>(std::move(stream));
  }

  sv::Result<std::unique_ptr<LoopbackStream>> open_loopback(const std::optional<std::string>& endpoint_id) override {
    if (auto s = pulse_loaded(); !s) return sv::err(s.error());
    // The stream owns its connection, so it does not depend on the driver after this returns.
    auto stream = std::make_unique<PulseLoopback>();
    if (auto s = stream->open(endpoint_id); !s) return sv::err(s.error());
    return std::unique_ptr<LoopbackStream>(std::move(stream));
  }
};

}  // namespace

std::shared_ptr<Driver> pulse_driver() {
  // Created on the first call and shared from then on; the language makes this initialization safe
  // across threads. PulseDriver declares no data of its own, so its callers share no device state
  // through it.
  static const std::shared_ptr<Driver> driver = std::make_shared<PulseDriver>();
  return driver;
}

}  // namespace audio
