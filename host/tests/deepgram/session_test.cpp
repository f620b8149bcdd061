// The Deepgram stream task against the local TLS peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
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

constexpr uint64_t kT0 = 1'700'000'000'000;

AudioChunk chunk(int i, bool loud = true) {
  AudioChunk c;
  c.samples.resize(800);
  for (size_t k = 0; k < c.samples.size(); ++k)
    c.samples[k] = loud ? int16_t(1000 + i * 7 + int(k % 13)) : int16_t(int(k % 5) - 2);
  c.started_at_ms = kT0 + uint64_t(i) * 50;
  return c;
}

std::string bytes_of(int from, int to, bool loud = true) {
  std::string out;
  for (int i = from; i < to; ++i) out += realtime::pcm16_le_bytes(chunk(i, loud).samples);
  return out;
}

struct Recorder : realtime::TranscriptSink {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<events::TranscriptEvent> transcripts;
  std::vector<std::pair<AudioSource, std::string>> errors;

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
    previous = sv::set_log_sink([this](const std::string& l) {
      std::lock_guard lock(mutex);
      lines.emplace_back(realtime::Clock::now(), l);
      cv.notify_all();
    });
  }
  ~TimedLog() { sv::set_log_sink(previous); }
  std::vector<std::string> texts() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [t, l] : lines) out.push_back(l);
    return out;
  }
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
  DeepgramStreamConfig config;
  realtime::StreamFeed feed;
  std::shared_ptr<Recorder> sink = std::make_shared<Recorder>();
  std::shared_ptr<realtime::AbortSignal> abort = std::make_shared<realtime::AbortSignal>();
  realtime::StreamActive active;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;

  StreamRun(const std::string& url, std::string key, AudioSource source = AudioSource::Mic)
      : config(deepgram_stream_config(source, {"nova-3", "en"}, std::move(key), url)) {
    auto& s = config.settings;
    s.tick = 20ms;
    s.connect_timeout = 3s;
  }
  DeepgramSettings& settings() { return config.settings; }

  void start() {
    auto [f, session] = std::move(config).split();
    feed = std::move(f);
    active = feed.stream_active;
    thread = std::thread([this, settings = std::move(session.settings)]() mutable {
      run_deepgram_stream(std::move(settings), sink, abort);
      std::lock_guard lock(mutex);
      done = true;
      cv.notify_all();
    });
  }
  void send(int from, int to, bool loud = true) {
    for (int i = from; i < to; ++i) ASSERT_EQ(feed.sender.try_send(chunk(i, loud)), realtime::AudioChannel::SendResult::Sent);
  }
  void stop() { feed.sender.reset(); }
  bool wait_done(std::chrono::milliseconds t = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, t, [&] { return done; });
  }
  ~StreamRun() {
    if (thread.joinable()) {
      if (!wait_done(0ms)) abort->abort();
      thread.join();
    }
  }
};

bool has_frames(const WsPeer& peer, size_t conn, size_t n) {
  return peer.wait_for([&](const std::vector<PeerConnection>& c) { return c.size() > conn && c[conn].frames.size() >= n; });
}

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
    EXPECT_EQ(config.feed.stream_active.get(), s.stream.stream_active.get());
  }
}

TEST(DeepgramSession, StreamsResultsAndEndsCleanlyOnStop) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript script;
  script.deepgram = DeepgramPlay{4000};  // final results every 5 chunks
  peer.script(0, script);
  StreamRun run(peer.url(), "  se\tcret-key\n");
  run.start();
  run.send(0, 10);
  ASSERT_TRUE(run.sink->wait_transcripts(2));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  auto c = peer.connection(0);
  EXPECT_EQ(c.header("authorization"), "Token se\tcret-key");
  EXPECT_EQ(c.target.rfind("/v1/listen?model=nova-3&language=en&encoding=linear16", 0), 0u) << c.target;
  EXPECT_EQ(c.target.find("secret"), std::string::npos);
  EXPECT_TRUE(c.binary_bytes() == bytes_of(0, 10));
  EXPECT_EQ(c.of_kind(PeerFrame::Kind::Binary).size(), 10u);
  auto texts = c.of_kind(PeerFrame::Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"type":"CloseStream"})");

  std::lock_guard lock(run.sink->mutex);
  const auto& t = run.sink->transcripts;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].text, "w1");
  EXPECT_EQ(t[0].source, AudioSource::Mic);
  EXPECT_EQ(t[0].started_at, kT0);
  EXPECT_EQ(t[0].ended_at, kT0 + 250);
  EXPECT_EQ(t[1].started_at, kT0 + 250);
  EXPECT_EQ(t[1].ended_at, kT0 + 500);
  EXPECT_TRUE(run.sink->errors.empty());
  EXPECT_TRUE(run.active->load());
  EXPECT_TRUE(log.texts().empty());  // a clean end writes no line
}

TEST(DeepgramSession, SilenceFinalizesHoldsKeepsAliveAndResumesWithPreroll) {
  WsPeer peer;
  ConnectionScript script;
  script.deepgram = DeepgramPlay{0, false, true};
  peer.script(0, script);
  StreamRun run(peer.url(), "key");
  run.settings().keep_alive_interval = 200ms;
  run.start();
  run.send(0, 1);  // once this arrived the task streams (audio before that waits in the backlog)
  ASSERT_TRUE(has_frames(peer, 0, 1));
  run.send(1, 51, false);  // 2.5 s of silence
  ASSERT_TRUE(has_frames(peer, 0, 42));
  // Nothing more is sent until the keep-alive interval has passed.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c[0].of_kind(PeerFrame::Kind::Text).size() >= 2; }));
  run.send(51, 52, true);
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c[0].of_kind(PeerFrame::Kind::Binary).size() >= 48; }));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  auto c = peer.connection(0);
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
  EXPECT_EQ(summary.substr(42, resumed - 42), std::string(resumed - 42, 'K')) << summary;
  EXPECT_GE(resumed - 42, 1u) << summary;
  EXPECT_EQ(summary.substr(resumed), "aaaaaaaC") << summary;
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
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return !c[0].of_kind(PeerFrame::Kind::Close).empty(); }));
  EXPECT_EQ(peer.connection(0).of_kind(PeerFrame::Kind::Close)[0].code, 0);  // without a code
  EXPECT_EQ(log.texts(), std::vector<std::string>{"[deepgram] mic stream: final results did not arrive in time"});
  EXPECT_TRUE(run.sink->errors.empty());
}

TEST(DeepgramSession, ReconnectSendsOutageAudioFirstAfterAHealthyConnection) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript unavailable;
  unavailable.mode = ConnectionScript::Mode::Http;
  unavailable.http_status = 503;
  ConnectionScript dropping;
  dropping.deepgram = DeepgramPlay{800};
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
  ASSERT_TRUE(log.wait_line("reconnecting in"));
  run.send(0, 5);  // waits in the backlog, then goes to connection 1
  ASSERT_TRUE(run.sink->wait_transcripts(1));
  ASSERT_TRUE(log.wait_line("Deepgram connection"));
  run.send(5, 20);  // the outage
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
  EXPECT_NE(lines[1].find(" \u2014 reconnecting in 500 ms (attempt 2/5)"), std::string::npos) << lines[1];
  EXPECT_TRUE(run.sink->errors.empty());
}

// The server plays a connection that answers a CloseStream by closing; `on_binary` sees the
// count of audio frames received so far.
ConnectionScript scripted(std::function<void(testsupport::PeerLink&, int)> on_binary) {
  ConnectionScript s;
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
  peer.script(0, scripted([](testsupport::PeerLink& link, int n) {
    if (n == 4) link.send_text(testsupport::deepgram_results(0, 0.2, "first part", true, true, false));
    if (n == 6) link.send_text(testsupport::deepgram_results(0.2, 0.1, "sec", false, false, false));
    if (n == 7) link.drop();
  }));
  peer.script(1, scripted([](testsupport::PeerLink& link, int n) {
    if (n == 6) link.send_text(testsupport::deepgram_results(0, 0.3, "second part of it", true, true, false));
  }));
  StreamRun run(peer.url(), "key");
  run.settings().first_retry_delay = 50ms;
  run.start();
  run.send(0, 4);
  ASSERT_TRUE(run.sink->wait_transcripts(1));
  run.send(4, 7);
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2 && c[1].upgraded; }));
  run.send(7, 10);
  ASSERT_TRUE(run.sink->wait_transcripts(3));
  ASSERT_TRUE(has_frames(peer, 1, 6));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  EXPECT_TRUE(peer.connection(0).binary_bytes() == bytes_of(0, 7));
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
  ASSERT_TRUE(run.sink->wait_transcripts(3));
  peer.link(0)->drop();
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2; }));  // connecting, held back
  run.send(3, 23);  // 1000 ms while the backlog holds 500
  ASSERT_TRUE(log.wait_line("dropped while reconnecting"));
  ASSERT_TRUE(has_frames(peer, 1, 10));
  run.stop();
  ASSERT_TRUE(run.wait_done());

  EXPECT_TRUE(peer.connection(1).binary_bytes() == bytes_of(13, 23));  // the newest 500 ms
  auto lines = log.texts();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "[deepgram] mic stream: 500 ms of audio dropped while reconnecting"), 1)
      << testing::PrintToString(lines);
  EXPECT_TRUE(run.sink->errors.empty());
}

TEST(DeepgramSession, ServerErrorThenCloseIsRetried) {
  TimedLog log;
  WsPeer peer;
  ConnectionScript failing;
  failing.on_open = [](testsupport::PeerLink& link) {
    link.send_text(R"({"type":"Error","description":"internal failure","variant":"X"})");
    link.send_close(uint16_t{1011}, "oops");
  };
  peer.script(0, failing);
  peer.script(1, ConnectionScript{});
  StreamRun run(peer.url(), "key");
  run.settings().first_retry_delay = 50ms;
  run.settings().close_wait = 300ms;
  run.start();
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 2 && c[1].upgraded; }));
  run.stop();
  ASSERT_TRUE(run.wait_done(5s));
  auto lines = log.texts();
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
  stall.mode = ConnectionScript::Mode::StallTls;
  peer.script(0, stall);
  StreamRun run(peer.url(), "key");
  run.settings().connect_timeout = 60s;
  run.settings().close_wait = 200ms;
  run.start();
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 1; }));
  run.send(0, 3);
  run.stop();
  ASSERT_TRUE(run.wait_done());  // long before the connect timeout
  EXPECT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_gone; }));
  EXPECT_TRUE(run.sink->errors.empty());
  EXPECT_TRUE(log.texts().empty());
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
  run.send(0, 4);
  run.stop();
  ASSERT_TRUE(run.wait_done());
  ASSERT_EQ(peer.connection_count(), 2u);
  auto c = peer.connection(1);
  EXPECT_TRUE(c.binary_bytes() == bytes_of(0, 4));
  auto texts = c.of_kind(PeerFrame::Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].data, R"({"type":"CloseStream"})");
  EXPECT_TRUE(run.sink->wait_transcripts(1));  // the last results were still handled
  EXPECT_TRUE(run.sink->errors.empty());
}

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
    peer.default_script(refuse);
    StreamRun run(peer.url(), c.key, AudioSource::System);
    run.start();
    ASSERT_TRUE(run.wait_done());
    EXPECT_EQ(peer.connection_count(), c.refused_by_server ? 1u : 0u) << c.key;
    ASSERT_EQ(run.sink->errors.size(), 1u);
    EXPECT_EQ(run.sink->errors[0].first, AudioSource::System);
    EXPECT_EQ(run.sink->errors[0].second, c.message);
    EXPECT_FALSE(run.active->load());
    EXPECT_EQ(log.texts(), std::vector<std::string>{"[deepgram] system stream failed: " + c.message});
    // The feed stops: the channel is closed once the task has ended.
    EXPECT_EQ(run.feed.sender.try_send(chunk(0)), realtime::AudioChannel::SendResult::Closed);
  }
}

TEST(DeepgramSession, BacksOffFiveTimesWithTheRealDelaysThenReportsOnce) {
  uint16_t closed_port;
  {
    WsPeer gone;
    closed_port = gone.port();
  }
  TimedLog log;
  StreamRun run("wss://127.0.0.1:" + std::to_string(closed_port) + "/v1/listen", "key");
  auto started = realtime::Clock::now();
  run.start();
  run.send(0, 3);
  ASSERT_TRUE(run.wait_done(20s));

  std::vector<std::pair<realtime::Clock::time_point, std::string>> lines;
  {
    std::lock_guard lock(log.mutex);
    lines = log.lines;
  }
  ASSERT_EQ(lines.size(), 5u);
  const int delays[] = {500, 1000, 2000, 4000};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(lines[i].second.rfind("[deepgram] mic stream: Couldn't connect to Deepgram: ", 0), 0u) << lines[i].second;
    std::string tail = "reconnecting in " + std::to_string(delays[i]) + " ms (attempt " + std::to_string(i + 2) + "/5)";
    EXPECT_NE(lines[i].second.find(tail), std::string::npos) << lines[i].second;
  }
  // Each wait lasted at least its delay.
  for (int i = 1; i < 5; ++i)
    EXPECT_GE(lines[i].first - lines[i - 1].first, std::chrono::milliseconds(delays[i - 1] - 5)) << i;
  EXPECT_GE(lines[4].first - started, 7500ms - 5ms);
  EXPECT_EQ(lines[4].second.rfind("[deepgram] mic stream failed: Couldn't connect to Deepgram: ", 0), 0u);
  EXPECT_NE(lines[4].second.find(" (gave up after 5 attempts)"), std::string::npos);
  ASSERT_EQ(run.sink->errors.size(), 1u);
  EXPECT_EQ("[deepgram] mic stream failed: " + run.sink->errors[0].second, lines[4].second);
  EXPECT_FALSE(run.active->load());
}

TEST(DeepgramSession, AbortOfItsStreamTaskEndsWithoutReport) {
  WsPeer peer;
  auto config = deepgram_stream_config(AudioSource::Mic, {"nova-3", ""}, "key", peer.url());
  auto [feed, session] = std::move(config).split();
  auto settings = std::make_shared<DeepgramSettings>(std::move(session.settings));
  auto sink = std::make_shared<Recorder>();
  auto task = realtime::StreamTask::start("deepgram-mic", [settings, sink](auto abort) {
    run_deepgram_stream(std::move(*settings), sink, abort);
  });
  for (int i = 0; i < 2; ++i) ASSERT_EQ(feed.sender.try_send(chunk(i)), realtime::AudioChannel::SendResult::Sent);
  ASSERT_TRUE(has_frames(peer, 0, 2));
  EXPECT_FALSE(task->wait_for(0ms));
  task->abort();
  ASSERT_TRUE(task->wait_for(2s));
  EXPECT_TRUE(sink->errors.empty());
  EXPECT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_gone; }));
  EXPECT_TRUE(peer.connection(0).of_kind(PeerFrame::Kind::Text).empty());  // no CloseStream
}

}  // namespace
}  // namespace deepgram
