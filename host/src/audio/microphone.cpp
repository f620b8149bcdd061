/*
 * Records an input device and hands its sound to a capture sink as mono float blocks. The audio
 * library calls back on its own thread, where samples are converted and queued without waiting for
 * the consumer; the capture thread empties the queue into the sink and watches for a stop, a
 * finished sink or a stream error. At the end the stream is destroyed first, then the queue is
 * drained, and then the sink is told that it is over. Stream errors travel through a separate
 * slot, beside the audio.
 */
#include "audio/microphone.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "audio/devices.h"
#include "app/log.h"

namespace audio {

namespace {

// The longest the capture thread sleeps before it looks again at the stop flag, the sink and the
// error slot, even if no audio arrives.
constexpr auto kPollWait = std::chrono::milliseconds(50);
// The audio that wakes the capture thread before its poll wait is over.
constexpr uint64_t kMicWakeMs = 40;

// Reads through memcpy because the raw buffer carries no promise about alignment or type; a cast
// pointer would be undefined behaviour.
template <class T>
T load(const void* data, size_t i) {
  T v;
  std::memcpy(&v, static_cast<const char*>(data) + i * sizeof(T), sizeof(T));
  return v;
}

// Maps integer formats to the range from -1.0 up to about 1.0. I16 16384 gives 0.5; U16 is centred
// on 32768, so 32768 gives 0.0 and 49152 gives 0.5. Float formats pass through without clamping.
// The cases must match microphone_format_supported, or an accepted format would come out as
// silence.
float convert(SampleFormat format, const void* data, size_t i) {
  constexpr float k15 = 1.0f / 32768.0f;
  constexpr float k31 = 1.0f / 2147483648.0f;
  switch (format) {
    case SampleFormat::I16: return static_cast<float>(load<int16_t>(data, i)) * k15;
    case SampleFormat::I32: return static_cast<float>(load<int32_t>(data, i)) * k31;
    case SampleFormat::U16: return (static_cast<float>(load<uint16_t>(data, i)) - 32768.0f) * k15;
    case SampleFormat::F32: return load<float>(data, i);
    case SampleFormat::F64: return static_cast<float>(load<double>(data, i));
    default: return 0.0f;
  }
}

// The blocks between the library's callback thread and the capture thread. The producer
// never waits: a block that finds the queue full, or the consumer gone, is dropped. The
// consumer is woken once `wake_samples` are queued (or at the end), and takes everything
// queued as one block: a source that delivers many short blocks still wakes the capture
// thread only about twenty times a second.
class BlockQueue {
 public:
  // Empty means that the wait ran out with nothing queued. Closed means that the producer is gone
  // and everything it queued has been taken.
  enum class Pop { Block, Empty, Closed };

  // The minimum of 1 matters: with a threshold of 0 the wait condition would hold on an empty
  // queue, and pop would return at once in a busy loop.
  explicit BlockQueue(size_t wake_samples) : wake_samples_(std::max<size_t>(wake_samples, 1)) {}

  void push(std::vector<float> block) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      // The limit counts blocks, not samples, so the time it covers depends on how much the source
      // delivers per callback.
      if (consumer_gone_ || blocks_.size() >= kMicQueueBlocks) return;
      // Counted before the move, which would leave the block without its size.
      queued_ += block.size();
      blocks_.push_back(std::move(block));
      wake = queued_ >= wake_samples_;
    }
    if (wake) cv_.notify_one();
  }
  void close_producer() {
    {
      std::lock_guard lock(mutex_);
      producer_gone_ = true;
    }
    cv_.notify_one();
  }
  void close_consumer() {
    std::lock_guard lock(mutex_);
    // Set under the same lock that push checks, so nothing can be queued after the clear.
    consumer_gone_ = true;
    blocks_.clear();
    queued_ = 0;
  }
  // Waits until enough is queued, the producer has gone or `wait` has passed, then takes
  // everything queued.
  Pop pop(std::vector<float>& out, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, wait, [this] { return queued_ >= wake_samples_ || producer_gone_; });
    // Queued audio goes out before the closed state is looked at, so the last samples before the
    // producer left are not lost. After a timeout, fewer samples than the threshold are returned
    // too.
    if (take(out)) return Pop::Block;
    return producer_gone_ ? Pop::Closed : Pop::Empty;
  }
  bool try_pop(std::vector<float>& out) {
    std::lock_guard lock(mutex_);
    return take(out);
  }

 private:
  // The caller must hold the mutex. The first block's storage is reused and the others are
  // appended in order, so `out` loses its old content. With nothing queued, `out` is left
  // unchanged.
  bool take(std::vector<float>& out) {
    if (blocks_.empty()) return false;
    out = std::move(blocks_.front());
    blocks_.pop_front();
    out.reserve(out.size() + queued_);
    for (auto& b : blocks_) out.insert(out.end(), b.begin(), b.end());
    blocks_.clear();
    queued_ = 0;
    return true;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::vector<float>> blocks_;
  size_t queued_ = 0;  // samples in blocks_
  const size_t wake_samples_;
  bool producer_gone_ = false;
  bool consumer_gone_ = false;
};

// Closes the queue's producer side when the last copy of the data callback is released.
struct ProducerEnd {
  explicit ProducerEnd(std::shared_ptr<BlockQueue> q) : queue(std::move(q)) {}
  // Not copyable, because a destroyed copy would close the queue while the stream is still
  // delivering.
  ProducerEnd(const ProducerEnd&) = delete;
  ProducerEnd& operator=(const ProducerEnd&) = delete;
  ~ProducerEnd() { queue->close_producer(); }
  std::shared_ptr<BlockQueue> queue;
};

// Only the latest error of the running stream is kept.
struct ErrorSlot {
  std::mutex mutex;
  std::optional<std::string> text;
};

class Trace {
 public:
  Trace() : start_(std::chrono::steady_clock::now()) {}
  void operator()(const char* stage) const {
    // Tracing is on whenever the variable exists, whatever its value.
    if (!std::getenv("LUMERAY_AUDIO_DEBUG")) return;
    sv::log_line(std::string("[mic] ") + stage + " at " + format_elapsed(std::chrono::steady_clock::now() - start_));
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The device the id names, or none (then the default is used).
std::optional<InputDevice> chosen_device(Driver& driver, const std::optional<std::string>& device_id) {
  // No id, an empty one and "default" all mean the default microphone and skip the device listing.
  if (!device_id || device_id->empty() || *device_id == "default") return std::nullopt;
  auto list = list_input_devices(driver);
  if (!list) return std::nullopt;
  const DeviceInfo* entry = nullptr;
  for (const auto& d : *list)
    if (d.id == *device_id) {
      entry = &d;
      break;
    }
  if (!entry) return std::nullopt;

  std::optional<InputDevice> found;
  if (auto devices = driver.input_devices()) {
    // Several devices may share a name; the one whose own name is the id is the one meant.
    for (auto& d : *devices) {
      if (!d.name || *d.name != entry->name) continue;
      // An exact key match ends the search. Otherwise the first device with the right name is kept
      // as second best, so an id whose key matches no device can still be resolved by name.
      if (d.key == *device_id) return d;
      if (!found) found = d;
    }
  }
  if (!found)
    sv::log_line("[audio] input device '" + entry->name + "' not found; using the default microphone");
  return found;
}

}  // namespace

bool microphone_format_supported(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::U16:
    case SampleFormat::F32:
    case SampleFormat::F64: return true;
    default: return false;
  }
}

// `count` is the number of samples over all channels, not of frames, and zero channels are treated
// as one. Stereo input 0.2, 0.4, 0.6, 0.8 becomes 0.3, 0.7. An incomplete last frame still gives a
// sample, its sum divided by the full channel count; the reserve rounds up to fit it.
std::vector<float> to_mono_block(SampleFormat format, const void* data, size_t count, uint16_t channels) {
  const size_t ch = channels == 0 ? 1 : channels;
  std::vector<float> out;
  if (ch == 1) {
    out.resize(count);
    for (size_t i = 0; i < count; ++i) out[i] = convert(format, data, i);
    return out;
  }
  out.reserve((count + ch - 1) / ch);
  const auto divisor = static_cast<float>(ch);
  for (size_t frame = 0; frame < count; frame += ch) {
    float sum = 0.0f;
    const size_t end = std::min(count, frame + ch);
    for (size_t i = frame; i < end; ++i) sum += convert(format, data, i);
    out.push_back(sum / divisor);
  }
  return out;
}

// Picks the largest unit that gives at least 1 and trims trailing zeros: 1500000 ns prints as
// "1.5ms" and 2000 ns as "2µs". A negative duration counts as zero.
std::string format_elapsed(std::chrono::nanoseconds elapsed) {
  const uint64_t ns = elapsed.count() < 0 ? 0 : static_cast<uint64_t>(elapsed.count());
  uint64_t unit = 1;
  int digits = 0;
  const char* suffix = "ns";
  if (ns >= 1000000000) {
    unit = 1000000000, digits = 9, suffix = "s";
  } else if (ns >= 1000000) {
    unit = 1000000, digits = 6, suffix = "ms";
  } else if (ns >= 1000) {
    unit = 1000, digits = 3, suffix = "µs";
  }
  std::string out = std::to_string(ns / unit);
  if (digits > 0) {
    std::string frac = std::to_string(ns % unit);
    // Restores the leading zeros that to_string drops. For 1050000 ns the remainder 50000 becomes
    // "050000" and then "05", giving "1.05ms"; without the padding it would read "1.5ms".
    frac.insert(0, static_cast<size_t>(digits) - frac.size(), '0');
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (!frac.empty()) out += "." + frac;
  }
  return out + suffix;
}

void open_microphone(Driver& driver, StopFlag stop, ReadySender ready, std::optional<std::string> device_id,
                     std::unique_ptr<CaptureSink> sink, ErrorCallback on_error) {
  const Trace trace;
  trace("host");

  std::optional<InputDevice> device = chosen_device(driver, device_id);
  if (!device) {
    auto fallback = driver.default_input_device();
    if (!fallback) return ready.fail(fallback.error());  // the sound server could not be asked
    // May still be empty: the query worked but there is no default device, which the next check
    // reports as a missing microphone.
    device = std::move(*fallback);
  }
  if (!device) return ready.fail("No microphone was found");
  trace("device");

  auto config = driver.default_input_config(*device);
  if (!config) return ready.fail("The microphone could not be opened: " + config.error());
  trace("config");

  // The threshold is in mono samples, as the queue holds converted audio: 48000 Hz gives 1920. The
  // 64-bit constant keeps the product from overflowing.
  auto queue = std::make_shared<BlockQueue>(config->sample_rate * kMicWakeMs / 1000);
  auto errors = std::make_shared<ErrorSlot>();
  if (!microphone_format_supported(config->format))
    return ready.fail(std::string("Unsupported microphone sample format ") + short_name(config->format));

  const SampleFormat format = config->format;
  const uint16_t channels = config->channels;
  auto producer = std::make_shared<ProducerEnd>(queue);
  auto on_data = [producer, format, channels](const void* data, size_t count) {
    if (count == 0) return;
    producer->queue->push(to_mono_block(format, data, count, channels));
  };
  // Drops the local reference so that only copies of the callback keep the producer alive. If it
  // stayed, the queue would not close when the library lets go of the callback.
  producer.reset();
  // Runs on the library's side and just stores the text; the capture loop picks it up on its next
  // pass.
  auto on_stream_error = [errors](const std::string& text) {
    std::lock_guard lock(errors->mutex);
    errors->text = text;
  };
  auto stream = driver.build_input_stream(*device, *config, std::move(on_data), std::move(on_stream_error));
  if (!stream) return ready.fail("The microphone could not be opened: " + stream.error());
  trace("built");
  if (auto s = (*stream)->play(); !s) {
    stream->reset();
    return ready.fail("The microphone could not be started: " + s.error());
  }
  trace("playing");
  // Reported once playback has begun, so every earlier failure reaches the caller through `ready`
  // and later ones through on_error.
  ready.ok();

  const uint32_t rate = config->sample_rate;
  std::optional<std::string> failure;
  std::vector<float> block;
  for (;;) {
    if (stop->load()) break;
    if (sink->is_finished()) break;
    {
      std::lock_guard lock(errors->mutex);
      if (errors->text) {
        failure = "Microphone error: " + *errors->text;
        errors->text.reset();
        // Leaves the loop instead of returning, so audio queued before the error still reaches the
        // sink below.
        break;
      }
    }
    const auto got = queue->pop(block, kPollWait);
    if (got == BlockQueue::Pop::Block) sink->on_samples(block, rate);
    else if (got == BlockQueue::Pop::Closed) break;
  }
  // This has to come before the drain; with callbacks still running, the queue could keep
  // refilling.
  stream->reset();  // no callback runs after this
  while (queue->try_pop(block)) sink->on_samples(block, rate);
  queue->close_consumer();
  sink->on_end();
  // The error goes out last, after the sink has received all its audio and been told of the end.
  if (failure && on_error && *on_error) (*on_error)(*failure);
}

// The lambda owns a reference to the driver, which keeps it valid for the whole of
// open_microphone, where it is used by plain reference.
CaptureRun microphone_capture(std::shared_ptr<Driver> driver) {
  return [driver](StopFlag stop, ReadySender ready, std::optional<std::string> device_id,
                  std::unique_ptr<CaptureSink> sink, ErrorCallback on_error) {
    open_microphone(*driver, std::move(stop), std::move(ready), std::move(device_id), std::move(sink),
                    std::move(on_error));
  };
}

}  // namespace audio
