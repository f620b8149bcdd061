// The ElevenLabs stream task against the local TLS peer, in keyed and managed mode.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/hooks.h"
#include "elevenlabs/client.h"
#include "elevenlabs/protocol.h"
#include "elevenlabs/support.h"
#include "platform/headless/headless.h"
#include "support/ws_peer.h"
#include "util/base64.h"

namespace elevenlabs {
namespace {

using namespace std::chrono_literals;
using events::AudioSource;
using realtime::AudioChunk;
using testsupport::ConnectionScript;
using testsupport::PeerConnection;
using testsupport::PeerFrame;
using testsupport::PeerLink;
using testsupport::WsPeer;
using sv::Json;

// A fixed start time in milliseconds makes event times predictable: chunk i starts at kT0 + 100 *
// i, so tests can compare transcript times with exact values instead of the clock.
constexpr uint64_t kT0 = 1'700'000'000'000;
const std::string kPath = "/v1/speech-to-text/realtime";

// 100 ms chunks: loud ones carry speech, quiet ones are below the gate's threshold.
AudioChunk chunk(int i, bool loud = true) {
  // The index is part of the loud samples, so a lost, repeated or reordered chunk shows up when
  // PCM is compared. Loud samples are 1000 or more, far above the threshold of 65; quiet ones run
  // from -2 to 2. Quiet chunks are the same for every i, so comparing them proves how many were
  // sent but not which. They are not all zero, which keeps them apart from keep-alives.
  AudioChunk c;
  c.samples.resize(1600);
  for (size_t k = 0; k < c.samples.size(); ++k)
    c.samples[k] = loud ? int16_t(1000 + i * 7 + int(k % 13)) : int16_t(int(k % 5) - 2);
  c.started_at_ms = kT0 + uint64_t(i) * 100;
  return c;
}

// The PCM of the audio messages of a connection, in order; keep-alive chunks are all zero.
struct Audio {
  // Holds speech and quiet chunks only; keep-alives and commits are counted but add nothing here,
  // so the string can be compared directly with bytes_of.
  std::string bytes;
  size_t messages = 0;
  size_t keep_alives = 0;
  size_t commits = 0;
};
// Decodes the recorded text frames and sorts them into audio, keep-alives and commits. Frames that
// are not JSON objects of the audio type are skipped.
Audio audio_of(const PeerConnection& c) {
  Audio out;
  for (const auto& f : c.of_kind(PeerFrame::Kind::Text)) {
    auto j = sv::parse_json(f.data);
    if (!j || !j->is_object() || (*j)["message_type"] != "input_audio_chunk") continue;
    // Commits have the same message type as audio and an empty payload, so they must be taken out
    // first or they would count as audio messages.
    if ((*j)["commit"] == true) {
      ++out.commits;
      continue;
    }
    auto pcm = sv::base64_decode((*j)["audio_base_64"].get<std::string>());
    if (!pcm) continue;
    // 3200 zero bytes are 100 ms of digital silence. The size check matters: find_first_not_of
    // also returns npos for an empty payload.
    if (pcm->size() == 3200 && pcm->find_first_not_of('\0') == std::string::npos) {
      ++out.keep_alives;
      continue;
    }
    out.bytes += *pcm;
    ++out.messages;
  }
  return out;
}
// The PCM expected for chunks from `from` up to but not including `to`, so bytes_of(0, 3) is 9600
// bytes.
std::string bytes_of(int from, int to, bool loud = true) {
  std::string out;
  for (int i = from; i < to; ++i) out += realtime::pcm16_le_bytes(chunk(i, loud).samples);
  return out;
}

std::string msg(const std::string& type, const std::string& text) {
  return Json{{"message_type", type}, {"text", text}}.dump();
}
bool is_commit(const PeerFrame& f) { return f.kind == PeerFrame::Kind::Text && f.data == kCommitMessage; }
// A plain substring search that also matches keep-alives. The counters in player and at_audio
// therefore count keep-alives as well, which matters when a test has silence before the message it
// waits for.
bool is_audio(const PeerFrame& f) {
  return f.kind == PeerFrame::Kind::Text && f.data.find("\"commit\":false") != std::string::npos;
}

// Plays an ElevenLabs server: session_started on open (unless told not to), a partial
// after `partial_after` audio messages, and on a commit the committed text in both forms.
ConnectionScript player(bool start = true, int partial_after = 0, std::string partial = "hello",
                        std::optional<std::string> committed = "hello world") {
  // partial_after = 0 sends no partial, and an empty `committed` leaves the commit unanswered,
  // which is how tests make the final transcript fail to arrive.
  ConnectionScript s;
  if (start)
    s.on_open = [](PeerLink& l) { l.send_text(R"({"message_type":"session_started","session_id":"SID-42"})"); };
  // The callback captures by value and is copied around, so the count sits behind a shared_ptr and
  // its copies share it. Connections that use the same script object also share it.
  auto count = std::make_shared<int>(0);
  s.on_frame = [=](PeerLink& l, const PeerFrame& f) {
    // The count equals partial_after once, so the partial is sent a single time per script.
    if (is_audio(f) && partial_after > 0 && ++*count == partial_after) l.send_text(msg("partial_transcript", partial));
    if (is_commit(f) && committed) {
      l.send_text(msg("committed_transcript", *committed));
      // The twin with word times follows the plain text. Its first word starts at 0.1 s, which
      // KeyedHappyPath expects to find in the final event's start.
      l.send_text(Json{{"message_type", "committed_transcript_with_timestamps"},
                       {"text", *committed},
                       {"words", {{{"text", "hello"}, {"start", 0.1}, {"end", 0.4}}}}}
                      .dump());
    }
  };
  return s;
}

// The script with one more action when its n-th audio message arrives.
ConnectionScript at_audio(ConnectionScript s, int n, std::function<void(PeerLink&)> action) {
  // The wrapped callback runs first, so a partial due on the same message leaves before the
  // action, which may drop the link. The count here is separate from the player's.
  auto base = s.on_frame;
  auto count = std::make_shared<int>(0);
  s.on_frame = [=](PeerLink& l, const PeerFrame& f) {
    if (base) base(l, f);
    if (is_audio(f) && ++*count == n) action(l);
  };
  return s;
}

// The predicates check the number of connections before they index, since the list may still be
// short when they run.
bool wait_conn(const WsPeer& peer, const std::function<bool(const std::vector<PeerConnection>&)>& pred) {
  return peer.wait_for(pred, 15s);
}

// One stream on its own thread, with a recorder for what it delivers. Settings are changed between
// construction and start(); stop() ends the audio in the normal way, and the abort signal is used
// only when the object goes away while the stream still runs.
struct StreamRun {
  ElevenLabsStreamConfig config;
  realtime::StreamFeed feed;
  std::shared_ptr<eltest::Recorder> sink = std::make_shared<eltest::Recorder>();
  std::shared_ptr<realtime::AbortSignal> abort = std::make_shared<realtime::AbortSignal>();
  std::thread thread;
  std::atomic<bool> done{false};

  explicit StreamRun(ElevenLabsStreamConfig c) : config(std::move(c)) {
    auto& s = config.settings;
    // Short times keep the tests quick while keeping their order: the short final wait of 200 ms
    // lies below the stop grace of 800 ms. Retry delays double from 50 ms up to the cap of 200 ms.
    // answer_timeout is not touched here; tests that depend on it set it themselves.
    s.connect_timeout = 3s;
    s.start_wait = 400ms;
    s.tick = 20ms;
    s.stop_grace = 800ms;
    s.short_final_wait = 200ms;
    s.min_final_wait = 100ms;
    s.timestamp_wait = 150ms;
    s.first_retry_delay = 50ms;
    s.retry_delay_cap = 200ms;
    s.keep_alive_gap = 300ms;
    s.token_wait = 2s;
  }
  ElevenLabsSettings& settings() { return config.settings; }
  // Moves the config away, so it can be called once, and settings() has no effect on the stream
  // afterwards.
  void start() {
    auto [f, session] = std::move(config).split();
    feed = std::move(f);
    // `mutable` is needed: in a const lambda the captured settings could not be moved on into the
    // stream.
    thread = std::thread([this, settings = std::move(session.settings)]() mutable {
      run_elevenlabs_stream(std::move(settings), sink, abort);
      // Set before the notify, so a wait_done woken by it finds the condition true.
      done = true;
      sink->cv.notify_all();
    });
  }
  // A failed ASSERT returns from this helper only; the test itself goes on. The chunks go out at
  // once, not at the capture pace, so tests that need real time must sleep between calls.
  void send(int from, int to, bool loud = true) {
    for (int i = from; i < to; ++i) ASSERT_EQ(feed.sender.try_send(chunk(i, loud)), realtime::AudioChannel::SendResult::Sent);
  }
  // Giving up the sender closes the audio channel, and that is how the stream learns that the
  // recording has ended.
  void stop() { feed.sender.reset(); }
  bool wait_done(std::chrono::milliseconds t = 15s) { return sink->wait_for([&] { return done.load(); }, t); }
  // A failed ASSERT can leave a test while the stream still runs. The thread must be joined, since
  // destroying a joinable std::thread ends the process, and the abort keeps that join from waiting
  // for a stream nobody stops.
  ~StreamRun() {
    if (thread.joinable()) {
      if (!done) abort->abort();
      thread.join();
    }
  }
};

// StreamRun has an atomic member and can't be copied or moved; returning the temporary directly
// builds it in the caller's variable.
StreamRun keyed(const WsPeer& peer, std::string key = "key") {
  return StreamRun(elevenlabs_stream_config(AudioSource::Mic, {"", "en-US", std::nullopt, std::nullopt}, std::move(key),
                                            peer.url(kPath)));
}

// Follows one session from start to close. The key is trimmed at its ends only: " se\tcret\n"
// reaches the header without the outer blank and line feed but with its inner tab.
TEST(ElevenLabsStream, KeyedHappyPath) {
  WsPeer peer;
  peer.script(0, player(true, 5));
  StreamRun run(elevenlabs_stream_config(AudioSource::Mic, {"", "en-US", std::nullopt, std::nullopt}, " se\tcret\n",
                                         peer.url(kPath)));
  run.start();
  run.send(0, 10);
  // Waiting for the partial before the stop fixes the order of events: the interim one first, then
  // the final one that answers the commit.
  ASSERT_TRUE(run.sink->wait_for([&] { return run.sink->transcripts.size() >= 1; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  // Once the client has gone, its commit and close frame are recorded and the connection can be
  // inspected.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 1 && c[0].client_gone; }));

  auto c = peer.connection(0);
  EXPECT_EQ(c.header("xi-api-key"), "se\tcret");
  EXPECT_EQ(c.target, kPath +
                          "?model_id=scribe_v2_realtime&audio_format=pcm_16000&commit_strategy=vad&"
                          "vad_silence_threshold_secs=1.0&include_timestamps=true&language_code=en");
  auto audio = audio_of(c);
  // EXPECT_TRUE on the comparison keeps a failure from printing 32,000 bytes of PCM.
  EXPECT_TRUE(audio.bytes == bytes_of(0, 10));
  EXPECT_EQ(audio.commits, 1u);
  auto closes = c.of_kind(PeerFrame::Kind::Close);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].code, 1000);

  auto ev = run.sink->events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].text, "hello");
  EXPECT_FALSE(ev[0].is_final);
  EXPECT_EQ(ev[1].text, "hello world");
  EXPECT_TRUE(ev[1].is_final && ev[1].speech_final);
  // Ten chunks of 100 ms end at kT0 + 1000, so event times outside that span would refer to audio
  // that was not sent.
  for (const auto& e : ev) {
    EXPECT_GE(e.started_at, kT0);
    EXPECT_LE(e.ended_at, kT0 + 1000);
    EXPECT_LE(e.started_at, e.ended_at);
  }
  EXPECT_EQ(ev[1].started_at, kT0 + 100);  // from the twin's word times
  EXPECT_TRUE(run.sink->errors.empty());
}

// Audio waits in the backlog until the session has started, however late that comes; a
// session that never starts is lost after the answer timeout, and its audio goes to the next.
TEST(ElevenLabsStream, AudioWaitsForALateSessionStartedThenGoesInOrder) {
  eltest::LogRecorder log;
  WsPeer peer;
  peer.script(0, player(false, 0, "", std::nullopt));
  peer.script(1, player(false, 0, "", std::nullopt));
  auto run = keyed(peer);
  // Longer than the start wait of 400 ms, so the "holding" line comes first and the loss later. It
  // also leaves connection 1 enough time for the 600 ms pause below before it would be given up
  // too.
  run.settings().answer_timeout = 2s;
  run.start();
  run.send(0, 3);
  ASSERT_TRUE(log.wait_line("[elevenlabs] mic no session_started yet; holding the audio"));
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2; }));
  EXPECT_EQ(audio_of(peer.connection(0)).messages, 0u);
  run.send(3, 6);
  std::this_thread::sleep_for(600ms);  // past the start wait
  // The start wait is over and the session still hasn't started, so a count of 0 shows that this
  // wait only logs and does not release the audio.
  EXPECT_EQ(audio_of(peer.connection(1)).messages, 0u);
  peer.link(1)->send_text(R"({"message_type":"session_started","session_id":"SID-43"})");
  // Six messages: chunks 0-2 carried over from connection 0 and 3-5 that arrived meanwhile.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2 && audio_of(c[1]).messages == 6; }));
  EXPECT_EQ(log.count("[elevenlabs] mic stream: ElevenLabs did not start the session \u2014 reconnecting in 50 ms (attempt 2/5)"),
            1u);
  run.stop();
  ASSERT_TRUE(run.wait_done());
  auto c = peer.connection(1);
  EXPECT_TRUE(audio_of(c).bytes == bytes_of(0, 6));
  EXPECT_EQ(audio_of(c).commits, 1u);
  EXPECT_TRUE(run.sink->events().empty());
  EXPECT_TRUE(run.sink->errors.empty());
}

// After a stop there is no later moment to wait for, so the held audio is sent without
// session_started. Since no transcript comes back, the same audio must also reach the sink's
// `kept`.
TEST(ElevenLabsStream, AStopBeforeTheSessionStartedSendsTheAudioAnyway) {
  eltest::LogRecorder log;
  WsPeer peer;
  peer.script(0, player(false, 0, "", std::nullopt));
  auto run = keyed(peer);
  run.start();
  run.send(0, 6);
  ASSERT_TRUE(log.wait_line("[elevenlabs] mic no session_started yet; holding the audio"));
  run.stop();
  ASSERT_TRUE(log.wait_line("[elevenlabs] mic no session_started after the stop; sending the audio anyway"));
  ASSERT_TRUE(run.wait_done());
  // Nothing answered it: the audio goes on as a segment.
  EXPECT_TRUE(run.sink->kept == bytes_of(0, 6));
  // Six chunks of 100 ms make the 600 ms in the line.
  EXPECT_EQ(log.count("[elevenlabs] mic stream ended before its final transcript; 600 ms of audio go on as a segment"), 1u);
  auto c = peer.connection(0);
  EXPECT_TRUE(audio_of(c).bytes == bytes_of(0, 6));
  // Nothing pending: the commit, the short wait, a close frame; no events, no error.
  EXPECT_EQ(audio_of(c).commits, 1u);
  EXPECT_TRUE(run.sink->events().empty());
  EXPECT_TRUE(run.sink->errors.empty());
}

// The peer sends a partial after the third message and ignores the commit. When the final wait
// runs out, the last partial has to be delivered as the final text, or the user would lose words
// already shown.
TEST(ElevenLabsStream, StopWithAPendingPartialKeepsItAsFinal) {
  eltest::LogRecorder log;
  WsPeer peer;
  peer.script(0, player(true, 3, "half said", std::nullopt));
  auto run = keyed(peer);
  run.start();
  run.send(0, 5);
  ASSERT_TRUE(run.sink->wait_for([&] { return !run.sink->transcripts.empty(); }));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  EXPECT_EQ(log.count("[elevenlabs] mic final segment did not arrive in time; keeping the last partial"), 1u);
  auto ev = run.sink->events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[1].text, "half said");
  EXPECT_TRUE(ev[1].is_final && ev[1].speech_final);
  // Over the span its partial covered, not at the end of the audio.
  EXPECT_EQ(ev[1].started_at, ev[0].started_at);
  EXPECT_EQ(ev[1].ended_at, ev[0].ended_at);
  EXPECT_EQ(ev[0].started_at, kT0);
  EXPECT_GT(ev[0].ended_at, ev[0].started_at);
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return !c[0].of_kind(PeerFrame::Kind::Close).empty(); }));
  // The order at the end matters: the commit must be the last message before the close frame, so
  // that the server still gets the chance to finish the text.
  auto frames = peer.connection(0).frames;
  EXPECT_TRUE(is_commit(frames[frames.size() - 2]));
  EXPECT_EQ(frames.back().kind, PeerFrame::Kind::Close);
}

// Connection 0 sends its partial after four messages and drops at the eighth. A partial commits
// nothing, so all eight chunks go out again on connection 1, followed by the two new ones.
TEST(ElevenLabsStream, DroppedConnectionResendsUncommittedAudio) {
  eltest::LogRecorder log;
  WsPeer peer;
  auto first = at_audio(player(true, 4, "partly"), 8, [](PeerLink& l) { l.drop(); });
  peer.script(0, first);
  peer.script(1, player(true, 4, "partly", "partly done"));  // the same partial again
  auto run = keyed(peer);
  run.start();
  run.send(0, 8);
  // Waits until the resend is complete before adding chunks 8 and 9, so the old audio is seen to
  // go first.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2 && audio_of(c[1]).messages >= 8; }));
  run.send(8, 10);
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2 && audio_of(c[1]).messages >= 10; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  auto c0 = audio_of(peer.connection(0));
  auto c1 = audio_of(peer.connection(1));
  EXPECT_TRUE(c0.bytes == bytes_of(0, 8));
  EXPECT_TRUE(c1.bytes == bytes_of(0, 10));
  EXPECT_EQ(run.sink->texts(true), (std::vector<std::string>{"partly done"}));
  // Both connections send "partly", but the repeated text after the resend must not be reported a
  // second time.
  EXPECT_EQ(run.sink->texts(false), (std::vector<std::string>{"partly"}));  // once
  // The partial made the connection healthy: the count starts again.
  EXPECT_EQ(log.count(" \u2014 reconnecting in 50 ms (attempt 2/5)"), 1u);
  EXPECT_TRUE(run.sink->errors.empty());
}

// A connection that takes speech but answers nothing, without closing, is lost after the
// answer timeout; what was sent since the last commit goes out again on the next one.
TEST(ElevenLabsStream, AStalledConnectionIsLostAndItsAudioResent) {
  eltest::LogRecorder log;
  WsPeer peer;
  // Answers its start and one partial, then nothing more.
  peer.script(0, player(true, 2, "so far"));
  peer.script(1, player(true, 0, "", "so far and more"));
  auto run = keyed(peer);
  // The pause that counts as a stall. It is kept well below the 1.2 s over which the audio is
  // sent, so the loss happens while speech is still going out.
  run.settings().answer_timeout = 500ms;
  run.start();
  for (int i = 0; i < 12; ++i) {  // at the capture pace
    run.send(i, i + 1);
    std::this_thread::sleep_for(100ms);
  }
  // The first connection took audio without committing it, so connection 1 has to receive the full
  // twelve chunks, including those sent after the partial.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2 && audio_of(c[1]).messages >= 12; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  EXPECT_EQ(log.count("[elevenlabs] mic stream: ElevenLabs connection lost: no answer for 0.5 s while speech was sent "
                      "\u2014 reconnecting in 50 ms (attempt 2/5)"),
            1u);
  EXPECT_TRUE(audio_of(peer.connection(1)).bytes == bytes_of(0, 12));
  EXPECT_EQ(run.sink->texts(true), (std::vector<std::string>{"so far and more"}));
  EXPECT_EQ(run.sink->texts(false), (std::vector<std::string>{"so far"}));
  EXPECT_TRUE(run.sink->errors.empty());
}

// Resent audio and newly arrived audio are treated differently: what connection 0 already took is
// kept, while the backlog behind it is limited and loses its oldest part.
TEST(ElevenLabsStream, AudioDroppedDuringASlowReconnectIsLogged) {
  eltest::LogRecorder log;
  WsPeer peer;
  peer.script(0, player(true, 0, "", std::nullopt));
  auto slow = player(true, 0, "", std::nullopt);
  // Keeps connection 1 in its handshake long enough for the 2 s of audio below to pile up.
  slow.handshake_delay = 1500ms;
  peer.script(1, slow);
  auto run = keyed(peer);
  run.settings().backlog_limit_ms = 1000;
  run.start();
  run.send(0, 3);
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return !c.empty() && audio_of(c[0]).messages >= 3; }));
  peer.link(0)->drop();
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2; }));  // connecting, held back
  // The 300 ms of connection 0 go out again whatever comes behind them; of the 2 s more,
  // the backlog holds 1 s.
  run.send(3, 23);
  ASSERT_TRUE(log.wait_line("dropped while reconnecting"));
  // Thirteen messages: the 3 resent ones and the 10 that fit in the 1000 ms backlog.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2 && audio_of(c[1]).messages >= 13; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  // Chunks 3-12 are missing: 20 new chunks came, the limit holds 10, and the newest ones are kept.
  // That is the 1000 ms in the log line.
  EXPECT_TRUE(audio_of(peer.connection(1)).bytes == bytes_of(0, 3) + bytes_of(13, 23));
  EXPECT_EQ(log.count("[elevenlabs] mic stream: 1000 ms of audio dropped while reconnecting"), 1u);
  EXPECT_TRUE(run.sink->errors.empty());
}

// The partial comes with the second message and the quota error with the fourth. No final text can
// follow after that, so the partial is turned into a final event before the error is reported.
TEST(ElevenLabsStream, KeyedFatalErrorDeliversThePartialFirst) {
  eltest::LogRecorder log;
  WsPeer peer;
  peer.script(0, at_audio(player(true, 2, "half a sentence", std::nullopt), 4, [](PeerLink& l) {
                 l.send_text(R"({"message_type":"quota_exceeded","message":"plan limit"})");
               }));
  auto run = keyed(peer);
  run.start();
  run.send(0, 6);
  ASSERT_TRUE(run.wait_done());

  EXPECT_EQ(peer.connection_count(), 1u);  // refused settings are not retried
  std::lock_guard lock(run.sink->mutex);
  ASSERT_EQ(run.sink->errors.size(), 1u);
  const auto& order = run.sink->order;
  // The size is asserted first because the three entries below are read by index.
  ASSERT_EQ(order.size(), 3u) << testing::PrintToString(order);
  EXPECT_EQ(order[0], "interim: half a sentence");
  EXPECT_EQ(order[1], "final: half a sentence");
  EXPECT_EQ(order[2], "error: " + run.sink->errors[0].second);
  const auto& final_event = run.sink->transcripts[1];
  EXPECT_TRUE(final_event.speech_final);
  EXPECT_EQ(final_event.started_at, kT0);  // from the start of the speech it covers
}

// A normal close during silence is not a failure: the stream stays disconnected until speech
// returns and reports no error. The new connection then starts with the quiet audio just before
// the speech, so the first word is not cut off.
TEST(ElevenLabsStream, IdleCloseWaitsForSpeechAndSendsThePreroll) {
  eltest::LogRecorder log;
  WsPeer peer;
  peer.script(0, player());
  peer.script(1, player());
  auto run = keyed(peer);
  run.settings().silence_gate_ms = 300;
  run.start();
  run.send(0, 2);
  run.send(2, 6, false);  // 300 ms of silence start the hold-back with the third quiet chunk
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return !c.empty() && audio_of(c[0]).keep_alives >= 1; }));
  // Two loud chunks and the first three quiet ones; the fourth quiet chunk falls into the
  // hold-back, where keep-alives take over.
  EXPECT_EQ(audio_of(peer.connection(0)).messages, 5u);
  peer.link(0)->send_close(uint16_t{1000}, "idle");
  ASSERT_TRUE(log.wait_line("[elevenlabs] mic session idle"));
  // Quiet chunks alone must not open a new connection, which the count of 1 below confirms.
  run.send(6, 12, false);
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c[0].client_gone; }));
  EXPECT_EQ(peer.connection_count(), 1u);
  run.send(12, 13);
  // Four messages: 300 ms of quiet lead-in and the loud chunk 12. The quiet chunks are identical,
  // so the byte check below proves three of them but not that they are 9-11.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2 && audio_of(c[1]).messages == 4; }));
  auto c1 = audio_of(peer.connection(1));
  EXPECT_TRUE(c1.bytes == bytes_of(9, 12, false) + bytes_of(12, 13));
  EXPECT_EQ(c1.keep_alives, 0u);
  run.stop();
  ASSERT_TRUE(run.wait_done());
  EXPECT_TRUE(run.sink->errors.empty());
}

// The partial arrives with the second message and the drop with the third. The stop then meets a
// connection that hangs in its TLS handshake; the run must still end, and the words already shown
// become final.
TEST(ElevenLabsStream, StopDuringAHangingConnectKeepsThePartial) {
  WsPeer peer;
  auto first = at_audio(player(true, 2, "kept words", std::nullopt), 3, [](PeerLink& l) { l.drop(); });
  peer.script(0, first);
  ConnectionScript hang;
  // Used for connection 1, which has no script of its own.
  hang.mode = ConnectionScript::Mode::StallTls;
  peer.default_script(hang);
  auto run = keyed(peer);
  run.start();
  run.send(0, 3);
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  EXPECT_EQ(run.sink->texts(true), (std::vector<std::string>{"kept words"}));
  auto ev = run.sink->events();
  EXPECT_GE(ev.back().started_at, kT0);
  EXPECT_TRUE(run.sink->errors.empty());
}

// Here the client closes by itself after 500 ms of silence. The short keep-alive gap of 100 ms
// makes sure that keep-alives are sent before that, so the test can show that they are missing
// from the next connection.
TEST(ElevenLabsStream, IdleLimitClosesAndKeepAlivesAreNeverResent) {
  WsPeer peer;
  peer.default_script(player());
  auto run = keyed(peer);
  run.settings().silence_gate_ms = 300;
  run.settings().keep_alive_gap = 100ms;
  run.settings().idle_limit = 500ms;
  run.start();
  run.send(0, 2);
  run.send(2, 8, false);
  // Nothing pending: a normal close frame, and no reconnect during silence.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return !c.empty() && !c[0].of_kind(PeerFrame::Kind::Close).empty(); }));
  auto c0 = peer.connection(0);
  EXPECT_EQ(c0.of_kind(PeerFrame::Kind::Close)[0].code, 1000);
  EXPECT_GE(audio_of(c0).keep_alives, 1u);
  // No speech was waiting for a final text, so the close comes without a commit.
  EXPECT_EQ(audio_of(c0).commits, 0u);
  run.send(8, 10, false);
  run.send(10, 11);
  // Again 300 ms of lead-in and one loud chunk. Chunk 7 came before the idle close and 8 and 9
  // after it, so the lead-in is collected across the close.
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return c.size() == 2 && audio_of(c[1]).messages == 4; }));
  auto c1 = audio_of(peer.connection(1));
  EXPECT_EQ(c1.keep_alives, 0u);
  EXPECT_TRUE(c1.bytes == bytes_of(7, 10, false) + bytes_of(10, 11));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  EXPECT_TRUE(run.sink->errors.empty());
}

TEST(ElevenLabsStream, UnansweredPingsAfterAPong) {
  eltest::LogRecorder log;
  WsPeer peer;
  auto stall = std::make_shared<std::atomic<bool>>(false);
  auto first = player();
  // Replaces the player's callback, so connection 0 answers no commits. exchange resets the flag
  // and limits the pause to one frame; 1500 ms is well past the pong timeout of 400 ms.
  first.on_frame = [stall](PeerLink&, const PeerFrame&) {
    if (stall->exchange(false)) std::this_thread::sleep_for(1500ms);  // reads nothing, answers no ping
  };
  peer.script(0, first);
  peer.script(1, player());
  auto run = keyed(peer);
  run.settings().ping_interval = 100ms;
  run.settings().pong_timeout = 400ms;
  run.start();
  run.send(0, 2);
  ASSERT_TRUE(wait_conn(peer, [](auto& c) { return !c.empty() && audio_of(c[0]).messages == 2; }));
  std::this_thread::sleep_for(300ms);  // a few pings answered
  *stall = true;
  // The flag is read only when a frame arrives, so this chunk is what starts the pause.
  run.send(2, 3);
  ASSERT_TRUE(log.wait_line("ElevenLabs stopped responding"));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  EXPECT_TRUE(run.sink->errors.empty());
}

// Three separate cases, each with its own peer: a refusal that is not retried, a passing failure
// that is retried up to the limit, and a key that is rejected before connecting.
TEST(ElevenLabsStream, KeyedGiveUps) {
  {  // 401: one attempt, the status text, stream_active cleared
    eltest::LogRecorder log;
    WsPeer peer;
    ConnectionScript refuse;
    refuse.mode = ConnectionScript::Mode::Http;
    refuse.http_status = 401;
    refuse.http_body = R"({"detail":{"message":"invalid key"}})";
    peer.default_script(refuse);
    auto run = keyed(peer);
    // Taken before start(), which moves the config and its feed away.
    auto active = run.config.feed.stream_active;
    run.start();
    run.send(0, 3);
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(peer.connection_count(), 1u);
    ASSERT_EQ(run.sink->errors.size(), 1u);
    EXPECT_EQ(run.sink->errors[0].second, "ElevenLabs rejected the API key (HTTP 401: invalid key)");
    EXPECT_FALSE(active->load());
    EXPECT_EQ(log.count("[elevenlabs] mic stream failed: ElevenLabs rejected the API key (HTTP 401: invalid key)"), 1u);
  }
  {  // five passing failures in a row: four reconnect lines, then the give-up text
    eltest::LogRecorder log;
    WsPeer peer;
    ConnectionScript busy;
    busy.mode = ConnectionScript::Mode::Http;
    busy.http_status = 503;
    peer.default_script(busy);
    auto run = keyed(peer);
    // With the usual cap of 200 ms the fourth delay would be 200; the higher cap lets the doubling
    // show up to 400 ms.
    run.settings().retry_delay_cap = 8s;
    run.start();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(peer.connection_count(), 5u);
    // The line names the attempt that comes next, so four lines count from 2 to 5 while the peer
    // sees five connections.
    int attempt = 2;
    for (int delay : {50, 100, 200, 400})
      EXPECT_EQ(log.count("[elevenlabs] mic stream: ElevenLabs is unavailable (HTTP 503) \u2014 reconnecting in " +
                          std::to_string(delay) + " ms (attempt " + std::to_string(attempt++) + "/5)"),
                1u)
          << delay;
    ASSERT_EQ(run.sink->errors.size(), 1u);
    EXPECT_EQ(run.sink->errors[0].second, "ElevenLabs is unavailable (HTTP 503) (gave up after 5 attempts)");
  }
  {  // a line feed inside the key: no TCP connect
    WsPeer peer;
    // Trimming removes white space only at the ends. A line feed inside the key would break the
    // HTTP header line, so the stream fails before it connects.
    auto run = keyed(peer, "ab\ncd");
    run.start();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(peer.connection_count(), 0u);
    ASSERT_EQ(run.sink->errors.size(), 1u);
    EXPECT_EQ(run.sink->errors[0].second, "The ElevenLabs API key contains invalid characters");
  }
}

// Managed mode: the test plays the UI's window "main" on the headless platform.
struct ManagedRun {
  // Declared before `run` and therefore destroyed after it: the stream thread is joined while the
  // app it was given still exists.
  platform::headless::Harness h;
  WsPeer& peer;
  std::optional<StreamRun> run;
  // Counts the requests looked at, including those that `reply` left unanswered. It is also the
  // index of the next one in the event list, so no request is handled twice.
  size_t answered = 0;
  std::function<std::optional<Json>(const std::string& id)> reply;  // none: stay silent

  explicit ManagedRun(WsPeer& p) : peer(p) {
    realtime::register_token_listener(h.app());
    platform::WindowOptions main_window;  // token requests go to the overlay window only
    main_window.label = "main";
    main_window.visible = false;
    (void)h.app().create_window(main_window);
    h.page_listen("main", kTokenRequestEvent);
    run.emplace(elevenlabs_managed_config(AudioSource::Mic, {"", "", true, std::nullopt}, h.app(), peer.url(kPath), 2s));
    // The default answer, which a test can replace before start(). The token contains '/' and '+',
    // so the connection's address also shows whether it was percent-encoded. The callback holds
    // `this`, so the object must stay where it was built.
    reply = [this](const std::string& id) -> std::optional<Json> {
      return Json{{"requestId", id},
                  {"credential",
                   {{"token", "TOK/SECRET+1"}, {"expiresAt", unix_now_ms() + 60'000}, {"url", peer.url(kPath)},
                    {"model", "scribe_v2_realtime"}}}};
    };
  }
  // Answers token requests until the stream ends.
  void serve() {
    // The test's own thread plays the page, so it has to pump the backend while the stream waits
    // for a token. The limit of 20 s keeps a stuck stream from blocking the test run.
    auto until = Clock::now() + 20s;
    while (!run->done && Clock::now() < until) {
      h.backend().pump();
      auto requests = h.events("main", kTokenRequestEvent);
      for (; answered < requests.size(); ++answered)
        if (auto r = reply(requests[answered]["requestId"])) h.app().emit_from_page("main", "", kTokenResponseEvent, *r);
      std::this_thread::sleep_for(5ms);
    }
  }
};

// In managed mode the user has no key to correct, so the refusal and the unanswered requests end
// in the same general message. Only the token reply's own error code is passed on unchanged.
TEST(ElevenLabsStream, ManagedGiveUps) {
  const std::string german(kManagedMessage);
  {  // 401 on connect: one attempt, the German message
    WsPeer peer;
    ConnectionScript refuse;
    refuse.mode = ConnectionScript::Mode::Http;
    refuse.http_status = 401;
    peer.default_script(refuse);
    ManagedRun m(peer);
    m.run->start();
    m.serve();
    ASSERT_TRUE(m.run->wait_done());
    EXPECT_EQ(peer.connection_count(), 1u);
    EXPECT_EQ(m.answered, 1u);
    auto c = peer.connection(0);
    EXPECT_NE(c.target.find("&token=TOK%2FSECRET%2B1"), std::string::npos) << c.target;
    ASSERT_EQ(m.run->sink->errors.size(), 1u);
    EXPECT_EQ(m.run->sink->errors[0].second, german);
  }
  {  // the token reply's "quota_exceeded" is reported as is
    WsPeer peer;
    ManagedRun m(peer);
    // A reply with an error code carries no credential, so the stream ends without a connection.
    m.reply = [](const std::string& id) -> std::optional<Json> { return Json{{"requestId", id}, {"errorCode", "quota_exceeded"}}; };
    m.run->start();
    m.serve();
    ASSERT_TRUE(m.run->wait_done());
    EXPECT_EQ(peer.connection_count(), 0u);
    ASSERT_EQ(m.run->sink->errors.size(), 1u);
    EXPECT_EQ(m.run->sink->errors[0].second, "quota_exceeded");
  }
  {  // a silent UI: five requests, then the German message
    WsPeer peer;
    ManagedRun m(peer);
    // Five waits for a token have to run out here, and at 100 ms each they stay short.
    m.run->settings().token_wait = 100ms;
    m.reply = [](const std::string&) -> std::optional<Json> { return std::nullopt; };
    m.run->start();
    m.serve();
    ASSERT_TRUE(m.run->wait_done());
    EXPECT_EQ(m.answered, 5u);
    EXPECT_EQ(peer.connection_count(), 0u);
    ASSERT_EQ(m.run->sink->errors.size(), 1u);
    EXPECT_EQ(m.run->sink->errors[0].second, german);
    // Requests that ran out of time must also leave the broker, or its list would grow with each
    // silent page.
    EXPECT_EQ(m.h.app().state<TokenBroker>().pending_count(), 0u);
  }
}

TEST(ElevenLabsStream, ManagedFatalKeepsThePartialAndLogsNoDetails) {
  eltest::LogRecorder log;
  WsPeer peer;
  // Connections 0-3 are dropped after a partial; connection 4 reports a fatal error.
  for (size_t i = 0; i < 4; ++i) {
    auto s = player(true, 2, "managed words", std::nullopt);
    auto base = s.on_frame;
    // Made inside the loop, so each of the four connections has its own count. A shared one would
    // pass 3 on connection 0 and the others would not drop.
    auto count = std::make_shared<int>(0);
    s.on_frame = [=](PeerLink& l, const PeerFrame& f) {
      base(l, f);
      if (is_audio(f) && ++*count == 3) l.drop();
    };
    peer.script(i, s);
  }
  auto last = player(true, 2, "managed words", std::nullopt);
  auto base = last.on_frame;
  auto count = std::make_shared<int>(0);
  last.on_frame = [=](PeerLink& l, const PeerFrame& f) {
    base(l, f);
    // The partial came with the second message, so there are words to save when this error
    // arrives.
    if (is_audio(f) && ++*count == 3) l.send_text(R"({"message_type":"quota_exceeded","message":"plan"})");
  };
  peer.script(4, last);

  ManagedRun m(peer);
  m.run->start();
  // serve() keeps the test's thread busy, so the audio comes from a second one. The result of
  // try_send is ignored because the stream may end between the check of `done` and the call.
  std::thread feeder([&] {
    for (int i = 0; i < 40 && !m.run->done; ++i) {
      (void)m.run->feed.sender.try_send(chunk(i));
      std::this_thread::sleep_for(30ms);
    }
  });
  m.serve();
  // Joined before the first ASSERT below: a failure there returns from the test, and a thread
  // still joinable would end the process.
  feeder.join();
  ASSERT_TRUE(m.run->wait_done());
  EXPECT_EQ(peer.connection_count(), 5u);
  ASSERT_EQ(m.run->sink->errors.size(), 1u);
  EXPECT_EQ(m.run->sink->errors[0].second, std::string(kManagedMessage));
  auto finals = m.run->sink->texts(true);
  ASSERT_FALSE(finals.empty());
  EXPECT_EQ(finals.back(), "managed words");
  for (const auto& line : log.all()) {
    // Checks the log for parts of the token, the peer's address, the session id, the server's own
    // error text ("plan") and the reconnect and failure lines that keyed mode writes.
    for (const char* secret : {"TOK", "SECRET", "127.0.0.1", "SID-42", "reconnecting", "stream failed", "plan"})
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace elevenlabs
