#pragma once
// The Deepgram streaming protocol: the listen URL, the client's control messages, the
// server's messages, and the texts of refused connections and close frames.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/events.h"
#include "realtime/machinery.h"
#include "realtime/sink.h"
#include "util/json.h"
#include "util/result.h"

namespace deepgram {

using realtime::StreamError;

inline constexpr std::string_view kKeepAlive = R"({"type":"KeepAlive"})";
inline constexpr std::string_view kFinalize = R"({"type":"Finalize"})";
inline constexpr std::string_view kCloseStream = R"({"type":"CloseStream"})";

// base + "?" (or "&" when base has a query) + model, language, the fixed audio settings
// and, for diarize, "diarize=true" last.
std::string deepgram_listen_url(std::string_view base, std::string_view model,
                                std::string_view language, bool diarize);

// The user-facing text of an error body.
std::string deepgram_error_text(const sv::Json& value);
// A refused WebSocket upgrade.
StreamError deepgram_status_error(uint16_t status, const std::optional<std::string>& body);
// A close frame with a code, while the session was not closing itself.
StreamError deepgram_close_error(uint16_t code, std::string_view reason);

struct TranscriptWord {
  std::string text;
  std::optional<uint32_t> speaker;
  double start = 0;
  double end = 0;
};

struct Results {
  std::string text;
  std::vector<TranscriptWord> words;
  double start = 0;
  double duration = 0;
  bool is_final = false;
  bool speech_final = false;
  bool from_finalize = false;
};
struct SpeechStarted {
  double timestamp = 0;
};
struct UtteranceEnd {
  double last_word_end = 0;
};
struct Metadata {
  std::optional<std::string> request_id;
};
struct ErrorMessage {
  std::string text;
};
struct OtherMessage {
  std::string type;
};

using DeepgramMessage =
    std::variant<Results, SpeechStarted, UtteranceEnd, Metadata, ErrorMessage, OtherMessage>;

// One text frame; a failure text for invalid JSON or a malformed Results message.
sv::Result<DeepgramMessage> parse_deepgram_message(std::string_view text);

struct SpeakerSegment {
  std::string text;
  std::optional<uint32_t> speaker;
  double start = 0;
  double end = 0;
};

// One segment per speaker run when diarize is set and the words carry speakers.
std::vector<SpeakerSegment> segment_results(const Results& results, bool diarize);

struct HandlerContext {
  events::AudioSource source;
  bool diarize = false;
  realtime::TranscriptSink& sink;
  const realtime::StreamTimeline& timeline;
  std::optional<std::string>& last_server_error;
  // Raised to the end (stream seconds) of each final result: the audio it covers is done.
  double final_through = 0;
  // The stream's interim text on the page: interims that repeat it after a reconnect are held
  // back, a final covers it. None: every interim goes out.
  realtime::ShownInterim* interim = nullptr;
};

// Turns one received text frame into events, log lines and the last server error.
void handle_deepgram_message(HandlerContext& ctx, std::string_view text);

}  // namespace deepgram
