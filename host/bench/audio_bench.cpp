// Capture-side speed, one thread, in audio seconds per CPU second (the "x_realtime" rate).
//
// - Resampler: 48 and 44.1 kHz to 16 kHz in 10 ms blocks, against libsoxr at its default
//   quality (one thread) in the same run. The figures of the table (the BENCH lines, last)
//   come from alternating rounds of both, medians of thread CPU time; libsoxr's and our SNR on
//   a 1 kHz tone are printed beside them for context.
// - Pipeline: the Listen sink (level meter, voice-activity detection on defaults, and either
//   a live-stream feed drained in the loop or WAV segments) over speech-like 48 kHz input,
//   for one and two sources; the reference is the same pipeline with libsoxr as the
//   stream's resample stage.
//
// With --benchmark_format=json (or csv) stdout carries Google Benchmark's output alone; the
// context and the BENCH lines then go to stderr.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "audio/dsp.h"
#include "audio/pipeline.h"
#include "platform/headless/headless.h"
#include "bench_support.h"
#include "realtime/mod.h"

namespace {

constexpr double kSeconds = 20.0;

std::vector<float> tone(double f, uint32_t rate, size_t n) {
  std::vector<float> x(n);
  for (size_t i = 0; i < n; ++i) x[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * f * i / rate));
  return x;
}

// Bursts of band-limited noise shaped like syllables (4 Hz), 1.6 s of talk, 1.4 s pause,
// over a faint noise floor.
std::vector<float> speech_like(uint32_t rate, double seconds, uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> n(0.0f, 1.0f);
  const size_t total = static_cast<size_t>(seconds * rate);
  std::vector<float> x(total);
  float lp = 0, lp2 = 0;
  for (size_t i = 0; i < total; ++i) {
    const double t = static_cast<double>(i) / rate;
    const bool talking = std::fmod(t, 3.0) < 1.6;
    lp += 0.2f * (n(gen) - lp);
    lp2 += 0.3f * (lp - lp2);
    const double env = talking ? 0.15 * (0.55 + 0.45 * std::sin(2 * M_PI * 4.0 * t)) : 0.0;
    x[i] = static_cast<float>(env * lp2 * 3.0) + 0.0005f * n(gen);
  }
  return x;
}

// ---- resampler ---------------------------------------------------------------------------------

// libsoxr at its default quality (what soxr_create gives when no quality is asked for: SOXR_HQ).
struct Soxr {
  soxr_t s = nullptr;
  Soxr(double in, double out) {
    soxr_error_t err = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t rt = soxr_runtime_spec(1);
    s = soxr_create(in, out, 1, &err, &io, &q, &rt);
  }
  ~Soxr() { soxr_delete(s); }
  size_t process(const float* in, size_t n, float* out, size_t cap) {
    size_t idone = 0, odone = 0;
    soxr_process(s, in, n, &idone, out, cap, &odone);
    return odone;
  }
  // The outputs still owed at the end of the input.
  size_t drain(float* out, size_t cap) { return process(nullptr, 0, out, cap); }
};

// One stream of `x` in 10 ms blocks through our resampler, flushed at the end.
size_t stream_ours(const std::vector<float>& x, uint32_t rate) {
  const size_t block = rate / 100;
  audio::StreamResampler r(rate);
  size_t produced = 0;
  for (size_t pos = 0; pos + block <= x.size(); pos += block)
    produced += r.process(std::span<const float>(x.data() + pos, block)).size();
  return produced + r.flush().size();
}

// The same stream through libsoxr (made beforehand: its filter design is not timed).
size_t stream_soxr(Soxr& s, const std::vector<float>& x, uint32_t rate, std::vector<float>& out) {
  const size_t block = rate / 100;
  size_t produced = 0;
  for (size_t pos = 0; pos + block <= x.size(); pos += block)
    produced += s.process(x.data() + pos, block, out.data(), out.size());
  for (size_t n; (n = s.drain(out.data(), out.size())) > 0;) produced += n;
  return produced;
}

void BM_Resampler(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto x = speech_like(rate, kSeconds, 1);
  for (auto _ : state) benchmark::DoNotOptimize(stream_ours(x, rate));
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_ResamplerSoxr(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto x = speech_like(rate, kSeconds, 1);
  std::vector<float> out(rate / 100);
  for (auto _ : state) {
    state.PauseTiming();
    Soxr s(rate, 16000);
    state.ResumeTiming();
    benchmark::DoNotOptimize(stream_soxr(s, x, rate, out));
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Our speed and libsoxr's on the same input, in x real time: rounds that alternate which of
// the two goes first, each round a few streams of each, medians of thread CPU time.
bench::Rounds compare_with_soxr(uint32_t rate) {
  constexpr int kRounds = 21, kStreams = 4;
  const auto x = speech_like(rate, kSeconds, 1);
  std::vector<float> out(rate / 100);
  size_t sink = 0;
  auto speed_of = [&](bool soxr) {
    std::vector<std::unique_ptr<Soxr>> made;
    for (int i = 0; soxr && i < kStreams; ++i) made.push_back(std::make_unique<Soxr>(rate, 16000));
    const double t0 = thread_seconds();
    for (int i = 0; i < kStreams; ++i) sink += soxr ? stream_soxr(*made[i], x, rate, out) : stream_ours(x, rate);
    return kSeconds * kStreams / (thread_seconds() - t0);
  };
  bench::Rounds rounds;
  bench::compare(kRounds, [&] { return speed_of(false); }, [&] { return speed_of(true); }, rounds);
  benchmark::DoNotOptimize(sink);
  return rounds;
}

// SNR of a converted 1 kHz tone against the ideal one, at the best alignment, without the
// edges.
double snr_db(const std::vector<float>& y) {
  double best = -1e9;
  for (int lag = -64; lag <= 64; ++lag) {
    double sig = 0, err = 0;
    for (size_t i = 200; i + 200 < y.size(); ++i) {
      const double ideal = 0.5 * std::sin(2 * M_PI * 1000.0 * (static_cast<double>(i) - lag) / 16000.0);
      sig += ideal * ideal;
      err += (y[i] - ideal) * (y[i] - ideal);
    }
    best = std::max(best, 10 * std::log10(sig / err));
  }
  return best;
}

void print_context(FILE* to) {
  for (uint32_t rate : {48000u, 44100u}) {
    const auto x = tone(1000, rate, rate);
    Soxr s(rate, 16000);
    std::vector<float> y(rate);
    size_t n = s.process(x.data(), x.size(), y.data(), y.size());
    size_t idone = 0, odone = 0;
    soxr_process(s.s, nullptr, 0, &idone, y.data() + n, y.size() - n, &odone);
    y.resize(n + odone);
    std::fprintf(to, "SNR of a 1 kHz tone, %u -> 16000 Hz: libsoxr %.1f dB, ours %.1f dB\n", rate, snr_db(y),
                 snr_db(audio::resample(x, rate, 16000)));
  }
}

// ---- pipeline ------------------------------------------------------------------------------------

// The chunker with libsoxr as its resample stage (the reference).
struct SoxrFeed {
  realtime::StreamFeed feed;
  std::unique_ptr<Soxr> soxr;
  std::vector<float> out;
  void push(std::span<const float> x, uint32_t rate, uint64_t now) {
    if (!soxr) soxr = std::make_unique<Soxr>(rate, 16000);
    out.resize(x.size());
    const size_t n = soxr->process(x.data(), x.size(), out.data(), out.size());
    audio::append_i16(feed.pending, std::span<const float>(out.data(), n));
    feed.pending_start = now;
    while (feed.pending.size() >= feed.chunk_size) {
      realtime::AudioChunk chunk;
      chunk.samples.assign(feed.pending.begin(), feed.pending.begin() + static_cast<ptrdiff_t>(feed.chunk_size));
      feed.pending.erase(feed.pending.begin(), feed.pending.begin() + static_cast<ptrdiff_t>(feed.chunk_size));
      chunk.started_at_ms = feed.pending_start;
      (void)feed.sender.try_send(std::move(chunk));
    }
  }
};

class ReferenceSink {
 public:
  ReferenceSink(platform::App& app, audio::AudioSource source, std::optional<realtime::StreamFeed> feed)
      : emitter_(app, feed ? feed->stream_active : nullptr), detector_(source, audio::VadConfig{}) {
    if (feed) feed_.emplace(SoxrFeed{std::move(*feed), nullptr, {}});
  }
  void on_samples(std::span<const float> x, uint32_t rate, uint64_t now) {
    if (feed_) feed_->push(x, rate, now);
    detector_.process(x, rate, now, emitter_);
  }

 private:
  audio::VadEmitter emitter_;
  audio::VadDetector detector_;
  std::optional<SoxrFeed> feed_;
};

template <class Sink>
void run_pipeline(benchmark::State& state, bool stream, int sources) {
  platform::headless::Harness harness;
  std::vector<std::vector<float>> inputs;
  for (int s = 0; s < sources; ++s) inputs.push_back(speech_like(48000, kSeconds, 10 + s));
  for (auto _ : state) {
    std::vector<realtime::StreamParts> parts;
    std::vector<std::unique_ptr<Sink>> sinks;
    for (int s = 0; s < sources; ++s) {
      parts.push_back(realtime::make_stream_parts("deepgram", 800));
      std::optional<realtime::StreamFeed> feed;
      if (stream) feed = std::move(parts.back().feed);
      const auto source = s == 0 ? audio::AudioSource::Mic : audio::AudioSource::System;
      if constexpr (std::is_same_v<Sink, audio::SourceSink>) {
        sinks.push_back(std::make_unique<Sink>(harness.app(), source, audio::VadConfig{}, std::move(feed),
                                               [] { return uint64_t{1'700'000'000'000}; }));
      } else {
        sinks.push_back(std::make_unique<Sink>(harness.app(), source, std::move(feed)));
      }
    }
    realtime::AudioChunk chunk;
    for (size_t pos = 0; pos + 480 <= inputs[0].size(); pos += 480) {
      for (int s = 0; s < sources; ++s) {
        const std::span<const float> block(inputs[s].data() + pos, 480);
        if constexpr (std::is_same_v<Sink, audio::SourceSink>) sinks[s]->on_samples(block, 48000);
        else sinks[s]->on_samples(block, 48000, 1'700'000'000'000);
        while (parts[s].ends.audio.try_recv(chunk) == realtime::AudioChannel::RecvResult::Chunk) {
        }
      }
    }
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Pipeline(benchmark::State& state) { run_pipeline<audio::SourceSink>(state, state.range(0), state.range(1)); }
void BM_PipelineSoxrReference(benchmark::State& state) {
  run_pipeline<ReferenceSink>(state, state.range(0), state.range(1));
}

}  // namespace

BENCHMARK(BM_Resampler)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResamplerSoxr)->Arg(48000)->Arg(44100)->Unit(benchmark::kMillisecond);
// Arguments: stream active (1) or WAV segments (0), number of sources.
BENCHMARK(BM_Pipeline)->ArgsProduct({{1, 0}, {1, 2}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PipelineSoxrReference)->ArgsProduct({{1, 0}, {1, 2}})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  bool console = true;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_format=", 19) == 0) console = std::strcmp(argv[i] + 19, "console") == 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  FILE* to = console ? stdout : stderr;
  print_context(to);
  std::fflush(to);
  for (uint32_t rate : {48000u, 44100u}) {
    const auto rounds = compare_with_soxr(rate);
    const double ours = bench::median(rounds.ours), soxr = bench::median(rounds.reference);
    char what[80];
    std::snprintf(what, sizeof what, "resampler %g → 16 kHz, one core, vs libsoxr default quality", rate / 1000.0);
    auto speed = [](double v) {
      char text[48];
      std::snprintf(text, sizeof text, "%.0f× real time", v);
      return std::string(text);
    };
    // A speed: the ratio is the reference's over ours, so that it says how many times slower.
    bench::line(what, speed(ours), speed(soxr), soxr / ours, rounds.ratios(true), 1.0, to);
  }
  return 0;
}
