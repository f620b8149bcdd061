#pragma once
// Level meter and voice-activity detector of one capture source.
//
// The detector cuts the raw capture blocks into hops, gates low-level noise, calls a hop loud
// when its rms or its peak passes a threshold, and turns runs of loud hops into segments:
// speech-start once a segment holds enough loud hops, then at its end either a WAV clip of
// the segment or, while the source's live stream works, a speech-end.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/command_args.h"
#include "app/events.h"

namespace audio {

using events::AudioSource;

struct VadConfig {
  uint64_t hop_size = 1024;
  uint64_t silence_chunks = 45;
  uint64_t min_speech_chunks = 7;
  uint64_t pre_speech_chunks = 12;
  uint64_t max_recording_duration_secs = 180;
  float sensitivity_rms = 0.012f;
  float peak_threshold = 0.035f;
  float noise_gate_threshold = 0.003f;
  bool enabled = true;
};

// The settings in force for an optional "vad" argument: defaults for what is missing, then
// every value clamped to its range (a non-finite threshold falls back to its default).
VadConfig vad_config_from_patch(const std::optional<app::VadConfigPatch>& patch);

// Level of an rms value: dBFS mapped linearly from -60 dB (0) to 0 dB (1), clamped; a
// not-a-number rms gives 0.
float level_from_rms(float rms);

// Running rms over windows of max(rate / 15, 1) samples. A meter needs no more than about
// eight levels a second, so the windows are reported in pairs: one level for every two windows
// (2/15 s of audio), the louder of them, at most once per block.
class LevelMeter {
 public:
  static constexpr uint32_t kWindowsPerLevel = 2;

  void start(uint32_t rate);
  void stop() { window_ = 0; }
  bool active() const { return window_ > 0; }
  // Adds samples; once kWindowsPerLevel windows have completed since the last level, answers
  // the loudest of them.
  std::optional<float> add(std::span<const float> samples);

 private:
  uint64_t window_ = 0;
  uint64_t count_ = 0;
  double sum_ = 0.0;
  uint32_t unreported_ = 0;  // windows completed since the last level
  float loudest_ = 0.0f;     // the loudest of them
};

// Where the detector's results go (the Listen sink's emitter; tests and benchmarks use
// their own).
class VadEventSink {
 public:
  virtual ~VadEventSink() = default;
  virtual void on_speech_start(AudioSource source) = 0;
  virtual void on_segment(const events::AudioSegmentEvent& segment) = 0;
  virtual void on_level(AudioSource source, float level) = 0;
  virtual bool segments_wanted() = 0;
  virtual void on_speech_end(AudioSource source) = 0;
  // Wall-clock time (ms since the Unix epoch) up to which the source's live stream has
  // delivered final text; 0 when it delivered none (or there is no stream).
  virtual uint64_t transcribed_until_ms() { return 0; }
};

// The per-rate parameters of a configuration.
struct VadRateParams {
  uint64_t hop_samples = 0;
  uint64_t pre_capacity = 0;
  uint64_t max_segment_samples = 0;
  uint64_t tail_keep = 0;
};
VadRateParams vad_rate_params(const VadConfig& config, uint32_t rate);

class VadDetector {
 public:
  VadDetector(AudioSource source, VadConfig config) : source_(source), config_(config) {}

  // One capture block with its wall-clock time (ms since the Unix epoch).
  void process(std::span<const float> samples, uint32_t rate, uint64_t now_ms, VadEventSink& sink);
  // Ends an open segment and forgets everything; the next block starts afresh.
  void finish(uint64_t now_ms, VadEventSink& sink);

  uint32_t rate() const { return rate_; }
  const VadConfig& config() const { return config_; }

 private:
  struct Event {
    bool speech_start = false;
    std::vector<float> samples;  // a segment otherwise
    uint64_t start = 0;
  };

  void start(uint32_t rate);
  void gate(std::span<float> samples) const;
  void hop(std::span<float> samples, uint64_t hop_start);
  void open_segment(std::span<const float> hop, uint64_t hop_start);
  void end_by_silence();
  void cut_segment(bool keep);
  void reset_segment();
  void push_pre_speech(std::span<const float> hop);
  bool follow_stream(VadEventSink& sink);
  void keep_after(uint64_t index, VadEventSink& sink);
  uint64_t index_at(uint64_t wall_ms) const;
  void finish(uint64_t now_ms, VadEventSink& sink, bool segments_wanted);
  void emit(uint64_t index, uint64_t now_ms, VadEventSink& sink, bool segments_wanted);

  AudioSource source_;
  VadConfig config_;
  uint32_t rate_ = 0;
  VadRateParams params_;
  LevelMeter meter_;
  std::vector<float> input_;
  uint64_t consumed_ = 0;
  // Ring of the newest gated samples outside a segment.
  std::vector<float> pre_;
  size_t pre_head_ = 0, pre_size_ = 0;
  std::vector<float> segment_;
  uint64_t segment_start_ = 0;
  bool in_segment_ = false;
  bool confirmed_ = false;
  uint64_t loud_hops_ = 0;
  uint64_t quiet_hops_ = 0;
  std::vector<uint64_t> loud_ends_;  // absolute end index of each loud hop in the segment
  std::vector<float> hop_buffer_;
  std::vector<Event> events_;
  // Whether the last call sent segments (no live stream, or it had given up); once the
  // stream gives up, what the detector holds from before was the stream's audio.
  bool segments_wanted_ = true;
  // The last call's end: absolute sample index and its wall-clock time.
  uint64_t ref_index_ = 0;
  uint64_t ref_ms_ = 0;
};

}  // namespace audio
