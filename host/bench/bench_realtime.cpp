// Chunk-to-wire latency of the Deepgram stream against the local TLS peer: from the feed's
// non-blocking send putting a chunk on the channel to the server receiving its binary
// frame. The reference writes the same frames straight through the WebSocket client from
// the sending thread (no channel, no stream task).
//
//   build/host/bench/bench_realtime
//
// Counters: p50_us / p99_us at real-time pacing (one 800-sample chunk every 50 ms) and
// drain_ms, the time from the first of 256 chunks put on the channel at once to the last
// frame arriving. Both start once the connection is up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>

#include "deepgram/session.h"
#include "realtime/websocket.h"
#include "support/ws_peer.h"

namespace {

using namespace std::chrono_literals;
using realtime::AudioChunk;
using realtime::Clock;
using testsupport::PeerFrame;
using testsupport::WsPeer;

constexpr int kPaced = 100;  // 5 s of audio
constexpr int kDrain = 256;
constexpr int kWarmUp = 1000;

AudioChunk numbered(int i) {
  AudioChunk c;
  c.samples.assign(800, int16_t(1000));
  c.samples[0] = int16_t(i);  // loud, and tells the frames apart
  c.started_at_ms = 1'700'000'000'000 + uint64_t(i) * 50;
  return c;
}

int number_of(const PeerFrame& f) {
  return int(int16_t(uint16_t(uint8_t(f.data[0])) | uint16_t(uint8_t(f.data[1])) << 8));
}

struct Stats {
  double p50_us = 0, p99_us = 0;
};

Stats percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size())))]; };
  return {at(0.50), at(0.99)};
}

// Latencies of frames numbered [from, from+n) given their send times.
std::vector<double> latencies(const WsPeer& peer, int from, int n, const std::vector<Clock::time_point>& sent) {
  std::vector<double> out;
  for (const auto& f : peer.connection(0).of_kind(PeerFrame::Kind::Binary)) {
    int i = number_of(f);
    if (i >= from && i < from + n)
      out.push_back(std::chrono::duration<double, std::micro>(f.at - sent[size_t(i)]).count());
  }
  return out;
}

bool wait_frames(const WsPeer& peer, size_t n) {
  return peer.wait_for([n](const auto& c) { return !c.empty() && c[0].of_kind(PeerFrame::Kind::Binary).size() >= n; }, 30s);
}

void report(benchmark::State& state, const std::vector<double>& paced, double drain_ms) {
  auto s = percentiles(paced);
  state.counters["p50_us"] = s.p50_us;
  state.counters["p99_us"] = s.p99_us;
  state.counters["drain_ms"] = drain_ms;
}

struct NullSink : realtime::TranscriptSink {
  void emit_transcript(const events::TranscriptEvent&) override {}
  void report_stream_error(events::AudioSource, std::string) override {}
};

void BM_DeepgramStream(benchmark::State& state) {
  for (auto _ : state) {
    WsPeer peer;
    testsupport::ConnectionScript answer_close;
    answer_close.deepgram = testsupport::DeepgramPlay{};
    peer.default_script(answer_close);
    auto config = deepgram::deepgram_stream_config(events::AudioSource::Mic, {"nova-3", ""}, "key", peer.url());
    auto [feed, session] = std::move(config).split();
    auto sink = std::make_shared<NullSink>();
    std::thread task([settings = std::move(session.settings), sink]() mutable {
      deepgram::run_deepgram_stream(std::move(settings), sink);
    });
    // Warm-up: once this chunk arrived the connection is up and the task streams.
    (void)feed.sender.try_send(numbered(kWarmUp));
    wait_frames(peer, 1);
    std::vector<Clock::time_point> sent(kPaced + kDrain);
    for (int i = 0; i < kPaced; ++i) {
      sent[size_t(i)] = Clock::now();
      (void)feed.sender.try_send(numbered(i));
      std::this_thread::sleep_for(50ms);
    }
    wait_frames(peer, 1 + kPaced);
    for (int i = kPaced; i < kPaced + kDrain; ++i) {
      sent[size_t(i)] = Clock::now();
      (void)feed.sender.try_send(numbered(i));
    }
    wait_frames(peer, 1 + kPaced + kDrain);
    auto frames = peer.connection(0).of_kind(PeerFrame::Kind::Binary);
    double drain_ms = std::chrono::duration<double, std::milli>(frames.back().at - sent[kPaced]).count();
    report(state, latencies(peer, 0, kPaced, sent), drain_ms);
    feed.sender.reset();
    task.join();
  }
}

void BM_ReferenceClient(benchmark::State& state) {
  for (auto _ : state) {
    WsPeer peer;
    realtime::EventLoop loop;
    auto r = realtime::connect_websocket_wait(loop, peer.url(), {}, 5s);
    if (!r.socket) {
      state.SkipWithError(r.error.text.c_str());
      return;
    }
    std::vector<Clock::time_point> sent(kPaced + kDrain);
    for (int i = 0; i < kPaced; ++i) {
      sent[size_t(i)] = Clock::now();
      (void)r.socket->send_binary(realtime::pcm16_le_bytes(numbered(i).samples));
      std::this_thread::sleep_for(50ms);
    }
    wait_frames(peer, kPaced);
    for (int i = kPaced; i < kPaced + kDrain; ++i) {
      sent[size_t(i)] = Clock::now();
      (void)r.socket->send_binary(realtime::pcm16_le_bytes(numbered(i).samples));
    }
    wait_frames(peer, kPaced + kDrain);
    auto frames = peer.connection(0).of_kind(PeerFrame::Kind::Binary);
    double drain_ms = std::chrono::duration<double, std::milli>(frames.back().at - sent[kPaced]).count();
    report(state, latencies(peer, 0, kPaced, sent), drain_ms);
  }
}

BENCHMARK(BM_ReferenceClient)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DeepgramStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
