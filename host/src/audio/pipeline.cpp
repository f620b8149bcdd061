/*
 * Carries each captured block along two paths: into int16 chunks for a live stream, and through
 * the voice detector, whose findings become events. SourceSink reads the clock once per block and
 * hands the same time to both paths. The stream's active flag links them: while it is set the
 * emitter declines segments, and once it clears the feed drops its sender and segments are wanted
 * again. At the end the feed is flushed before the detector finishes.
 */
#include "audio/pipeline.h"

#include <chrono>
#include <cmath>

#include "audio/dsp.h"
#include "app/events.h"
#include "app/log.h"

namespace audio {

uint64_t wall_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A negative count cast to uint64_t would wrap to a huge time stamp.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// ---- events --------------------------------------------------------------------------------

namespace {
sv::Json source_payload(AudioSource source) {
  sv::Json j = sv::Json::object();
  j["source"] = events::to_string(source);
  return j;
}
}  // namespace

void VadEmitter::on_speech_start(AudioSource source) {
  speech_open_ = true;
  events::emit_or_log(app_, "audio://speech-start", source_payload(source));
}

void VadEmitter::on_segment(const events::AudioSegmentEvent& segment) {
  // The segment itself closes the speech, so a later on_speech_end for it emits nothing.
  speech_open_ = false;
  events::emit_or_log(app_, "audio://segment", events::to_json(segment));
}

void VadEmitter::on_level(AudioSource source, float level) {
  sv::Json j = source_payload(source);
  // JSON has no NaN, so such a level is sent as silence.
  j["level"] = std::isnan(level) ? 0.0f : level;
  events::emit_or_log(app_, "audio://level", j);
}

// Without a live stream the pointer is empty and segments are wanted, just as after the stream
// gave up.
bool VadEmitter::segments_wanted() { return !stream_active_ || !stream_active_->load(); }

void VadEmitter::on_speech_end(AudioSource source) {
  // Emits only for a speech that was started and produced no segment; a second call is silent.
  if (!speech_open_) return;
  speech_open_ = false;
  events::emit_or_log(app_, "audio://speech-end", source_payload(source));
}

// ---- the chunker ---------------------------------------------------------------------------

namespace {

using realtime::AudioChannel;
using realtime::StreamFeed;

// Whether the feed may send; a stream that gave up makes the feed let go of everything.
bool feed_active(StreamFeed& feed) {
  if (!feed.sender) return false;
  if (!feed.stream_active || feed.stream_active->load()) return true;
  // Without a sender later calls return at the first test, so a feed that was let go stays off.
  feed.sender.reset();
  feed.pending = {};
  feed.resampler.reset();
  return false;
}

// Ties the end of the pending samples to the block's wall-clock time.
void reanchor(StreamFeed& feed, uint64_t now_ms) {
  const uint64_t back = realtime::samples_to_ms(feed.pending.size());
  // If the pending samples span 50 ms and now is 10000, they began at 9950; the clamp to 0
  // prevents unsigned wrap-around.
  feed.pending_start = now_ms >= back ? now_ms - back : 0;
}

void append(StreamFeed& feed, std::span<const float> samples, uint64_t now_ms) {
  append_i16(feed.pending, samples);
  reanchor(feed, now_ms);
}

void send_chunk(StreamFeed& feed, realtime::AudioChunk chunk) {
  if (!feed.sender) return;
  switch (feed.sender.try_send(std::move(chunk))) {
    case AudioChannel::SendResult::Sent:
      return;
    case AudioChannel::SendResult::Full:
      // Logged for the first loss only; flush_stream reports the total.
      if (feed.dropped == 0) sv::log_line(std::string("[") + feed.provider + "] audio channel full; dropping audio");
      ++feed.dropped;
      return;
    case AudioChannel::SendResult::Closed:
      // Dropping the sender also ends the loop in cut_chunks.
      feed.sender.reset();
      feed.pending = {};
      return;
  }
}

void cut_chunks(StreamFeed& feed) {
  const size_t size = static_cast<size_t>(feed.chunk_size);
  // A size of 0 would cut empty chunks forever.
  if (size == 0) return;
  while (feed.pending.size() >= size && feed.sender) {
    realtime::AudioChunk chunk;
    chunk.samples.assign(feed.pending.begin(), feed.pending.begin() + static_cast<ptrdiff_t>(size));
    feed.pending.erase(feed.pending.begin(), feed.pending.begin() + static_cast<ptrdiff_t>(size));
    chunk.started_at_ms = feed.pending_start;
    // Moves the start past the cut samples, so several chunks cut from one block get consecutive
    // times.
    feed.pending_start += realtime::samples_to_ms(size);
    send_chunk(feed, std::move(chunk));
  }
}

}  // namespace

void push_stream_samples(StreamFeed& feed, std::span<const float> samples, uint32_t sample_rate, uint64_t now_ms) {
  if (samples.empty() || sample_rate == 0 || !feed_active(feed)) return;
  if (!feed.resampler || feed.resampler->in_rate() != sample_rate) {
    // On a rate change the old resampler's held-back tail is saved before it is replaced.
    if (feed.resampler) append(feed, feed.resampler->flush(), now_ms);
    feed.resampler = std::make_shared<StreamResampler>(sample_rate);
  }
  const std::vector<float> out = feed.resampler->process(samples);
  if (!out.empty()) append(feed, out, now_ms);
  cut_chunks(feed);
}

void flush_stream(StreamFeed& feed, uint64_t now_ms) {
  if (feed_active(feed)) {
    // The resampler's tail may complete another full chunk, so cutting comes after it and the
    // short remainder goes last.
    if (auto resampler = std::move(feed.resampler)) append(feed, resampler->flush(), now_ms);
    cut_chunks(feed);
    if (!feed.pending.empty() && feed.sender) {
      realtime::AudioChunk last{std::move(feed.pending), feed.pending_start};
      feed.pending = {};
      send_chunk(feed, std::move(last));
    }
  }
  // Outside the active test, so losses are reported even when the stream gave up. Three dropped
  // chunks of 50 ms read as 150 ms.
  if (feed.dropped > 0)
    sv::log_line(std::string("[") + feed.provider + "] " + std::to_string(feed.dropped) + " audio chunks (" +
                 std::to_string(feed.dropped * realtime::samples_to_ms(feed.chunk_size)) + " ms) dropped (client busy)");
  feed.sender.reset();
}

// ---- the sink ------------------------------------------------------------------------------

SourceSink::SourceSink(platform::App& app, AudioSource source, VadConfig config,
                       std::optional<realtime::StreamFeed> feed, Clock clock)
    : detector_(source, config), feed_(std::move(feed)), source_(source), clock_(std::move(clock)) {
  // Reads the member feed_, since the parameter has already been moved from.
  events_ = std::make_unique<VadEmitter>(app, feed_ ? feed_->stream_active : nullptr,
                                         feed_ ? feed_->transcribed_until : nullptr);
}

SourceSink::SourceSink(std::unique_ptr<VadEventSink> events, AudioSource source, VadConfig config,
                       std::optional<realtime::StreamFeed> feed, Clock clock)
    : events_(std::move(events)),
      detector_(source, config),
      feed_(std::move(feed)),
      source_(source),
      clock_(std::move(clock)) {}

void SourceSink::on_samples(std::span<const float> samples, uint32_t sample_rate) {
  const uint64_t now = clock_();
  if (feed_) push_stream_samples(*feed_, samples, sample_rate, now);
  detector_.process(samples, sample_rate, now, *events_);
}

void SourceSink::on_end() {
  const uint64_t now = clock_();
  if (feed_) flush_stream(*feed_, now);
  detector_.finish(now, *events_);
  // Brings the level meter back to zero once the capture is over.
  events_->on_level(source_, 0.0f);
}

}  // namespace audio
