#pragma once
// Live-stream records: what joins a source's capture side to its stream task.
//
// A `StreamConfig` is built per enabled source by a provider's settings builder and split
// into its `StreamFeed` (filled by the capture pipeline of the source, on the capture
// thread) and its session half (run by the stream task). The two halves share a bounded
// audio channel of 256 chunks and the `stream_active` flag.
//
// This header is light on purpose (no networking includes): the capture side includes it.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/command_args.h"
#include "app/events.h"
#include "util/json.h"
#include "util/result.h"

namespace audio {
class StreamResampler;  // the capture side's 16 kHz resampler
}

namespace realtime {

using events::AudioSource;

// ---- provider arguments of listen_start ---------------------------------------------------

// The "deepgram" and "elevenlabs" arguments and credentials are read by the dispatcher
// (app/args.cpp) into the records of app/command_args.h.

// The provider of a Listen session: none, Deepgram or ElevenLabs.
using ProviderChoice = std::variant<std::monostate, app::DeepgramArgs, app::ElevenLabsArgs>;

// ElevenLabs whenever "elevenlabs" is given (the Deepgram arguments are then dropped),
// Deepgram when only "deepgram" is given, otherwise none.
ProviderChoice choose_provider(std::optional<app::DeepgramArgs> deepgram,
                               std::optional<app::ElevenLabsArgs> elevenlabs);

// ---- the audio channel --------------------------------------------------------------------

// 16 kHz mono signed 16-bit PCM, with the capture time of samples[0].
struct AudioChunk {
  std::vector<int16_t> samples;
  uint64_t started_at_ms = 0;  // ms since the Unix epoch
};

// Milliseconds of a 16 kHz sample count, rounded down (800 samples are 50 ms).
constexpr uint64_t samples_to_ms(uint64_t count) { return count * 125 / 2000; }

inline constexpr size_t kAudioChannelCapacity = 256;

// Shared state of one channel. Use through ChunkSender / ChunkReceiver.
class AudioChannel {
 public:
  explicit AudioChannel(size_t capacity) : capacity_(capacity) {}

  enum class SendResult { Sent, Full, Closed };
  enum class RecvResult { Chunk, Empty, Ended };

  SendResult try_send(AudioChunk&& chunk);
  RecvResult try_recv(AudioChunk& out);
  // Blocks the calling thread until a chunk, the end, or the timeout (tests and tools;
  // stream tasks use the waker instead).
  RecvResult recv_for(AudioChunk& out, int64_t timeout_ms);
  void close_sender();    // the feed let go
  void close_receiver();  // the stream task ended; later sends answer Closed
  // Registers a function that the next send or sender close calls once (from the sending
  // thread, under no lock of the receiver). Called at once when something is already
  // waiting to be received. Replaces an earlier, unfired waker.
  void arm_waker(std::function<void()> waker);
  void disarm_waker();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  size_t capacity_;
  std::deque<AudioChunk> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
  std::function<void()> waker_;
};

// The feed's end. Never waits: a full channel refuses the chunk.
class ChunkSender {
 public:
  ChunkSender() = default;
  explicit ChunkSender(std::shared_ptr<AudioChannel> channel) : channel_(std::move(channel)) {}
  ChunkSender(ChunkSender&&) noexcept = default;
  ChunkSender& operator=(ChunkSender&& other) noexcept {
    if (this != &other) {
      reset();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ChunkSender(const ChunkSender&) = delete;
  ChunkSender& operator=(const ChunkSender&) = delete;
  ~ChunkSender() { reset(); }

  AudioChannel::SendResult try_send(AudioChunk chunk) {
    if (!channel_) return AudioChannel::SendResult::Closed;
    return channel_->try_send(std::move(chunk));
  }
  // Lets go of the channel; the receiver then sees its end once it is drained.
  void reset() {
    if (channel_) channel_->close_sender();
    channel_.reset();
  }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<AudioChannel> channel_;
};

// The stream task's end.
class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  explicit ChunkReceiver(std::shared_ptr<AudioChannel> channel) : channel_(std::move(channel)) {}
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept {
    if (this != &other) {
      reset();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver() { reset(); }

  AudioChannel::RecvResult try_recv(AudioChunk& out) {
    if (!channel_) return AudioChannel::RecvResult::Ended;
    return channel_->try_recv(out);
  }
  AudioChannel::RecvResult recv_for(AudioChunk& out, int64_t timeout_ms) {
    if (!channel_) return AudioChannel::RecvResult::Ended;
    return channel_->recv_for(out, timeout_ms);
  }
  void arm_waker(std::function<void()> waker) {
    if (channel_) channel_->arm_waker(std::move(waker));
    else waker();
  }
  void disarm_waker() {
    if (channel_) channel_->disarm_waker();
  }
  void reset() {
    if (channel_) channel_->close_receiver();
    channel_.reset();
  }
  explicit operator bool() const { return channel_ != nullptr; }

 private:
  std::shared_ptr<AudioChannel> channel_;
};

// A new channel of `capacity` chunks (256 for a live stream).
std::pair<ChunkSender, ChunkReceiver> make_audio_channel(size_t capacity = kAudioChannelCapacity);

// ---- stream_active ----------------------------------------------------------------------

// True while the stream works. The stream task clears it when it gives up for good; the
// feed then lets go of its sender and the source's voice-activity detection sends segments.
using StreamActive = std::shared_ptr<std::atomic<bool>>;

// Wall-clock time (ms since the Unix epoch) up to which a stream has delivered final text;
// 0 before the first. The transcript sink raises it, the source's voice-activity detection
// reads it when the stream gives up, so it keeps only audio that has no text yet.
using TranscribedUntil = std::shared_ptr<std::atomic<uint64_t>>;

// ---- the two halves ---------------------------------------------------------------------

// The capture-side half of a stream, owned by the source's capture pipeline.
struct StreamFeed {
  const char* provider = "";  // "deepgram" or "elevenlabs", the prefix of the feed's log lines
  uint64_t chunk_size = 0;    // samples per chunk: 800 (Deepgram) or 1600 (ElevenLabs)
  ChunkSender sender;         // empty once the feed let go of it
  StreamActive stream_active;
  TranscribedUntil transcribed_until;
  std::vector<int16_t> pending;                         // resampled, not yet cut
  std::shared_ptr<audio::StreamResampler> resampler;    // created on the first block
  uint64_t pending_start = 0;                           // ms since the epoch of pending[0]
  uint64_t dropped = 0;                                 // chunks dropped on a full channel
};

// What every provider's settings hold of the stream besides their own fields.
struct StreamEnds {
  ChunkReceiver audio;
  StreamActive stream_active;
};

// The common parts of a new stream: a fresh channel, `stream_active` true, and the feed
// with the provider name and chunk size (everything else empty).
struct StreamParts {
  StreamFeed feed;
  StreamEnds ends;
};
StreamParts make_stream_parts(const char* provider, uint64_t chunk_size);

// The session half: the source and the provider settings (which hold the StreamEnds).
template <class Settings>
struct StreamSession {
  AudioSource source = AudioSource::Mic;
  Settings settings;
};

// One per enabled source, built by a provider's settings builder.
template <class Settings>
struct StreamConfig {
  StreamFeed feed;
  AudioSource source = AudioSource::Mic;
  Settings settings;

  // Splits into the feed (for the capture pipeline) and the session half (for the task).
  std::pair<StreamFeed, StreamSession<Settings>> split() && {
    return {std::move(feed), StreamSession<Settings>{source, std::move(settings)}};
  }
};

}  // namespace realtime
