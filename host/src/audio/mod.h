#pragma once
// Audio capture: Listen sessions, dictation and device lists.
//
// A Listen session captures the microphone and/or the system audio, each on its own capture
// thread, and runs one live stream task per source when a provider is configured. Dictation
// records the microphone on its own (its own slot and lane) and returns a 16 kHz WAV clip.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/hooks.h"
#include "audio/capture.h"

namespace realtime {
class StreamTask;
}
namespace deepgram {
struct DeepgramSettings;
}
namespace elevenlabs {
struct ElevenLabsSettings;
}

namespace audio {

using namespace std::chrono_literals;

// The capture flags of the current Listen session, and the generation they belong to (so a
// capture of an earlier session can never clear the flag of a later one).
struct ListenStatus {
  bool mic = false;
  bool system = false;
  uint64_t generation = 0;
  // A capture of this generation failed while the start was still running.
  bool mic_failed = false;
  bool system_failed = false;
};

// What one running Listen session owns. Whoever takes it out of its slot stops it.
struct ListenSession {
  ListenSession();
  ~ListenSession();
  ListenSession(ListenSession&&) noexcept;
  ListenSession& operator=(ListenSession&&) noexcept;

  std::optional<CaptureHandle> mic;
  std::optional<CaptureHandle> system;
  std::vector<std::unique_ptr<realtime::StreamTask>> streams;  // microphone first
  uint64_t generation = 0;
};

// The dictation's recording, appended to by the capture thread.
struct Recording {
  std::mutex mutex;
  std::vector<float> samples;
  uint32_t rate = 0;
  uint64_t max_samples = 0;
};

struct DictationSession {
  CaptureHandle capture;
  std::shared_ptr<Recording> recording;
};

// The bounded waits of Listen and dictation (fixed in the product; tests shorten or
// lengthen them).
struct AudioTimings {
  std::chrono::milliseconds capture_stop{3000};  // captures of a stop, one deadline
  std::chrono::milliseconds stream_close{2500};  // streams after the captures stopped
  std::chrono::milliseconds shutdown{2000};      // everything at exit, one deadline
  uint32_t dictation_max_secs = 120;
};

// Managed state; created empty at start-up.
struct AudioState {
  std::mutex session_mutex;
  std::optional<ListenSession> session;
  std::mutex status_mutex;
  ListenStatus status;
  std::atomic<uint64_t> generation{0};
  // listen_start and listen_stop run one at a time on the dispatcher's "listen" lane, the
  // dictation commands on its "dictation" lane: their waits hold no runtime worker, and a
  // call queued behind a running one holds nothing at all.

  std::mutex dictation_mutex;
  std::optional<DictationSession> dictation;

  // What the sessions are built with; set before the first command (tests). Empty capture
  // functions: PulseAudio's.
  std::mutex config_mutex;
  std::optional<CaptureFunctions> capture;
  CaptureTimings capture_timings;
  AudioTimings timings;
  // Provider endpoints; empty: the configured ones.
  std::string deepgram_base;
  std::string elevenlabs_base;
  // Adjust each stream's settings after they were built (tests: endpoints, durations).
  std::function<void(deepgram::DeepgramSettings&)> tune_deepgram;
  std::function<void(elevenlabs::ElevenLabsSettings&)> tune_elevenlabs;
};

// "[audio] {source} error: {message}" and "audio://error" {"source","message"}.
void report_audio_error(platform::App& app, AudioSource source, const std::string& message);
void emit_audio_state(platform::App& app, bool mic, bool system);

// The text of an audio job on the blocking pool that ended without its own answer.
std::string blocking_failure_text(std::exception_ptr error);

// The capture functions sessions are started with (PulseAudio's unless a test set others).
CaptureFunctions capture_functions(AudioState& st);

// Fills the dictation_start, dictation_stop and dictation_cancel slots.
void install_dictation_commands(app::Commands& commands);

}  // namespace audio
