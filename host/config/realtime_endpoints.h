#pragma once
// Streaming endpoints of the live-transcription providers. The host of an endpoint is
// configuration; the stream settings carry the URL built from it.
namespace config {

// Deepgram streaming: secure WebSocket, path "/v1/listen", no query.
inline constexpr const char* kDeepgramListenUrl = "wss://api.deepgram.com/v1/listen";

}  // namespace config
