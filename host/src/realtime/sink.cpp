/*
 * Passes stream results to the application as events and rescues audio that no text covered. The
 * free keep_untranscribed gathers that audio and calls the sink's method of the same name, while
 * AppTranscriptSink emits the events and raises the source's mark.
 */
#include "realtime/sink.h"

namespace realtime {

sv::Json stream_error_payload(const std::string& provider, events::AudioSource source,
                              const std::string& message) {
  sv::Json payload = sv::Json::object();
  payload["source"] = events::to_string(source);
  payload["message"] = message;
  payload["kind"] = provider;
  payload["fallback"] = true;
  return payload;
}

void emit_stream_error(platform::App& app, const std::string& provider, events::AudioSource source,
                       const std::string& message) {
  events::emit_or_log(app, "audio://error", stream_error_payload(provider, source, message));
}

void keep_untranscribed(TranscriptSink& sink, events::AudioSource source, SentAudioBuffer& sent,
                        ReconnectBacklog& backlog, const std::string& log_prefix) {
  std::deque<AudioChunk> audio;
  for (auto& entry : sent.entries) audio.push_back(std::move(entry.second));
  // The chunks were moved out above, so the entries are hollow and the totals stale. Both
  // containers end up empty even when the audio holds no speech and is discarded.
  sent.clear();
  while (!backlog.empty()) audio.push_back(backlog.take_front());
  if (!has_speech(audio)) return;
  uint64_t ms = 0;
  // Rounds down per chunk: two chunks of 808 samples count 50 ms each, 100 in all.
  for (const auto& chunk : audio) ms += samples_to_ms(chunk.samples.size());
  stream_log(log_prefix + "; " + std::to_string(ms) + " ms of audio go on as a segment");
  sink.keep_untranscribed(source, std::move(audio));
}

void AppTranscriptSink::emit_transcript(const events::TranscriptEvent& transcript) {
  // Raised before the event leaves, so whoever hears the text also finds it marked.
  const auto& mark = transcript.source == events::AudioSource::System ? marks_[1] : marks_[0];
  if (mark && transcript.is_final && !transcript.text.empty()) {
    uint64_t seen = mark->load();
    // Only ever raises the mark. A failed exchange reloads `seen`, so the loop also ends once
    // another thread has stored a later time.
    while (seen < transcript.ended_at && !mark->compare_exchange_weak(seen, transcript.ended_at)) {
    }
  }
  events::emit_or_log(app_, "audio://transcript", events::to_json(transcript));
}

void AppTranscriptSink::report_stream_error(events::AudioSource source, std::string message) {
  emit_stream_error(app_, provider_, source, message);
}

}  // namespace realtime
