// The stream records and the shared machinery: channel, backlog, gate, timeline, texts,
// the transcript sink's events.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "platform/headless/headless.h"
#include "realtime/machinery.h"
#include "realtime/mod.h"
#include "realtime/sink.h"

namespace realtime {
namespace {

// Equal samples make the RMS the absolute value of value, so one number decides whether the chunk
// is loud or silent. 800 samples count as 50 ms, and at serves as a tag by which the tests
// recognise a chunk later.
AudioChunk chunk_of(size_t n, int16_t value, uint64_t at = 0) {
  return AudioChunk{std::vector<int16_t>(n, value), at};
}

TEST(AudioChannel, BoundedNeverBlocksAndEndsAfterSenderLetsGo) {
  auto [tx, rx] = make_audio_channel(3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(tx.try_send(chunk_of(1, int16_t(i))), AudioChannel::SendResult::Sent);
  // The channel holds three chunks, so the fourth is refused at once and not queued. The values
  // read below are therefore 0, 1, 2 and then the end, with no 9.
  EXPECT_EQ(tx.try_send(chunk_of(1, 9)), AudioChannel::SendResult::Full);

  AudioChunk out;
  ASSERT_EQ(rx.try_recv(out), AudioChannel::RecvResult::Chunk);
  EXPECT_EQ(out.samples[0], 0);
  tx.reset();  // queued chunks still arrive, then the end
  EXPECT_EQ(rx.try_recv(out), AudioChannel::RecvResult::Chunk);
  EXPECT_EQ(rx.try_recv(out), AudioChannel::RecvResult::Chunk);
  EXPECT_EQ(out.samples[0], 2);
  EXPECT_EQ(rx.try_recv(out), AudioChannel::RecvResult::Ended);
}

TEST(AudioChannel, ReceiverGoneClosesForTheSenderAndWakerFiresOnce) {
  auto [tx, rx] = make_audio_channel(kAudioChannelCapacity);
  int woken = 0;
  rx.arm_waker([&] { ++woken; });
  EXPECT_EQ(tx.try_send(chunk_of(1, 1)), AudioChannel::SendResult::Sent);
  EXPECT_EQ(tx.try_send(chunk_of(1, 1)), AudioChannel::SendResult::Sent);
  // The waker is used up by the first send, so the second send wakes nobody. A receiver has to arm
  // it again after each wake.
  EXPECT_EQ(woken, 1);
  rx.arm_waker([&] { ++woken; });  // data waiting: fires at once
  // Arming with chunks queued calls the waker inside arm_waker itself. Without that, a chunk sent
  // just before arming would leave the receiver asleep.
  EXPECT_EQ(woken, 2);
  rx.reset();
  // A sender can tell a lost receiver (Closed) from a slow one (Full), even with unread chunks
  // left behind.
  EXPECT_EQ(tx.try_send(chunk_of(1, 1)), AudioChannel::SendResult::Closed);
}

TEST(StreamRecords, PartsShareChannelAndFlagAndSplit) {
  struct Settings {
    StreamEnds ends;
  };
  auto parts = make_stream_parts("deepgram", 800);
  StreamConfig<Settings> config{std::move(parts.feed), AudioSource::System, Settings{std::move(parts.ends)}};
  auto [feed, session] = std::move(config).split();
  EXPECT_STREQ(feed.provider, "deepgram");
  EXPECT_EQ(feed.chunk_size, 800u);
  EXPECT_EQ(feed.pending_start, 0u);
  EXPECT_EQ(feed.dropped, 0u);
  EXPECT_EQ(session.source, AudioSource::System);
  // The pointers are compared, not the values: both halves hold the same flag, so a change made by
  // one is seen by the other.
  EXPECT_EQ(feed.stream_active.get(), session.settings.ends.stream_active.get());
  EXPECT_TRUE(feed.stream_active->load());
  for (size_t i = 0; i < kAudioChannelCapacity; ++i)
    ASSERT_EQ(feed.sender.try_send(chunk_of(800, 0)), AudioChannel::SendResult::Sent);
  EXPECT_EQ(feed.sender.try_send(chunk_of(800, 0)), AudioChannel::SendResult::Full);
  AudioChunk out;
  // Reading from the session's end what went in at the feed's end shows that split() left the two
  // joined by one channel.
  EXPECT_EQ(session.settings.ends.audio.try_recv(out), AudioChannel::RecvResult::Chunk);
}

TEST(StreamRecords, ProviderChoice) {
  app::DeepgramArgs dg{"nova-3", ""};
  app::ElevenLabsArgs el{"scribe", "", std::nullopt, std::nullopt};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(choose_provider(std::nullopt, std::nullopt)));
  EXPECT_TRUE(std::holds_alternative<app::DeepgramArgs>(choose_provider(dg, std::nullopt)));
  // With both sets of arguments present, ElevenLabs takes precedence; with none, the variant holds
  // std::monostate.
  EXPECT_TRUE(std::holds_alternative<app::ElevenLabsArgs>(choose_provider(dg, el)));
}

TEST(Machinery, SamplesToMsAndPcmBytes) {
  // 16 samples make one millisecond and the division rounds down: 800 / 16 = 50, while 15 samples
  // give 0.
  EXPECT_EQ(samples_to_ms(800), 50u);
  EXPECT_EQ(samples_to_ms(1600), 100u);
  EXPECT_EQ(samples_to_ms(15), 0u);
  // Low byte first: -2 is 0xFFFE and becomes fe ff. The explicit length 6 is needed because the
  // text holds a zero byte, which would otherwise end it after \x01.
  EXPECT_EQ(pcm16_le_bytes({1, -2, 0x1234}), std::string("\x01\x00\xfe\xff\x34\x12", 6));
}

TEST(Machinery, BacklogKeepsLimitDropsOldest) {
  ReconnectBacklog b;
  b.limit_ms = 5000;
  // 100 chunks of 50 ms fill the limit exactly, and reaching it drops nothing. The next push would
  // make 5050 ms, so the chunk tagged 0 goes and its 50 ms are added to dropped_ms.
  for (int i = 0; i < 100; ++i) b.push(chunk_of(800, 0, uint64_t(i)));
  EXPECT_EQ(b.total_ms, 5000u);
  EXPECT_EQ(b.dropped_ms, 0u);
  b.push(chunk_of(800, 0, 100));
  EXPECT_EQ(b.total_ms, 5000u);
  EXPECT_EQ(b.dropped_ms, 50u);
  EXPECT_EQ(b.chunks.front().started_at_ms, 1u);
  b.push(chunk_of(15, 0, 101));  // counts 0 ms: nothing dropped
  EXPECT_EQ(b.dropped_ms, 50u);
  // The limit counts time, not chunks: 100 chunks of 50 ms plus the one of 0 ms make 101.
  EXPECT_EQ(b.chunks.size(), 101u);

  AudioChunk first = b.take_front();
  EXPECT_EQ(b.total_ms, 4950u);
  // A chunk that was taken but could not be used goes back to the front, so the order in time is
  // kept and its 50 ms count again.
  b.put_back(std::move(first));
  EXPECT_EQ(b.total_ms, 5000u);
  EXPECT_EQ(b.chunks.front().started_at_ms, 1u);

  ReconnectBacklog tiny;
  tiny.limit_ms = 40;
  tiny.push(chunk_of(800, 0));  // alone over the limit: dropped itself
  EXPECT_TRUE(tiny.empty());
  EXPECT_EQ(tiny.dropped_ms, 50u);
}

TEST(Machinery, GateHoldsAfterSilenceAndResumesWithPreroll) {
  SilenceGate g;
  g.suppress_after_ms = 2000;
  // The 40th silent chunk brings the count to 40 * 50 = 2000 ms. It is still passed on and reports
  // entered_silence; holding starts with the 41st.
  for (int i = 1; i <= 40; ++i) {
    auto out = g.gate(chunk_of(800, 8, uint64_t(i)), false);
    ASSERT_EQ(out.chunks.size(), 1u) << i;
    EXPECT_EQ(out.entered_silence, i == 40) << i;
  }
  for (int i = 41; i <= 50; ++i) EXPECT_TRUE(g.gate(chunk_of(800, -3, uint64_t(i)), false).chunks.empty());
  auto out = g.gate(chunk_of(800, 1000, 51), false);
  EXPECT_TRUE(out.resumed);
  // Six held chunks (45 to 50) come out before the loud one, so the start of speech is not cut
  // off; 41 to 44 have been discarded.
  ASSERT_EQ(out.chunks.size(), 7u);
  EXPECT_EQ(out.chunks.front().started_at_ms, 45u);  // the 6 newest held chunks
  EXPECT_EQ(out.chunks.back().started_at_ms, 51u);
  EXPECT_EQ(g.silent_ms, 0u);
  EXPECT_FALSE(g.suppressing);
}

TEST(Machinery, GateForceAndOffAndThreshold) {
  SilenceGate forced;
  forced.suppress_after_ms = 100;
  // Force keeps the gate open although 500 ms of silence pass a limit of 100 ms. The silence is
  // still counted meanwhile, which is why a single unforced chunk of 50 ms is enough to start
  // holding below.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(forced.gate(chunk_of(800, 0), true).chunks.size(), 1u);
  EXPECT_FALSE(forced.suppressing);
  forced.gate(chunk_of(800, 0), false);  // starts holding
  EXPECT_TRUE(forced.suppressing);
  EXPECT_TRUE(forced.gate(chunk_of(800, 0), true).chunks.empty());  // held stays held

  SilenceGate off;
  auto out = off.gate(chunk_of(800, 0), false);
  EXPECT_EQ(out.chunks.size(), 1u);
  // With suppress_after_ms left at its default the gate is off: chunks pass and silence is not
  // even counted.
  EXPECT_EQ(off.silent_ms, 0u);

  SilenceGate g;
  g.rms_threshold = 65.0f;
  struct Case {
    std::vector<int16_t> samples;
    bool silent;
  } cases[] = {
      {{}, true},
      {{8, -8, 0}, true},
      {std::vector<int16_t>{9, 0, 0, 0}, true},    // rms 4.5
      {std::vector<int16_t>(100, 65), true},       // rms exactly at the threshold
      {std::vector<int16_t>(100, 66), false},
  };
  // With an RMS threshold set, the comparison includes the threshold itself (65 is silent, 66 is
  // not), and an empty chunk counts as silent.
  for (const auto& c : cases) EXPECT_EQ(g.is_silent(c.samples), c.silent);
  SilenceGate plain;
  // Without a threshold the loudest sample decides: one 9 makes the chunk audible although its RMS
  // is only 4.5, while the chunks of constant 8 above passed as silence.
  EXPECT_FALSE(plain.is_silent({9, 0, 0, 0}));
}

TEST(Machinery, GatePrerollCapsAt300ms) {
  SilenceGate g;
  g.suppress_after_ms = 50;
  g.gate(chunk_of(800, 0), false);
  for (int i = 0; i < 20; ++i) g.gate(chunk_of(800, 0), false);
  // The first chunk already reaches the 50 ms limit, so the 20 after it are all held. Only 300 /
  // 50 = 6 of them are kept.
  EXPECT_EQ(g.preroll.size(), 6u);
}

TEST(Machinery, RecordSentJoinsWithinWindow) {
  struct Case {
    int64_t offset;
    size_t spans;
  } cases[] = {{100, 1}, {101, 2}, {-500, 1}, {-501, 2}};
  for (const auto& c : cases) {
    StreamTimeline t;
    t.record_sent(800, 10000);  // expected end 10050
    // The second chunk is expected at 10000 + 50 = 10050. It joins the span from 500 ms early up
    // to 100 ms late, both included: 10150 joins, 10151 opens a new span.
    t.record_sent(800, uint64_t(10050 + c.offset));
    EXPECT_EQ(t.spans.size(), c.spans) << c.offset;
    EXPECT_EQ(t.total_samples, 1600);
  }
  StreamTimeline t;
  t.record_sent(0, 5);
  EXPECT_TRUE(t.spans.empty());
  // Each chunk lasts 1 ms and they start 1000 ms apart, so each opens its own span. The oldest 904
  // are dropped, and the kept ones retain their absolute sample positions.
  for (int i = 0; i < 5000; ++i) t.record_sent(16, uint64_t(i) * 1000);
  EXPECT_EQ(t.spans.size(), kMaxTimelineSpans);
  EXPECT_EQ(t.spans.front().start_sample, (5000 - 4096) * 16);
}

TEST(Machinery, StreamSecondsToWallClock) {
  StreamTimeline empty;
  EXPECT_EQ(empty.stream_secs_to_wall_ms(1.0), 0u);

  StreamTimeline t;
  // The spans meet at sample 16000, but the wall clock jumps from 1001000 to 1003000 there. 1.25 s
  // is sample 20000, 4000 into the second span, hence 1003000 + 250. Exactly 1.0 s already belongs
  // to the second span.
  t.spans = {{0, 16000, 1000000}, {16000, 8000, 1003000}};
  t.total_samples = 24000;
  struct Case {
    double secs;
    uint64_t ms;
  } cases[] = {
      {1.25, 1003250},
      {0.5, 1000500},
      {1.0, 1003000},
      {2.0, 1004000},  // beyond the last span: extrapolated
      {-3.0, 1000000},
      {std::nan(""), 1000000},
      {std::numeric_limits<double>::infinity(), 1000000},
      // Saturated position: (2^63 - 1 - 24000) samples past the end, at 1/16 ms each.
      {1e300, 1003500 + (std::numeric_limits<uint64_t>::max() / 2 - 24000) / 16},
  };
  for (const auto& c : cases) EXPECT_EQ(t.stream_secs_to_wall_ms(c.secs), c.ms) << c.secs;

  // A wall time near the top plus a saturated position goes beyond the signed range
  // without overflowing.
  StreamTimeline big;
  big.spans = {{0, 16, std::numeric_limits<int64_t>::max() - 5}};
  // The position saturates at 2^63 - 1 samples, which is 2^59 - 1 ms after rounding down. Added to
  // the start of 2^63 - 6 this gives the expected sum, which only fits an unsigned result.
  EXPECT_EQ(big.stream_secs_to_wall_ms(1e300), (uint64_t(1) << 63) + (uint64_t(1) << 59) - 7);

  // After old spans were dropped: before the oldest kept span, extrapolated backwards.
  StreamTimeline dropped;
  dropped.spans = {{32000, 16000, 5000}};
  // The span starts at 2 s of stream time, so 1 s lies 16000 samples before it: 5000 - 1000 =
  // 4000.
  EXPECT_EQ(dropped.stream_secs_to_wall_ms(1.0), 4000u);
  EXPECT_EQ(dropped.stream_secs_to_wall_ms(0.0), 3000u);
  StreamTimeline early;
  early.spans = {{32000, 16000, 500}};
  EXPECT_EQ(early.stream_secs_to_wall_ms(0.0), 0u);  // never below the epoch
}

TEST(Machinery, Texts) {
  EXPECT_EQ(trim_unicode("\u00a0 key\t\n"), "key");
  EXPECT_EQ(trim_unicode("\u3000"), "");
  EXPECT_EQ(percent_encode("pt BR-é~._"), "pt%20BR-%C3%A9~._");
  // The limit counts characters, not bytes: the two kept letters take four bytes.
  EXPECT_EQ(utf8_prefix("äöü", 2), "äö");
  // The literal is split before b because a hex escape would otherwise swallow it as another
  // digit.
  EXPECT_EQ(utf8_lossy("a\xff" "b"), "a\uFFFD" "b");
}

TEST(Machinery, StreamLogKeepsOneLine) {
  std::vector<std::string> lines;
  auto previous = sv::set_log_sink([&](const std::string& l) { lines.push_back(l); });
  stream_log("[deepgram] mic error: a\r\nb");
  // The sink captures a local vector by reference, so the previous one must be back before the
  // test returns.
  sv::set_log_sink(previous);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[deepgram] mic error: a  b");
}

TEST(TranscriptSink, EventsHaveFixedKeysAndOrder) {
  platform::headless::Harness h;
  h.page_listen("main", "audio://transcript");
  h.page_listen("main", "audio://error");
  AppTranscriptSink sink(h.app(), "elevenlabs");
  sink.emit_transcript({AudioSource::Mic, "hi", true, false, std::nullopt, 5, 7});
  sink.emit_transcript({AudioSource::System, "yo", false, false, 2u, 8, 9});
  sink.report_stream_error(AudioSource::System, "gone");
  emit_stream_error(h.app(), "deepgram", AudioSource::Mic, "no key");
  // The errors are emitted last, so once both have arrived the transcripts queued before them are
  // there too.
  h.backend().pump_until([&] { return h.events("main", "audio://error").size() == 2; });

  auto transcripts = h.events("main", "audio://transcript");
  ASSERT_EQ(transcripts.size(), 2u);
  // Comparing the dumped text fixes the order of the keys as well as their names, and shows that a
  // missing speaker is sent as null, not left out.
  EXPECT_EQ(transcripts[0].dump(),
            R"({"source":"mic","text":"hi","isFinal":true,"speechFinal":false,"speaker":null,"startedAt":5,"endedAt":7})");
  EXPECT_EQ(transcripts[1]["speaker"], 2);
  auto errors = h.events("main", "audio://error");
  EXPECT_EQ(errors[0].dump(), R"({"source":"system","message":"gone","kind":"elevenlabs","fallback":true})");
  EXPECT_EQ(errors[1].dump(), R"({"source":"mic","message":"no key","kind":"deepgram","fallback":true})");
}

}  // namespace
}  // namespace realtime
