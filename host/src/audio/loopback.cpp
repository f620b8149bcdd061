/*
 * Turns the sound of an output device into sample blocks for a capture sink, using two threads.
 * The loopback thread reads the driver and fills a shared buffer; the capture thread pulls from it
 * through next_block and sleeps on a waker when it is empty. Set-up is a one-shot handshake that
 * delivers the sample rate or an error, and stopping is a flag that the loopback thread polls.
 * Set-up, buffer and control state each have their own mutex, and no two are held at once.
 */
#include "audio/loopback.h"

#include <condition_variable>
#include <cstring>

#include "app/log.h"

namespace speaker {

namespace {

// This also bounds how late a stop is noticed, since the loop checks the flag between waits. The
// silence length in run_loopback is a tenth of the rate to match it, so the two must change
// together.
constexpr auto kWait = std::chrono::milliseconds(100);

// The one message of the loopback thread's set-up: the rate, or the error.
struct InitChannel {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<sv::Result<uint32_t>> message;
  // Lets the waiter give up at once when the thread ends without having sent anything, instead of
  // sitting out the full timeout.
  bool sender_gone = false;

  void send(sv::Result<uint32_t> m) {
    {
      std::lock_guard lock(mutex);
      // The first message wins; a later one is ignored.
      if (!message) message = std::move(m);
    }
    cv.notify_all();
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      sender_gone = true;
    }
    cv.notify_all();
  }
};

// Closes the channel on every way out of run_loopback, including an exception, which is why it is
// a destructor and not a call at the end.
struct InitSender {
  std::shared_ptr<InitChannel> channel;
  ~InitSender() {
    if (channel) channel->close();
  }
};

// Sends at most one notification per registration. After the first wake the flag stays up, and
// further blocks return early until next_block lowers it and registers a waker again. The
// notification happens after the lock is released, so the woken thread does not run straight into
// it.
void wake_reader(LoopbackState& state) {
  std::shared_ptr<audio::Wakeup> waker;
  {
    std::lock_guard lock(state.mutex);
    if (state.wake_pending) return;
    state.wake_pending = true;
    waker = std::move(state.waker);
    state.waker.reset();
  }
  if (waker) waker->notify();
}

// Adds the block and then trims from the front, so the oldest samples go. With 131000 buffered and
// 4800 arriving, the size reaches 135800 and 4728 are dropped. Logging waits until the lock is
// free, so that it does not hold up the reader.
void append(SampleBuffer& buffer, const std::vector<float>& block) {
  size_t dropped = 0;
  {
    std::lock_guard lock(buffer.mutex);
    buffer.samples.insert(buffer.samples.end(), block.begin(), block.end());
    if (buffer.samples.size() > kBufferCapacity) {
      dropped = buffer.samples.size() - kBufferCapacity;
      buffer.samples.erase(buffer.samples.begin(), buffer.samples.begin() + static_cast<ptrdiff_t>(dropped));
    }
  }
  if (dropped > 0) log_error("Windows buffer overflow - dropped " + std::to_string(dropped) + " samples");
}

// Appends after what `out` already holds, so several packets form one block. Bytes beyond a
// multiple of four are ignored: 10 bytes give 2 floats. Copying with memcpy avoids any alignment
// demand on the packet.
void floats_from_bytes(std::vector<float>& out, const std::string& bytes) {
  const size_t n = bytes.size() / 4;
  const size_t at = out.size();
  out.resize(at + n);
  std::memcpy(out.data() + at, bytes.data(), n * 4);  // little-endian host
}

void run_loopback(std::shared_ptr<audio::Driver> driver, std::shared_ptr<SampleBuffer> buffer,
                  std::shared_ptr<LoopbackState> state, std::shared_ptr<InitChannel> init,
                  std::optional<std::string> device_id) {
  InitSender init_sender{init};
  std::optional<std::string> endpoint;
  // An id that is no longer found leaves the endpoint empty, the same as if no device had been
  // asked for, so capture goes on without the chosen one.
  if (device_id) endpoint = find_device_by_id(*driver, *device_id);
  auto opened = driver->open_loopback(endpoint);
  if (!opened) {
    init->send(sv::err(opened.error()));
    return;
  }
  std::unique_ptr<audio::LoopbackStream> stream = std::move(*opened);
  const uint32_t rate = stream->sample_rate();
  init->send(rate);
  // At 48000 Hz this is 4800 zeros for each wait that times out, so silence takes up its real
  // length in the output.
  const size_t silence_len = rate / 10;

  for (;;) {
    {
      std::lock_guard lock(state->mutex);
      if (state->stop) break;
    }
    audio::LoopbackStream::Wake wake = stream->wait(kWait);
    std::vector<float> block;
    using Kind = audio::LoopbackStream::Wake::Kind;
    if (wake.kind == Kind::Failed) {
      // A read failure is not fatal. The loop goes back to the stop check and waits again.
      log_error("Sorvanta Failed to read audio data: " + wake.error);
      continue;
    }
    if (wake.kind == Kind::Gone) {
      // The device or the server went away: end the stream, so that the source reports it
      // instead of capturing nothing for ever.
      log_error("Sorvanta Audio stream lost: " + wake.error);
      {
        std::lock_guard lock(state->mutex);
        // The same flag that requests a stop also marks the end of the stream, so next_block needs
        // a single test for both. It has to be set before the wake, or the reader could look, see
        // no end and go back to sleep.
        state->stop = true;
      }
      wake_reader(*state);
      break;
    }
    if (wake.kind == Kind::Timeout) block.assign(silence_len, 0.0f);
    else
      for (const auto& packet : wake.packets) floats_from_bytes(block, packet);
    if (block.empty()) continue;
    // Samples go in before the wake for the same reason: a woken reader must find them.
    append(*buffer, block);
    wake_reader(*state);
  }
}

}  // namespace

void log_error(const std::string& message) { sv::log_line("[ERROR lumeray_lib::speaker::windows] " + message); }

// A std::thread that is destroyed while still joinable ends the process, so the stop has to happen
// here at the latest. After an explicit stop this call finds nothing to join.
SystemCapture::~SystemCapture() { stop_system_capture(*this); }

// The end takes precedence over buffered samples: once stop is set, whatever is left in the buffer
// is not delivered. `ended_` makes that answer permanent for later calls.
audio::BlockSource::Next SystemCapture::next_block(const std::shared_ptr<audio::Wakeup>& waker) {
  Next next;
  auto take = [&] {
    std::lock_guard lock(buffer->mutex);
    // A large backlog leaves in pieces: 4800 buffered samples come out as 4096 and then 704.
    const size_t n = std::min(buffer->samples.size(), kMaxBlock);
    if (n == 0) return false;
    next.kind = Next::Kind::Block;
    next.block.assign(buffer->samples.begin(), buffer->samples.begin() + static_cast<ptrdiff_t>(n));
    buffer->samples.erase(buffer->samples.begin(), buffer->samples.begin() + static_cast<ptrdiff_t>(n));
    return true;
  };
  auto end = [&] {
    ended_ = true;
    next.kind = Next::Kind::Ended;
    return next;
  };
  if (ended_) return end();
  {
    std::lock_guard lock(state->mutex);
    if (state->stop) return end();
  }
  if (take()) return next;
  {
    std::lock_guard lock(state->mutex);
    // Checked again under the lock that registers the waker. A stop set since the first check is
    // seen here, and one set later finds the waker in place.
    if (state->stop) return end();
    state->wake_pending = false;
    state->waker = waker;
  }
  // The second look closes a gap: samples appended after the first look but before the
  // registration had no waker to notify, and without this they would wait for the next block.
  if (take()) return next;
  next.kind = Next::Kind::Pending;
  return next;
}

std::optional<std::string> find_device_by_id(audio::Driver& driver, const std::string& id) {
  auto collection = driver.active_endpoints(audio::Flow::Render);
  if (!collection) {
    log_error("[find_device_by_id] Failed to create device collection: " + collection.error());
    return std::nullopt;
  }
  auto count = (*collection)->count();
  if (!count) {
    log_error("[find_device_by_id] Failed to get device count: " + count.error());
    return std::nullopt;
  }
  for (uint32_t i = 0; i < *count; ++i) {
    auto endpoint = (*collection)->item(i);
    // An entry that cannot be read is skipped, so one bad device does not hide the others.
    if (!endpoint || !endpoint->id) continue;
    if (*endpoint->id == id) return *endpoint->id;
  }
  log_error("[find_device_by_id] No matching device found for ID: " + id);
  return std::nullopt;
}

sv::Result<std::unique_ptr<SystemCapture>> start_system_capture(std::shared_ptr<audio::Driver> driver,
                                                                std::optional<std::string> device_id,
                                                                std::chrono::milliseconds timeout) {
  // The thread gets shared pointers to the buffer and the state, not to this object, so it may
  // outlive the capture when it is detached after a timeout.
  auto capture = std::make_unique<SystemCapture>();
  auto init = std::make_shared<InitChannel>();
  // A thread that cannot be created throws; the capture thread contains it.
  capture->thread = std::thread([driver, buffer = capture->buffer, state = capture->state, init,
                                 device_id = std::move(device_id)]() mutable {
    // An exception leaving a thread function would terminate the process. Its text is stored
    // instead, and stop_system_capture logs it after the join. `state` is passed as a copy because
    // the handlers still need it.
    try {
      run_loopback(std::move(driver), std::move(buffer), state, init, std::move(device_id));
    } catch (const std::exception& e) {
      std::lock_guard lock(state->mutex);
      state->panic = e.what();
    } catch (...) {
      std::lock_guard lock(state->mutex);
      state->panic = "unknown failure";
    }
  });

  std::unique_lock lock(init->mutex);
  // The predicate covers a message that arrived before the wait began as well as spurious
  // wake-ups.
  init->cv.wait_for(lock, timeout, [&] { return init->message.has_value() || init->sender_gone; });
  if (init->message && *init->message) {
    capture->sample_rate = **init->message;
    return capture;
  }
  if (init->message) {
    const std::string error = init->message->error();
    // The lock must be released before the join: on its way out the thread closes the channel,
    // which needs this mutex, and both sides would wait for ever.
    lock.unlock();
    log_error("Sorvanta Audio initialization failed: " + error);
    stop_system_capture(*capture);
    return sv::err(error);
  }
  lock.unlock();
  log_error("Sorvanta Audio initialization timeout");
  {
    std::lock_guard state_lock(capture->state->mutex);
    capture->state->stop = true;
  }
  // The thread may still be stuck opening the device, so joining could block without limit. With
  // stop already set, it leaves its loop at the first check once the open returns, and the
  // destructor of `capture` finds nothing to join.
  capture->thread.detach();
  return sv::err("Timed out opening the system audio device");
}

// May be called repeatedly: a thread that was joined, detached or not started is not joinable, and
// the call ends after setting the flag.
void stop_system_capture(SystemCapture& capture) {
  {
    std::lock_guard lock(capture.state->mutex);
    capture.state->stop = true;
  }
  if (!capture.thread.joinable()) return;
  capture.thread.join();
  std::optional<std::string> panic;
  {
    std::lock_guard lock(capture.state->mutex);
    panic = capture.state->panic;
  }
  if (panic) log_error("Failed to join capture thread: " + *panic);
}

void run_system_capture(std::shared_ptr<audio::Driver> driver, audio::StopFlag stop, audio::ReadySender ready,
                        std::optional<std::string> device_id, std::unique_ptr<audio::CaptureSink> sink,
                        audio::ErrorCallback on_error, std::chrono::milliseconds setup_timeout) {
  // An empty id and "default" both mean that no particular device is wanted, so the device search
  // is skipped.
  if (device_id && (device_id->empty() || *device_id == "default")) device_id.reset();
  auto started = start_system_capture(std::move(driver), std::move(device_id), setup_timeout);
  if (!started) return ready.fail(started.error());
  std::unique_ptr<SystemCapture> capture = std::move(*started);
  const uint32_t rate = capture->sample_rate;
  // The thread is already running at this point, so rejecting the rate also means stopping it.
  // Each path through this function answers `ready` once, with either fail or ok.
  if (rate < kMinRate || rate > kMaxRate) {
    ready.fail("Unsupported audio sample rate: " + std::to_string(rate) + " Hz");
    stop_system_capture(*capture);
    return;
  }
  ready.ok();

  auto failure = audio::capture_pump(*stop, *sink, *capture, rate);
  stop_system_capture(*capture);
  capture.reset();  // samples still buffered are discarded
  // Called after the loopback thread has been joined, so the sink is told of the end when no more
  // audio can be produced.
  sink->on_end();
  // A failure that coincides with a requested stop is not reported. Both the pointer and the
  // function in it are checked, as either may be empty.
  if (failure && !stop->load() && on_error && *on_error) (*on_error)(*failure);
}

// The lambda keeps the driver alive and passes on a copy of the pointer each time, so the returned
// function can be run for several captures.
audio::CaptureRun system_capture(std::shared_ptr<audio::Driver> driver) {
  return [driver](audio::StopFlag stop, audio::ReadySender ready, std::optional<std::string> device_id,
                  std::unique_ptr<audio::CaptureSink> sink, audio::ErrorCallback on_error) {
    run_system_capture(driver, std::move(stop), std::move(ready), std::move(device_id), std::move(sink),
                       std::move(on_error));
  };
}

}  // namespace speaker
