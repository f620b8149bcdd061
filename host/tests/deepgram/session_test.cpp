// The Deepgram stream task against the local TLS peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

#include "deepgram/protocol.h"
#include "deepgram/session.h"
#include "realtime/task.h"
#include "support/ws_peer.h"
#include "test_util.h"

namespace deepgram {
namespace {

using namespace std::chrono_literals;
using events::AudioSource;
using realtime::AudioChunk;
using testsupport::ConnectionScript;
using testsupport::DeepgramPlay;
using testsupport::PeerConnection;
using testsupport::PeerFrame;
using testsupport::WsPeer;

// Capture time of chunk 0 in milliseconds; expected times below are this plus 50 ms per chunk.
constexpr uint64_t kT0 = 1'700'000'000'000;

// One chunk is 800 samples, 50 ms at 16 kHz. A loud chunk's first sample is 1000 + 7 * i, which
// lets the scripted peer read the number back: chunk 5 starts with 1035. Quiet samples stay
// between -2 and 2 and do not depend on `i`, so quiet chunks differ in their start time but not in
// their bytes.
AudioChunk chunk(int i, bool loud = true) {
  AudioChunk c;
  c.samples.resize(800);
  for (size_t k = 0; k < c.samples.size(); ++k)
    c.samples[k] = loud ? int16_t(1000 + i * 7 + int(k % 13)) : int16_t(int(k % 5) - 2);
  c.started_at_ms = kT0 + uint64_t(i) * 50;
  return c;
}

// The sample bytes of chunks `from` up to but not including `to`, as one string to compare with
// what the peer received.
std::string bytes_of(int from, int to, bool loud = true) {
  std::string out;
  for (int i = from; i < to; ++i) out += realtime::pcm16_le_bytes(chunk(i, loud).samples);
  return out;
}

// The stream thread writes here while the test reads, so access goes through the mutex. Tests that
// read the vectors directly take the lock themselves.
struct Recorder : realtime::TranscriptSink {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<events::TranscriptEvent> transcripts;
  std::vector<std::pair<AudioSource, std::string>> errors;
  std::vector<std::deque<AudioChunk>> kept;  // audio sent on as a segment

  void emit_transcript(const events::TranscriptEvent& e) override {
    std::lock_guard lock(mutex);
    transcripts.push_back(e);
    cv.notify_all();
  }
  void report_stream_error(AudioSource s, std::string m) override {
    std::lock_guard lock(mutex);
    errors.emplace_back(s, std::move(m));
    cv.notify_all();
  }
  void keep_untranscribed(AudioSource, std::deque<AudioChunk> audio) override {
    std::lock_guard lock(mutex);
    kept.push_back(std::move(audio));
    cv.notify_all();
  }
  // Texts of the final (true) or interim (false) transcripts, in order.
  std::vector<std::string> texts(bool final) {
    std::lock_guard lock(mutex);
    // Events with empty text are skipped, so one that merely marks the end of speech does not show
    // up in the list.
    std::vector<std::string> out;
    for (const auto& t : transcripts)
      if (t.is_final == final && !t.text.empty()) out.push_back(t.text);
    return out;
  }
  // Counts interim and final events together, including those with empty text. Returns false on
  // timeout instead of failing, so callers wrap it in an assertion.
  bool wait_transcripts(size_t n, std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, t, [&] { return transcripts.size() >= n; });
  }
};

// Log lines with the time they were written.
struct TimedLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<realtime::Clock::time_point, std::string>> lines;
  sv::LogSink previous;
  TimedLog() {
    // The sink captures `this` and is called from the stream's thread. Tests declare the log
    // before the `StreamRun`, so destruction, in reverse order, joins that thread before the sink
    // goes away.
    previous = sv::set_log_sink([this](const std::string& l) {
      std::lock_guard lock(mutex);
      lines.emplace_back(realtime::Clock::now(), l);
      cv.notify_all();
    });
  }
  // Puts back the sink that was set before, so no log call can reach this object once it is gone.
  ~TimedLog() { sv::set_log_sink(previous); }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [t, l] : lines) out.push_back(l);
    return out;
  }
  // Looks through the lines already written before it waits, so a line logged ahead of the call is
  // found too.
  bool wait_line(const std::string& part, std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, t, [&] {
      for (auto& [at, l] : lines)
        if (l.find(part) != std::string::npos) return true;
      return false;
    });
  }
};

// One stream task on its own thread, fed by the test.
struct StreamRun {
  // Emptied by `start`, which moves it out. Settings must therefore be changed before the start.
  DeepgramStreamConfig config;
  realtime::StreamFeed feed;
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
  std::shared_ptr<realtime::AbortSignal> abort = std::make_shared<realtime::AbortSignal>();
  // A shared handle to the flag that tells whether the stream is still usable; tests read it after
  // the task has ended.
  realtime::StreamActive active;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  // Guarded by `mutex` and set once `run_deepgram_stream` has returned.
  bool done = false;

  StreamRun(const std::string& url, std::string key, AudioSource source = AudioSource::Mic)
      : config(deepgram_stream_config(source, {"nova-3", "en"}, std::move(key), url)) {
    auto& s = config.settings;
    // A short tick lets the task notice timeouts and a stop quickly, which the tests with waits of
    // a few hundred milliseconds need.
    s.tick = 20ms;
    s.connect_timeout = 3s;
  }
  DeepgramSettings& settings() { return config.settings; }

  void start() {
    // Splits the configuration into the end that feeds audio, kept here, and the end the task runs
    // with.
    auto [f, session] = std::move(config).split();
    feed = std::move(f);
    active = feed.stream_active;
    // The settings move into the closure and out again into the task; `mutable` is what permits
    // the second move.
    thread = std::thread([this, settings = std::move(session.settings)]() mutable {
      run_deepgram_stream(std::move(settings), sink, abort);
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    });
  }
  void send(int from, int to, bool loud = true) {
    // The assertion also catches a full or closed channel. A failing ASSERT leaves just this
    // function, so the test itself goes on.
    for (int i = from; i < to; ++i) ASSERT_EQ(feed.sender.try_send(chunk(i, loud)), realtime::AudioChannel::SendResult::Sent);
  }
  // Dropping the sender closes the channel, which is how the task learns that recording has
  // stopped. Audio queued before that is still handled.
  void stop() { feed.sender.reset(); }
  bool wait_done(std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, t, [&] { return done; });
  }
  // A wait of zero only asks whether the task has ended. If a test failed halfway the task may
  // still be running, and joining without the abort could block forever.
  ~StreamRun() {
    if (thread.joinable()) {
      if (!wait_done(0ms)) abort->abort();
      thread.join();
    }
  }
};

// Plays Deepgram by recognising each loud test chunk i as the word "c<i>": after each chunk an
// interim over the words since the last final, a final every `final_every` words and on
// Finalize or CloseStream. Its stream times start at 0 on every connection.
struct WordsPlay {
  size_t final_every = 0;  // 0: finals only on Finalize and CloseStream
  int stall_after = -1;    // after this many audio frames nothing more is answered or closed
  // What follows a CloseStream: `Answer` finalises the remaining words and closes with 1000,
  // `Drop` cuts the link, and `Ignore` leaves the client to its own close wait.
  enum class AtClose { Answer, Drop, Ignore } at_close = AtClose::Answer;
};
// The returned script shares one `State` among its calls through a shared pointer. Every call of
// this function makes a fresh one, so a script for a second connection counts from 0 again.
ConnectionScript words_peer(WordsPlay play) {
  struct State {
    // Both count samples: all audio received so far, and where the audio after the last final
    // begins. Their difference is the span of the next answer.
    uint64_t received = 0, pending_from = 0;
    std::vector<std::string> words;
    int frames = 0;
  };
  auto st = std::make_shared<State>();
  ConnectionScript script;
  script.on_frame = [st, play](testsupport::PeerLink& link, const PeerFrame& f) {
    if (play.stall_after >= 0 && st->frames >= play.stall_after) return;
    // Sends the words since the last final with their span in seconds. With a final after 4 chunks
    // and 7 received, `pending_from` is 3200 and `received` 5600: start 0.2 s, duration 0.15 s. A
    // final then clears the words and moves the start up, whereas an interim leaves both, so the
    // next answer repeats and extends it.
    auto answer = [&](bool final) {
      std::string text;
      std::vector<std::pair<std::string, std::optional<uint32_t>>> words;
      for (const auto& w : st->words) text += (text.empty() ? "" : " ") + w, words.emplace_back(w, std::nullopt);
      link.send_text(testsupport::deepgram_results(double(st->pending_from) / 16000.0,
                                                   double(st->received - st->pending_from) / 16000.0, text, final,
                                                   final, false, words));
      if (final) st->words.clear(), st->pending_from = st->received;
    };
    if (f.kind == PeerFrame::Kind::Binary) {
      ++st->frames;
      // The first sample, put together from two little-endian bytes.
      const auto first = int16_t(uint8_t(f.data[0]) | uint8_t(f.data[1]) << 8);
      // Quiet chunks start with -2 and add no word. For a loud one the formula is reversed: (1035
      // - 1000) / 7 gives "c5".
      if (first >= 1000) st->words.push_back("c" + std::to_string((first - 1000) / 7));
      // Two bytes per sample. Quiet audio counts as well, so the stream times stay right across
      // silence.
      st->received += f.data.size() / 2;
      // The frame that reaches the limit is still counted but gets no answer. Later frames,
      // control messages included, stop at the check at the top.
      if (play.stall_after >= 0 && st->frames >= play.stall_after) return;
      if (st->words.empty()) return;
      // With `final_every` 4, chunks 0 to 2 bring interims and chunk 3 brings the final "c0 c1 c2
      // c3".
      answer(play.final_every > 0 && st->words.size() >= play.final_every);
    } else if (f.kind == PeerFrame::Kind::Text && f.data.find("Finalize") != std::string::npos) {
      // Answers even when no words are pending, with an empty final.
      answer(true);
    } else if (f.kind == PeerFrame::Kind::Text && f.data.find("CloseStream") != std::string::npos) {
      if (play.at_close == WordsPlay::AtClose::Drop) return link.drop();
      if (play.at_close == WordsPlay::AtClose::Ignore) return;
      if (!st->words.empty()) answer(true);
      link.send_close(uint16_t{1000});
    }
  };
  return script;
}

// The text the scripted peer forms for a range of chunks: `words(4, 7)` is "c4 c5 c6".
std::string words(int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += (out.empty() ? "c" : " c") + std::to_string(i);
  return out;
}

// Counts frames of all kinds, text frames too. `conn` is zero-based, so the size is checked before
// indexing.
bool has_frames(const WsPeer& peer, size_t conn, size_t n) {
  return peer.wait_for([&](const std::vector<PeerConnection>& c) { return c.size() > conn && c[conn].frames.size() >= n; });
}

// Pins the production values, which other tests shorten. The source makes a difference in one
// setting, speaker separation: on for system audio, off for the microphone, in the flag as well as
// in the address.
TEST(DeepgramConfig, SettingsTable) {
  for (auto source : {AudioSource::Mic, AudioSource::System}) {
    auto config = deepgram_stream_config(source, {"nova-3", "de"}, "key");
    const auto& s = config.settings;
    EXPECT_EQ(s.silence_gate_ms, 2000u);
    EXPECT_EQ(s.connect_timeout, 8s);
    EXPECT_EQ(s.keep_alive_interval, 8s);
    EXPECT_EQ(s.close_wait, 2s);
    EXPECT_EQ(s.first_retry_delay, 500ms);
    EXPECT_EQ(s.retry_delay_cap, 8s);
    EXPECT_EQ(s.healthy_age, 5s);
    EXPECT_EQ(s.backlog_limit_ms, 5000u);
    EXPECT_EQ(s.max_attempts, 5u);
    EXPECT_EQ(s.api_key.reveal(), "key");
    EXPECT_EQ(s.source, source);
    EXPECT_EQ(config.source, source);
    bool system = source == AudioSource::System;
    EXPECT_EQ(s.diarize, system);
    EXPECT_EQ(s.url, deepgram_listen_url("wss://api.deepgram.com/v1/listen", "nova-3", "de", system));
    EXPECT_STREQ(config.feed.provider, "deepgram");
    EXPECT_EQ(config.feed.chunk_size, 800u);
    EXPECT_TRUE(config.feed.stream_active->load());
    // Both halves hold the same flag object, not two copies. A change made by the task is
    // therefore seen by whoever feeds the audio.
    EXPECT_EQ(config.feed.stream_active.get(), s.stream.stream_active.get());
  }
}

TEST(DeepgramSession, StreamsResultsAndEndsCleanlyOnStop) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript script;
  script.deepgram = DeepgramPlay{4000};  // final results every 5 chunks
  peer.script(0, script);
  // White space around the key is trimmed, while the tab inside it is kept and sent, as the header
  // check below shows.
  StreamRun run(peer.url(), "  se\tcret-key\n");
  run.start();
  run.send(0, 10);
  // Ten chunks with a final every five give exactly two results; stopping after both leaves
  // nothing pending.
  ASSERT_TRUE(run.sink->wait_transcripts(2));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  auto c = peer.connection(0);
  EXPECT_EQ(c.header("authorization"), "Token se\tcret-key");
  EXPECT_EQ(c.target.rfind("/v1/listen?model=nova-3&language=en&encoding=linear16", 0), 0u) << c.target;
  EXPECT_EQ(c.target.find("secret"), std::string::npos);
  EXPECT_TRUE(c.binary_bytes() == bytes_of(0, 10));
  // Ten chunks arrive as ten frames: they are neither merged nor split on the way.
  EXPECT_EQ(c.of_kind(PeerFrame::Kind::Binary).size(), 10u);
  auto texts = c.of_kind(PeerFrame::Kind::Text);
  // A short stream without silence needs neither Finalize nor KeepAlive, just the closing message.
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"type":"CloseStream"})");

  std::lock_guard lock(run.sink->mutex);
  const auto& t = run.sink->transcripts;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "w1");
  EXPECT_EQ(t[0].source, AudioSource::Mic);
  EXPECT_EQ(t[0].started_at, kT0);
  // Five chunks of 50 ms, so the second result starts where the first one ends.
  EXPECT_EQ(t[0].ended_at, kT0 + 250);
  EXPECT_EQ(t[1].started_at, kT0 + 250);
  EXPECT_EQ(t[1].ended_at, kT0 + 500);
  EXPECT_TRUE(run.sink->errors.empty());
  // A requested stop leaves the flag set. It is cleared on failure, as the tests on giving up
  // show.
  EXPECT_TRUE(run.active->load());
  EXPECT_TRUE(log.texts().empty());  // a clean end writes no line
}

TEST(DeepgramSession, SilenceFinalizesHoldsKeepsAliveAndResumesWithPreroll) {
  WsPeer peer;
  ConnectionScript script;
  script.deepgram = DeepgramPlay{0, false, true};
  peer.script(0, script);
  StreamRun run(peer.url(), "key");
  // Cut down from 8 s so that a keep-alive falls within the test.
  run.settings().keep_alive_interval = 200ms;
  run.start();
  run.send(0, 1);  // once this arrived the task streams (audio before that waits in the backlog)
  ASSERT_TRUE(has_frames(peer, 0, 1));
  // The silence gate is 2000 ms, or 40 chunks. Of these 50 quiet chunks the first 40 still go out
  // and the last 10 are held back.
  run.send(1, 51, false);  // 2.5 s of silence
  // 42 frames are the loud chunk, the 40 quiet ones and the Finalize.
  ASSERT_TRUE(has_frames(peer, 0, 42));
  // Nothing more is sent until the keep-alive interval has passed.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c[0].of_kind(PeerFrame::Kind::Text).size() >= 2; }));
  // A loud chunk ends the hold. The newest held chunks go out ahead of it, so the beginning of a
  // word is not cut off.
  run.send(51, 52, true);
  // 48 audio frames: 41 from before the hold, 6 held ones and the loud one.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c[0].of_kind(PeerFrame::Kind::Binary).size() >= 48; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  auto c = peer.connection(0);
  // Writes the connection as one letter per frame, so that order and number can be compared as
  // text.
  std::string summary;
  for (const auto& f : c.frames)
    summary += f.kind == PeerFrame::Kind::Binary          ? "a"
               : f.data == R"({"type":"Finalize"})"      ? "F"
               : f.data == R"({"type":"KeepAlive"})"     ? "K"
               : f.data == R"({"type":"CloseStream"})"   ? "C"
                                                          : "?";
  // 41 chunks (the loud one and 40 silent ones), Finalize once, keep-alives while holding,
  // the 6 newest held chunks and the loud one, CloseStream.
  EXPECT_EQ(summary.substr(0, 42), std::string(41, 'a') + "F") << summary;
  size_t resumed = summary.find('a', 42);
  ASSERT_NE(resumed, std::string::npos) << summary;
  // Between Finalize and the resumed audio there may be nothing but keep-alives. How many depends
  // on timing, so at least one is required below.
  EXPECT_EQ(summary.substr(42, resumed - 42), std::string(resumed - 42, 'K')) << summary;
  EXPECT_GE(resumed - 42, 1u) << summary;
  EXPECT_EQ(summary.substr(resumed), "aaaaaaaC") << summary;
  // Chunks 41 to 50 were held. The 6 newest, 45 to 50, are sent and 41 to 44 are skipped for good.
  std::string expected = bytes_of(0, 1) + bytes_of(1, 41, false) + bytes_of(45, 51, false) + bytes_of(51, 52);
  EXPECT_TRUE(c.binary_bytes() == expected);
}

TEST(DeepgramSession, StopWithoutAnswerClosesAfterTheWait) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript script;
  script.deepgram = DeepgramPlay{0, true, false};
  peer.script(0, script);
  StreamRun run(peer.url(), "key");
  run.settings().close_wait = 300ms;
  run.start();
  run.send(0, 3);
  ASSERT_TRUE(has_frames(peer, 0, 3));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  // The client closes the connection itself once the wait is over, with the normal code 1000, even
  // though the server stayed silent.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return !c[0].of_kind(PeerFrame::Kind::Close).empty(); }));
  EXPECT_EQ(peer.connection(0).of_kind(PeerFrame::Kind::Close)[0].code, 1000);
  // Three chunks of 50 ms without any text are the 150 ms named in the second line.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "[deepgram] mic stream: final results did not arrive in time",
                             "[deepgram] mic stream: ended before its final results; 150 ms of audio go on as a segment"}));
  EXPECT_TRUE(run.sink->errors.empty());
  // Without any text the audio goes on as a segment, whole.
  std::lock_guard lock(run.sink->mutex);
  ASSERT_EQ(run.sink->kept.size(), 1u);
  std::string kept;
  for (const auto& c : run.sink->kept[0]) kept += realtime::pcm16_le_bytes(c.samples);
  EXPECT_TRUE(kept == bytes_of(0, 3));
  // The kept audio carries its capture time along, so the segment can be placed in the transcript.
  EXPECT_EQ(run.sink->kept[0].front().started_at_ms, kT0);
}

// The connection ends at Stop before Deepgram's final results: dropped as CloseStream goes
// out, or its answer does not come within the close wait. The interim text on the page
// becomes final, over the span its interims covered; nothing goes on as a segment.
TEST(DeepgramSession, AStopWithoutFinalResultsKeepsTheLastInterimAsFinal) {
  for (auto at_close : {WordsPlay::AtClose::Drop, WordsPlay::AtClose::Ignore}) {
    SCOPED_TRACE(at_close == WordsPlay::AtClose::Drop ? "dropped" : "no answer");
    TimedLog log;
    WsPeer peer;
    // A final every 4 words, no stall, and then the chosen behaviour at CloseStream.
    peer.script(0, words_peer({4, -1, at_close}));
    StreamRun run(peer.url(), "key");
    run.settings().close_wait = 300ms;
    run.start();
    run.send(0, 7);  // c0-c3 final, interims up to "c4 c5 c6"
    ASSERT_TRUE(run.sink->wait_transcripts(5));
    run.stop();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(run.sink->texts(true), (std::vector<std::string>{words(0, 4), words(4, 7)}));
    // Seven chunks bring seven answers. The fourth is the final, which is why "c0 c1 c2 c3" is
    // missing among the interims.
    EXPECT_EQ(run.sink->texts(false), (std::vector<std::string>{"c0", words(0, 2), words(0, 3), "c4", words(4, 6), words(4, 7)}));
    std::lock_guard lock(run.sink->mutex);
    const auto& t = run.sink->transcripts;
    // The pending words start with chunk 4, at 4 * 50 ms, and end with chunk 6, at 7 * 50 ms.
    EXPECT_EQ(t.back().started_at, kT0 + 200);  // where its interims began and ended
    EXPECT_EQ(t.back().ended_at, kT0 + 350);
    // The text made final at the stop also ends the utterance, as no further result will come to
    // do so.
    EXPECT_TRUE(t.back().speech_final);
    EXPECT_TRUE(run.sink->kept.empty());
    EXPECT_TRUE(run.sink->errors.empty());
    EXPECT_TRUE(log.wait_line("[deepgram] mic stream: ended before its final results; the last interim text is kept as final"));
  }
}

// A connection that takes audio but answers nothing, without closing: after the answer
// timeout it counts as lost, and the audio since the last final goes out again on the next
// connection (whose times start at 0 again). The page gets every word once as final, and
// no interim twice.
TEST(DeepgramSession, AStalledConnectionIsLostAndItsAudioResent) {
  TimedLog log;
  WsPeer peer;
  peer.script(0, words_peer({4, 10}));  // finals for c0-c7, then silent from the 10th frame on
  peer.script(1, words_peer({4}));
  StreamRun run(peer.url(), "key");
  // Audio flows for 1.5 s in all, so this timeout strikes while chunks are still being sent.
  run.settings().answer_timeout = 500ms;
  run.settings().first_retry_delay = 50ms;
  run.settings().close_wait = 1s;
  run.start();
  // Sending everything at once would leave no audio flowing during the silence, and the timeout
  // counts silence while audio is sent.
  for (int i = 0; i < 30; ++i) {  // at the capture pace
    run.send(i, i + 1);
    std::this_thread::sleep_for(50ms);
  }
  // Chunks 8 to 29 are the 22 not covered by a final on the first connection. Stopping earlier
  // would cut the resend short.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2 && c[1].samples >= 22 * 800; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  EXPECT_TRUE(log.wait_line("[deepgram] mic stream: Deepgram connection lost: no answer for 0.5 s while audio was sent "
                            "\u2014 reconnecting in 50 ms (attempt 2/5)"))
      << testing::PrintToString(log.texts());
  EXPECT_TRUE(peer.connection(1).binary_bytes().substr(0, 2 * 800 * 22) == bytes_of(8, 30));
  std::string all;
  // Joined before comparing, because where the finals fall may vary. What matters is that each
  // word comes once and in order.
  for (const auto& f : run.sink->texts(true)) all += (all.empty() ? "" : " ") + f;
  EXPECT_EQ(all, words(0, 30));
  auto interims = run.sink->texts(false);
  // Sorting puts equal texts side by side, where `adjacent_find` detects them. Connection 0
  // already showed the interim "c8" before it stalled, and connection 1 starts with the same text
  // again, which must not reach the page twice.
  auto sorted = interims;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << testing::PrintToString(interims);
  EXPECT_TRUE(run.sink->errors.empty());
}

// Audio sent without a final goes out again even when more audio waits behind it than the
// backlog holds; what the limits drop, from either buffer, is logged to the millisecond.
TEST(DeepgramSession, ResentAudioCountsApartFromTheBacklogAndEveryDropIsLogged) {
  TimedLog log;
  WsPeer peer;
  peer.script(0, words_peer({}));  // interims only
  ConnectionScript slow = words_peer({});
  // Keeps the second connection unfinished long enough for the backlog to overflow.
  slow.handshake_delay = 1500ms;
  peer.script(1, slow);
  StreamRun run(peer.url(), "key");
  run.settings().first_retry_delay = 50ms;
  // In chunks, the backlog holds 10 and the buffer of sent audio 8. Limits that differ make it
  // visible which of the two dropped what.
  run.settings().backlog_limit_ms = 500;
  run.settings().sent_audio_limit_ms = 400;
  run.start();
  run.send(0, 10);  // 500 ms sent, no final: the buffer keeps the newest 400
  // Each chunk is answered by one interim, so ten results mean that all ten chunks have arrived
  // before the link is cut.
  ASSERT_TRUE(run.sink->wait_transcripts(10));
  peer.link(0)->drop();
  // The connection counts as soon as it is opened, while its handshake is still held back.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2; }));
  run.send(10, 30);  // 1000 ms while reconnecting; the backlog keeps the newest 500
  ASSERT_TRUE(log.wait_line("dropped while reconnecting"));
  // 8 resent chunks plus 10 from the backlog.
  ASSERT_TRUE(has_frames(peer, 1, 18));
  run.stop();
  ASSERT_TRUE(run.wait_done());
  // First the sent audio without a final, chunks 2 to 9, then the backlog, chunks 20 to 29. Chunks
  // 0 and 1 fell out of the one buffer and 10 to 19 out of the other.
  EXPECT_TRUE(peer.connection(1).binary_bytes() == bytes_of(2, 10) + bytes_of(20, 30));
  // The 100 ms the sent buffer let go of once the connection was lost, then the 500 ms the
  // backlog let go of during the slow connect.
  auto lines = log.texts();
  // Leaves just the lines about dropped audio, since reconnecting writes lines of its own.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.find("dropped") == std::string::npos; }),
              lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"[deepgram] mic stream: 100 ms of audio dropped while reconnecting",
                                             "[deepgram] mic stream: 500 ms of audio dropped while reconnecting"}));
}

TEST(DeepgramSession, ReconnectSendsOutageAudioFirstAfterAHealthyConnection) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript unavailable;
  unavailable.mode = ConnectionScript::Mode::Http;
  unavailable.http_status = 503;
  ConnectionScript dropping;
  dropping.deepgram = DeepgramPlay{800};
  // Shared so that the count survives between calls of the script; the link is cut at the fifth
  // audio frame.
  auto seen = std::make_shared<int>(0);
  dropping.on_frame = [seen](testsupport::PeerLink& link, const PeerFrame& f) {
    if (f.kind == PeerFrame::Kind::Binary && ++*seen == 5) link.drop();
  };
  ConnectionScript answering;
  answering.deepgram = DeepgramPlay{};
  peer.script(0, unavailable);
  peer.script(1, dropping);
  peer.script(2, answering);
  StreamRun run(peer.url(), "key");
  run.start();
  // Audio is sent only after the first attempt has failed, so it has to wait in the backlog.
  ASSERT_TRUE(log.wait_line("reconnecting in"));
  run.send(0, 5);  // waits in the backlog, then goes to connection 1
  // One result is enough to make connection 1 count as healthy, which the retry numbers below
  // depend on.
  ASSERT_TRUE(run.sink->wait_transcripts(1));
  // The text of the 503 line does not contain this phrase, so the wait ends with the loss of
  // connection 1 and not with the earlier failure.
  ASSERT_TRUE(log.wait_line("Deepgram connection"));
  run.send(5, 20);  // the outage
  // The 15 chunks of the outage are through before new ones follow, which puts the order of old
  // and new audio to the test.
  ASSERT_TRUE(has_frames(peer, 2, 15));
  run.send(20, 25);
  ASSERT_TRUE(has_frames(peer, 2, 20));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  EXPECT_TRUE(peer.connection(1).binary_bytes() == bytes_of(0, 5));
  EXPECT_TRUE(peer.connection(2).binary_bytes() == bytes_of(5, 25));  // in order, no duplicates
  auto lines = log.texts();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[deepgram] mic stream: Deepgram is unavailable (HTTP 503) \u2014 reconnecting in 500 ms (attempt 2/5)");
  // After results the count and the delay start again.
  EXPECT_EQ(lines[1].rfind("[deepgram] mic stream: Deepgram connection ", 0), 0u) << lines[1];
  // Without the reset this second failure would read 1000 ms and attempt 3/5.
  EXPECT_NE(lines[1].find(" \u2014 reconnecting in 500 ms (attempt 2/5)"), std::string::npos) << lines[1];
  EXPECT_TRUE(run.sink->errors.empty());
}

// The server plays a connection that answers a CloseStream by closing; `on_binary` sees the
// count of audio frames received so far.
ConnectionScript scripted(std::function<void(testsupport::PeerLink&, int)> on_binary) {
  ConnectionScript s;
  // One counter per script, so frames are numbered from 1 on each connection that has its own.
  auto count = std::make_shared<int>(0);
  s.on_frame = [count, on_binary](testsupport::PeerLink& link, const PeerFrame& f) {
    if (f.kind == PeerFrame::Kind::Binary) on_binary(link, ++*count);
    if (f.kind == PeerFrame::Kind::Text && f.data == R"({"type":"CloseStream"})") link.send_close(uint16_t{1000});
  };
  return s;
}

TEST(DeepgramSession, ADroppedConnectionResendsTheUtteranceInProgress) {
  // Connection 0 finalises the first 200 ms, shows an interim for what follows and is dropped
  // mid-utterance. Connection 1 hears that utterance again from its start, so its final result
  // holds the whole of it, at the times the audio was captured, and nothing already final twice.
  TimedLog log;
  WsPeer peer;
  // Four chunks are 0.2 s, so the final covers chunks 0 to 3. The interim at frame 6 covers chunks
  // 4 and 5, and the link is cut at frame 7 with no final for them.
  peer.script(0, scripted([](testsupport::PeerLink& link, int n) {
    if (n == 4) link.send_text(testsupport::deepgram_results(0, 0.2, "first part", true, true, false));
    if (n == 6) link.send_text(testsupport::deepgram_results(0.2, 0.1, "sec", false, false, false));
    if (n == 7) link.drop();
  }));
  // Frames 1 to 6 of this connection are chunks 4 to 9. Their 0.3 s are reported from 0, as the
  // server knows nothing of the earlier connection.
  peer.script(1, scripted([](testsupport::PeerLink& link, int n) {
    if (n == 6) link.send_text(testsupport::deepgram_results(0, 0.3, "second part of it", true, true, false));
  }));
  StreamRun run(peer.url(), "key");
  run.settings().first_retry_delay = 50ms;
  run.start();
  run.send(0, 4);
  // The final must be handled before more audio goes out, as it decides which chunks need
  // resending.
  ASSERT_TRUE(run.sink->wait_transcripts(1));
  run.send(4, 7);
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2 && c[1].upgraded; }));
  run.send(7, 10);
  ASSERT_TRUE(run.sink->wait_transcripts(3));
  ASSERT_TRUE(has_frames(peer, 1, 6));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  EXPECT_TRUE(peer.connection(0).binary_bytes() == bytes_of(0, 7));
  // Chunks 4 to 6 went out on both connections, since no final had covered them on the first.
  EXPECT_TRUE(peer.connection(1).binary_bytes() == bytes_of(4, 10));  // from the last final on, in order
  std::lock_guard lock(run.sink->mutex);
  const auto& t = run.sink->transcripts;
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].text, "first part");
  EXPECT_TRUE(t[0].is_final);
  EXPECT_EQ(t[0].started_at, kT0);
  EXPECT_EQ(t[0].ended_at, kT0 + 200);
  EXPECT_EQ(t[1].text, "sec");
  EXPECT_FALSE(t[1].is_final);
  EXPECT_EQ(t[2].text, "second part of it");
  EXPECT_TRUE(t[2].is_final);
  EXPECT_EQ(t[2].started_at, kT0 + 200);  // on the first connection's clock
  // 0.3 s of audio after the start at 200 ms.
  EXPECT_EQ(t[2].ended_at, kT0 + 500);
  EXPECT_TRUE(run.sink->errors.empty());
}

TEST(DeepgramSession, AudioDroppedDuringASlowReconnectIsLogged) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript first;
  first.deepgram = DeepgramPlay{800};  // every chunk final
  ConnectionScript slow;
  slow.deepgram = DeepgramPlay{};
  slow.handshake_delay = 1500ms;
  peer.script(0, first);
  peer.script(1, slow);
  StreamRun run(peer.url(), "key");
  run.settings().first_retry_delay = 50ms;
  run.settings().backlog_limit_ms = 500;
  run.start();
  run.send(0, 3);
  // Three finals cover the three chunks, so nothing sent needs to go out again and the backlog
  // alone is under test.
  ASSERT_TRUE(run.sink->wait_transcripts(3));
  peer.link(0)->drop();
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2; }));  // connecting, held back
  run.send(3, 23);  // 1000 ms while the backlog holds 500
  ASSERT_TRUE(log.wait_line("dropped while reconnecting"));
  ASSERT_TRUE(has_frames(peer, 1, 10));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  // Of chunks 3 to 22 the backlog keeps the last ten, 13 to 22.
  EXPECT_TRUE(peer.connection(1).binary_bytes() == bytes_of(13, 23));  // the newest 500 ms
  auto lines = log.texts();
  // The loss is added up and logged in one line, not once per dropped chunk.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[deepgram] mic stream: 500 ms of audio dropped while reconnecting"), 1)
      << testing::PrintToString(lines);
  EXPECT_TRUE(run.sink->errors.empty());
}

TEST(DeepgramSession, ServerErrorThenCloseIsRetried) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript failing;
  // The error message arrives before the close frame, and its text is carried over into the reason
  // for the retry below.
  failing.on_open = [](testsupport::PeerLink& link) {
    link.send_text(R"({"type":"Error","description":"internal failure","variant":"X"})");
    link.send_close(uint16_t{1011}, "oops");
  };
  peer.script(0, failing);
  // A script with default values gives no final results, so the stop has to run into the shortened
  // close wait.
  peer.script(1, ConnectionScript{});
  StreamRun run(peer.url(), "key");
  run.settings().first_retry_delay = 50ms;
  run.settings().close_wait = 300ms;
  run.start();
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2 && c[1].upgraded; }));
  run.stop();
  ASSERT_TRUE(run.wait_done(5s));
  auto lines = log.texts();
  // No audio was sent in this test, so there is no fourth line about audio going on as a segment.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[deepgram] mic error: internal failure (X)");
  EXPECT_EQ(lines[1],
            "[deepgram] mic stream: Deepgram closed the connection (code 1011: oops) \u2014 internal failure (X)"
            " \u2014 reconnecting in 50 ms (attempt 2/5)");
  EXPECT_EQ(lines[2], "[deepgram] mic stream: final results did not arrive in time");
}

TEST(DeepgramSession, StopWhileConnectingGivesTheConnectOnlyTheCloseWait) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript stall;
  // The TLS handshake is left hanging, so the client is still connecting when the stop arrives.
  stall.mode = ConnectionScript::Mode::StallTls;
  peer.script(0, stall);
  StreamRun run(peer.url(), "key");
  // Far beyond the 10 s that `wait_done` allows: the task can end in time only if the stop
  // shortens the connect.
  run.settings().connect_timeout = 60s;
  run.settings().close_wait = 200ms;
  run.start();
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 1; }));
  run.send(0, 3);
  run.stop();
  ASSERT_TRUE(run.wait_done());  // long before the connect timeout
  // Giving up also closes the socket, so no half-open connection stays behind.
  EXPECT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_gone; }));
  EXPECT_TRUE(run.sink->errors.empty());
  // The audio that never went out is not lost: it goes on as a segment.
  EXPECT_EQ(log.texts(), std::vector<std::string>{
                             "[deepgram] mic stream: ended before its final results; 150 ms of audio go on as a segment"});
  std::lock_guard lock(run.sink->mutex);
  ASSERT_EQ(run.sink->kept.size(), 1u);
  EXPECT_EQ(run.sink->kept[0].size(), 3u);
}

TEST(DeepgramSession, StopDuringTheRetryWaitSendsTheBacklogOnOneMoreConnection) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript unavailable;
  unavailable.mode = ConnectionScript::Mode::Http;
  unavailable.http_status = 503;
  ConnectionScript answering;
  answering.deepgram = DeepgramPlay{};
  peer.script(0, unavailable);
  peer.script(1, answering);
  StreamRun run(peer.url(), "key");
  run.settings().first_retry_delay = 60s;  // the stop has to end the wait
  run.start();
  ASSERT_TRUE(log.wait_line("reconnecting in 60000 ms"));
  // Sent during the retry wait, so these chunks have nowhere to go but the backlog.
  run.send(0, 4);
  run.stop();
  ASSERT_TRUE(run.wait_done());
  // The stop ends the wait and grants one more attempt, which here delivers the audio.
  ASSERT_EQ(peer.connection_count(), 2u);
  auto c = peer.connection(1);
  EXPECT_TRUE(c.binary_bytes() == bytes_of(0, 4));
  auto texts = c.of_kind(PeerFrame::Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"type":"CloseStream"})");
  EXPECT_TRUE(run.sink->wait_transcripts(1));  // the last results were still handled
  EXPECT_TRUE(run.sink->errors.empty());
}

// A key the server refuses costs one connection. A key with a line break or a control character
// inside is turned down before any connection is made. Neither is retried, and the same message
// goes to the sink and to the log.
TEST(DeepgramSession, RefusedKeyAndInvalidKeyGiveUpAtOnce) {
  struct Case {
    std::string key;
    bool refused_by_server;
    std::string message;
  } cases[] = {
      {"bad-key", true, "Deepgram rejected the API key (HTTP 401: Invalid credentials (INVALID_AUTH))"},
      {"abc\ndef", false, "The Deepgram API key contains invalid characters"},
      {std::string("abc\x7f"), false, "The Deepgram API key contains invalid characters"},
  };
  for (const auto& c : cases) {
    TimedLog log;
    WsPeer peer;
    ConnectionScript refuse;
    refuse.mode = ConnectionScript::Mode::Http;
    refuse.http_status = 401;
    refuse.http_body = R"({"err_code":"INVALID_AUTH","err_msg":"Invalid credentials"})";
    refuse.http_content_type = "application/json";
    // Applies to any connection, so an unwanted retry would be refused as well and show up in the
    // count below.
    peer.default_script(refuse);
    StreamRun run(peer.url(), c.key, AudioSource::System);
    run.start();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(peer.connection_count(), c.refused_by_server ? 1u : 0u) << c.key;
    ASSERT_EQ(run.sink->errors.size(), 1u);
    EXPECT_EQ(run.sink->errors[0].first, AudioSource::System);
    EXPECT_EQ(run.sink->errors[0].second, c.message);
    // The cleared flag tells the feeding side that this stream is over.
    EXPECT_FALSE(run.active->load());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"[deepgram] system stream failed: " + c.message});
    // The feed stops: the channel is closed once the task has ended.
    EXPECT_EQ(run.feed.sender.try_send(chunk(0)), realtime::AudioChannel::SendResult::Closed);
  }
}

TEST(DeepgramSession, BacksOffFiveTimesWithTheRealDelaysThenReportsOnce) {
  uint16_t closed_port;
  {
    // The peer exists just long enough to give out a port. After the inner block nothing listens
    // there, so connecting fails.
    WsPeer gone;
    closed_port = gone.port();
  }
  TimedLog log;
  StreamRun run("wss://127.0.0.1:" + std::to_string(closed_port) + "/v1/listen", "key");
  auto started = realtime::Clock::now();
  run.start();
  run.send(0, 3);
  // The waits alone take 7.5 s, hence more than the usual 10 s of patience.
  ASSERT_TRUE(run.wait_done(20s));

  std::vector<std::pair<realtime::Clock::time_point, std::string>> lines;
  {
    std::lock_guard lock(log.mutex);
    lines = log.lines;
  }
  ASSERT_EQ(lines.size(), 5u);
  // The delay doubles after each failure. Five attempts have four waits between them, 7500 ms in
  // total, and the fifth failure is final.
  const int delays[] = {500, 1000, 2000, 4000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].second.rfind("[deepgram] mic stream: Couldn't connect to Deepgram: ", 0), 0u) << lines[i].second;
    // The line names the attempt to come, so the first failure, `i` = 0, announces attempt 2.
    std::string tail = "reconnecting in " + std::to_string(delays[i]) + " ms (attempt " + std::to_string(i + 2) + "/5)";
    EXPECT_NE(lines[i].second.find(tail), std::string::npos) << lines[i].second;
  }
  // Each wait lasted at least its delay.
  for (int i = 1; i < 5; ++i)
    EXPECT_GE(lines[i].first - lines[i - 1].first, std::chrono::milliseconds(delays[i - 1] - 5)) << i;
  // Measured from before the start, so it covers all four waits. The 5 ms allow for rounding of
  // the timers.
  EXPECT_GE(lines[4].first - started, 7500ms - 5ms);
  EXPECT_EQ(lines[4].second.rfind("[deepgram] mic stream failed: Couldn't connect to Deepgram: ", 0), 0u);
  EXPECT_NE(lines[4].second.find(" (gave up after 5 attempts)"), std::string::npos);
  ASSERT_EQ(run.sink->errors.size(), 1u);
  // The sink receives the same text as the log, without the log's prefix.
  EXPECT_EQ("[deepgram] mic stream failed: " + run.sink->errors[0].second, lines[4].second);
  EXPECT_FALSE(run.active->load());
}

TEST(DeepgramSession, AbortOfItsStreamTaskEndsWithoutReport) {
  WsPeer peer;
  auto config = deepgram_stream_config(AudioSource::Mic, {"nova-3", ""}, "key", peer.url());
  auto [feed, session] = std::move(config).split();
  // Behind a shared pointer, the settings can be moved out by a lambda that is not `mutable`.
  auto settings = std::make_shared<DeepgramSettings>(std::move(session.settings));
  auto sink = std::make_shared<Recorder>();
  auto task = realtime::StreamTask::start("deepgram-mic", [settings, sink](auto abort) {
    run_deepgram_stream(std::move(*settings), sink, abort);
  });
  for (int i = 0; i < 2; ++i) ASSERT_EQ(feed.sender.try_send(chunk(i)), realtime::AudioChannel::SendResult::Sent);
  ASSERT_TRUE(has_frames(peer, 0, 2));
  // The task is still running at this point, so its end below comes from the abort.
  EXPECT_FALSE(task->wait_for(0ms));
  task->abort();
  // Well below the default close wait, plus no answer is awaited: an abort drops the connection
  // instead of finishing the stream.
  ASSERT_TRUE(task->wait_for(2s));
  EXPECT_TRUE(sink->errors.empty());
  EXPECT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_gone; }));
  EXPECT_TRUE(peer.connection(0).of_kind(PeerFrame::Kind::Text).empty());  // no CloseStream
}

}  // namespace
}  // namespace deepgram
