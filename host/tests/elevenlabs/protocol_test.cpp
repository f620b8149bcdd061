// ElevenLabs protocol messages: URL, client messages, server messages and error texts.
#include <gtest/gtest.h>

#include "elevenlabs/client.h"
#include "elevenlabs/protocol.h"
#include "util/base64.h"

namespace elevenlabs {
namespace {

using namespace std::chrono_literals;
using realtime::StreamErrorKind;

// The tests here only build and compare strings, so nothing connects to this loopback address. It
// has no query part, which makes the URL builder supply the "?" itself; the token test below
// appends "?region=eu" to cover the other case.
const std::string kBase = "wss://127.0.0.1:1/v1/speech-to-text/realtime";

// Without a '?' find returns npos, and npos + 1 wraps to 0, so the whole url comes back instead of
// an exception.
std::string query(const std::string& url) { return url.substr(url.find('?') + 1); }

// Model and threshold are normalised before they enter the URL. A blank model such as " \t "
// becomes scribe_v2_realtime, while "Scribe_X" keeps its case and "a b" is percent-encoded to
// a%20b. The threshold 0.1 is raised to 0.31 and 5 lowered to 3.0; NaN and infinity fall back to
// 1.0. A false timestamps flag leaves the parameter out rather than writing "false".
TEST(ElevenLabsUrl, ThresholdModelAndTimestamps) {
  struct Case {
    std::string model;
    double threshold;
    bool timestamps;
    std::string expected;
  } cases[] = {
      {"", 1.0, true,
       "model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=1.0&"
       "include_timestamps=true"},
      {" \t ", 0.1, false,
       "model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=0.31"},
      {"Scribe_X", 5, false, "model_id=Scribe_X&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=3.0"},
      {"m", 0.8, false, "model_id=m&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=0.8"},
      {"m", std::nan(""), false, "model_id=m&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=1.0"},
      {"m", INFINITY, true,
       "model_id=m&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=1.0&include_timestamps=true"},
      {"a b", 1, false, "model_id=a%20b&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=1.0"},
  };
  // The whole URL is compared, so the parameter order is fixed too. The language argument is empty
  // here, and the exact match also shows that no language_code is added for it.
  for (const auto& c : cases)
    EXPECT_EQ(elevenlabs_realtime_url(kBase, c.model, "", c.threshold, c.timestamps), kBase + "?" + c.expected)
        << c.model << " " << c.threshold;
}

// The text has at most two decimals and at least one. 0.304 would round to 0.30, so it is lifted
// to 0.31, while 0.349 rounds normally to 0.35 and 2.999 to 3.0. Note the difference between -2,
// which is clamped to 0.31, and minus infinity, which counts as no usable number and gives 1.0.
TEST(ElevenLabsUrl, ThresholdStaysInsideWhatTheServiceAccepts) {
  // More than 0.3 and at most 3.0 seconds; never rounded onto the refused 0.3.
  struct Case {
    double threshold;
    const char* text;
  } cases[] = {
      {0.3, "0.31"},  {0.304, "0.31"}, {0.31, "0.31"}, {0.32, "0.32"}, {0.349, "0.35"}, {0.35, "0.35"},
      {0.8, "0.8"},   {1.0, "1.0"},    {1.25, "1.25"}, {2.999, "3.0"}, {3.0, "3.0"},    {3.01, "3.0"},
      {-2, "0.31"},   {0, "0.31"},     {-INFINITY, "1.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(vad_threshold_text(c.threshold), c.text) << c.threshold;
}

// The code is the part before '-' or '_', trimmed and put in lower case: "pt_BR" gives pt and " fr
// " gives fr. Two or three letters pass, as "yue" does; "x", "english", "Multi" and " auto " are
// too short or too long, "e1" has a digit and "-en" has nothing before the dash.
TEST(ElevenLabsUrl, LanguageCodes) {
  struct Case {
    std::string language;
    std::string code;  // empty: no parameter
  } cases[] = {{"en-US", "en"}, {"pt_BR", "pt"}, {"DE", "de"}, {"yue", "yue"}, {"english", ""}, {"-en", ""},
               {"Multi", ""},   {" auto ", ""},  {"e1", ""},   {"", ""},       {"x", ""},       {" fr ", "fr"}};
  for (const auto& c : cases) {
    auto q = query(elevenlabs_realtime_url(kBase, "m", c.language, 1.0, true));
    // Looking for the parameter name also catches a parameter written with an empty value, which
    // must not appear either.
    auto pos = q.find("language_code=");
    if (c.code.empty()) {
      EXPECT_EQ(pos, std::string::npos) << c.language;
    } else {
      // The language comes last, directly after the timestamps flag, so this check depends on the
      // `true` passed to the builder above.
      EXPECT_TRUE(q.ends_with("include_timestamps=true&language_code=" + c.code)) << c.language << ": " << q;
    }
  }
}

// A base that already has a query is continued with "&", not with a second "?". The token goes
// last and is percent-encoded: '+', '/' and '=' become %2B, %2F and %3D. Left raw, a '+' in a
// query is commonly read back as a space.
TEST(ElevenLabsUrl, TokenFormOnABaseWithQuery) {
  auto url = with_token(elevenlabs_realtime_url(kBase + "?region=eu", "m", "", 1.0, true), "a+b/c=");
  EXPECT_EQ(url, kBase +
                     "?region=eu&model_id=m&audio_format=pcm_16000&commit_strategy=vad&vad_silence_threshold_secs=1.0&"
                     "include_timestamps=true&token=a%2Bb%2Fc%3D");
}

// The messages are compared byte for byte, so key order and spacing are part of the contract. One
// sample of value 1 is the little-endian bytes 01 00, which is "AQA=" in base64; no samples still
// give a complete message with an empty payload.
TEST(ElevenLabsMessages, ExactBytes) {
  EXPECT_EQ(audio_chunk_message({1}),
            R"({"message_type":"input_audio_chunk","audio_base_64":"AQA=","commit":false,"sample_rate":16000})");
  EXPECT_EQ(audio_chunk_message({}),
            R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":false,"sample_rate":16000})");
  // n samples are 2n bytes, so the remainder modulo 3 runs through 0, 2 and 1, which means no, one
  // or two '=' at the end. Seven samples reach 17902, so the values stay inside int16_t and cover
  // both signs.
  for (size_t n = 0; n < 8; ++n) {  // every remainder of the base64 groups
    std::vector<int16_t> few(n);
    for (size_t i = 0; i < n; ++i) few[i] = int16_t(-12345 + 4321 * int(i));
    auto text = audio_chunk_message(few);
    // The fixed text around the payload is 53 characters before it and 37 after it, 90 together. A
    // change to a key or to the sample rate's digits moves these numbers.
    EXPECT_EQ(text.substr(53, text.size() - 90), sv::base64_encode(realtime::pcm16_le_bytes(few))) << n;
  }
  std::vector<int16_t> samples(1600);
  // The unsigned arithmetic wraps and the cast keeps the low 16 bits: index 0 gives -20000, and
  // the last one, 39163, becomes -26373. Both signs and large amplitudes are therefore in the
  // data.
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 37 - 20000);
  auto b64 = sv::base64_encode(realtime::pcm16_le_bytes(samples));
  auto msg = audio_chunk_message(samples);
  // 1600 samples are 3200 bytes, or 4268 base64 characters, so the message has 4358.
  EXPECT_EQ(msg.size(), 90 + b64.size());
  EXPECT_NE(msg.find(b64), std::string::npos);
  // One less than the 90 fixed characters of an audio message, because "true" is a letter shorter
  // than "false".
  EXPECT_EQ(kCommitMessage.size(), 89u);
  EXPECT_EQ(kCommitMessage,
            R"({"message_type":"input_audio_chunk","audio_base_64":"","commit":true,"sample_rate":16000})");
  EXPECT_EQ(kManagedMessage.size(), 66u);
  // These are the three UTF-8 bytes of an en dash. The size above counts bytes, so the dash
  // contributes three to the 66.
  EXPECT_NE(kManagedMessage.find("\xE2\x80\x93"), std::string::npos);
}

// The status picks the kind and the sentence, the body only the detail in the parentheses. The
// detail comes from detail.message, the first non-blank entry of a detail list, or detail.status;
// at the top level "error" wins over "message". A body without such a text, like "slow" or
// {"detail":5}, is quoted as it is, and a missing or blank one leaves just the status.
TEST(ElevenLabsErrors, StatusTexts) {
  struct Case {
    uint16_t status;
    std::optional<std::string> body;
    StreamErrorKind kind;
    std::string message;
  } cases[] = {
      {401, R"({"detail":{"message":" bad key "}})", StreamErrorKind::Auth,
       "ElevenLabs rejected the API key (HTTP 401: bad key)"},
      {403, std::nullopt, StreamErrorKind::Auth, "ElevenLabs rejected the API key (HTTP 403)"},
      {402, std::nullopt, StreamErrorKind::Fatal, "ElevenLabs: payment required \u2014 check your plan (HTTP 402)"},
      {429, "  ", StreamErrorKind::Retryable, "ElevenLabs is busy (HTTP 429)"},
      {408, "slow", StreamErrorKind::Retryable, "ElevenLabs is busy (HTTP 408: slow)"},
      {422, R"({"detail":[{"msg":"  "},{"message":" second "}]})", StreamErrorKind::Fatal,
       "ElevenLabs refused the stream settings (HTTP 422: second)"},
      {400, R"({"detail":{"status":"st"}})", StreamErrorKind::Fatal, "ElevenLabs refused the stream settings (HTTP 400: st)"},
      {500, R"({"detail":5})", StreamErrorKind::Retryable, R"(ElevenLabs is unavailable (HTTP 500: {"detail":5}))"},
      {503, R"({"error":"e","message":"m"})", StreamErrorKind::Retryable, "ElevenLabs is unavailable (HTTP 503: e)"},
      {302, std::nullopt, StreamErrorKind::Retryable, "ElevenLabs is unavailable (HTTP 302)"},
  };
  for (const auto& c : cases) {
    auto e = elevenlabs_status_error(c.status, c.body);
    EXPECT_EQ(e.kind, c.kind) << c.status;
    EXPECT_EQ(e.message, c.message);
  }
  // A raw body is cut to 200 characters, so a long error page can't flood the message.
  auto long_body = elevenlabs_status_error(500, std::string(300, 'x'));
  EXPECT_EQ(long_body.message, "ElevenLabs is unavailable (HTTP 500: " + std::string(200, 'x') + ")");
}

// The idle flag matters only for some codes: it turns 1000 and 1001 into Idle, but 1003 stays
// Fatal with it set. The reason is trimmed, so " bye " is shown as "bye" and " " counts as no
// reason.
TEST(ElevenLabsErrors, CloseCodes) {
  struct Case {
    uint16_t code;
    std::string reason;
    bool idle;
    StreamErrorKind kind;
    std::string message;
  } cases[] = {
      {1000, " bye ", true, StreamErrorKind::Idle, "ElevenLabs closed an idle session (code 1000: bye)"},
      {1000, " bye ", false, StreamErrorKind::Retryable, "ElevenLabs closed the connection (code 1000: bye)"},
      {1001, "", true, StreamErrorKind::Idle, "ElevenLabs closed an idle session (code 1001)"},
      {1008, " ", false, StreamErrorKind::Retryable, "ElevenLabs closed the connection (code 1008)"},
      {1003, "", true, StreamErrorKind::Fatal, "ElevenLabs closed the stream (code 1003)"},
      {1009, "big", false, StreamErrorKind::Fatal, "ElevenLabs closed the stream (code 1009: big)"},
      {4401, "", false, StreamErrorKind::Auth, "ElevenLabs rejected the API key (code 4401)"},
      {4003, "", false, StreamErrorKind::Auth, "ElevenLabs rejected the API key (code 4003)"},
  };
  for (const auto& c : cases) {
    auto e = elevenlabs_close_error(c.code, c.reason, c.idle);
    EXPECT_EQ(e.kind, c.kind) << c.code;
    EXPECT_EQ(e.message, c.message);
  }
}

// Each frame takes the same path as in the stream: parsed to an ErrorMessage first, then turned
// into a kind and a text. A frame with only an "error" key has no type of its own and is reported
// under the name "error".
TEST(ElevenLabsErrors, ServerErrors) {
  struct Case {
    std::string frame;
    StreamErrorKind kind;
    std::string message;
  } cases[] = {
      {R"({"message_type":"quota_exceeded","message":"out"})", StreamErrorKind::Fatal,
       "ElevenLabs quota exceeded \u2014 check your plan's credits (quota_exceeded: out)"},
      {R"({"message_type":"auth_error"})", StreamErrorKind::Auth, "ElevenLabs rejected the API key (auth_error)"},
      {R"({"error":"broke"})", StreamErrorKind::Retryable, "ElevenLabs reported an error (error: broke)"},
      {R"({"message_type":"rate_limited","error":"slow"})", StreamErrorKind::Retryable,
       "ElevenLabs is busy (rate_limited: slow)"},
      {R"({"message_type":"insufficient_audio_activity"})", StreamErrorKind::Idle,
       "ElevenLabs closed an idle session (insufficient_audio_activity)"},
      {R"({"message_type":"unaccepted_terms"})", StreamErrorKind::Fatal,
       "Accept the Speech to Text terms in the ElevenLabs dashboard first (unaccepted_terms)"},
      {R"({"message_type":"chunk_size_exceeded"})", StreamErrorKind::Fatal,
       "ElevenLabs couldn't process the audio (chunk_size_exceeded)"},
      {R"({"message_type":"session_time_limit_exceeded"})", StreamErrorKind::Retryable,
       "ElevenLabs session time limit reached (session_time_limit_exceeded)"},
      {R"({"message_type":"commit_throttled"})", StreamErrorKind::Retryable,
       "ElevenLabs throttled a commit (commit_throttled)"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_elevenlabs_message(c.frame);
    // An ASSERT, because reading the result of a failed parse below would be undefined behaviour.
    // The same holds for the null check on `error`.
    ASSERT_TRUE(parsed) << c.frame;
    auto* error = std::get_if<ErrorMessage>(&*parsed);
    ASSERT_NE(error, nullptr) << c.frame;
    auto e = elevenlabs_server_error(*error);
    EXPECT_EQ(e.kind, c.kind) << c.frame;
    EXPECT_EQ(e.message, c.message);
  }
}

// The type is trimmed but compared with its case, and a blank "message_type" gives way to "type".
// Unknown types are not a parse failure; they come back as OtherMessage. std::get throws if
// another alternative is held, which fails the test.
TEST(ElevenLabsParse, MessageTypes) {
  auto p = parse_elevenlabs_message(R"({"message_type":" partial_transcript ","text":"  hi there "})");
  ASSERT_TRUE(p);
  EXPECT_EQ(std::get<PartialTranscript>(*p).text, "hi there");
  p = parse_elevenlabs_message(R"({"type":"committed_transcript"})");
  EXPECT_EQ(std::get<CommittedTranscript>(*p).text, "");
  p = parse_elevenlabs_message(R"({"message_type":"  ","type":"warning","message":" w "})");
  EXPECT_EQ(std::get<Warning>(*p).text, "w");
  p = parse_elevenlabs_message(R"({"message_type":"Partial_Transcript","text":"x"})");
  EXPECT_EQ(std::get<OtherMessage>(*p).type, "Partial_Transcript");
  p = parse_elevenlabs_message(R"({"message_type":"session_started","session_id":"s1"})");
  EXPECT_EQ(std::get<SessionStarted>(*p).session_id, "s1");
  p = parse_elevenlabs_message(R"({"foo":1})");
  EXPECT_EQ(std::get<OtherMessage>(*p).type, "");
  // The presence of "detail" is enough to make this an error, even though its value is null.
  p = parse_elevenlabs_message(R"({"detail":null})");
  EXPECT_EQ(std::get<ErrorMessage>(*p).kind, "error");
  auto bad = parse_elevenlabs_message("not json");
  ASSERT_FALSE(bad);
  // rfind with position 0 is a starts-with test; the parser's own wording after the prefix is left
  // open.
  EXPECT_EQ(bad.error().rfind("invalid JSON from ElevenLabs: ", 0), 0u);

  // Of the five words three remain. The punctuation entry is dropped, and so is "b", which has no
  // start. "a" ends before it starts, so its end is raised to 0.5; " b" has no end and gets its
  // start, 1.0. The last one has no text and an unusable end and type, yet stays with 2 for both
  // times. Word texts are not trimmed, unlike the full text.
  p = parse_elevenlabs_message(R"({"message_type":"committed_transcript_with_timestamps","text":" a b ",
    "language_code":"en","words":[{"text":"a","start":0.5,"end":0.2,"type":"word"},
    {"text":",","start":0.6,"end":0.7,"type":"punctuation"},{"text":"b","end":1.0},
    {"text":" b","start":1.0},{"start":2,"end":"x","type":7}]})");
  auto& timed = std::get<CommittedTranscriptWithTimestamps>(*p);
  EXPECT_EQ(timed.text, "a b");
  EXPECT_EQ(timed.language_code, "en");
  ASSERT_EQ(timed.words.size(), 3u);
  EXPECT_EQ(timed.words[0].start, 0.5);
  EXPECT_EQ(timed.words[0].end, 0.5);
  EXPECT_EQ(timed.words[1].text, " b");
  EXPECT_EQ(timed.words[1].end, 1.0);
  EXPECT_EQ(timed.words[2].start, 2);
  EXPECT_EQ(timed.words[2].end, 2);
}

// Pins the defaults that the stream tests override with shorter ones. The chunk size of 1600
// samples is 100 ms at 16 kHz, the same length as keep_alive_chunk_ms, so a change to one calls
// for a look at the other.
TEST(ElevenLabsSettings, BuildersGiveTheDocumentedValues) {
  auto config = elevenlabs_stream_config(events::AudioSource::System, {"", "de-DE", std::nullopt, std::nullopt}, "key");
  const auto& s = config.settings;
  EXPECT_EQ(config.feed.chunk_size, 1600u);
  EXPECT_STREQ(config.feed.provider, "elevenlabs");
  EXPECT_EQ(s.silence_gate_ms, 3000u);
  EXPECT_EQ(s.connect_timeout, 8s);
  EXPECT_EQ(s.start_wait, 3s);
  EXPECT_EQ(s.keep_alive_gap, 5s);
  EXPECT_EQ(s.idle_limit, 60s);
  EXPECT_EQ(s.stop_grace, 2s);
  EXPECT_EQ(s.short_final_wait, 800ms);
  EXPECT_EQ(s.first_retry_delay, 500ms);
  EXPECT_EQ(s.retry_delay_cap, 8s);
  EXPECT_EQ(s.healthy_age, 5s);
  EXPECT_EQ(s.ping_interval, 10s);
  EXPECT_EQ(s.pong_timeout, 15s);
  EXPECT_EQ(s.timestamp_wait, 400ms);
  EXPECT_EQ(s.keep_alive_chunk_ms, 100u);
  EXPECT_EQ(s.backlog_limit_ms, 10000u);
  EXPECT_EQ(s.sent_audio_limit_ms, 20000u);
  EXPECT_EQ(s.keep_streaming_limit_ms, 8000u);
  EXPECT_EQ(s.max_attempts, 5u);
  EXPECT_EQ(s.rms_threshold, 65.0f);
  EXPECT_EQ(s.token_wait, 8s);
  EXPECT_TRUE(s.include_timestamps);
  EXPECT_FALSE(s.managed());
  EXPECT_EQ(s.api_key.reveal(), "key");
  EXPECT_EQ(s.source, events::AudioSource::System);
  // No address was passed, so the service's own is used; the empty model and "de-DE" go through
  // the same normalising as in the URL tests.
  EXPECT_EQ(s.url,
            "wss://api.elevenlabs.io/v1/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000&"
            "commit_strategy=vad&vad_silence_threshold_secs=1.0&include_timestamps=true&language_code=de");
}

}  // namespace
}  // namespace elevenlabs
