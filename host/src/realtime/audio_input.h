#pragma once
// The audio side of a stream session's waits: one chunk looked at ahead of use, or the
// channel's end, and a wait that a new chunk can cut short.
#include <optional>

#include "realtime/mod.h"
#include "realtime/websocket.h"

namespace realtime {

struct AudioInput {
  std::optional<AudioChunk> next;
  bool ended = false;

  // True when a chunk waits in `next` or the channel has ended; takes at most one chunk.
  bool ready(ChunkReceiver& audio) {
    if (next || ended) return true;
    AudioChunk chunk;
    switch (audio.try_recv(chunk)) {
      case AudioChannel::RecvResult::Chunk:
        next = std::move(chunk);
        return true;
      case AudioChannel::RecvResult::Ended:
        ended = true;
        return true;
      case AudioChannel::RecvResult::Empty:
        return false;
    }
    return false;
  }

  // Waits for network work, a wake-up from the channel (when audio is wanted) or the deadline.
  static void wait(EventLoop& loop, ChunkReceiver& audio, bool want_audio, Clock::time_point deadline) {
    if (want_audio) audio.arm_waker(loop.waker());
    loop.wait_until(deadline);
    if (want_audio) audio.disarm_waker();
  }
};

}  // namespace realtime
