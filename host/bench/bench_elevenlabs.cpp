// ElevenLabs chunk-to-wire latency against the local TLS peer: from the feed's non-blocking
// send putting a chunk on the channel to the server receiving its text frame (base64 and
// JSON included). The reference writes the same prepared text frames straight through the
// WebSocket client from the sending thread. Also: `audio_chunk_message` against a plain
// base64 encode of the same 3200 bytes.
//
//   build/host/bench/bench_elevenlabs
//
// Counters: p50_us / p99_us at real-time pacing (one 1600-sample chunk every 100 ms) and
// drain_ms for 256 chunks put on the channel at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "elevenlabs/client.h"
#include "elevenlabs/protocol.h"
#include "realtime/websocket.h"
#include "support/ws_peer.h"
#include "util/base64.h"
#include "util/json.h"

namespace {

using namespace std::chrono_literals;
using realtime::AudioChunk;
using realtime::Clock;
using testsupport::PeerFrame;
using testsupport::WsPeer;

// Sends numbered audio chunks to a local peer and takes latency from the arrival time stored with
// each received frame. A chunk's number travels in its first sample and is also its index in the
// table of send times, which is how report() pairs the two ends. Both stream benchmarks send a
// paced phase and then a burst, waiting for all frames of one before starting the next. The two
// small benchmarks at the end time only the encoding.
constexpr int kPaced = 50;  // 5 s of audio
constexpr int kDrain = 256;
// Lies outside 0 to 305, the numbers of the measured chunks, so report() passes over it while
// audio_frames() still counts it.
constexpr int kWarmUp = 1000;

AudioChunk numbered(int i) {
  AudioChunk c;
  c.samples.assign(1600, int16_t(1000));
  c.samples[0] = int16_t(i);
  c.started_at_ms = 1'700'000'000'000 + uint64_t(i) * 100;
  return c;
}

// The chunk number of an audio message, or -1.
int number_of(const PeerFrame& f) {
  auto j = sv::parse_json(f.data);
  if (!j || !j->is_object() || !j->contains("audio_base_64")) return -1;
  auto pcm = sv::base64_decode((*j)["audio_base_64"].get<std::string>());
  if (!pcm || pcm->size() < 2) return -1;
  // The sample is little-endian: chunk 300 arrives as bytes 0x2C, 0x01 and gives 0x2C | 0x01 << 8
  // = 300. The uint8_t casts keep bytes of 0x80 and above from being sign-extended.
  return int(int16_t(uint16_t(uint8_t((*pcm)[0])) | uint16_t(uint8_t((*pcm)[1])) << 8));
}

// Counts afresh on each call, over the first connection only; text frames that are not audio give
// -1 and add nothing.
size_t audio_frames(const WsPeer& peer) {
  if (peer.connection_count() == 0) return 0;
  size_t n = 0;
  for (const auto& f : peer.connection(0).of_kind(PeerFrame::Kind::Text)) n += number_of(f) >= 0;
  return n;
}

// Polls every 2 ms and gives up after 30 s with false. The polling step does not blur the
// latencies, as these use the frames' own arrival times.
bool wait_frames(const WsPeer& peer, size_t n) {
  auto until = Clock::now() + 30s;
  while (audio_frames(peer) < n) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Needs a first connection on the peer, and `sent` filled for all paced and burst chunks. The
// burst's figure runs from the first burst send to the latest burst arrival.
void report(benchmark::State& state, const WsPeer& peer, const std::vector<Clock::time_point>& sent) {
  std::vector<double> paced;
  Clock::time_point last;
  for (const auto& f : peer.connection(0).of_kind(PeerFrame::Kind::Text)) {
    int i = number_of(f);
    if (i >= 0 && i < kPaced) paced.push_back(std::chrono::duration<double, std::micro>(f.at - sent[size_t(i)]).count());
    if (i >= kPaced && i < kPaced + kDrain) last = std::max(last, f.at);
  }
  std::sort(paced.begin(), paced.end());
  // The index is cut to a whole number and capped at the last element: with 50 values, p50 is
  // index 25 and p99 is index 49, the slowest chunk.
  auto at = [&](double q) { return paced.empty() ? 0 : paced[std::min(paced.size() - 1, size_t(q * double(paced.size())))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["drain_ms"] = std::chrono::duration<double, std::milli>(last - sent[kPaced]).count();
}

struct NullSink : realtime::TranscriptSink {
  void emit_transcript(const events::TranscriptEvent&) override {}
  void report_stream_error(events::AudioSource, std::string) override {}
};

void BM_ElevenLabsStream(benchmark::State& state) {
  for (auto _ : state) {
    WsPeer peer;
    testsupport::ConnectionScript script;
    script.on_open = [](testsupport::PeerLink& l) { l.send_text(R"({"message_type":"session_started"})"); };
    peer.default_script(script);
    auto config = elevenlabs::elevenlabs_stream_config(events::AudioSource::Mic, {"", "", std::nullopt, std::nullopt},
                                                       "key", peer.url("/v1/speech-to-text/realtime"));
    // Has to be set before split(), which takes the config apart by move.
    config.settings.short_final_wait = 50ms;
    auto [feed, session] = std::move(config).split();
    auto sink = std::make_shared<NullSink>();
    std::thread task([settings = std::move(session.settings), sink]() mutable {
      elevenlabs::run_elevenlabs_stream(std::move(settings), sink);
    });
    (void)feed.sender.try_send(numbered(kWarmUp));
    // Once the warm-up frame has arrived the connection is up, so its setup does not count towards
    // the first paced chunk.
    wait_frames(peer, 1);
    std::vector<Clock::time_point> sent(kPaced + kDrain);
    for (int i = 0; i < kPaced; ++i) {
      // Stamped before the send, so the cost of the send call is part of the latency.
      sent[size_t(i)] = Clock::now();
      (void)feed.sender.try_send(numbered(i));
      std::this_thread::sleep_for(100ms);
    }
    // The extra 1 is the warm-up frame: 51 frames here and 307 after the burst.
    wait_frames(peer, 1 + kPaced);
    for (int i = kPaced; i < kPaced + kDrain; ++i) {
      sent[size_t(i)] = Clock::now();
      (void)feed.sender.try_send(numbered(i));
    }
    wait_frames(peer, 1 + kPaced + kDrain);
    report(state, peer, sent);
    // The sender is let go before the join, which blocks until the stream function returns.
    feed.sender.reset();
    task.join();
  }
}

void BM_ReferenceTextFrames(benchmark::State& state) {
  for (auto _ : state) {
    WsPeer peer;
    // Declared before the connection result, so the loop is destroyed after the socket.
    realtime::EventLoop loop;
    auto r = realtime::connect_websocket_wait(loop, peer.url(), {}, 5s);
    if (!r.socket) {
      state.SkipWithError(r.error.text.c_str());
      return;
    }
    std::vector<std::string> frames;
    // Encoded ahead of the timed sends, so the reference carries no base64 or JSON cost.
    for (int i = 0; i < kPaced + kDrain; ++i) frames.push_back(elevenlabs::audio_chunk_message(numbered(i).samples));
    std::vector<Clock::time_point> sent(kPaced + kDrain);
    for (int i = 0; i < kPaced; ++i) {
      sent[size_t(i)] = Clock::now();
      (void)r.socket->send_text(frames[size_t(i)]);
      std::this_thread::sleep_for(100ms);
    }
    // No warm-up chunk is sent here, as the socket is already connected, so the counts have no
    // extra 1.
    wait_frames(peer, kPaced);
    for (int i = kPaced; i < kPaced + kDrain; ++i) {
      sent[size_t(i)] = Clock::now();
      (void)r.socket->send_text(frames[size_t(i)]);
    }
    wait_frames(peer, kPaced + kDrain);
    report(state, peer, sent);
  }
}

void BM_AudioChunkMessage(benchmark::State& state) {
  auto samples = numbered(7).samples;
  for (auto _ : state) benchmark::DoNotOptimize(elevenlabs::audio_chunk_message(samples));
}

void BM_PlainBase64(benchmark::State& state) {
  // The conversion to bytes stays outside the loop, which leaves base64 alone in the time.
  auto bytes = realtime::pcm16_le_bytes(numbered(7).samples);
  for (auto _ : state) benchmark::DoNotOptimize(sv::base64_encode(bytes));
}

BENCHMARK(BM_PlainBase64);
BENCHMARK(BM_AudioChunkMessage);
// One iteration already holds 50 sleeps of 100 ms, and report() overwrites its counters on each
// pass. Real time is used because the thread mostly sleeps, which CPU time would not show.
BENCHMARK(BM_ReferenceTextFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ElevenLabsStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
