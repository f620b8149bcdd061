#pragma once
// Streaming endpoints of the live-transcription providers. The host of an endpoint is
// configuration; the stream settings carry the URL built from it.
namespace config {

// Deepgram streaming: secure WebSocket, path "/v1/listen", no query.
inline constexpr const char* kDeepgramListenUrl = "wss://api.deepgram.com/v1/listen";

// ElevenLabs realtime speech-to-text: secure WebSocket, path "/v1/speech-to-text/realtime",
// no query. Base of keyed stream URLs, and the URL a single-use credential must name exactly.
inline constexpr const char* kElevenLabsRealtimeUrl = "wss://api.elevenlabs.io/v1/speech-to-text/realtime";

}  // namespace config
