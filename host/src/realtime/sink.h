#pragma once
// Where the stream tasks of a Listen session send their results: transcripts become
// "audio://transcript", a stream that gives up reports one "audio://error" with its
// provider as "kind" and "fallback": true.
#include <array>
#include <memory>
#include <string>

#include "app/events.h"
#include "platform/platform.h"
#include "realtime/mod.h"

namespace realtime {

class TranscriptSink {
 public:
  virtual ~TranscriptSink() = default;
  virtual void emit_transcript(const events::TranscriptEvent& transcript) = 0;
  virtual void report_stream_error(events::AudioSource source, std::string message) = 0;
};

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
  AppTranscriptSink(platform::App& app, std::string provider, std::array<TranscribedUntil, 2> marks = {})
      : app_(app), provider_(std::move(provider)), marks_(std::move(marks)) {}
  void emit_transcript(const events::TranscriptEvent& transcript) override;
  void report_stream_error(events::AudioSource source, std::string message) override;

 private:
  platform::App& app_;
  std::string provider_;
  std::array<TranscribedUntil, 2> marks_;
};

}  // namespace realtime
