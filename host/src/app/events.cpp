/*
 * Sends events so that a failed delivery becomes a log line instead of an error for the caller,
 * and converts the host's records to JSON. Each converter builds a new object field by field under
 * camelCase keys, using to_string for the audio source.
 */
#include "app/events.h"

namespace events {

void emit_or_log(platform::App& app, const std::string& event, const Json& payload) {
  if (auto s = app.emit(event, payload); !s)
    sv::log_line("[events] failed to emit " + event + ": " + s.error());
}

void emit_to_or_log(platform::App& app, const std::string& label, const std::string& event,
                    const Json& payload) {
  if (auto s = app.emit_to(label, event, payload); !s)
    sv::log_line("[events] failed to emit " + event + " to " + label + ": " + s.error());
}

const char* to_string(AudioSource source) {
  switch (source) {
    case AudioSource::Mic: return "mic";
    case AudioSource::System: return "system";
    case AudioSource::Dictation: return "dictation";
  }
  // Reached only by a value outside the enumerators, and keeps the pointer non-null for the
  // converters.
  return "mic";
}

Json to_json(const TranscriptEvent& e) {
  Json j = Json::object();
  j["source"] = to_string(e.source);
  j["text"] = e.text;
  j["isFinal"] = e.is_final;
  j["speechFinal"] = e.speech_final;
  // The test is for presence, not value, so speaker 0 is written as 0.
  j["speaker"] = e.speaker ? Json(*e.speaker) : Json(nullptr);
  j["startedAt"] = e.started_at;
  j["endedAt"] = e.ended_at;
  return j;
}

Json to_json(const AudioSegmentEvent& e) {
  Json j = Json::object();
  j["source"] = to_string(e.source);
  j["wavBase64"] = e.wav_base64;
  j["startedAt"] = e.started_at;
  j["endedAt"] = e.ended_at;
  j["durationMs"] = e.duration_ms;
  return j;
}

Json to_json(const CliDoneEvent& e) {
  Json j = Json::object();
  j["requestId"] = e.request_id;
  j["ok"] = e.ok;
  j["exitCode"] = e.exit_code ? Json(*e.exit_code) : Json(nullptr);
  // Unlike exitCode, an absent error or session leaves no key at all, so readers must test for the
  // key.
  if (e.error) j["error"] = *e.error;
  if (e.session_id) j["sessionId"] = *e.session_id;
  return j;
}

Json to_json(const ScreenshotResult& r) {
  Json j = Json::object();
  j["base64"] = r.base64;
  j["mime"] = r.mime;
  j["width"] = r.width;
  j["height"] = r.height;
  return j;
}

}  // namespace events
