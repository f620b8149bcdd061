// Capture-to-wire latency of Listen against the local TLS peer playing Deepgram.
//
//   build/host/bench/bench_listen
//
// - BM_ListenCaptureToWire: a whole Listen session (listen_start with Deepgram, scripted
//   microphone at 48 kHz in 10 ms blocks on a real-time grid). Each latency runs from the
//   start of the on_samples call that completes an 800-sample chunk to the server receiving
//   that chunk's frame, so it holds the resampling, conversion, cutting and non-blocking send
//   of the capture side on top of the stream's own way to the wire.
// - BM_DeepgramChannelToWire, the reference: the same chunks put on a Deepgram stream's
//   channel every 50 ms by hand, from the send to the frame's arrival.
// - BM_ListenStop: listen_stop of a running session whose server answers CloseStream at once.
//
// Counters: p50_us / p99_us (the frames after a 2 s warm-up), chunks; for the pipeline also
// call_p50_us / call_p99_us, the duration of the on_samples calls that cut those chunks;
// listen_stop_ms (median of the rounds) and listen_stop_max_ms. Frames are matched to
// chunks by their bytes (the input is noise, so no two chunks are alike), which also skips
// anything the stream sent that is not one of them.
//
// The p99 of one 20 s run moves by milliseconds with the machine's load; compare the two
// over repetitions (--benchmark_repetitions=5 --benchmark_filter=ToWire).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <thread>
#include <unordered_map>

#include "audio/pipeline.h"
#include "deepgram/session.h"
#include "realtime/machinery.h"
#include "support/listen_host.h"

namespace {

using namespace listen_support;
using testsupport::PeerFrame;
using testsupport::WsPeer;

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = kRate / 100;
constexpr double kSeconds = 22.0;        // 440 chunks
constexpr double kWarmUpSeconds = 2.0;   // the connect and its backlog
constexpr auto kChunkPeriod = std::chrono::milliseconds(50);

// Loud white noise: every chunk differs and no silence gate or detector pause interferes.
std::vector<float> noise(double seconds) {
  std::mt19937 gen(7);
  std::uniform_real_distribution<float> d(-0.4f, 0.4f);
  std::vector<float> x(static_cast<size_t>(seconds * kRate) / kBlock * kBlock);
  for (auto& v : x) v = d(gen);
  return x;
}

// The chunks the capture side cuts from the input, in order, with the block that cuts each
// one: the chunker itself, run block by block with its channel drained after every block.
struct Expected {
  std::vector<realtime::AudioChunk> chunks;
  std::vector<size_t> block;
  std::unordered_map<std::string, size_t> index;  // frame bytes to chunk number
};

Expected expected_chunks(const std::vector<float>& audio) {
  Expected e;
  auto parts = realtime::make_stream_parts("deepgram", 800);
  for (size_t b = 0; b * kBlock < audio.size(); ++b) {
    audio::push_stream_samples(parts.feed, std::span<const float>(audio.data() + b * kBlock, kBlock), kRate, 0);
    realtime::AudioChunk c;
    while (parts.ends.audio.try_recv(c) == realtime::AudioChannel::RecvResult::Chunk) {
      e.index.emplace(realtime::pcm16_le_bytes(c.samples), e.chunks.size());
      e.chunks.push_back(std::move(c));
      e.block.push_back(b);
    }
  }
  return e;
}

const std::vector<float>& input() {
  static const std::vector<float> audio = noise(kSeconds);
  return audio;
}
const Expected& expected() {
  static const Expected e = expected_chunks(input());
  return e;
}

size_t first_measured_chunk() {
  return static_cast<size_t>(kWarmUpSeconds * 1000 / kChunkPeriod.count());
}

void report(benchmark::State& state, std::vector<double> v) {
  if (v.empty()) {
    state.SkipWithError("no frame arrived");
    return;
  }
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
  state.counters["chunks"] = static_cast<double>(v.size());
}

// Microseconds from each measured chunk's start time to its frame's arrival.
std::vector<double> latencies(const testsupport::PeerConnection& connection,
                              const std::vector<SteadyClock::time_point>& started) {
  const auto& e = expected();
  std::vector<double> out;
  for (const auto& f : connection.of_kind(PeerFrame::Kind::Binary)) {
    auto it = e.index.find(f.data);
    if (it == e.index.end() || it->second < first_measured_chunk()) continue;
    out.push_back(std::chrono::duration<double, std::micro>(f.at - started[it->second]).count());
  }
  return out;
}

bool wait_samples(const WsPeer& peer, uint64_t samples, std::chrono::milliseconds timeout) {
  return peer.wait_for([samples](const auto& c) { return !c.empty() && c[0].samples >= samples; }, timeout);
}

void BM_ListenCaptureToWire(benchmark::State& state) {
  const auto& e = expected();
  for (auto _ : state) {
    WsPeer peer;
    Host host;
    serve_deepgram(host, peer);
    // Start and end of each on_samples call of the input.
    struct Calls {
      std::vector<SteadyClock::time_point> begin, end;
    };
    auto calls = std::make_shared<Calls>();
    calls->begin.resize(input().size() / kBlock);
    calls->end.resize(input().size() / kBlock);
    host.mic->audio = input();
    host.mic->before_block = [calls](size_t i) {
      if (i < calls->begin.size()) calls->begin[i] = SteadyClock::now();
    };
    host.mic->after_block = [calls](size_t i) {
      if (i < calls->end.size()) calls->end[i] = SteadyClock::now();
    };
    if (!host.start(on(), off(), app::DeepgramArgs{"nova-3", "en"}).ok()) {
      state.SkipWithError("listen_start failed");
      return;
    }
    const bool all = wait_samples(peer, e.chunks.size() * 800, std::chrono::milliseconds(int(kSeconds * 1000)) + 15s);
    (void)host.stop();
    if (!all) {
      state.SkipWithError("not every chunk reached the server");
      return;
    }
    std::vector<SteadyClock::time_point> started(e.chunks.size());
    std::vector<double> call_us;
    for (size_t k = 0; k < e.chunks.size(); ++k) {
      const size_t b = e.block[k];
      started[k] = calls->begin[b];
      if (k >= first_measured_chunk())
        call_us.push_back(std::chrono::duration<double, std::micro>(calls->end[b] - calls->begin[b]).count());
    }
    report(state, latencies(peer.connection(0), started));
    // The whole call that cut the chunk (chunker, then detector and level events): an upper
    // bound of what the capture side adds before the send.
    std::sort(call_us.begin(), call_us.end());
    state.counters["call_p50_us"] = call_us[call_us.size() / 2];
    state.counters["call_p99_us"] = call_us[std::min(call_us.size() - 1, call_us.size() * 99 / 100)];
  }
}

struct NullSink : realtime::TranscriptSink {
  void emit_transcript(const events::TranscriptEvent&) override {}
  void report_stream_error(events::AudioSource, std::string) override {}
};

void BM_DeepgramChannelToWire(benchmark::State& state) {
  const auto& e = expected();
  for (auto _ : state) {
    WsPeer peer;
    testsupport::ConnectionScript script;
    script.deepgram = testsupport::DeepgramPlay{};
    peer.default_script(script);
    auto [feed, session] =
        deepgram::deepgram_stream_config(events::AudioSource::Mic, {"nova-3", "en"}, "key", peer.url()).split();
    std::thread task([settings = std::move(session.settings)]() mutable {
      deepgram::run_deepgram_stream(std::move(settings), std::make_shared<NullSink>());
    });
    // The warm-up chunks at the same pace; the connection is up long before they end.
    std::vector<SteadyClock::time_point> started(e.chunks.size());
    auto next = SteadyClock::now();
    for (size_t k = 0; k < e.chunks.size(); ++k) {
      std::this_thread::sleep_until(next);
      next += kChunkPeriod;
      started[k] = SteadyClock::now();
      (void)feed.sender.try_send(e.chunks[k]);
    }
    const bool all = wait_samples(peer, e.chunks.size() * 800, 15s);
    feed.sender.reset();
    task.join();
    if (!all) {
      state.SkipWithError("not every chunk reached the server");
      return;
    }
    report(state, latencies(peer.connection(0), started));
  }
}

void BM_ListenStop(benchmark::State& state) {
  constexpr size_t kRounds = 10;
  for (auto _ : state) {
    WsPeer peer;
    Host host;
    serve_deepgram(host, peer);
    host.mic->audio = input();
    std::vector<double> ms;
    for (size_t round = 0; round < kRounds; ++round) {
      if (!host.start(on(), off(), app::DeepgramArgs{"nova-3", "en"}).ok()) {
        state.SkipWithError("listen_start failed");
        return;
      }
      // Streaming for a while: connected, with audio flowing.
      const bool flowing = peer.wait_for(
          [round](const auto& c) { return c.size() > round && c[round].samples >= 16000; }, 10s);
      if (!flowing) {
        state.SkipWithError("the stream did not connect");
        return;
      }
      const auto t0 = SteadyClock::now();
      (void)host.stop();
      ms.push_back(std::chrono::duration<double, std::milli>(SteadyClock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["listen_stop_ms"] = ms[ms.size() / 2];
    state.counters["listen_stop_max_ms"] = ms.back();
  }
}

BENCHMARK(BM_DeepgramChannelToWire)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListenCaptureToWire)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListenStop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
