// The provider choice of a Listen session.
#include "realtime/mod.h"

namespace realtime {

ProviderChoice choose_provider(std::optional<app::DeepgramArgs> deepgram,
                               std::optional<app::ElevenLabsArgs> elevenlabs) {
  if (elevenlabs) return std::move(*elevenlabs);
  if (deepgram) return std::move(*deepgram);
  return std::monostate{};
}

}  // namespace realtime
