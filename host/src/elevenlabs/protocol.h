#pragma once
// The ElevenLabs realtime speech-to-text protocol: the realtime URL, the client's audio and
// commit messages, the server's messages, and the texts of refused connections, close
// frames and server errors.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "realtime/machinery.h"
#include "util/json.h"
#include "util/result.h"

namespace elevenlabs {

using realtime::StreamError;

inline constexpr std::string_view kDefaultModel = "scribe_v2_realtime";
inline constexpr std::string_view kCommitMessage =
    R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,"sample_rate":16000})";

// The fixed user-facing text of every managed-mode failure (en dash, 66 bytes).
inline constexpr std::string_view kManagedMessage =
    "Spracherkennung gerade nicht erreichbar \u2013 bitte erneut versuchen";

// base + "?" (or "&" when base has a query) + model_id, the fixed audio and commit settings,
// the threshold (one decimal, 0.3–3.0), include_timestamps and the language code.
// The silence threshold as the URL carries it: within (0.3, 3.0], in hundredths, at least
// one decimal ("1.0", "0.35").
std::string vad_threshold_text(double threshold);
std::string elevenlabs_realtime_url(std::string_view base, std::string_view model, std::string_view language,
                                    double vad_silence_threshold_secs, bool include_timestamps);
// The URL of a single-use token: url + "&token=" + the percent-encoded token.
std::string with_token(std::string_view url, std::string_view token);

// {"message_type":"input_audio_chunk","audio_base_64":…,"commit":false,"sample_rate":16000}
std::string audio_chunk_message(const std::vector<int16_t>& samples);

std::optional<std::string> elevenlabs_error_text(const sv::Json& value);
StreamError elevenlabs_status_error(uint16_t status, const std::optional<std::string>& body);
StreamError elevenlabs_close_error(uint16_t code, std::string_view reason, bool idle_close);

struct TimedWord {
  std::string text;
  double start = 0;
  double end = 0;
};

struct SessionStarted {
  std::optional<std::string> session_id;
};
struct PartialTranscript {
  std::string text;
};
struct CommittedTranscript {
  std::string text;
};
struct CommittedTranscriptWithTimestamps {
  std::string text;
  std::vector<TimedWord> words;
  std::optional<std::string> language_code;
};
struct Warning {
  std::string text;
};
struct ErrorMessage {
  std::string kind;  // one of the fourteen error types
  std::string type;
  std::string message;
};
struct OtherMessage {
  std::string type;
};

using ElevenLabsMessage = std::variant<SessionStarted, PartialTranscript, CommittedTranscript,
                                       CommittedTranscriptWithTimestamps, Warning, ErrorMessage, OtherMessage>;

sv::Result<ElevenLabsMessage> parse_elevenlabs_message(std::string_view text);
StreamError elevenlabs_server_error(const ErrorMessage& error);

}  // namespace elevenlabs
