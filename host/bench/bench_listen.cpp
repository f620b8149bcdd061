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
// - BM_ListenBesideReference: both at once (the reference's chunks half a period after the
//   capture's, each stream with its own server), so that both see the same machine load;
//   adds ref_p50_us / ref_p99_us and the differences added_p50_us / added_p99_us.
// - BM_ListenStop: listen_stop of a running session whose server answers CloseStream at once.
//
// Counters: p50_us / p99_us (the frames after a 2 s warm-up), chunks; for the pipeline also
// call_p50_us / call_p99_us, the duration of the on_samples calls that cut those chunks;
// listen_stop_ms (median of the rounds) and listen_stop_max_ms. Frames are matched to
// chunks by their bytes (the input is noise, so no two chunks are alike), which also skips
// anything the stream sent that is not one of them.
//
// The p99 of one 20 s run moves by milliseconds with the machine's load: compare over
// repetitions (--benchmark_repetitions=5 --benchmark_filter=Beside).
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

struct Percentiles {
  double p50 = 0, p99 = 0;
};
Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))]; };
  return {at(0.50), at(0.99)};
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

struct NullSink : realtime::TranscriptSink {
  void emit_transcript(const events::TranscriptEvent&) override {}
  void report_stream_error(events::AudioSource, std::string) override {}
};

// The reference: the expected chunks put on a Deepgram stream's channel every 50 ms, the
// first after `offset`; empty when not every chunk arrived.
std::vector<double> channel_to_wire(std::chrono::milliseconds offset) {
  const auto& e = expected();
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
  auto next = SteadyClock::now() + offset;
  for (size_t k = 0; k < e.chunks.size(); ++k) {
    std::this_thread::sleep_until(next);
    next += kChunkPeriod;
    started[k] = SteadyClock::now();
    (void)feed.sender.try_send(e.chunks[k]);
  }
  const bool all = wait_samples(peer, e.chunks.size() * 800, 15s);
  feed.sender.reset();
  task.join();
  return all ? latencies(peer.connection(0), started) : std::vector<double>{};
}

// The Listen pipeline, with the reference beside it when `with_reference` (its chunks half
// a period after the capture's, so both see the same load); the reference's figures get the
// prefix "ref_", and "added_" is the difference.
void capture_to_wire(benchmark::State& state, bool with_reference) {
  const auto& e = expected();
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
  std::vector<double> reference;
  std::thread beside;
  if (with_reference) beside = std::thread([&] { reference = channel_to_wire(kChunkPeriod / 2); });
  const bool all = wait_samples(peer, e.chunks.size() * 800, std::chrono::milliseconds(int(kSeconds * 1000)) + 15s);
  if (beside.joinable()) beside.join();
  (void)host.stop();
  if (!all || (with_reference && reference.empty())) {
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
  const auto measured = latencies(peer.connection(0), started);
  const auto p = percentiles(measured);
  state.counters["chunks"] = static_cast<double>(measured.size());
  state.counters["p50_us"] = p.p50;
  state.counters["p99_us"] = p.p99;
  // The whole call that cut the chunk (chunker, then detector and level events): an upper
  // bound of what the capture side adds before the send.
  const auto c = percentiles(call_us);
  state.counters["call_p50_us"] = c.p50;
  state.counters["call_p99_us"] = c.p99;
  if (with_reference) {
    const auto r = percentiles(reference);
    state.counters["ref_p50_us"] = r.p50;
    state.counters["ref_p99_us"] = r.p99;
    state.counters["added_p50_us"] = p.p50 - r.p50;
    state.counters["added_p99_us"] = p.p99 - r.p99;
  }
}

void BM_ListenCaptureToWire(benchmark::State& state) {
  for (auto _ : state) capture_to_wire(state, false);
}

void BM_DeepgramChannelToWire(benchmark::State& state) {
  for (auto _ : state) {
    auto measured = channel_to_wire(std::chrono::milliseconds(0));
    if (measured.empty()) {
      state.SkipWithError("not every chunk reached the server");
      return;
    }
    const auto p = percentiles(measured);
    state.counters["chunks"] = static_cast<double>(measured.size());
    state.counters["p50_us"] = p.p50;
    state.counters["p99_us"] = p.p99;
  }
}

void BM_ListenBesideReference(benchmark::State& state) {
  for (auto _ : state) capture_to_wire(state, true);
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
BENCHMARK(BM_ListenBesideReference)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ListenStop)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
