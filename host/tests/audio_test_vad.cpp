// Voice-activity detection: settings, levels, and segments cut from WAV files.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/args.h"
#include "audio/helpers.h"
#include "audio/vad.h"

namespace {

using audio::VadConfig;
using audio::VadDetector;
using audio_test::RecordedEvent;
using audio_test::RecordingEvents;

constexpr uint32_t kRate = 48000;
// The default hop of 1024 samples is scaled from 44.1 kHz: 1024 * 48000 / 44100 = 1114.56, rounded
// to 1115. The hop numbers and clip lengths expected below all rest on it.
constexpr uint64_t kHop = 1115;  // default hop at 48 kHz
// Far above zero, so start times found by subtracting a sample distance from the clock cannot wrap
// in unsigned arithmetic.
constexpr uint64_t kT0 = 1'700'000'000'000;

// An amplitude of 0.3 has an rms near 0.21, well above both default thresholds (rms 0.012, peak
// 0.035), so even a hop only partly filled with tone can count as loud.
std::vector<float> loud_n(size_t n) { return audio_test::tone(440, 0.3, kRate, n); }
std::vector<float> quiet_n(size_t n) { return std::vector<float>(n, 0.0f); }
// Rounded, not truncated: a product that lands just under a whole number would otherwise lose a
// sample.
std::vector<float> loud(double secs) { return loud_n(static_cast<size_t>(std::lround(secs * kRate))); }
std::vector<float> quiet(double secs) { return quiet_n(static_cast<size_t>(std::lround(secs * kRate))); }

// A scenario written to a WAV file and read back, fed in 10 ms blocks with a clock that
// advances 10 ms per block. Events are tagged with the block that produced them.
struct Scene {
  std::vector<RecordedEvent> events;
  // Same length as events, so index i means the same event in both. Events from finish carry
  // block_count, one past the last block fed.
  std::vector<size_t> blocks;  // block index of each event
  size_t block_count = 0;
};

Scene feed(const std::vector<float>& signal, VadConfig config = {}, std::function<bool()> wanted = [] { return true; },
         uint32_t rate = kRate) {
  audio_test::TempDir dir;
  audio_test::write_float_wav(dir.path() / "scene.wav", signal, rate);
  uint32_t file_rate = 0;
  const auto samples = audio_test::read_float_wav(dir.path() / "scene.wav", file_rate);

  Scene run;
  RecordingEvents sink(&run.events, std::move(wanted));
  VadDetector detector(audio::AudioSource::Mic, config);
  const size_t block = file_rate / 100;
  for (size_t pos = 0; pos < samples.size(); pos += block) {
    const size_t n = std::min(block, samples.size() - pos);
    // The time passed belongs to the end of the block: block 0 ends at sample 480 and is stamped
    // kT0. The expected start and end times count back from that point.
    detector.process(std::span<const float>(samples.data() + pos, n), file_rate, kT0 + 10 * run.block_count, sink);
    // resize fills only the new entries, so events of earlier blocks keep their tags and those
    // just added get the current index.
    run.blocks.resize(run.events.size(), run.block_count);
    ++run.block_count;
  }
  detector.finish(kT0 + 10 * run.block_count, sink);
  run.blocks.resize(run.events.size(), run.block_count);
  return run;
}

// Levels arrive at a steady pace whether or not anyone speaks, so they are left out unless asked
// for.
std::vector<std::string> kinds(const Scene& run, bool with_levels = false) {
  std::vector<std::string> out;
  for (const auto& e : run.events)
    if (with_levels || e.kind != "level") out.push_back(e.kind);
  return out;
}

// Counts n down on matching events only, since the kind is compared first. Returns null when there
// are too few, and otherwise a pointer into run.events that is valid only while the Scene lives.
const RecordedEvent* nth(const Scene& run, const std::string& kind, size_t n = 0, size_t* block = nullptr) {
  for (size_t i = 0; i < run.events.size(); ++i)
    if (run.events[i].kind == kind && n-- == 0) {
      if (block) *block = run.blocks[i];
      return &run.events[i];
    }
  return nullptr;
}

// Counts samples of the 16 kHz clip, which is why lengths measured at 48 kHz are divided by 3
// before they are compared with it.
size_t clip_length(const RecordedEvent& e) {
  return audio_test::pcm16(audio_test::parse_wav(audio_test::base64_decode(e.segment.wav_base64))).size();
}

TEST(VadConfig, PatchDefaultsAndClamps) {
  const VadConfig d = audio::vad_config_from_patch(std::nullopt);
  EXPECT_EQ(d.hop_size, 1024u);
  EXPECT_EQ(d.silence_chunks, 45u);
  EXPECT_EQ(d.min_speech_chunks, 7u);
  EXPECT_EQ(d.pre_speech_chunks, 12u);
  EXPECT_EQ(d.max_recording_duration_secs, 180u);
  EXPECT_FLOAT_EQ(d.sensitivity_rms, 0.012f);
  EXPECT_FLOAT_EQ(d.peak_threshold, 0.035f);
  EXPECT_FLOAT_EQ(d.noise_gate_threshold, 0.003f);
  EXPECT_TRUE(d.enabled);

  // Integers out of range move to the nearest bound, as 99999 becomes 8192. The value 1e39 is
  // beyond the largest float, about 3.4e38, and gives the default 0.012 instead of a bound. A null
  // also keeps the default, and an unknown key is ignored.
  const struct {
    const char* patch;
    std::function<bool(const VadConfig&)> holds;
  } cases[] = {
      {R"({"hop_size": 0, "silence_chunks": 0})", [](auto& c) { return c.hop_size == 128 && c.silence_chunks == 1; }},
      {R"({"hop_size": 99999, "min_speech_chunks": 0})", [](auto& c) { return c.hop_size == 8192 && c.min_speech_chunks == 1; }},
      {R"({"pre_speech_chunks": 0})", [](auto& c) { return c.pre_speech_chunks == 0; }},
      {R"({"pre_speech_chunks": 501, "silence_chunks": 2001})", [](auto& c) { return c.pre_speech_chunks == 500 && c.silence_chunks == 2000; }},
      {R"({"max_recording_duration_secs": 0})", [](auto& c) { return c.max_recording_duration_secs == 1; }},
      {R"({"max_recording_duration_secs": 4000})", [](auto& c) { return c.max_recording_duration_secs == 3600; }},
      {R"({"sensitivity_rms": 1e39})", [](auto& c) { return c.sensitivity_rms == 0.012f; }},
      {R"({"sensitivity_rms": -1, "peak_threshold": 2})", [](auto& c) { return c.sensitivity_rms == 0.0f && c.peak_threshold == 1.0f; }},
      {R"({"noise_gate_threshold": 0.9})", [](auto& c) { return c.noise_gate_threshold == 0.5f; }},
      {R"({"enabled": false, "hop_size": null, "unknown": 3})", [](auto& c) { return !c.enabled && c.hop_size == 1024; }},
  };
  for (const auto& c : cases) {
    auto json = sv::parse_json(c.patch);
    ASSERT_TRUE(json) << c.patch;
    auto patch = app::read_value<app::VadConfigPatch>(*json);
    ASSERT_TRUE(patch) << c.patch << ": " << patch.error();
    EXPECT_TRUE(c.holds(audio::vad_config_from_patch(*patch))) << c.patch;
  }
}

TEST(VadConfig, MalformedPatchesFail) {
  for (const char* text : {R"({"min_speech_chunks": -1})", R"({"hop_size": 1.5})", R"({"enabled": "yes"})",
                           R"({"sensitivity_rms": "loud"})", R"({"silence_chunks": true})"}) {
    auto json = sv::parse_json(text);
    // The text itself is valid JSON; the refusal has to come from reading it into the typed patch.
    ASSERT_TRUE(json);
    EXPECT_FALSE(app::read_value<app::VadConfigPatch>(*json)) << text;
  }
  // Here the parser already refuses, so no typed read is needed.
  EXPECT_FALSE(sv::parse_json(R"({"hop_size": 512, "hop_size": 256})")) << "a key given twice";
}

TEST(VadConfig, PerRateParameters) {
  // Twelve pre-speech hops of 1115 make 13380 samples. The segment limit is 30 s (1,440,000
  // samples) although the configured maximum is 180 s, and the tail of 7200 samples is 150 ms.
  const auto p48 = audio::vad_rate_params(VadConfig{}, 48000);
  EXPECT_EQ(p48.hop_samples, 1115u);
  EXPECT_EQ(p48.pre_capacity, 13380u);
  EXPECT_EQ(p48.max_segment_samples, 1440000u);
  EXPECT_EQ(p48.tail_keep, 7200u);
  EXPECT_EQ(audio::vad_rate_params(VadConfig{}, 44100).hop_samples, 1024u);
  VadConfig tiny;
  tiny.hop_size = 128;
  // Scaling alone would give 128 * 8000 / 44100, about 23 samples, which the lower bound lifts to
  // 32.
  EXPECT_EQ(audio::vad_rate_params(tiny, 8000).hop_samples, 32u) << "at least 32 samples";
  VadConfig pieces;
  pieces.enabled = false;
  pieces.max_recording_duration_secs = 2;
  // With detection off, 2 s is raised to the 5 s minimum for pieces; with it on, the same 2 s is
  // used as it is.
  EXPECT_EQ(audio::vad_rate_params(pieces, 48000).max_segment_samples, 5u * 48000);
  pieces.enabled = true;
  EXPECT_EQ(audio::vad_rate_params(pieces, 48000).max_segment_samples, 2u * 48000);
}

TEST(Level, RmsToLevel) {
  EXPECT_FLOAT_EQ(audio::level_from_rms(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(audio::level_from_rms(0.0f), 0.0f);
  EXPECT_NEAR(audio::level_from_rms(0.001f), 0.0f, 1e-6f);
  // The expected points lie on a straight line in decibels, from -60 dB at level 0 to 0 dB at
  // level 1. An rms of 0.1 is -20 dB, so the level is 40 / 60.
  EXPECT_NEAR(audio::level_from_rms(0.1f), 0.6667f, 1e-3f);
  EXPECT_FLOAT_EQ(audio::level_from_rms(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// One level for every two 1/15 s windows: about seven a second, what a meter needs, at most
// once per block, whatever the block size.
TEST(Level, OneLevelForEveryTwoWindowsEveryThirteenthOrFourteenthBlock) {
  std::vector<float> signal(kRate, 1.0f);  // constant full scale
  const Scene run = feed(signal);
  std::vector<size_t> at;
  for (size_t i = 0; i < run.events.size(); ++i)
    if (run.events[i].kind == "level") {
      EXPECT_FLOAT_EQ(run.events[i].level, 1.0f);
      at.push_back(run.blocks[i]);
    }
  ASSERT_EQ(at.size(), 7u);  // 15 windows over one second, in pairs
  for (size_t i = 1; i < at.size(); ++i) {
    // A pair of windows is 6400 samples, or 13.33 blocks of 480, so the gap alternates between 13
    // and 14 blocks.
    EXPECT_TRUE(at[i] - at[i - 1] == 13 || at[i] - at[i - 1] == 14) << i;
  }
  // 0.2 s holds three windows, enough for one pair. The temporary Scene lasts until the whole
  // expression is done, so the pointer from nth is still valid here.
  EXPECT_FLOAT_EQ(nth(feed(quiet(0.2)), "level")->level, 0.0f);
}

TEST(Level, EachLevelIsTheLouderWindowOfItsPair) {
  // Windows of 3200 samples at 48 kHz, alternately silent and at rms 0.1 (level 2/3): every level
  // shows the loud one, whichever of the pair it was and however the audio is cut into blocks.
  const size_t window = kRate / 15;
  for (size_t first_loud : {0u, 1u}) {
    std::vector<float> signal;
    for (size_t w = 0; w < 30; ++w) audio_test::append(signal, std::vector<float>(window, w % 2 == first_loud ? 0.1f : 0.0f));
    // Blocks smaller than a window, larger than one, and three windows long. A 9600-sample block
    // can complete two pairs but reports at most one level, hence the lower count of 10 for ten
    // blocks.
    for (size_t block : {480u, 2400u, 4096u, 9600u}) {
      SCOPED_TRACE(std::to_string(block) + "-sample blocks, loud window first: " + std::to_string(first_loud == 0));
      std::vector<RecordedEvent> events;
      RecordingEvents sink(&events);
      VadDetector detector(audio::AudioSource::Mic, VadConfig{});
      size_t blocks = 0;
      for (size_t pos = 0; pos < signal.size(); pos += block, ++blocks)
        detector.process(std::span<const float>(signal.data() + pos, std::min(block, signal.size() - pos)), kRate,
                         kT0 + 10 * blocks, sink);
      size_t levels = 0;
      for (const auto& e : events)
        if (e.kind == "level") {
          ++levels;
          EXPECT_NEAR(e.level, 0.6667f, 1e-3f);
        }
      EXPECT_LE(levels, 15u) << "two seconds: no more than one level per two windows";
      EXPECT_GE(levels, 10u) << "and at least one for every 200 ms block";
    }
  }
}

TEST(Vad, SpeechStartsAtTheSeventhLoudHopAndEndsAfterFortyFiveQuietOnes) {
  std::vector<float> signal = quiet(2.0);
  audio_test::append(signal, loud(1.0));
  audio_test::append(signal, quiet(2.0));
  const Scene run = feed(signal);
  // Stops the test on a mismatch, because the pointers from nth are used below without a null
  // check.
  ASSERT_EQ(kinds(run), (std::vector<std::string>{"start", "segment"}));

  // Loud from sample 96000: hop 86 (95890..) is the first loud one, hop 92 the seventh.
  size_t start_block = 0, end_block = 0;
  nth(run, "start", 0, &start_block);
  // Seven loud hops are complete after 93 * 1115 = 103695 samples. Subtracting one gives the index
  // of the last sample needed, 103694, which lies in block 216; without it, a hop ending exactly
  // on a block edge would be placed one block late.
  EXPECT_EQ(start_block, (93 * kHop - 1) / 480);
  // The last loud hop is 129; the 45th quiet one (174) ends at 175 hops.
  const RecordedEvent* seg = nth(run, "segment", 0, &end_block);
  EXPECT_EQ(end_block, (175 * kHop - 1) / 480);

  // The clip: 12 hops of pre-speech before hop 86, up to 150 ms after the last loud hop.
  const uint64_t first = 86 * kHop - 12 * kHop, last = 130 * kHop + 7200;
  // The segment ends in block 406, so ref is 407 * 480 = 195360 and ref_ms is kT0 + 4060. The clip
  // starts at sample 82510, 112850 samples or 2351 ms earlier, which gives kT0 + 1709.
  const uint64_t ref = (end_block + 1) * 480, ref_ms = kT0 + 10 * end_block;
  EXPECT_EQ(seg->segment.started_at, ref_ms - (ref - first) * 1000 / kRate);
  EXPECT_EQ(seg->segment.ended_at, ref_ms - (ref - last) * 1000 / kRate);
  EXPECT_EQ(clip_length(*seg), (last - first) / 3);
  // The length is rounded down twice: 69640 samples become 23213 at 16 kHz, then 1450 ms. The two
  // timestamps are rounded separately and lie 1451 ms apart, so the duration cannot be checked as
  // their difference.
  EXPECT_EQ(seg->segment.duration_ms, (last - first) / 3 / 16);
}

TEST(Vad, TooFewLoudHopsGiveNothing) {
  // Built from whole hops so the tone fills exactly hops 22 to 27. A length in seconds could spill
  // into a seventh hop and start speech.
  std::vector<float> signal = quiet_n(22 * kHop);
  audio_test::append(signal, loud_n(6 * kHop));  // six loud hops
  audio_test::append(signal, quiet(1.5));
  EXPECT_TRUE(kinds(feed(signal)).empty());
}

TEST(Vad, SpeechEndWhileTheStreamWorksElseASegment) {
  std::vector<float> signal = quiet(0.5);
  audio_test::append(signal, loud(0.5));
  // 1.5 s is 64 whole hops, more than the 45 quiet ones needed, so speech ends before the signal
  // does.
  audio_test::append(signal, quiet(1.5));
  // Only the callback's answer differs between the two runs: false closes the speech with a bare
  // end, true with a segment that carries the audio.
  EXPECT_EQ(kinds(feed(signal, {}, [] { return false; })), (std::vector<std::string>{"start", "end"}));
  EXPECT_EQ(kinds(feed(signal, {}, [] { return true; })), (std::vector<std::string>{"start", "segment"}));
}

TEST(Vad, ThirtySecondCutThenANewSegment) {
  std::vector<float> signal = loud(31.0);
  audio_test::append(signal, quiet(1.5));
  const Scene run = feed(signal);
  ASSERT_EQ(kinds(run), (std::vector<std::string>{"start", "segment", "start", "segment"}));
  // 1291 hops are 1,439,465 samples, still short of the limit; 1292 are 1,440,580. The cut falls
  // on a whole hop, so the clip runs slightly over 30 s.
  const size_t cut = 1292 * kHop;  // the first hop count reaching 1,440,000 samples
  EXPECT_EQ(clip_length(*nth(run, "segment", 0)), cut / 3);
  // The second segment starts right after the cut: no pre-speech was kept.
  const auto& first = nth(run, "segment", 0)->segment;
  const auto& second = nth(run, "segment", 1)->segment;
  // The tolerance is one block of the clock. Pre-speech would move the start about 279 ms earlier
  // (13380 samples) and fail the check.
  EXPECT_NEAR(static_cast<double>(second.started_at), static_cast<double>(first.ended_at), 10.0);
}

TEST(Vad, DisabledCutsFixedPieces) {
  VadConfig config;
  config.enabled = false;
  config.max_recording_duration_secs = 2;  // pieces of 5 s
  std::vector<float> signal;
  for (int i = 0; i < 6; ++i) {
    audio_test::append(signal, loud(1.0));
    audio_test::append(signal, quiet(1.0));
  }
  const Scene run = feed(signal, config);
  ASSERT_EQ(kinds(run), (std::vector<std::string>{"start", "segment", "start", "segment", "start", "segment"}));
  // 215 hops are 239,725 samples and 216 are 240,840. Two such pieces out of 576,000 samples leave
  // 94,320 for the third, which comes from finish.
  const size_t piece = 216 * kHop;  // hops reaching 240,000 samples
  EXPECT_EQ(clip_length(*nth(run, "segment", 0)), piece / 3);
  EXPECT_EQ(clip_length(*nth(run, "segment", 1)), piece / 3);
  EXPECT_EQ(clip_length(*nth(run, "segment", 2)), (signal.size() - 2 * piece) / 3) << "the rest at the end";

  config.enabled = true;
  std::vector<float> talk = loud(3.0);
  audio_test::append(talk, quiet(1.5));
  const Scene limited = feed(talk, config);
  // The limit is now 96,000 samples: 86 hops reach 95,890 and 87 reach 97,005. The talk is loud
  // from its first sample, so the clip begins at sample 0.
  EXPECT_EQ(clip_length(*nth(limited, "segment", 0)), 87 * kHop / 3) << "2 s segments";
}

TEST(Vad, MinimumSpeechOfOneAndNoPreSpeech) {
  VadConfig config;
  config.min_speech_chunks = 1;
  config.pre_speech_chunks = 0;
  // Ten whole hops of quiet make hop 10 the first loud one, with no partly loud hop before it.
  std::vector<float> signal = quiet_n(10 * kHop);
  audio_test::append(signal, loud(0.3));
  audio_test::append(signal, quiet(1.5));
  const Scene run = feed(signal, config);
  size_t start_block = 0, end_block = 0;
  nth(run, "start", 0, &start_block);
  EXPECT_EQ(start_block, (11 * kHop - 1) / 480) << "with the first loud hop";
  const auto& seg = nth(run, "segment", 0, &end_block)->segment;
  const uint64_t ref = (end_block + 1) * 480, ref_ms = kT0 + 10 * end_block;
  EXPECT_EQ(seg.started_at, ref_ms - (ref - 10 * kHop) * 1000 / kRate) << "exactly at the first loud hop";
}

TEST(Vad, FinishEndsAnOpenSegment) {
  std::vector<float> signal = quiet(0.3);
  audio_test::append(signal, loud(0.5));
  // 0.2 s is under nine hops, so the segment seen here can only come from finish.
  audio_test::append(signal, quiet(0.2));  // fewer than 45 quiet hops before the end
  EXPECT_EQ(kinds(feed(signal)), (std::vector<std::string>{"start", "segment"}));
}

TEST(Vad, RateChangeFinishesTheOldRateFirst) {
  std::vector<RecordedEvent> events;
  RecordingEvents sink(&events);
  VadDetector detector(audio::AudioSource::System, VadConfig{});
  const auto talk = loud(0.5);
  for (size_t pos = 0; pos < talk.size(); pos += 480)
    detector.process(std::span<const float>(talk.data() + pos, 480), kRate, kT0, sink);
  // These 480 samples are less than one hop, so quiet cannot have ended the speech; the new rate
  // alone does.
  detector.process(quiet(0.01), 44100, kT0 + 500, sink);
  std::vector<std::string> k;
  for (auto& e : events)
    if (e.kind != "level") k.push_back(e.kind);
  ASSERT_EQ(k, (std::vector<std::string>{"start", "segment"}));
  EXPECT_EQ(detector.rate(), 44100u);
}

TEST(Vad, NotANumberCountsOnlyThroughThePeak) {
  // A hop of NaN and silence: rms is NaN (not loud), the peak ignores NaN (not loud).
  std::vector<float> signal = quiet(0.5);
  // One NaN makes the whole sum of squares NaN, and a comparison with NaN is false, so the rms
  // test cannot pass.
  for (size_t i = 0; i < signal.size(); i += 2) signal[i] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(kinds(feed(signal)).empty());
  // With a peak above the threshold the hops are loud.
  for (size_t i = 1; i < signal.size(); i += 100) signal[i] = 0.5f;
  // The peaks sit at odd indexes and leave the NaN samples in place, so rms stays NaN and the peak
  // alone decides. With one every 100 samples, each hop of 1115 holds at least 11.
  EXPECT_EQ(kinds(feed(signal)), (std::vector<std::string>{"start", "segment"}));
}

}  // namespace
