/*
 * Translates between the host and the ElevenLabs realtime service, keeping no state between calls.
 * Outgoing, it builds the connection URL and wraps PCM samples as base64 JSON. Incoming,
 * parse_elevenlabs_message turns one message text into one variant alternative, and an
 * ErrorMessage goes on to elevenlabs_server_error to become a StreamError. Refused handshakes and
 * close frames have their own routes to that same type, whose kind separates fatal refusals from
 * retryable ones.
 */
#include "elevenlabs/protocol.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "realtime/refusals.h"

namespace elevenlabs {

using realtime::ascii_lower;
using realtime::StreamErrorKind;
using realtime::trim_unicode;
using sv::Json;

namespace {

// A member that is a string with something left after trimming, taken trimmed.
std::optional<std::string> usable(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  auto trimmed = trim_unicode(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Unlike usable, an absent or blank member becomes an empty string: an empty partial has a meaning
// of its own, as it clears the pending text in handle_elevenlabs_message.
std::string text_member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return std::string(trim_unicode(it->get_ref<const std::string&>()));
}

// A typed message counts as an error only if its type is listed here; another unknown type becomes
// OtherMessage. A type added here without a branch in elevenlabs_server_error is reported as
// Retryable.
constexpr std::array<std::string_view, 14> kErrorTypes = {
    "auth_error",          "quota_exceeded",     "unaccepted_terms",   "invalid_request",
    "input_error",         "chunk_size_exceeded", "rate_limited",      "queue_overflow",
    "resource_exhausted",  "session_time_limit_exceeded", "commit_throttled", "transcriber_error",
    "insufficient_audio_activity", "error"};

}  // namespace

std::string vad_threshold_text(double threshold) {
  // The service takes more than 0.3 and at most 3.0 seconds; hundredths are as fine as it
  // makes sense to ask for.
  double t = std::isfinite(threshold) ? std::round(threshold * 100.0) / 100.0 : 1.0;
  // Rounding comes before the clamp, so 0.304, which rounds to the excluded 0.30, still ends up at
  // 0.31. A NaN or infinite threshold has already become 1.0.
  t = std::clamp(t, 0.31, 3.0);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", t);
  std::string text(buf);
  if (text.back() == '0') text.pop_back();  // "1.00" -> "1.0", "0.35" stays
  return text;
}

// A blank model is replaced by the default, so model_id is present in every result and the URL has
// a query that with_token can append to.
std::string elevenlabs_realtime_url(std::string_view base, std::string_view model, std::string_view language,
                                    double threshold, bool include_timestamps) {
  std::vector<std::string> params;
  std::string chosen(trim_unicode(model));
  if (chosen.empty()) chosen = kDefaultModel;
  params.push_back("model_id=" + realtime::percent_encode(chosen));
  params.emplace_back("audio_format=pcm_16000");
  params.emplace_back("commit_strategy=vad");
  params.push_back("vad_silence_threshold_secs=" + vad_threshold_text(threshold));
  if (include_timestamps) params.emplace_back("include_timestamps=true");

  std::string lang(trim_unicode(language));
  std::string lower = ascii_lower(lang);
  // Only the part before the first "_" or "-" is sent: "de-DE" gives "de". A name such as "german"
  // is too long for a code and is left out, as are "auto" and "multi".
  if (!lang.empty() && lower != "auto" && lower != "multi") {
    std::string code = lower.substr(0, lower.find_first_of("_-"));
    bool letters = !code.empty() && std::all_of(code.begin(), code.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (letters && (code.size() == 2 || code.size() == 3)) params.push_back("language_code=" + code);
  }

  return realtime::with_query(base, params);
}

// The "&" is fixed, so url must already carry a query. Encoding keeps a "&" or "+" inside the
// token from being read as query syntax.
std::string with_token(std::string_view url, std::string_view token) {
  std::string out(url);
  out += "&token=";
  out += realtime::percent_encode(token);
  return out;
}

std::string audio_chunk_message(const std::vector<int16_t>& samples) {
  // Base64 of the little-endian samples written straight into the message: three samples
  // (six bytes) make eight characters.
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view kHead = R"({"message_type":"input_audio_chunk","audio_base_64":")";
  static constexpr std::string_view kTail = R"(","commit":false,"sample_rate":16000})";
  const size_t bytes = samples.size() * 2;
  // Padded base64 length: 1600 samples are 3200 bytes, and (3200 + 2) / 3 * 4 = 4268 characters.
  // The string is allocated once and filled through w, so this must equal what the groups below
  // write.
  const size_t encoded = (bytes + 2) / 3 * 4;
  std::string out(kHead.size() + encoded + kTail.size(), '\0');
  char* w = out.data();
  w = std::copy(kHead.begin(), kHead.end(), w);
  // An even index gives a sample's low byte, an odd one its high byte. The cast to uint16_t keeps
  // the shift from sign-extending a negative sample.
  auto byte = [&](size_t i) -> uint32_t {
    auto v = static_cast<uint16_t>(samples[i / 2]);
    return (i & 1) ? v >> 8 : v & 0xFF;
  };
  auto group = [&](uint32_t n) {
    w[0] = kAlphabet[(n >> 18) & 63];
    w[1] = kAlphabet[(n >> 12) & 63];
    w[2] = kAlphabet[(n >> 6) & 63];
    w[3] = kAlphabet[n & 63];
    w += 4;
  };
  size_t s = 0;
  for (; s + 3 <= samples.size(); s += 3) {
    auto a = static_cast<uint16_t>(samples[s]), b = static_cast<uint16_t>(samples[s + 1]),
         c = static_cast<uint16_t>(samples[s + 2]);
    // Byte order is a low, a high, b low, then b high, c low, c high: sample b is split across the
    // two groups.
    group(uint32_t(a & 0xFF) << 16 | uint32_t(a >> 8) << 8 | uint32_t(b & 0xFF));
    group(uint32_t(b >> 8) << 16 | uint32_t(c & 0xFF) << 8 | uint32_t(c >> 8));
  }
  // At most two samples are left. One leaves 2 bytes and a single "="; two leave 4 bytes, so one
  // full group goes out and the last byte gets "==".
  size_t i = s * 2;
  for (; i + 3 <= bytes; i += 3) group(byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2));
  if (bytes - i == 1) {
    group(byte(i) << 16);
    // group has already moved w past its four characters, so the padding overwrites those that
    // stand for missing bytes.
    w[-2] = w[-1] = '=';
  } else if (bytes - i == 2) {
    group(byte(i) << 16 | byte(i + 1) << 8);
    w[-1] = '=';
  }
  std::copy(kTail.begin(), kTail.end(), w);
  return out;
}

// Top-level strings win over "detail", which may be a string, a list of objects or one object. A
// blank string falls through to the next key, and {"detail":[{"msg":"bad field"}]} yields "bad
// field".
std::optional<std::string> elevenlabs_error_text(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  for (const char* key : {"error", "message", "reason", "description"})
    if (auto t = usable(value, key)) return t;
  auto it = value.find("detail");
  if (it == value.end()) return std::nullopt;
  const Json& detail = *it;
  if (detail.is_string()) {
    auto trimmed = trim_unicode(detail.get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
    return std::nullopt;
  }
  if (detail.is_array()) {
    for (const auto& element : detail) {
      if (!element.is_object()) continue;
      if (auto t = usable(element, "msg")) return t;
      if (auto t = usable(element, "message")) return t;
    }
    return std::nullopt;
  }
  if (detail.is_object()) {
    if (auto t = usable(detail, "message")) return t;
    return usable(detail, "status");
  }
  return std::nullopt;
}

StreamError elevenlabs_status_error(uint16_t status, const std::optional<std::string>& body) {
  return realtime::http_refusal("ElevenLabs", status, body, elevenlabs_error_text, "check your plan");
}

StreamError elevenlabs_close_error(uint16_t code, std::string_view reason, bool idle_close) {
  StreamErrorKind kind = StreamErrorKind::Retryable;
  // 1000 and 1001 are normal closes: Idle only if the caller says the connection was idle,
  // otherwise Retryable like an unlisted code. 1003, 1007 and 1009 object to the data itself, so a
  // reconnect that sends the same would not help.
  if ((code == 1000 || code == 1001) && idle_close) kind = StreamErrorKind::Idle;
  else if (code == 1003 || code == 1007 || code == 1009) kind = StreamErrorKind::Fatal;
  else if (code == 4001 || code == 4003 || code == 4401 || code == 4403) kind = StreamErrorKind::Auth;
  return realtime::close_refusal("ElevenLabs", kind, code, reason);
}

sv::Result<ElevenLabsMessage> parse_elevenlabs_message(std::string_view text) {
  auto parsed = sv::parse_json(text);
  if (!parsed) return sv::err("invalid JSON from ElevenLabs: " + parsed.error());
  const Json& value = *parsed;
  // Only unparsable text gives an error Result; valid JSON that is not an object is passed on as
  // an OtherMessage.
  if (!value.is_object()) return ElevenLabsMessage{OtherMessage{}};

  std::string type;
  for (const char* key : {"message_type", "type"})
    if (auto t = usable(value, key)) {
      type = *t;
      break;
    }
  if (type.empty()) {
    // A message with no type still counts as an error if it has an "error" or "detail" member,
    // even when no text can be read from it.
    if (value.contains("error") || value.contains("detail"))
      return ElevenLabsMessage{ErrorMessage{"error", "error", elevenlabs_error_text(value).value_or("")}};
    return ElevenLabsMessage{OtherMessage{}};
  }

  if (type == "session_started") {
    SessionStarted m;
    auto it = value.find("session_id");
    if (it != value.end() && it->is_string()) m.session_id = it->get<std::string>();
    return ElevenLabsMessage{m};
  }
  if (type == "partial_transcript") return ElevenLabsMessage{PartialTranscript{text_member(value, "text")}};
  if (type == "committed_transcript") return ElevenLabsMessage{CommittedTranscript{text_member(value, "text")}};
  if (type == "committed_transcript_with_timestamps") {
    CommittedTranscriptWithTimestamps m;
    m.text = text_member(value, "text");
    auto lc = value.find("language_code");
    if (lc != value.end() && lc->is_string()) m.language_code = lc->get<std::string>();
    auto words = value.find("words");
    if (words != value.end() && words->is_array()) {
      for (const auto& w : *words) {
        if (!w.is_object()) continue;
        auto t = w.find("type");
        // An entry with no type is taken as a word; one with another type is skipped. A numeric
        // start is required, while a missing end makes a zero-length word.
        if (t != w.end() && t->is_string() && t->get_ref<const std::string&>() != "word") continue;
        auto s = w.find("start");
        if (s == w.end() || !s->is_number()) continue;
        double start = s->get<double>();
        auto e = w.find("end");
        double end = e != w.end() && e->is_number() ? e->get<double>() : start;
        if (!std::isfinite(start) || !std::isfinite(end)) continue;
        auto wt = w.find("text");
        // Raising the end keeps start <= end for each stored word: start 2.4 with end 2.1 becomes
        // 2.4 to 2.4.
        m.words.push_back(TimedWord{wt != w.end() && wt->is_string() ? wt->get<std::string>() : std::string(),
                                    start, std::max(start, end)});
      }
    }
    return ElevenLabsMessage{std::move(m)};
  }
  if (type == "warning") {
    Warning m;
    for (const char* key : {"warning", "message"})
      if (auto t = usable(value, key)) {
        m.text = *t;
        break;
      }
    return ElevenLabsMessage{m};
  }
  for (auto known : kErrorTypes)
    if (type == known) return ElevenLabsMessage{ErrorMessage{type, type, elevenlabs_error_text(value).value_or("")}};
  return ElevenLabsMessage{OtherMessage{type}};
}

// The kind picks the sentence and the StreamErrorKind; type and message only fill the suffix, as
// in " (rate_limited: slow down)". "transcriber_error" and "error" have no branch and reach the
// last return.
StreamError elevenlabs_server_error(const ErrorMessage& error) {
  std::string type(trim_unicode(error.type));
  std::string message(trim_unicode(error.message));
  std::string suffix;
  if (!type.empty() && !message.empty()) suffix = " (" + type + ": " + message + ")";
  else if (!type.empty()) suffix = " (" + type + ")";
  else if (!message.empty()) suffix = " (" + message + ")";
  const std::string& k = error.kind;
  if (k == "auth_error") return {StreamErrorKind::Auth, "ElevenLabs rejected the API key" + suffix};
  if (k == "quota_exceeded")
    return {StreamErrorKind::Fatal, "ElevenLabs quota exceeded \u2014 check your plan's credits" + suffix};
  if (k == "unaccepted_terms")
    return {StreamErrorKind::Fatal, "Accept the Speech to Text terms in the ElevenLabs dashboard first" + suffix};
  if (k == "invalid_request")
    return {StreamErrorKind::Fatal, "ElevenLabs refused the stream settings \u2014 check the model name" + suffix};
  if (k == "input_error" || k == "chunk_size_exceeded")
    return {StreamErrorKind::Fatal, "ElevenLabs couldn't process the audio" + suffix};
  if (k == "rate_limited" || k == "queue_overflow" || k == "resource_exhausted")
    return {StreamErrorKind::Retryable, "ElevenLabs is busy" + suffix};
  if (k == "session_time_limit_exceeded")
    return {StreamErrorKind::Retryable, "ElevenLabs session time limit reached" + suffix};
  if (k == "commit_throttled") return {StreamErrorKind::Retryable, "ElevenLabs throttled a commit" + suffix};
  if (k == "insufficient_audio_activity") return {StreamErrorKind::Idle, "ElevenLabs closed an idle session" + suffix};
  return {StreamErrorKind::Retryable, "ElevenLabs reported an error" + suffix};
}

}  // namespace elevenlabs
