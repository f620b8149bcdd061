// The Deepgram message layer: URL, error texts, frames, segments, handling.
#include <gtest/gtest.h>

#include "deepgram/protocol.h"
#include "test_util.h"

namespace deepgram {
namespace {

using realtime::StreamErrorKind;

// The part of the query that does not depend on the arguments. It follows model and language, and
// `diarize` comes after it.
const std::string kFixed =
    "encoding=linear16&sample_rate=16000&channels=1&interim_results=true&punctuate=true&smart_format=true&"
    "endpointing=300&utterance_end_ms=1000&vad_events=true";

// A blank model becomes nova-2. A blank language is left out, and "auto" or "multi", trimmed and
// in any letter case, becomes `language=multi` where the model takes it. The medical, meeting and
// enhanced rows do not, so they get no language at all. Other languages are percent-encoded. Model
// names are matched without regard to case but sent as written: "Nova-3" with " AUTO " gives
// `model=Nova-3&language=multi`.
TEST(DeepgramUrl, QueryOrderAndLanguageRule) {
  const std::string base = "wss://127.0.0.1:9/v1/listen";
  struct Case {
    std::string model, language;
    bool diarize;
    std::string query;
  } cases[] = {
      {"", "", false, "model=nova-2&" + kFixed},
      {"  ", " auto ", false, "model=nova-2&language=multi&" + kFixed},
      {"Nova-3", " AUTO ", false, "model=Nova-3&language=multi&" + kFixed},
      {"nova-3-general", "multi", false, "model=nova-3-general&language=multi&" + kFixed},
      {"nova-2-general-x", "Multi", false, "model=nova-2-general-x&language=multi&" + kFixed},
      {"nova-3-medical", "auto", false, "model=nova-3-medical&" + kFixed},
      {"nova-2-meeting", "auto", false, "model=nova-2-meeting&" + kFixed},
      {"enhanced", "multi", false, "model=enhanced&" + kFixed},
      {"nova-2", "pt BR", false, "model=nova-2&language=pt%20BR&" + kFixed},
      {"nova-2", " \t", true, "model=nova-2&" + kFixed + "&diarize=true"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(deepgram_listen_url(base, c.model, c.language, c.diarize), base + "?" + c.query)
        << c.model << "|" << c.language;
  // A base address that already has a query is extended with "&" instead of a second "?".
  EXPECT_EQ(deepgram_listen_url("wss://h/v1/listen?tier=x", "m", "", false), "wss://h/v1/listen?tier=x&model=m&" + kFixed);
}

// A field that is blank after trimming is passed over for the next one with text. The code is
// added in parentheses unless the text already contains it, so "INVALID_AUTH: bad" stays as it is.
// Bodies with no known field, or that are not objects, get the general sentence.
TEST(DeepgramErrors, ErrorBodyText) {
  struct Case {
    std::string body, text;
  } cases[] = {
      {R"({"err_msg":"Bad auth","err_code":"INVALID_AUTH"})", "Bad auth (INVALID_AUTH)"},
      {R"({"err_msg":"INVALID_AUTH: bad","err_code":"INVALID_AUTH"})", "INVALID_AUTH: bad"},
      {R"({"description":"  ","err_msg":" fallthrough "})", "fallthrough"},
      {R"({"variant":"v"})", "v"},
      {R"({"other":1})", "Deepgram reported an error"},
      {R"([1,2])", "Deepgram reported an error"},
  };
  // The parse result is dereferenced unchecked, so a body in this table has to be valid JSON.
  for (const auto& c : cases) EXPECT_EQ(deepgram_error_text(*sv::parse_json(c.body)), c.text) << c.body;
}

// Statuses 401 and 403 blame the key. 402, 400 and 404 are fatal because trying again would meet
// the same answer, while 408, 429, 503 and even the redirect 302 may be retried. A missing or
// blank body leaves just the status in parentheses; "{}" is JSON without a known field and gets
// the general sentence.
TEST(DeepgramErrors, StatusErrors) {
  std::string page = "  <html><body>";
  // Sixty repeats of 21 characters make 1260, far beyond the limit of 200. The dash takes three
  // bytes in UTF-8, so counting bytes would give a different cut.
  for (int i = 0; i < 60; ++i) page += "Zugriff verweigert – ";
  page += "</body></html>\n";
  // Trimmed first, then cut. The other way round, the two leading blanks would use up part of the
  // 200 characters.
  std::string expected_detail = realtime::utf8_prefix(std::string(realtime::trim_unicode(page)), 200);
  struct Case {
    uint16_t status;
    std::optional<std::string> body;
    std::string text;
    StreamErrorKind kind;
  } cases[] = {
      {401, page, "Deepgram rejected the API key (HTTP 401: " + expected_detail + ")", StreamErrorKind::Auth},
      {403, std::nullopt, "Deepgram rejected the API key (HTTP 403)", StreamErrorKind::Auth},
      {402, R"({"err_msg":"Out of credit"})", "Deepgram: payment required \u2014 check your balance (HTTP 402: Out of credit)",
       StreamErrorKind::Fatal},
      {408, std::nullopt, "Deepgram is busy (HTTP 408)", StreamErrorKind::Retryable},
      {429, "  ", "Deepgram is busy (HTTP 429)", StreamErrorKind::Retryable},
      {404, std::nullopt, "Deepgram refused the stream settings (HTTP 404)", StreamErrorKind::Fatal},
      {400, "{}", "Deepgram refused the stream settings (HTTP 400: Deepgram reported an error)", StreamErrorKind::Fatal},
      {503, std::nullopt, "Deepgram is unavailable (HTTP 503)", StreamErrorKind::Retryable},
      {302, std::nullopt, "Deepgram is unavailable (HTTP 302)", StreamErrorKind::Retryable},
  };
  for (const auto& c : cases) {
    auto e = deepgram_status_error(c.status, c.body);
    EXPECT_EQ(e.message, c.text) << c.status;
    EXPECT_EQ(e.kind, c.kind) << c.status;
  }
  // The 200 characters are Unicode scalars, not bytes: the cut never splits a character.
  auto e = deepgram_status_error(401, page);
  // `utf8_lossy` leaves valid UTF-8 unchanged and replaces broken sequences, so equality shows
  // that no character was cut in half.
  EXPECT_EQ(realtime::utf8_lossy(e.message), e.message);
  EXPECT_EQ(expected_detail.rfind("<html><body>Zugriff", 0), 0u);
}

// Codes 1008 and 1003 end the stream for good, while 1000 and 1011 are retryable, although 1000 is
// the normal closure code. The 4001 row, whose reason names an invalid key, counts as a key error.
// The reason is trimmed and left out when blank. The wording differs as well: "closed the stream"
// for the fatal rows, "closed the connection" for the retryable ones.
TEST(DeepgramErrors, CloseErrors) {
  struct Case {
    uint16_t code;
    std::string reason, text;
    StreamErrorKind kind;
  } cases[] = {
      {1008, "  ", "Deepgram closed the stream (code 1008)", StreamErrorKind::Fatal},
      {1003, "bad data", "Deepgram closed the stream (code 1003: bad data)", StreamErrorKind::Fatal},
      {1000, " ", "Deepgram closed the connection (code 1000)", StreamErrorKind::Retryable},
      {4001, " invalid key ", "Deepgram rejected the API key (code 4001: invalid key)", StreamErrorKind::Auth},
      {1011, "", "Deepgram closed the connection (code 1011)", StreamErrorKind::Retryable},
  };
  for (const auto& c : cases) {
    auto e = deepgram_close_error(c.code, c.reason);
    EXPECT_EQ(e.message, c.text);
    EXPECT_EQ(e.kind, c.kind);
  }
}

// `words` goes in as the raw inside of a JSON array, so callers join several objects with commas
// themselves. `transcript` is not escaped and must not hold quotes or backslashes.
std::string results_json(const std::string& words, bool is_final = true, const std::string& transcript = "a b") {
  return R"({"type":"Results","start":1.0,"duration":0.5,"is_final":)" + std::string(is_final ? "true" : "false") +
         R"(,"speech_final":true,"channel":{"alternatives":[{"transcript":")" + transcript + R"(","words":[)" + words +
         "]}]}}";
}

TEST(DeepgramMessages, Parse) {
  // The punctuated form of a word is used unless it is blank: the first word becomes "A.", the
  // second falls back to "b". A null speaker means no speaker, not speaker 0.
  auto r = parse_deepgram_message(
      results_json(R"({"word":"a","punctuated_word":"A.","start":1,"end":1.2,"speaker":3},)"
                   R"({"word":"b","punctuated_word":"  ","start":1.2,"end":1.5,"speaker":null})"));
  ASSERT_TRUE(r) << r.error();
  auto& res = std::get<Results>(*r);
  EXPECT_EQ(res.text, "a b");
  ASSERT_EQ(res.words.size(), 2u);
  EXPECT_EQ(res.words[0].text, "A.");
  EXPECT_EQ(res.words[0].speaker, 3u);
  EXPECT_EQ(res.words[1].text, "b");
  EXPECT_FALSE(res.words[1].speaker);

  // An empty `message` means that the exact text does not matter, just that the error starts with
  // one of the two known prefixes. A speaker that is no whole number in the unsigned 32-bit range
  // fails the whole message, not just its word.
  struct Fail {
    std::string text, message;
  } failures[] = {
      {R"({"type":"Results","is_final":true})", "malformed Results message: missing field `channel`"},
      {results_json(R"({"word":"a","speaker":1.5})"), ""},
      {results_json(R"({"word":"a","speaker":"1"})"), ""},
      {results_json(R"({"word":"a","speaker":-1})"), ""},
      {results_json(R"({"word":"a","speaker":4294967296})"), ""},
      {R"({"type":"Results","start":null,"channel":{}})", ""},
      {"{not json", ""},
  };
  for (const auto& f : failures) {
    auto p = parse_deepgram_message(f.text);
    ASSERT_FALSE(p) << f.text;
    if (!f.message.empty()) EXPECT_EQ(p.error(), f.message);
    else EXPECT_TRUE(p.error().rfind("malformed Results message: ", 0) == 0 ||
                     p.error().rfind("invalid JSON from Deepgram: ", 0) == 0) << p.error();
  }
  // 4294967295 is the largest unsigned 32-bit value and still passes; the table above has the next
  // number, which fails.
  EXPECT_TRUE(parse_deepgram_message(results_json(R"({"word":"a","speaker":4294967295})")));

  // `index` is the position of the alternative in the parsed variant: 1 speech started, 2
  // utterance end, 3 metadata, 4 error, 5 anything else. Reordering the variant's types breaks
  // this table. A message with error fields counts as an error even when its type is absent or
  // empty.
  struct Kind {
    std::string text;
    size_t index;
  } kinds[] = {
      {R"({"type":"results","channel":{}})", 5},   // letter case matters: Other
      {R"({"type":" Results","channel":{}})", 5},
      {R"({"err_code":"X","err_msg":"boom"})", 4},
      {R"({"type":"","err_msg":"boom"})", 4},
      {R"({"type":"Error","description":"d"})", 4},
      {R"({"nothing":1})", 5},
      {R"({"type":"UtteranceEnd"})", 2},
      {R"({"type":"SpeechStarted","timestamp":2.5})", 1},
      {R"({"type":"Metadata","request_id":"r-1"})", 3},
  };
  for (const auto& k : kinds) {
    auto p = parse_deepgram_message(k.text);
    ASSERT_TRUE(p) << k.text;
    EXPECT_EQ(p->index(), k.index) << k.text;
  }
  EXPECT_EQ(std::get<ErrorMessage>(*parse_deepgram_message(R"({"err_code":"X","err_msg":"boom"})")).text, "boom (X)");
}

// Builds words w0, w1 and so on, each 0.1 s long and back to back, one per speaker given. The
// transcript differs from the joined words on purpose: a segment's text then tells which of the
// two it was made from.
Results words_with_speakers(std::initializer_list<std::optional<uint32_t>> speakers, std::string text = "t") {
  Results r;
  r.text = std::move(text);
  double t = 0;
  int i = 0;
  for (auto s : speakers) {
    // The fields are text, speaker, start and end, in that order.
    r.words.push_back({"w" + std::to_string(i++), s, t, t + 0.1});
    t += 0.1;
  }
  return r;
}

// With splitting on, a change of speaker starts a new segment, so 0 0 1 1 0 gives three, and
// speaker 0 appears twice rather than being merged. Split segments take their text from their own
// words.
TEST(DeepgramSegments, SpeakerRuns) {
  auto r = words_with_speakers({0, 0, 1, 1, 0}, "whole transcript");
  auto segs = segment_results(r, true);
  ASSERT_EQ(segs.size(), 3u);
  EXPECT_EQ(segs[0].text, "w0 w1");
  EXPECT_EQ(segs[0].speaker, 0u);
  EXPECT_EQ(segs[1].speaker, 1u);
  EXPECT_EQ(segs[2].speaker, 0u);
  // The second run covers w2 and w3, so it starts at 0.2 and ends at 0.4. The times come from
  // repeated addition of 0.1, hence the comparison with a tolerance.
  EXPECT_DOUBLE_EQ(segs[1].start, 0.2);
  EXPECT_DOUBLE_EQ(segs[1].end, 0.4);

  // With splitting off, the same words give one segment carrying the server's transcript
  // unchanged.
  auto mic = segment_results(r, false);
  ASSERT_EQ(mic.size(), 1u);
  EXPECT_EQ(mic[0].text, "whole transcript");

  // A word without a speaker does not break a run. A single run uses the transcript, "all", and
  // not "w0 w1 w2".
  auto one_run = segment_results(words_with_speakers({0, std::nullopt, 0}, "all"), true);
  ASSERT_EQ(one_run.size(), 1u);
  EXPECT_EQ(one_run[0].text, "all");
  EXPECT_EQ(one_run[0].speaker, 0u);

  // Equal word time: the speaker seen later wins; more time wins otherwise.
  EXPECT_EQ(segment_results(words_with_speakers({1, 2}), false)[0].speaker, 2u);
  // Speaker 1 holds two of the three words, 0.2 s against 0.1 s.
  auto longer = words_with_speakers({1, 2, 1});
  EXPECT_EQ(segment_results(longer, false)[0].speaker, 1u);

  // Neither an empty result nor one with just blank words yields a segment, even though the blank
  // word has a speaker and a duration.
  Results empty;
  EXPECT_TRUE(segment_results(empty, true).empty());
  Results blank_words;
  blank_words.words.push_back({"  ", 0u, 0, 1});
  EXPECT_TRUE(segment_results(blank_words, true).empty());

  // Without words the span comes from the message itself. The negative duration counts as zero, so
  // the segment ends where it starts, at 2, and not before it.
  Results no_words;
  no_words.text = "x";
  no_words.start = 2;
  no_words.duration = -1;
  auto seg = segment_results(no_words, true);
  EXPECT_DOUBLE_EQ(seg[0].start, 2);
  EXPECT_DOUBLE_EQ(seg[0].end, 2);
}

// Keeps what the handler reports, in order. It needs no lock, as the handler is called directly on
// the test's thread.
struct Recorder : realtime::TranscriptSink {
  std::vector<events::TranscriptEvent> events;
  std::vector<std::pair<events::AudioSource, std::string>> errors;
  void emit_transcript(const events::TranscriptEvent& e) override { events.push_back(e); }
  void report_stream_error(events::AudioSource s, std::string m) override { errors.emplace_back(s, m); }
};

TEST(DeepgramHandler, EventsLogsAndServerError) {
  testutil::LogCapture logs;
  Recorder sink;
  realtime::StreamTimeline timeline;
  // 160000 samples at 16 kHz are 10 s of stream, which covers the ordinary times used below.
  timeline.record_sent(16000 * 10, 1000000);  // stream second s is wall 1000000 + s*1000
  // The context refers to this variable, so an error text stored by one message is still there
  // when later ones are handled.
  std::optional<std::string> last_error;
  HandlerContext ctx{events::AudioSource::System, true, sink, timeline, last_error};

  std::string diarized = R"({"type":"Results","start":0,"duration":1,"is_final":true,"speech_final":true,)"
                         R"("channel":{"alternatives":[{"transcript":"a b c d e","words":[)"
                         R"({"word":"a","start":0.0,"end":0.1,"speaker":0},{"word":"b","start":0.1,"end":0.2,"speaker":0},)"
                         R"({"word":"c","start":0.2,"end":0.3,"speaker":1},{"word":"d","start":0.3,"end":0.4,"speaker":1},)"
                         R"({"word":"e","start":0.4,"end":0.5,"speaker":0}]}]}})";
  handle_deepgram_message(ctx, diarized);
  ASSERT_EQ(sink.events.size(), 3u);
  // One message became three events, and just the last may end the utterance; otherwise one pause
  // would count three times.
  EXPECT_FALSE(sink.events[0].speech_final);
  EXPECT_FALSE(sink.events[1].speech_final);
  EXPECT_TRUE(sink.events[2].speech_final);
  // The middle segment runs from word c at 0.2 s to the end of word d at 0.4 s, which the timeline
  // maps to 200 and 400 ms after its start.
  EXPECT_EQ(sink.events[1].started_at, 1000200u);
  EXPECT_EQ(sink.events[1].ended_at, 1000400u);
  EXPECT_EQ(sink.events[2].speaker, 0u);

  sink.events.clear();
  // An interim is not split, although two speakers talk in it. Both words last 0.25 s, a value a
  // double holds exactly, so the tie is exact and goes to the later speaker, 1.
  std::string interim = R"({"type":"Results","start":0,"duration":1,"is_final":false,)"
                        R"("channel":{"alternatives":[{"transcript":"a c","words":[)"
                        R"({"word":"a","start":0.0,"end":0.25,"speaker":0},{"word":"c","start":0.5,"end":0.75,"speaker":1}]}]}})";
  handle_deepgram_message(ctx, interim);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_FALSE(sink.events[0].is_final);
  EXPECT_EQ(sink.events[0].speaker, 1u);

  sink.events.clear();
  // An empty result is passed on only if it ends the speech, so the second of these three messages
  // gives no event. The first gives one at the end of its span: 2 + 0.5 s becomes 1002500 for both
  // start and end.
  handle_deepgram_message(ctx, R"({"type":"Results","start":2,"duration":0.5,"is_final":true,"speech_final":true,"channel":{"alternatives":[]}})");
  handle_deepgram_message(ctx, R"({"type":"Results","start":2,"duration":0.5,"is_final":true,"speech_final":false,"channel":{"alternatives":[]}})");
  handle_deepgram_message(ctx, R"({"type":"UtteranceEnd"})");
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.events[0].text, "");
  EXPECT_EQ(sink.events[0].started_at, 1002500u);
  EXPECT_EQ(sink.events[0].ended_at, 1002500u);
  EXPECT_FALSE(sink.events[0].speaker);
  EXPECT_EQ(sink.events[1].started_at, 1000000u);  // UtteranceEnd without last_word_end: map(0)

  // A hostile time saturates instead of overflowing.
  sink.events.clear();
  handle_deepgram_message(ctx, R"({"type":"Results","start":1e300,"duration":1e300,"is_final":true,"speech_final":true,"channel":{"alternatives":[]}})");
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_GT(sink.events[0].started_at, 1000000u);

  // These three messages write one log line apiece. The first two lines name the stream's source;
  // the parse error does not.
  handle_deepgram_message(ctx, R"({"type":"Metadata","request_id":"abc"})");
  handle_deepgram_message(ctx, R"({"err_code":"NET-0001","err_msg":"stream timeout"})");
  handle_deepgram_message(ctx, R"({"type":"Results"})");
  // The malformed message handled after the server error has not overwritten it.
  EXPECT_EQ(last_error, "stream timeout (NET-0001)");
  auto lines = logs.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[deepgram] system stream request id abc");
  EXPECT_EQ(lines[1], "[deepgram] system error: stream timeout (NET-0001)");
  EXPECT_EQ(lines[2], "[deepgram] malformed Results message: missing field `channel`");
}

}  // namespace
}  // namespace deepgram
