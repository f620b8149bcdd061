#pragma once
// Event emission that never fails its caller: a refused name or a failed delivery is
// written as one "[events] failed to emit …" line on standard error. Callable from any
// thread (capture threads included); it only enqueues.
#include <cstdint>
#include <optional>
#include <string>

#include "app/log.h"
#include "platform/platform.h"

namespace events {

using sv::Json;

void emit_or_log(platform::App& app, const std::string& event, const Json& payload);
void emit_to_or_log(platform::App& app, const std::string& label, const std::string& event,
                    const Json& payload);

// A command reply whose body is the text as one JSON string.
inline Json to_json_reply(const std::string& text) { return Json(text); }

// ---- host records written with a fixed key order ---------------------------------------

enum class AudioSource { Mic, System, Dictation };
const char* to_string(AudioSource source);

struct TranscriptEvent {
  AudioSource source;
  std::string text;
  bool is_final = false;
  bool speech_final = false;
  std::optional<uint32_t> speaker;  // always written; null when unknown
  uint64_t started_at = 0;
  uint64_t ended_at = 0;
};
Json to_json(const TranscriptEvent& e);

struct AudioSegmentEvent {
  AudioSource source;
  std::string wav_base64;
  uint64_t started_at = 0;
  uint64_t ended_at = 0;
  uint64_t duration_ms = 0;
};
Json to_json(const AudioSegmentEvent& e);

struct CliDoneEvent {
  std::string request_id;
  bool ok = false;
  std::optional<int32_t> exit_code;  // always written; null when the process gave none
  std::optional<std::string> error;       // left out when absent
  std::optional<std::string> session_id;  // left out when absent
};
Json to_json(const CliDoneEvent& e);

struct ScreenshotResult {
  std::string base64;
  std::string mime = "image/jpeg";
  uint32_t width = 0;
  uint32_t height = 0;
};
Json to_json(const ScreenshotResult& r);
inline Json write_screenshot_result(const ScreenshotResult& r) { return to_json(r); }

}  // namespace events
