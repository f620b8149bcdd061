// emit_or_log from a non-main thread only enqueues: its cost should stay close to that of
// serialising the payload alone.
#include <benchmark/benchmark.h>

#include "app/events.h"
#include "platform/headless/headless.h"

namespace {

sv::Json transcript_payload() {
  events::TranscriptEvent e{events::AudioSource::System, "so what would you say is your biggest strength", true,
                            true, 1u, 1734300000000ull, 1734300002500ull};
  return events::to_json(e);
}

void BM_SerialiseOnly(benchmark::State& state) {
  auto payload = transcript_payload();
  for (auto _ : state) {
    auto text = sv::dump_json(payload);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_SerialiseOnly);

void BM_EmitOrLogOffMainThread(benchmark::State& state) {
  static platform::headless::Harness* harness = nullptr;
  if (state.thread_index() == 0 && !harness) {
    harness = new platform::headless::Harness();
    harness->page_listen("main", "audio://transcript");
  }
  auto payload = transcript_payload();
  size_t n = 0;
  for (auto _ : state) {
    events::emit_or_log(harness->app(), "audio://transcript", payload);
    // Drain now and then so the queue stays bounded, outside the timed region.
    if (++n % 4096 == 0) {
      state.PauseTiming();
      harness->backend().pump();
      harness->backend().clear_deliveries();
      state.ResumeTiming();
    }
  }
}
// Runs on a benchmark worker thread, which is not the harness's main thread.
BENCHMARK(BM_EmitOrLogOffMainThread)->Threads(1);

}  // namespace

BENCHMARK_MAIN();
