// The AI tools' output path: a 20 MB Claude Code stream-json capture read in 16 KiB blocks
// through the UTF-8 decoder, the line cutter and the stream parser, against a bare JSON parse
// of the same lines. The "ratio" counter of BM_OutputPathAgainstBareParse should stay <= 1.5.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/parsers.h"
#include "cli/text.h"

namespace {

// Times the output path over one large capture and, for scale, a bare parse of the same lines. The
// capture is built once as a static string and the line table holds views into it, so both sides
// read the same bytes. Each benchmark calls capture_lines() ahead of its loop, which builds both
// and keeps that work out of the times. The ratio benchmark runs the two sides one after the other
// in every iteration, so that they meet similar machine load.
constexpr size_t kTarget = 20u << 20;
constexpr size_t kRead = 16384;

// A capture of stream events: message starts, many text deltas (with non-ASCII text), the
// whole assistant messages that follow them, and a result at the end.
const std::string& capture() {
  static const std::string data = [] {
    std::string out;
    // Starts with a comma and ends with the outer object's closing brace, so each literal joined
    // to it has to stop one brace short.
    const std::string meta = R"(,"session_id":"5c0e7a1e-7d7a-4c53-9a49-3f8d2f1c9b11","parent_tool_use_id":null,"uuid":"0b7f0c52-2f43-4d8e-8a39-6f7f2b8c4d21"})";
    // The size is checked between messages only, so the capture ends somewhat past 20,971,520
    // bytes and its last message is whole.
    for (int m = 0; out.size() < kTarget; ++m) {
      std::string id = "msg_" + std::to_string(m);
      out += R"({"type":"stream_event","event":{"type":"message_start","message":{"id":")" + id + R"(","role":"assistant"}})" + meta + "\n";
      std::string whole;
      for (int d = 0; d < 40; ++d) {
        std::string piece = "Die Antwort auf Frage " + std::to_string(d) + " lautet: größer als erwartet. ";
        whole += piece;
        out += R"({"type":"stream_event","event":{"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + piece + R"("}})" + meta + "\n";
      }
      out += R"({"type":"assistant","message":{"id":")" + id + R"(","model":"claude","content":[{"type":"text","text":")" + whole + R"("}]})" + meta + "\n";
    }
    out += R"({"type":"result","subtype":"success","is_error":false,"result":"done")" + meta + "\n";
    return out;
  }();
  return data;
}

const std::vector<std::string_view>& capture_lines() {
  static const std::vector<std::string_view> lines = [] {
    std::vector<std::string_view> out;
    std::string_view all = capture();
    size_t pos = 0;
    while (pos < all.size()) {
      // Relies on the capture ending in a newline: without one, nl would be npos, nl + 1 would
      // wrap to 0 and the loop would start over. Each view keeps its newline.
      size_t nl = all.find('\n', pos);
      out.push_back(all.substr(pos, nl - pos + 1));
      pos = nl + 1;
    }
    return out;
  }();
  return lines;
}

// The decoder, parser, buffer, filter and plain flag outlive the single block, because a block can
// end inside a line or between the two bytes of an ö.
size_t output_path() {
  const std::string& data = capture();
  cli::Utf8StreamDecoder decoder;
  cli::ClaudeStreamParser parser;
  cli::LineBuffer buffer;
  cli::FilterState filter = 0;
  bool plain = false;
  size_t bytes = 0;
  cli::ChunkSink sink = [&](std::string chunk) { bytes += chunk.size(); };
  for (size_t i = 0; i < data.size(); i += kRead)
    cli::split_output_lines(sink, filter, decoder.decode(std::string_view(data).substr(i, kRead)), &parser,
                            buffer, plain, false);
  // Hands on what the decoder still holds, now with the last flag true; parser.finish() has to
  // wait for this call, which still feeds the parser.
  cli::split_output_lines(sink, filter, decoder.finish(), &parser, buffer, plain, true);
  benchmark::DoNotOptimize(parser.finish());
  return bytes;
}

size_t bare_parse() {
  size_t n = 0;
  for (auto line : capture_lines()) {
    // With exceptions off, a malformed line yields a discarded value instead of a throw.
    auto j = nlohmann::json::parse(line, nullptr, false);
    n += j.size();
    benchmark::DoNotOptimize(j);
  }
  return n;
}

void BM_OutputPath(benchmark::State& state) {
  capture_lines();
  for (auto _ : state) benchmark::DoNotOptimize(output_path());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture().size()));
}
BENCHMARK(BM_OutputPath)->Unit(benchmark::kMillisecond);

void BM_BareParse(benchmark::State& state) {
  capture_lines();
  for (auto _ : state) benchmark::DoNotOptimize(bare_parse());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * capture().size()));
}
BENCHMARK(BM_BareParse)->Unit(benchmark::kMillisecond);

void BM_OutputPathAgainstBareParse(benchmark::State& state) {
  capture_lines();
  double path_s = 0, bare_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(output_path());
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(bare_parse());
    auto t2 = std::chrono::steady_clock::now();
    path_s += std::chrono::duration<double>(t1 - t0).count();
    bare_s += std::chrono::duration<double>(t2 - t1).count();
  }
  // Total over total, not a mean of ratios: 0.9 s of path against 0.6 s of parse gives 1.5.
  state.counters["ratio"] = bare_s > 0 ? path_s / bare_s : 0;
}
BENCHMARK(BM_OutputPathAgainstBareParse)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
