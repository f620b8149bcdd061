/*
 * Builds the listen URL, turns the server's text frames into typed messages and those into
 * transcript events. Each frame enters at `handle_deepgram_message`, which parses it first; a
 * Results message then passes through `read_results` and `segment_results`, and its segments go to
 * the sink with stream seconds converted to wall-clock milliseconds. The functions keep no state
 * of their own: what must outlast a frame, such as the end of the final audio and the last server
 * error, lives in the caller's `HandlerContext`. The error functions classify refusals and close
 * codes, and that kind decides whether the session reconnects.
 */
#include "deepgram/protocol.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "realtime/refusals.h"

namespace deepgram {

using realtime::ascii_lower;
using realtime::StreamErrorKind;
using realtime::trim_unicode;
using sv::Json;

namespace {

// `substr` clamps at the end of the text, so a text shorter than the prefix compares unequal
// instead of throwing.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string deepgram_listen_url(std::string_view base, std::string_view model,
                                std::string_view language, bool diarize) {
  std::vector<std::string> params;
  // A model of white space only counts as not given, so the URL carries a model in every case.
  std::string chosen(trim_unicode(model));
  if (chosen.empty()) chosen = "nova-2";
  params.push_back("model=" + realtime::percent_encode(chosen));

  std::string lang(trim_unicode(language));
  std::string lang_lower = ascii_lower(lang);
  // "auto" and "multi" are not sent as they stand. They become `language=multi` for the models
  // listed here; for another model, "nova-2-medical" for example, the URL gets no language
  // parameter at all.
  if (lang_lower == "auto" || lang_lower == "multi") {
    std::string m = ascii_lower(chosen);
    bool multilingual = m == "nova-2" || m == "nova-3" ||
                        (m.size() >= 14 && (starts_with(m, "nova-2-general") || starts_with(m, "nova-3-general")));
    if (multilingual) params.push_back("language=multi");
  } else if (!lang.empty()) {
    // An explicit language keeps the caller's letter case; the lower-case copy serves only the
    // comparison above.
    params.push_back("language=" + realtime::percent_encode(lang));
  }
  for (const char* fixed : {"encoding=linear16", "sample_rate=16000", "channels=1", "interim_results=true",
                            "punctuate=true", "smart_format=true", "endpointing=300", "utterance_end_ms=1000",
                            "vad_events=true"})
    params.emplace_back(fixed);
  if (diarize) params.emplace_back("diarize=true");

  return realtime::with_query(base, params);
}

// ---- error texts ----------------------------------------------------------------------------

namespace {

// The order of `keys` is the priority. A value that is not a string or is blank is passed over, so
// an empty "description" does not hide a filled "err_msg".
std::optional<std::string> first_usable(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) continue;
    auto trimmed = trim_unicode(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return std::nullopt;
}

}  // namespace

// Joins the best message with the best code: "Bad request" and "E42" give "Bad request (E42)". One
// of them alone is returned as it is, and a value that is not an object ends at the general text.
std::string deepgram_error_text(const Json& value) {
  std::optional<std::string> message, code;
  if (value.is_object()) {
    message = first_usable(value, {"description", "err_msg", "message", "reason"});
    code = first_usable(value, {"err_code", "variant", "code"});
  }
  if (message && code) {
    // A message that already names the code is not given it a second time in brackets.
    if (message->find(*code) != std::string::npos) return *message;
    return *message + " (" + *code + ")";
  }
  if (message) return *message;
  if (code) return *code;
  return "Deepgram reported an error";
}

// The callback returns a filled optional for whatever JSON it is handed, because
// `deepgram_error_text` falls back to its general sentence.
StreamError deepgram_status_error(uint16_t status, const std::optional<std::string>& body) {
  return realtime::http_refusal(
      "Deepgram", status, body, [](const Json& value) { return std::optional(deepgram_error_text(value)); },
      "check your balance");
}

// An unlisted code stays Retryable, so the session tries again after it; Fatal and Auth both make
// the session give up at once.
StreamError deepgram_close_error(uint16_t code, std::string_view reason) {
  StreamErrorKind kind = StreamErrorKind::Retryable;
  if (code == 1003 || code == 1007 || code == 1008) kind = StreamErrorKind::Fatal;
  else if (code == 4001 || code == 4003) kind = StreamErrorKind::Auth;
  return realtime::close_refusal("Deepgram", kind, code, reason);
}

// ---- reading frames -------------------------------------------------------------------------

namespace {

// Typed readers of the Results members; a failure is the reader's description.
struct Reader {
  // Only the first failure is kept, so the reported path is where reading stopped.
  std::string error;

  // Returns false in every case, so that a reader can record the failure and leave in one
  // statement.
  bool fail(const std::string& where, const Json& v, const char* expected) {
    if (error.empty()) error = "invalid type: " + sv::describe_json_type(v) + ", expected " + expected + " at `" + where + "`";
    return false;
  }
  // As in the other keyed readers here, a missing key succeeds and leaves the default in `out`. A
  // key that is present with null is a type failure, not a missing one.
  bool number(const Json& obj, const char* key, double& out, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_number()) return fail(where + key, *it, "f64");
    out = it->get<double>();
    return true;
  }
  bool boolean(const Json& obj, const char* key, bool& out, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_boolean()) return fail(where + key, *it, "a boolean");
    out = it->get<bool>();
    return true;
  }
  bool string(const Json& obj, const char* key, std::string& out, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) return true;
    if (!it->is_string()) return fail(where + key, *it, "a string");
    out = it->get<std::string>();
    return true;
  }
  // Success does not mean there is an array: `out` is null when the key is missing, so callers
  // test it before use. It points into `obj` and must not outlive it.
  bool array(const Json& obj, const char* key, const Json*& out, const std::string& where) {
    auto it = obj.find(key);
    out = nullptr;
    if (it == obj.end()) return true;
    if (!it->is_array()) return fail(where + key, *it, "a sequence");
    out = &*it;
    return true;
  }
  bool object(const Json& v, const std::string& where) {
    if (!v.is_object()) return fail(where, v, "a map");
    return true;
  }

  // Fills `out` step by step, so after a false return it may be half written; `read_results` then
  // discards the whole message.
  bool word(const Json& v, TranscriptWord& out, const std::string& where) {
    if (!object(v, where)) return false;
    std::string word;
    if (!string(v, "word", word, where + ".")) return false;
    std::optional<std::string> punctuated;
    // Null counts as absent here and for "speaker", unlike the members read through the typed
    // readers.
    if (auto it = v.find("punctuated_word"); it != v.end() && !it->is_null()) {
      if (!it->is_string()) return fail(where + ".punctuated_word", *it, "a string");
      punctuated = it->get<std::string>();
    }
    if (!number(v, "start", out.start, where + ".")) return false;
    if (!number(v, "end", out.end, where + ".")) return false;
    if (auto it = v.find("speaker"); it != v.end() && !it->is_null()) {
      // The type test comes first and rejects negative and fractional numbers such as -1 or 1.5;
      // the range test then makes the cast to 32 bits lossless.
      if (!it->is_number_unsigned() || it->get<uint64_t>() > 4294967295ull)
        return fail(where + ".speaker", *it, "u32");
      out.speaker = static_cast<uint32_t>(it->get<uint64_t>());
    }
    // A blank punctuated form falls back to the raw word, so a word is not lost through an empty
    // variant.
    out.text = punctuated && !trim_unicode(*punctuated).empty() ? *punctuated : word;
    return true;
  }
};

// Only "channel" is required. Flags and times that are missing keep their defaults, so a message
// without "is_final" is handled as an interim.
sv::Result<Results> read_results(const Json& obj) {
  Reader r;
  Results out;
  if (!r.number(obj, "start", out.start, "") || !r.number(obj, "duration", out.duration, "") ||
      !r.boolean(obj, "is_final", out.is_final, "") || !r.boolean(obj, "speech_final", out.speech_final, "") ||
      !r.boolean(obj, "from_finalize", out.from_finalize, ""))
    return sv::err(r.error);
  auto channel = obj.find("channel");
  if (channel == obj.end()) return sv::err("missing field `channel`");
  if (!r.object(*channel, "channel")) return sv::err(r.error);
  const Json* alternatives = nullptr;
  if (!r.array(*channel, "alternatives", alternatives, "channel.")) return sv::err(r.error);
  bool first = true;
  // Every alternative is checked although only the first is kept: a wrong type in
  // `channel.alternatives[1]` still rejects the message. An absent or empty list leaves the text
  // and words empty.
  for (size_t i = 0; alternatives && i < alternatives->size(); ++i) {
    const Json& alt = (*alternatives)[i];
    std::string where = "channel.alternatives[" + std::to_string(i) + "]";
    if (!r.object(alt, where)) return sv::err(r.error);
    std::string transcript;
    if (!r.string(alt, "transcript", transcript, where + ".")) return sv::err(r.error);
    const Json* words = nullptr;
    if (!r.array(alt, "words", words, where + ".")) return sv::err(r.error);
    std::vector<TranscriptWord> read;
    for (size_t k = 0; words && k < words->size(); ++k) {
      TranscriptWord w;
      if (!r.word((*words)[k], w, where + ".words[" + std::to_string(k) + "]")) return sv::err(r.error);
      read.push_back(std::move(w));
    }
    if (first) {
      out.text = std::string(trim_unicode(transcript));
      out.words = std::move(read);
      first = false;
    }
  }
  return out;
}

// Lenient on purpose of its two uses: a missing or non-numeric time becomes 0 and the message is
// still delivered, where `Reader::number` would refuse a wrong type.
double number_or_zero(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : 0.0;
}

}  // namespace

// Strictness differs by type: wrong member types fail a Results message, while in the others they
// are ignored or defaulted. A valid JSON value that is not an object is no failure either and
// becomes an `OtherMessage`.
sv::Result<DeepgramMessage> parse_deepgram_message(std::string_view text) {
  auto parsed = sv::parse_json(text);
  if (!parsed) return sv::err("invalid JSON from Deepgram: " + parsed.error());
  const Json& obj = *parsed;
  if (!obj.is_object()) return DeepgramMessage{OtherMessage{}};
  std::string type;
  if (auto it = obj.find("type"); it != obj.end() && it->is_string()) type = it->get<std::string>();
  // An untyped object is still an error report when it has "err_code" or "err_msg". A "type" that
  // is not a string lands here too.
  if (type.empty()) {
    if (obj.contains("err_code") || obj.contains("err_msg")) return DeepgramMessage{ErrorMessage{deepgram_error_text(obj)}};
    return DeepgramMessage{OtherMessage{}};
  }
  if (type == "Error") return DeepgramMessage{ErrorMessage{deepgram_error_text(obj)}};
  if (type == "Results") {
    auto results = read_results(obj);
    if (!results) return sv::err("malformed Results message: " + results.error());
    return DeepgramMessage{std::move(*results)};
  }
  if (type == "Metadata") {
    Metadata m;
    if (auto it = obj.find("request_id"); it != obj.end() && it->is_string()) m.request_id = it->get<std::string>();
    return DeepgramMessage{std::move(m)};
  }
  if (type == "UtteranceEnd") return DeepgramMessage{UtteranceEnd{number_or_zero(obj, "last_word_end")}};
  if (type == "SpeechStarted") return DeepgramMessage{SpeechStarted{number_or_zero(obj, "timestamp")}};
  return DeepgramMessage{OtherMessage{type}};
}

// ---- segmenting -----------------------------------------------------------------------------

namespace {

// Joins the half-open range `from` to `to`, skipping blank words so that no double spaces arise.
std::string join_words(const std::vector<TranscriptWord>& words, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    auto t = trim_unicode(words[i].text);
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// The transcript text wins over the joined words, and the words are still used for speaker and
// times. Without words, the message's own start and duration give the times.
SpeakerSegment single_segment(const Results& r) {
  SpeakerSegment seg;
  seg.text = !r.text.empty() ? r.text : join_words(r.words, 0, r.words.size());
  // Speaker with the most word time; a tie goes to the speaker whose first word is later.
  struct Tally {
    double total = 0;
    size_t first = 0;
  };
  std::map<uint32_t, Tally> tallies;
  for (size_t i = 0; i < r.words.size(); ++i) {
    const auto& w = r.words[i];
    if (!w.speaker) continue;
    // `try_emplace` leaves an existing tally alone, so `first` stays the index of the speaker's
    // first word.
    auto [it, inserted] = tallies.try_emplace(*w.speaker, Tally{0, i});
    // A word counts for at least 0.05 s, so zero or reversed times cannot leave a speaker without
    // weight. Words of 0 s and 0.3 s by one speaker add up to 0.35.
    it->second.total += std::max(w.end - w.start, 0.05);
  }
  const std::pair<const uint32_t, Tally>* best = nullptr;
  for (const auto& entry : tallies) {
    if (!best || entry.second.total > best->second.total ||
        (entry.second.total == best->second.total && entry.second.first > best->second.first))
      best = &entry;
  }
  if (best) seg.speaker = best->first;
  if (!r.words.empty()) {
    seg.start = r.words.front().start;
    seg.end = std::max(r.words.front().start, r.words.back().end);
  } else {
    seg.start = r.start;
    seg.end = r.start + std::max(r.duration, 0.0);
  }
  return seg;
}

}  // namespace

// Returns nothing when neither the transcript nor a word has text, which the handler reads as
// silence. Splitting needs `diarize` and at least one word with a speaker.
std::vector<SpeakerSegment> segment_results(const Results& r, bool diarize) {
  bool any_word = std::any_of(r.words.begin(), r.words.end(),
                              [](const TranscriptWord& w) { return !trim_unicode(w.text).empty(); });
  if (r.text.empty() && !any_word) return {};
  bool any_speaker = std::any_of(r.words.begin(), r.words.end(), [](const TranscriptWord& w) { return w.speaker.has_value(); });
  if (!diarize || !any_speaker) return {single_segment(r)};

  struct Run {
    size_t from, to;
    std::optional<uint32_t> speaker;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < r.words.size(); ++i) {
    const auto& w = r.words[i];
    // A word without a speaker joins the open run; a run that began without one ends at the first
    // known speaker. Speakers none, 0, none, 1 give the runs [0,1), [1,3) and [3,4).
    bool opens = runs.empty() || (w.speaker && (!runs.back().speaker || *runs.back().speaker != *w.speaker));
    if (opens) runs.push_back(Run{i, i + 1, w.speaker});
    else runs.back().to = i + 1;
  }
  // One run goes through `single_segment`, which keeps the transcript's own formatting instead of
  // joining words again.
  if (runs.size() == 1) return {single_segment(r)};
  std::vector<SpeakerSegment> out;
  for (const auto& run : runs) {
    std::string text = join_words(r.words, run.from, run.to);
    // A run of blank words yields no segment, so there can be fewer segments than runs.
    if (text.empty()) continue;
    out.push_back(SpeakerSegment{std::move(text), run.speaker, r.words[run.from].start, r.words[run.to - 1].end});
  }
  return out;
}

// ---- handling -------------------------------------------------------------------------------

namespace {

// An event with empty text and both final flags set tells the sink that an utterance ended without
// adding words. Start and end are the same moment.
void emit_marker(HandlerContext& ctx, double secs) {
  events::TranscriptEvent e{ctx.source, "", true, true, std::nullopt, 0, 0};
  e.started_at = e.ended_at = ctx.timeline.stream_secs_to_wall_ms(secs);
  ctx.sink.emit_transcript(e);
}

// The end is raised to the start when the converted times are reversed, so no event has a negative
// length.
void emit_segment(HandlerContext& ctx, const SpeakerSegment& seg, bool is_final, bool speech_final) {
  events::TranscriptEvent e{ctx.source, seg.text, is_final, speech_final, seg.speaker, 0, 0};
  e.started_at = ctx.timeline.stream_secs_to_wall_ms(seg.start);
  e.ended_at = std::max(ctx.timeline.stream_secs_to_wall_ms(seg.end), e.started_at);
  ctx.sink.emit_transcript(e);
}

}  // namespace

void handle_deepgram_message(HandlerContext& ctx, std::string_view text) {
  auto message = parse_deepgram_message(text);
  // A frame that cannot be read is logged and dropped; the context stays unchanged and the
  // connection goes on.
  if (!message) {
    realtime::stream_log("[deepgram] " + message.error());
    return;
  }
  const char* source = events::to_string(ctx.source);
  if (auto* r = std::get_if<Results>(&*message)) {
    if (r->is_final) {
      // Done before the segment check, so a final without text also retires the interim on show.
      if (ctx.interim) ctx.interim->covered();
      double end = r->start + r->duration;
      // The mark only rises, and a non-finite sum is ignored. Start 3.0 and duration 1.5 raise it
      // to 4.5, which lets the session release the sent audio up to there.
      if (std::isfinite(end) && end > ctx.final_through) ctx.final_through = end;
      auto segments = segment_results(*r, ctx.diarize);
      if (segments.empty()) {
        // The end of speech must get through even when the final result has no text.
        if (r->speech_final) emit_marker(ctx, r->start + r->duration);
        return;
      }
      // Of three segments only the third carries `speech_final`, so one result does not end the
      // utterance several times.
      for (size_t i = 0; i < segments.size(); ++i)
        emit_segment(ctx, segments[i], true, i + 1 == segments.size() && r->speech_final);
    } else {
      // Passing false for diarize yields at most one segment, so `front()` is the whole interim
      // text.
      auto segments = segment_results(*r, false);
      if (segments.empty()) return;
      const auto& seg = segments.front();
      const uint64_t started = ctx.timeline.stream_secs_to_wall_ms(seg.start);
      const uint64_t ended = std::max(ctx.timeline.stream_secs_to_wall_ms(seg.end), started);
      // `admit` gets the same text and times as the event would carry; when it declines, nothing
      // is sent.
      if (!ctx.interim || ctx.interim->admit(seg.text, started, ended)) emit_segment(ctx, seg, false, false);
    }
  } else if (auto* u = std::get_if<UtteranceEnd>(&*message)) {
    emit_marker(ctx, u->last_word_end);
  } else if (auto* m = std::get_if<Metadata>(&*message)) {
    if (m->request_id) realtime::stream_log(std::string("[deepgram] ") + source + " stream request id " + *m->request_id);
  } else if (auto* e = std::get_if<ErrorMessage>(&*message)) {
    realtime::stream_log(std::string("[deepgram] ") + source + " error: " + e->text);
    // Kept beyond this frame because the session adds it to the failure text if the connection
    // then breaks.
    ctx.last_server_error = e->text;
  }
}

}  // namespace deepgram
