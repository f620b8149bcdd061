// Segment timing, resend buffer and the transcript handling of one connection.
#include <gtest/gtest.h>

#include "elevenlabs/support.h"
#include "elevenlabs/transcript.h"

namespace elevenlabs {
namespace {

using namespace std::chrono_literals;
using eltest::Recorder;
using realtime::AudioChunk;
using realtime::StreamErrorKind;

// Wall-clock milliseconds of audio second 0. Expected event times are this plus the audio seconds
// times 1000.
constexpr uint64_t kT0 = 1'700'000'000'000;

TEST(ElevenLabsTiming, PlaceSegmentWorkedExamples) {
  SegmentClock clock;
  clock.sent_secs = 3.0;
  // The offset is still 0, so absolute and relative readings of the words give the same 0.4 to 2.1
  // and the mode stays open.
  auto [a, b] = place_segment(clock, {{0.4, 1.0}, {1.2, 2.1}}, 3.0);
  EXPECT_DOUBLE_EQ(a, 0.4);
  EXPECT_DOUBLE_EQ(b, 2.1);
  EXPECT_EQ(clock.mode, SegmentClock::Mode::Undetermined);
  EXPECT_DOUBLE_EQ(clock.last_end, 2.1);
  EXPECT_NEAR(clock.offset, 2.7, 1e-12);

  clock.sent_secs = 6.0;
  // Read as absolute, 0.2 to 1.5 would lie before last_end 2.1. Added to the offset 2.7 they give
  // 2.9 and 4.2, which settles the mode as relative.
  auto [c, d] = place_segment(clock, {{0.2, 1.5}}, 6.0);
  EXPECT_EQ(clock.mode, SegmentClock::Mode::Relative);
  EXPECT_NEAR(c, 2.9, 1e-12);
  EXPECT_NEAR(d, 4.2, 1e-12);
}

TEST(ElevenLabsTiming, PlacementFromSpeech) {
  // No words: from max(offset, last_end), moved to the first span ending after it.
  SegmentClock clock;
  clock.sent_secs = 10;
  clock.last_end = 2;
  clock.speech_spans = {{0.5, 1.5}, {5.0, 7.0}, {8.0, 9.0}};
  // The search starts at 2. The span ending at 1.5 is skipped, 5.0 to 7.0 is the first to end
  // later and gives the start, and the last span gives the end 9.0.
  auto [a, b] = place_segment(clock, {}, 10);
  EXPECT_DOUBLE_EQ(a, 5.0);
  EXPECT_DOUBLE_EQ(b, 9.0);
  // Words beyond the audio sent in both readings: speech placement.
  SegmentClock far;
  far.sent_secs = 2;
  far.offset = 1;
  far.speech_spans = {{0.2, 1.8}};
  // With 2 s sent, 5 to 9 is too late as it stands, and so is 6 to 10 with the offset. The span
  // begins at 0.2, but the start is held at the offset 1.0.
  auto [c, d] = place_segment(far, {{5, 9}}, 2);
  EXPECT_DOUBLE_EQ(c, 1.0);
  EXPECT_DOUBLE_EQ(d, 1.8);
  // NaN word times fall back the same way.
  SegmentClock nan_clock;
  nan_clock.sent_secs = 1;
  // Comparisons with NaN are false. There are no speech spans either, so the segment covers
  // everything sent, 0 to 1.
  auto [e, f] = place_segment(nan_clock, {{std::nan(""), std::nan("")}}, 1);
  EXPECT_DOUBLE_EQ(e, 0);
  EXPECT_DOUBLE_EQ(f, 1);
}

TEST(ElevenLabsTiming, SentBufferAndErrorDetail) {
  SentAudioBuffer buffer;
  buffer.limit_ms = 1000;
  for (int i = 0; i < 11; ++i) {
    AudioChunk c;
    // 1600 samples count as 100 ms, so ten chunks fill the limit exactly. The eleventh pushes out
    // the oldest, sets trimmed and leaves the chunk of kT0 + 100 in front.
    c.samples.resize(1600);
    c.started_at_ms = kT0 + i * 100;
    buffer.push(i * 0.1, std::move(c));
    EXPECT_EQ(buffer.trimmed, i == 10) << i;
  }
  EXPECT_EQ(buffer.entries.size(), 10u);
  EXPECT_EQ(buffer.total_ms, 1000u);
  EXPECT_EQ(buffer.entries.front().second.started_at_ms, kT0 + 100);

  realtime::StreamError e{StreamErrorKind::Retryable, "lost (rate_limited: slow)"};
  // The error stays as it is if the detail is absent, blank or, once trimmed, already part of the
  // message.
  EXPECT_EQ(append_error_detail(e, std::nullopt).message, e.message);
  EXPECT_EQ(append_error_detail(e, "  \t").message, e.message);
  EXPECT_EQ(append_error_detail(e, " rate_limited: slow ").message, e.message);
  auto extended = append_error_detail(e, " other ");
  EXPECT_EQ(extended.message, "lost (rate_limited: slow) \u2014 other");
  EXPECT_EQ(extended.kind, StreamErrorKind::Retryable);
}

// One connection's transcript state with 6 s of speech sent from kT0.
struct Fixture {
  Recorder sink;
  std::string partial;
  SentAudioBuffer sent;
  TranscriptState ts;
  // The side refers to the members above, so what the handler changes can be read from the fixture
  // directly.
  StreamSide side{partial, sent, events::AudioSource::Mic, false, sink};
  Clock::time_point t0 = Clock::now();

  Fixture() {
    sent.limit_ms = 20000;
    for (int i = 0; i < 60; ++i) {
      AudioChunk c;
      c.samples.assign(1600, 1000);
      c.started_at_ms = kT0 + i * 100;
      // The timeline gets the same chunks as the buffer; it turns audio seconds into the events'
      // wall-clock times.
      ts.timeline.record_sent(1600, c.started_at_ms);
      sent.push(i * 0.1, std::move(c));
    }
    // The clock is set by hand and has to agree with the loop: 60 chunks of 0.1 s are 6.0 s.
    ts.clock.sent_secs = 6.0;
    ts.clock.speech_spans = {{0.0, 6.0}};
  }
  // The arrival time is passed in as an offset from t0, so tests can step over the pairing window
  // without sleeping.
  std::optional<realtime::StreamError> handle(const std::string& frame, Clock::duration at = 0s) {
    return handle_elevenlabs_message(ts, side, frame, t0 + at);
  }
};

// The text goes into the JSON unescaped, so callers must escape it themselves.
std::string committed(const std::string& text) {
  return R"({"message_type":"committed_transcript","text":")" + text + R"("})";
}
// The single word x only carries the times; the event's text comes from the text field.
std::string timed(const std::string& text, double start = 0.5, double end = 1.5) {
  return R"({"message_type":"committed_transcript_with_timestamps","text":")" + text +
         R"(","words":[{"text":"x","start":)" + std::to_string(start) + R"(,"end":)" + std::to_string(end) + "}]}";
}
std::string partial(const std::string& text) {
  return R"({"message_type":"partial_transcript","text":")" + text + R"("})";
}

TEST(ElevenLabsTranscripts, TwinPairingAndDuplicates) {
  {  // plain then its timed twin: one event from the twin's words
    Fixture f;
    // The plain commit is held back for its twin. The double space does not prevent the match.
    EXPECT_FALSE(f.handle(committed("hello  world")));
    EXPECT_TRUE(f.sink.events().empty());
    EXPECT_FALSE(f.handle(timed("hello world"), 200ms));
    auto ev = f.sink.events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].text, "hello world");
    EXPECT_TRUE(ev[0].is_final && ev[0].speech_final);
    EXPECT_EQ(ev[0].started_at, kT0 + 500);
    EXPECT_EQ(ev[0].ended_at, kT0 + 1500);
    // Both frames count as commits, although they led to one event.
    EXPECT_EQ(f.ts.commits_received, 2u);
  }
  {  // timed first, plain 1 s later: dropped; 3 s later: its own event
    Fixture f;
    f.handle(timed("a b"));
    // The JSON escape becomes a tab, which matches the space in the timed text.
    f.handle(committed("a\\tb"), 1s);
    EXPECT_FALSE(f.ts.pending_commit);
    f.handle(timed("c"), 1500ms);
    // This is 3 s after the timed c, too late to be its twin, so it is held as a new commit and is
    // not yet among the texts.
    f.handle(committed("c"), 4500ms);
    EXPECT_TRUE(f.ts.pending_commit);
    EXPECT_EQ(f.sink.texts(true), (std::vector<std::string>{"a b", "c"}));
  }
  {  // a comma's difference: two events, plain first
    Fixture f;
    f.handle(committed("hello world"));
    f.handle(timed("hello, world"), 100ms);
    EXPECT_EQ(f.sink.texts(true), (std::vector<std::string>{"hello world", "hello, world"}));
  }
  {  // two plain commits: the first goes out when the second arrives; an empty text is emitted
    Fixture f;
    f.handle(committed(""));
    f.handle(committed("next"), 100ms);
    EXPECT_EQ(f.sink.texts(true), (std::vector<std::string>{""}));
    std::vector<CommittedSegment> list;
    // Taking the commit only moves it into the list; emitting the list is a separate step.
    take_pending_commit(f.ts, list, f.t0 + 1s);
    emit_committed_segments(f.ts, f.side, list);
    EXPECT_EQ(f.sink.texts(true), (std::vector<std::string>{"", "next"}));
  }
}

TEST(ElevenLabsTranscripts, PartialsAndServerErrors) {
  Fixture f;
  f.handle(partial("one"));
  // An unchanged partial is not emitted again.
  f.handle(partial("one"));
  EXPECT_EQ(f.sink.texts(false), (std::vector<std::string>{"one"}));
  EXPECT_EQ(f.partial, "one");
  EXPECT_TRUE(f.ts.transcripts_seen);
  // A blank partial clears the pending partial and first emits a pending commit.
  f.handle(committed("done"));
  f.handle(partial("   "));
  EXPECT_EQ(f.partial, "");
  EXPECT_EQ(f.sink.texts(true), (std::vector<std::string>{"done"}));
  // A partial during the final wait moves the deadline to the hard deadline, even unchanged.
  f.handle(partial("two"));
  // The deadline is 1 s, the hard deadline 2 s, and the current number of commits is the mark for
  // noticing a new one.
  f.ts.final_wait = FinalWait{f.t0 + 1s, f.t0 + 2s, f.ts.commits_received, FinalWait::Purpose::Stop};
  f.handle(partial("two"));
  EXPECT_EQ(f.ts.final_wait->deadline, f.t0 + 2s);
  // No commit has come since the wait began and the partial is still open, so the wait goes on.
  EXPECT_FALSE(final_wait_done(f.ts, f.partial));

  // Created only now, so the log holds just the lines of the three frames below.
  eltest::LogRecorder log;
  auto error = f.handle(R"({"message_type":"rate_limited","message":"slow down"})");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind, StreamErrorKind::Retryable);
  EXPECT_EQ(f.ts.last_server_error, "rate_limited: slow down");
  EXPECT_FALSE(f.handle("{nope"));
  // The warning yields no error, and its detail text stays out of the log line.
  EXPECT_FALSE(f.handle(R"({"message_type":"warning","warning":"secret detail"})"));
  EXPECT_EQ(log.all(), (std::vector<std::string>{"[elevenlabs] mic error received", "[elevenlabs] invalid server message",
                                                 "[elevenlabs] mic warning received"}));
}

TEST(ElevenLabsTranscripts, PartialAsFinalCoversTheOpenSpeech) {
  Fixture f;
  // The last segment ended at 1 s; speech began again at 4 s.
  f.ts.clock.speech_spans = {{0.0, 1.0}, {4.0, 6.0}};
  f.ts.clock.last_end = 1.0;
  f.ts.clock.offset = 1.0;
  f.handle(partial("later words"));
  // Placement starts at 1.0. The first span does not end after that, so the segment takes the
  // second: 4.0 to 6.0, or kT0 + 4000 to kT0 + 6000.
  emit_partial_as_final(f.ts, f.side);
  auto finals = f.sink.events();
  // The first event is the interim one from the partial itself.
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_FALSE(finals[0].is_final);
  EXPECT_EQ(finals[1].text, "later words");
  EXPECT_TRUE(finals[1].is_final);
  EXPECT_EQ(finals[1].started_at, kT0 + 4000);
  EXPECT_EQ(finals[1].ended_at, kT0 + 6000);
  EXPECT_DOUBLE_EQ(f.ts.clock.last_end, 6.0);
  // The final covers all audio sent, so nothing is left to resend.
  EXPECT_TRUE(f.sent.entries.empty());
  EXPECT_EQ(f.partial, "");
}

TEST(ElevenLabsTranscripts, CommitDropsCoveredAudioAndGivingUpFlushesThePartial) {
  Fixture f;
  f.handle(timed("x", 0.0, 2.0));
  // position 6.0: cutoff max(5.5, 2.0) = 5.5; chunks ending at or before 5.5 s are gone.
  ASSERT_FALSE(f.sent.entries.empty());
  // Chunk 54 runs from 5.4 to 5.5 and is dropped; chunk 55, starting at 5.5, is the first one
  // kept.
  EXPECT_NEAR(f.sent.entries.front().first, 5.5, 1e-9);

  realtime::ReconnectBacklog backlog;
  f.partial = "keep";
  // The backlog is empty, and the final starts at the first chunk still in the sent buffer: 55
  // times 100 ms after kT0.
  flush_pending_partial(f.partial, f.sent, backlog, events::AudioSource::Mic, f.sink);
  EXPECT_EQ(f.partial, "");
  auto ev = f.sink.events();
  EXPECT_EQ(ev.back().text, "keep");
  EXPECT_EQ(ev.back().started_at, kT0 + 5500);
  EXPECT_TRUE(ev.back().is_final);
}

}  // namespace
}  // namespace elevenlabs
