#pragma once
// Where the stream tasks of a Listen session send their results: transcripts become
// "audio://transcript", a stream that gives up reports one "audio://error" with its
// provider as "kind" and "fallback": true.
#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/events.h"
#include "platform/platform.h"
#include "realtime/machinery.h"
#include "realtime/mod.h"

namespace realtime {

class TranscriptSink {
 public:
  virtual ~TranscriptSink() = default;
  virtual void emit_transcript(const events::TranscriptEvent& transcript) = 0;
  virtual void report_stream_error(events::AudioSource source, std::string message) = 0;
  // Audio of a stream that ended before any text covered it, oldest first: it goes on as a
  // segment of the source, as the source's own detector sends them when a stream gives up.
  virtual void keep_untranscribed(events::AudioSource source, std::deque<AudioChunk> audio) {
    (void)source;
    (void)audio;
  }
};

// Sends kept audio on as the source's segment (set up by the Listen session).
using UntranscribedAudio = std::function<void(events::AudioSource, std::deque<AudioChunk>)>;

// A stream that ends before text covered its audio: takes the audio sent without a final and
// the audio still waiting, oldest first, and when it holds speech logs "{log_prefix}; {} ms of
// audio go on as a segment" and hands it to the sink.
void keep_untranscribed(TranscriptSink& sink, events::AudioSource source, SentAudioBuffer& sent,
                        ReconnectBacklog& backlog, const std::string& log_prefix);

// The stream error event {"source","message","kind","fallback":true}, keys in this order.
sv::Json stream_error_payload(const std::string& provider, events::AudioSource source,
                              const std::string& message);
void emit_stream_error(platform::App& app, const std::string& provider, events::AudioSource source,
                       const std::string& message);

// The application's sink: emits both events to every window, and raises a source's
// transcribed-until mark (when given) with the end of each final text. Its only mutable
// state is atomic, so the tasks of both sources may share it.
class AppTranscriptSink final : public TranscriptSink {
 public:
  // provider: "deepgram" or "elevenlabs"; marks: microphone, system audio (either may be empty)
  AppTranscriptSink(platform::App& app, std::string provider, std::array<TranscribedUntil, 2> marks = {},
                    UntranscribedAudio untranscribed = {})
      : app_(app), provider_(std::move(provider)), marks_(std::move(marks)), untranscribed_(std::move(untranscribed)) {}
  void emit_transcript(const events::TranscriptEvent& transcript) override;
  void report_stream_error(events::AudioSource source, std::string message) override;
  void keep_untranscribed(events::AudioSource source, std::deque<AudioChunk> audio) override {
    if (untranscribed_) untranscribed_(source, std::move(audio));
  }

 private:
  platform::App& app_;
  std::string provider_;
  std::array<TranscribedUntil, 2> marks_;
  UntranscribedAudio untranscribed_;
};

}  // namespace realtime
