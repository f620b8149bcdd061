#pragma once
// System audio: the capture function of the "system" source.
//
// A loopback thread of its own opens the capture of one output device (the sink's monitor
// source on PulseAudio), waits for audio 100 ms at a time and appends the mono samples to a
// buffer that keeps the newest 131,072; each 100 ms without audio appends 100 ms of zeros.
// The capture thread pumps that buffer into the sink in blocks of at most 4096 samples.
// Diagnostics are error-level lines of the target "lumeray_lib::speaker::windows".
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/capture.h"
#include "audio/driver.h"

namespace speaker {

inline constexpr size_t kBufferCapacity = 131072;
inline constexpr size_t kMaxBlock = 4096;
inline constexpr uint32_t kMinRate = 8000;
inline constexpr uint32_t kMaxRate = 384000;

// One error-level line of the system-audio target.
void log_error(const std::string& message);

struct SampleBuffer {
  std::mutex mutex;
  std::deque<float> samples;
};

struct LoopbackState {
  std::mutex mutex;
  std::shared_ptr<audio::Wakeup> waker;
  bool wake_pending = false;
  bool stop = false;
  std::optional<std::string> panic;  // what ended the loopback thread abnormally
};

// A running loopback capture; destroying it stops and joins the loopback thread.
class SystemCapture : public audio::BlockSource {
 public:
  SystemCapture() = default;
  SystemCapture(const SystemCapture&) = delete;
  SystemCapture& operator=(const SystemCapture&) = delete;
  ~SystemCapture() override;

  // A block of 1..4096 samples, nothing yet (the waker is registered), or the end.
  Next next_block(const std::shared_ptr<audio::Wakeup>& waker) override;

  std::shared_ptr<SampleBuffer> buffer = std::make_shared<SampleBuffer>();
  std::shared_ptr<LoopbackState> state = std::make_shared<LoopbackState>();
  std::thread thread;
  uint32_t sample_rate = 0;

 private:
  bool ended_ = false;
};

// The active output device whose id is `id`, or none (logged).
std::optional<std::string> find_device_by_id(audio::Driver& driver, const std::string& id);

// Starts the loopback thread and waits for its set-up ("Timed out opening the system audio
// device" after the timeout).
sv::Result<std::unique_ptr<SystemCapture>> start_system_capture(
    std::shared_ptr<audio::Driver> driver, std::optional<std::string> device_id,
    std::chrono::milliseconds timeout = std::chrono::seconds(5));
void stop_system_capture(SystemCapture& capture);

// The capture function. Open errors: the set-up's own text, "Timed out opening the system
// audio device", "Unsupported audio sample rate: {} Hz". A capture whose device or server
// goes away ends with "The audio stream ended unexpectedly".
void run_system_capture(std::shared_ptr<audio::Driver> driver, audio::StopFlag stop, audio::ReadySender ready,
                        std::optional<std::string> device_id, std::unique_ptr<audio::CaptureSink> sink,
                        audio::ErrorCallback on_error, std::chrono::milliseconds setup_timeout = std::chrono::seconds(5));
audio::CaptureRun system_capture(std::shared_ptr<audio::Driver> driver = audio::pulse_driver());

}  // namespace speaker
