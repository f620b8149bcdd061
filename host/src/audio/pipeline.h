#pragma once
// The Listen sink of one capture source: time stamps, the live-stream feed (16 kHz int16
// chunks offered to the stream's channel without waiting) and the level meter and
// voice-activity detector with their events.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "audio/capture.h"
#include "audio/vad.h"
#include "platform/platform.h"
#include "realtime/mod.h"

namespace audio {

// Milliseconds since the Unix epoch on the wall clock; 0 before the epoch.
uint64_t wall_clock_ms();
using Clock = std::function<uint64_t()>;

// The detector's events as "audio://…" events to every window.
class VadEmitter : public VadEventSink {
 public:
  VadEmitter(platform::App& app, realtime::StreamActive stream_active,
             realtime::TranscribedUntil transcribed_until = nullptr)
      : app_(app), stream_active_(std::move(stream_active)), transcribed_until_(std::move(transcribed_until)) {}
  void on_speech_start(AudioSource source) override;
  void on_segment(const events::AudioSegmentEvent& segment) override;
  void on_level(AudioSource source, float level) override;
  bool segments_wanted() override;
  void on_speech_end(AudioSource source) override;
  uint64_t transcribed_until_ms() override { return transcribed_until_ ? transcribed_until_->load() : 0; }

 private:
  platform::App& app_;
  realtime::StreamActive stream_active_;  // empty without a live stream
  realtime::TranscribedUntil transcribed_until_;
  bool speech_open_ = false;
};

// The chunker. `push_stream_samples` resamples a block to 16 kHz, converts it, cuts chunks
// of the feed's size and offers them to the channel; `flush_stream` sends what is left and
// lets go of the channel. A cleared `stream_active` or a closed channel releases the sender.
void push_stream_samples(realtime::StreamFeed& feed, std::span<const float> samples, uint32_t sample_rate,
                         uint64_t now_ms);
void flush_stream(realtime::StreamFeed& feed, uint64_t now_ms);

class SourceSink : public CaptureSink {
 public:
  SourceSink(platform::App& app, AudioSource source, VadConfig config, std::optional<realtime::StreamFeed> feed,
             Clock clock = wall_clock_ms);
  // With another destination for the detector's events.
  SourceSink(std::unique_ptr<VadEventSink> events, AudioSource source, VadConfig config,
             std::optional<realtime::StreamFeed> feed, Clock clock = wall_clock_ms);

  void on_samples(std::span<const float> samples, uint32_t sample_rate) override;  // on_source_samples
  void on_end() override;                                                           // on_source_end
  bool is_finished() override { return false; }

  AudioSource source() const { return source_; }
  const std::optional<realtime::StreamFeed>& feed() const { return feed_; }

 private:
  std::unique_ptr<VadEventSink> events_;
  VadDetector detector_;
  std::optional<realtime::StreamFeed> feed_;
  AudioSource source_;
  Clock clock_;
};

}  // namespace audio
