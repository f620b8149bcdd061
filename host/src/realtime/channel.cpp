// The bounded audio channel between a feed and its stream task, and the stream parts.
#include <chrono>

#include "realtime/mod.h"

namespace realtime {

// Does not wait for room. The chunk is moved from only on Sent, so after Full or Closed the caller
// still has it.
AudioChannel::SendResult AudioChannel::try_send(AudioChunk&& chunk) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (receiver_closed_) return SendResult::Closed;
    if (queue_.size() >= capacity_) return SendResult::Full;
    queue_.push_back(std::move(chunk));
    // A waker fires once: it is taken out under the lock and called after the unlock, so it may
    // use the channel again without a deadlock.
    wake = std::move(waker_);
    waker_ = nullptr;
  }
  cv_.notify_one();
  if (wake) wake();
  return SendResult::Sent;
}

AudioChannel::RecvResult AudioChannel::try_recv(AudioChunk& out) {
  std::lock_guard lock(mutex_);
  // The queue comes before the closed flag, so chunks sent before the close are still delivered
  // and Ended appears only once it is drained.
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return RecvResult::Chunk;
  }
  return sender_closed_ ? RecvResult::Ended : RecvResult::Empty;
}

AudioChannel::RecvResult AudioChannel::recv_for(AudioChunk& out, int64_t timeout_ms) {
  std::unique_lock lock(mutex_);
  // The predicate absorbs spurious wake-ups; Empty therefore means that the time ran out.
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
               [&] { return !queue_.empty() || sender_closed_; });
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return RecvResult::Chunk;
  }
  return sender_closed_ ? RecvResult::Ended : RecvResult::Empty;
}

void AudioChannel::close_sender() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    sender_closed_ = true;
    wake = std::move(waker_);
    waker_ = nullptr;
  }
  cv_.notify_all();
  if (wake) wake();
}

// Discards what is queued and drops the waker uncalled; later sends get Closed.
void AudioChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_closed_ = true;
  queue_.clear();
  waker_ = nullptr;
}

void AudioChannel::arm_waker(std::function<void()> waker) {
  {
    std::lock_guard lock(mutex_);
    // Audio may arrive between the last `try_recv` and this call. The waker is then called at
    // once, outside the lock, or the wait would sleep through that chunk.
    if (queue_.empty() && !sender_closed_) {
      waker_ = std::move(waker);
      return;
    }
    waker_ = nullptr;
  }
  waker();
}

void AudioChannel::disarm_waker() {
  std::lock_guard lock(mutex_);
  waker_ = nullptr;
}

size_t AudioChannel::size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::pair<ChunkSender, ChunkReceiver> make_audio_channel(size_t capacity) {
  auto channel = std::make_shared<AudioChannel>(capacity);
  return {ChunkSender(channel), ChunkReceiver(channel)};
}

StreamParts make_stream_parts(const char* provider, uint64_t chunk_size) {
  auto [sender, receiver] = make_audio_channel(kAudioChannelCapacity);
  // One flag shared by the feed and the stream's ends, so either side sees what the other stores.
  auto active = std::make_shared<std::atomic<bool>>(true);
  StreamParts parts;
  parts.feed.provider = provider;
  parts.feed.chunk_size = chunk_size;
  parts.feed.sender = std::move(sender);
  parts.feed.stream_active = active;
  parts.feed.transcribed_until = std::make_shared<std::atomic<uint64_t>>(0);
  parts.ends.audio = std::move(receiver);
  parts.ends.stream_active = std::move(active);
  return parts;
}

}  // namespace realtime
