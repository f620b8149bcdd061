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

void AppTranscriptSink::emit_transcript(const events::TranscriptEvent& transcript) {
  events::emit_or_log(app_, "audio://transcript", events::to_json(transcript));
}

void AppTranscriptSink::report_stream_error(events::AudioSource source, std::string message) {
  emit_stream_error(app_, provider_, source, message);
}

}  // namespace realtime
