// The Listen sink: the live-stream chunker and the detector's events, fed from WAV files.
#include <gtest/gtest.h>

#include "app/command_args.h"
#include "audio/dsp.h"
#include "audio/helpers.h"
#include "audio/pipeline.h"
#include "platform/headless/headless.h"
#include "realtime/mod.h"

namespace {

using audio::flush_stream;
using audio::push_stream_samples;
using realtime::AudioChannel;
using realtime::AudioChunk;

// Start of the test clock in milliseconds. It does not fit in 32 bits, so a time stamp cut to that
// width would fail the comparisons.
constexpr uint64_t kT0 = 1'700'000'000'000;

// Takes what is waiting without blocking. On return, ended tells a channel that is merely empty
// from one whose sender is gone and which will bring nothing more.
std::vector<AudioChunk> drain(realtime::ChunkReceiver& rx, bool* ended = nullptr) {
  std::vector<AudioChunk> out;
  AudioChunk c;
  for (;;) {
    const auto r = rx.try_recv(c);
    if (r == AudioChannel::RecvResult::Chunk) {
      out.push_back(std::move(c));
      continue;
    }
    if (ended) *ended = r == AudioChannel::RecvResult::Ended;
    return out;
  }
}

std::vector<int16_t> joined(const std::vector<AudioChunk>& chunks) {
  std::vector<int16_t> out;
  for (const auto& c : chunks) out.insert(out.end(), c.samples.begin(), c.samples.end());
  return out;
}

// The reference for the chunker: the whole signal resampled in one call and then converted.
// Feeding it block by block has to give the same samples, whatever the block size.
std::vector<int16_t> expected_pcm(const std::vector<float>& x, uint32_t rate) {
  std::vector<int16_t> out;
  audio::append_i16(out, audio::resample(x, rate, 16000));
  return out;
}

// Blocks of `block` samples of a WAV file the test wrote, with the time of each block.
template <class Fn>
void feed_wav(const std::vector<float>& signal, uint32_t rate, size_t block, Fn fn) {
  // The signal takes the way through a real file, and the rate passed on is the one read back from
  // it.
  audio_test::TempDir dir;
  audio_test::write_float_wav(dir.path() / "input.wav", signal, rate);
  uint32_t file_rate = 0;
  const auto samples = audio_test::read_float_wav(dir.path() / "input.wav", file_rate);
  size_t index = 0;
  // The clock moves 10 ms per block whatever its size, so callers pass a hundredth of the rate
  // (160, 480 or 441) to keep the times true. The last block may be shorter, and each call starts
  // again at kT0.
  for (size_t pos = 0; pos < samples.size(); pos += block, ++index)
    fn(std::span<const float>(samples.data() + pos, std::min(block, samples.size() - pos)), file_rate,
       kT0 + 10 * index);
}

TEST(Chunker, SixteenKilohertzChunksHoldTheInputInOrder) {
  auto parts = realtime::make_stream_parts("deepgram", 800);
  // 16123 samples make 20 chunks of 800 and a remainder of 123, hence 21 chunks.
  const auto x = audio_test::noise(0.5, 16000 + 123);
  feed_wav(x, 16000, 160, [&](auto block, uint32_t rate, uint64_t now) {
    push_stream_samples(parts.feed, block, rate, now);
  });
  // Sends the remainder that does not fill a chunk and then releases the sender. Without this call
  // the last 123 samples would stay in pending.
  flush_stream(parts.feed, kT0 + 2000);
  bool ended = false;
  const auto chunks = drain(parts.ends.audio, &ended);
  ASSERT_EQ(chunks.size(), 21u);
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].samples.size(), 800u);
  EXPECT_EQ(chunks.back().samples.size(), 123u + 16000 - 20 * 800) << "a short last chunk";
  EXPECT_EQ(joined(chunks), expected_pcm(x, 16000));
  EXPECT_TRUE(ended) << "the sender is dropped at the end";
}

TEST(Chunker, FortyEightKilohertzInTenMillisecondBlocks) {
  auto parts = realtime::make_stream_parts("deepgram", 800);
  const auto x = audio_test::tone(300, 0.4, 48000, 48000);
  std::vector<size_t> pending, received;
  std::vector<std::vector<uint64_t>> stamps;
  feed_wav(x, 48000, 480, [&](auto block, uint32_t rate, uint64_t now) {
    push_stream_samples(parts.feed, block, rate, now);
    // Measured after the push, so it is what remains once full chunks have been taken out.
    pending.push_back(parts.feed.pending.size());
    std::vector<uint64_t> s;
    // Draining after each block ties a chunk to the block that completed it.
    for (auto& c : drain(parts.ends.audio)) s.push_back(c.started_at_ms);
    stamps.push_back(s);
  });
  // A block of 480 samples is worth 160 at 16 kHz, but the first yields 151 because the resampler
  // holds back the last few until more input comes. From then on each block adds 160.
  EXPECT_EQ(pending[0], 151u);
  EXPECT_EQ(pending[1], 311u);
  // After the fifth block 151 + 4 * 160 = 791 samples are pending, nine short of a chunk.
  for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(stamps[i].empty()) << i;
  ASSERT_EQ(stamps[5].size(), 1u) << "the first chunk on the sixth block";
  // 151 + 5 * 160 = 951 samples at block 5 (time kT0 + 50): the chunk began 951/16 ms before.
  EXPECT_EQ(stamps[5][0], kT0 + 50 - 951 / 16);
  for (const auto& s : stamps)
    for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i] - s[i - 1], 50u);
}

TEST(Chunker, ChunksEqualOneShotResamplingAcrossARateChange) {
  auto parts = realtime::make_stream_parts("elevenlabs", 1600);
  // 0.75 s at 48 kHz, followed by 0.5 s at 44.1 kHz on the same feed.
  const auto a = audio_test::noise(0.6, 48000 * 3 / 4, 11);
  const auto b = audio_test::noise(0.6, 44100 / 2, 12);
  feed_wav(a, 48000, 480, [&](auto block, uint32_t rate, uint64_t now) { push_stream_samples(parts.feed, block, rate, now); });
  feed_wav(b, 44100, 441, [&](auto block, uint32_t rate, uint64_t now) { push_stream_samples(parts.feed, block, rate, now); });
  flush_stream(parts.feed, kT0 + 5000);
  auto want = expected_pcm(a, 48000);
  // Each part is resampled separately and the results are joined. This matches only if the samples
  // held back by the first resampler are flushed before the one for the new rate starts.
  const auto second = expected_pcm(b, 44100);
  want.insert(want.end(), second.begin(), second.end());
  const auto chunks = drain(parts.ends.audio);
  EXPECT_EQ(joined(chunks), want);
  // The change of rate must not cut a chunk short; samples left from the first part are filled up
  // with samples from the second.
  for (size_t i = 0; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].samples.size(), 1600u);
}

TEST(Chunker, EmptyBlocksAndZeroRatesChangeNothing) {
  auto parts = realtime::make_stream_parts("deepgram", 800);
  push_stream_samples(parts.feed, {}, 48000, kT0);
  const std::vector<float> some(480, 0.2f);
  push_stream_samples(parts.feed, some, 0, kT0);
  // Neither call may get as far as creating a resampler: there is nothing to convert in the first
  // and no valid ratio in the second.
  EXPECT_FALSE(parts.feed.resampler);
  EXPECT_TRUE(parts.feed.pending.empty());
  flush_stream(parts.feed, kT0);
  bool ended = false;
  EXPECT_TRUE(drain(parts.ends.audio, &ended).empty()) << "an empty remainder sends nothing";
  // The channel is closed even though nothing was ever sent, so the receiver does not wait for
  // audio that will not come.
  EXPECT_TRUE(ended);
}

TEST(Chunker, AFullChannelDropsAndSaysSoOnce) {
  audio_test::LogCapture log;
  realtime::StreamParts parts = realtime::make_stream_parts("deepgram", 800);
  const std::vector<float> block(1600, 0.1f);  // two chunks per block at 16 kHz
  // Nobody receives, so of the 400 chunks the first 256 fill the channel and the other 144 are
  // counted as dropped. The warning comes with the first loss and is not repeated.
  for (int i = 0; i < 200; ++i) push_stream_samples(parts.feed, block, 16000, kT0 + i);
  EXPECT_EQ(log.count("[deepgram] audio channel full; dropping audio"), 1u);
  EXPECT_EQ(parts.feed.dropped, 400u - 256u);
  flush_stream(parts.feed, kT0 + 500);
  // The total is logged at the flush. A chunk of 800 samples at 16 kHz lasts 50 ms, so 144 of them
  // are 7200 ms.
  EXPECT_EQ(log.count("[deepgram] 144 audio chunks (7200 ms) dropped (client busy)"), 1u);

  audio_test::LogCapture quiet_log;
  auto calm = realtime::make_stream_parts("elevenlabs", 1600);
  // 1600 samples fill exactly one chunk of this feed, which the empty channel accepts.
  push_stream_samples(calm.feed, block, 16000, kT0);
  flush_stream(calm.feed, kT0);
  EXPECT_TRUE(quiet_log.lines().empty()) << "no drops, no count line";
}

TEST(Chunker, AStreamThatGaveUpOrWentAwayReleasesTheSender) {
  auto parts = realtime::make_stream_parts("deepgram", 800);
  const std::vector<float> block(480, 0.1f);
  // Leaves 151 samples pending, too few for a chunk, so there is something to discard when the
  // stream gives up.
  push_stream_samples(parts.feed, block, 48000, kT0);
  // The flag is the receiving side's way of giving up. The feed looks at it on the next push,
  // discards its pending samples and releases the sender, without waiting for a flush.
  parts.ends.stream_active->store(false);
  push_stream_samples(parts.feed, block, 48000, kT0 + 10);
  bool ended = false;
  EXPECT_TRUE(drain(parts.ends.audio, &ended).empty());
  EXPECT_TRUE(ended) << "closed at the next block, before the source ends";
  EXPECT_TRUE(parts.feed.pending.empty());
  EXPECT_FALSE(parts.feed.resampler);

  auto gone = realtime::make_stream_parts("deepgram", 800);
  gone.ends.audio.reset();  // the stream task ended
  // Enough for two chunks, so a send is attempted. Here the flag was not touched, and it is the
  // missing receiver that makes the feed let go.
  push_stream_samples(gone.feed, std::vector<float>(1600, 0.1f), 16000, kT0);
  EXPECT_FALSE(gone.feed.sender);
  EXPECT_TRUE(gone.feed.pending.empty());
}

// ---- the sink's events -----------------------------------------------------------------------

struct AppEvents {
  platform::headless::Harness harness;
  std::vector<std::pair<std::string, sv::Json>> seen;
  // The listeners capture this, so the object has to stay where it was built for as long as the
  // harness can emit events.
  AppEvents() {
    for (const char* name : {"audio://level", "audio://speech-start", "audio://speech-end", "audio://segment"})
      harness.app().listen(name, [this, name](const sv::Json& payload, const std::string&) {
        seen.emplace_back(name, payload);
      });
  }
  // Level events are left out unless asked for, so that tests can compare the exact order of the
  // speech events.
  std::vector<std::string> names(bool with_levels = false) const {
    std::vector<std::string> out;
    for (const auto& [n, p] : seen)
      if (with_levels || n != "audio://level") out.push_back(n);
    return out;
  }
};

// At 48 kHz this is 0.5 s of silence, 0.5 s of noise and 1.5 s of silence. The long tail lets the
// detector decide that speech is over while samples are still arriving.
std::vector<float> utterance() {
  std::vector<float> x(24000, 0.0f);
  audio_test::append(x, audio_test::noise(0.2, 24000, 5));  // a noise burst
  audio_test::append(x, std::vector<float>(72000, 0.0f));
  return x;
}

TEST(SourceSink, SegmentsWithoutALiveStream) {
  AppEvents ev;
  // The sink reads this variable through the lambda, so it must be set before each on_samples
  // call.
  uint64_t clock = kT0;
  audio::SourceSink sink(ev.harness.app(), audio::AudioSource::Mic, audio::VadConfig{}, std::nullopt,
                         [&] { return clock; });
  feed_wav(utterance(), 48000, 480, [&](auto block, uint32_t rate, uint64_t now) {
    clock = now;
    sink.on_samples(block, rate);
  });
  sink.on_end();
  // Without a live stream the end of speech is reported as a segment that carries the recording,
  // and there is no speech-end event.
  ASSERT_EQ(ev.names(), (std::vector<std::string>{"audio://speech-start", "audio://segment"}));
  for (const auto& [n, p] : ev.seen)
    if (n == "audio://segment") {
      std::vector<std::string> keys;
      for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
      // Compared as a list, so the order of the keys counts as well as their names.
      EXPECT_EQ(keys, (std::vector<std::string>{"source", "wavBase64", "startedAt", "endedAt", "durationMs"}));
      EXPECT_EQ(p["source"], "mic");
    }
  EXPECT_EQ(ev.seen.back().first, "audio://level");
  EXPECT_EQ(ev.seen.back().second, (sv::Json{{"source", "mic"}, {"level", 0.0}})) << "level 0 at the end";
}

TEST(SourceSink, SpeechEndWhileTheStreamWorksThenSegmentsOnceItGaveUp) {
  AppEvents ev;
  auto parts = realtime::make_stream_parts("deepgram", 800);
  // Copied before the feed is moved into the sink; it is the same shared flag, so the test can
  // still turn the stream off later.
  auto active = parts.ends.stream_active;
  uint64_t clock = kT0;
  audio::SourceSink sink(ev.harness.app(), audio::AudioSource::System, audio::VadConfig{}, std::move(parts.feed),
                         [&] { return clock; });
  const auto talk = utterance();
  feed_wav(talk, 48000, 480, [&](auto block, uint32_t rate, uint64_t now) {
    clock = now;
    sink.on_samples(block, rate);
  });
  // Checked before on_end, so the detector closed the utterance by itself. While the stream works
  // it gets the audio, and the app is told only that speech ended.
  EXPECT_EQ(ev.names(), (std::vector<std::string>{"audio://speech-start", "audio://speech-end"}));
  EXPECT_FALSE(drain(parts.ends.audio).empty()) << "the stream was fed";

  // From here on the sink has to fall back to segments, as if it had been built without a stream.
  active->store(false);
  ev.seen.clear();
  feed_wav(talk, 48000, 480, [&](auto block, uint32_t rate, uint64_t now) {
    // feed_wav starts again at kT0, and the first pass ended at kT0 + 2490. The offset keeps the
    // sink's clock from running backwards.
    clock = now + 3000;
    sink.on_samples(block, rate);
  });
  sink.on_end();
  EXPECT_EQ(ev.names(), (std::vector<std::string>{"audio://speech-start", "audio://segment"}));
  bool ended = false;
  // Only the flag matters here: giving up must have released the sender inside the sink.
  drain(parts.ends.audio, &ended);
  EXPECT_TRUE(ended);
}

}  // namespace
