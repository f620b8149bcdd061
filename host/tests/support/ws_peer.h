#pragma once
// An in-process TLS WebSocket server for the stream tests: listens on 127.0.0.1 (port 0)
// on its own thread, is scripted per connection, records what the client sent, and can
// play a Deepgram streaming server.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_tls.h"

namespace testsupport {

using PeerClock = std::chrono::steady_clock;

struct PeerFrame {
  enum class Kind { Text, Binary, Close };
  Kind kind = Kind::Text;
  std::string data;   // payload; for Close the reason
  uint16_t code = 0;  // Close: 0 when the frame had no code
  PeerClock::time_point at;
};

// Everything one connection saw, in order.
struct PeerConnection {
  PeerClock::time_point accepted_at;
  bool tls_done = false;
  bool upgraded = false;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::vector<PeerFrame> frames;
  bool client_gone = false;  // the client closed or dropped the TCP connection
  uint64_t samples = 0;      // binary payload bytes / 2

  std::optional<std::string> header(const std::string& name) const;
  std::vector<PeerFrame> of_kind(PeerFrame::Kind kind) const;
  // The concatenated payload of all binary frames.
  std::string binary_bytes() const;
};

class PeerLink;

// How the Deepgram player answers.
struct DeepgramPlay {
  // Send a final Results message each time this many new samples arrived (0: never).
  uint64_t results_every_samples = 0;
  bool answer_finalize = true;      // Results with from_finalize for what is pending
  bool answer_close_stream = true;  // last Results, then close 1000
};

struct ConnectionScript {
  enum class Mode { Accept, Http, StallTls };
  Mode mode = Mode::Accept;
  unsigned http_status = 0;  // Http: the status and body of the answer to the upgrade
  std::string http_body;
  std::string http_content_type = "text/html; charset=utf-8";
  const TestCert* cert = nullptr;  // the certificate shown; trusted_cert() when null
  // Accept: how long the TLS handshake is held back after the TCP accept (a slow network).
  std::chrono::milliseconds handshake_delay{0};
  std::optional<DeepgramPlay> deepgram;
  // Run on the server thread after the upgrade and after each received frame.
  std::function<void(PeerLink&)> on_open;
  std::function<void(PeerLink&, const PeerFrame&)> on_frame;
};

// Actions on one upgraded connection; callable from any thread.
class PeerLink {
 public:
  virtual ~PeerLink() = default;
  virtual void send_text(std::string text) = 0;
  // A close frame with a code, or without one when `code` is none.
  virtual void send_close(std::optional<uint16_t> code, std::string reason = {}) = 0;
  virtual void drop() = 0;  // TCP connection closed without a close frame
  virtual size_t index() const = 0;
};

class WsPeer {
 public:
  WsPeer();
  ~WsPeer();
  WsPeer(const WsPeer&) = delete;
  WsPeer& operator=(const WsPeer&) = delete;

  uint16_t port() const;
  std::string url(const std::string& path = "/v1/listen") const;  // "wss://127.0.0.1:<port><path>"

  // Scripts for the connections in accept order; later ones use the default script.
  void script(size_t index, ConnectionScript script);
  void default_script(ConnectionScript script);

  size_t connection_count() const;
  PeerConnection connection(size_t index) const;
  std::vector<PeerConnection> connections() const;
  // Waits (up to the timeout) until pred holds over the connections; returns pred's value.
  bool wait_for(const std::function<bool(const std::vector<PeerConnection>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::shared_ptr<PeerLink> link(size_t index) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Results messages the Deepgram player sends (also useful for hand-written answers).
std::string deepgram_results(double start, double duration, const std::string& transcript, bool is_final,
                             bool speech_final, bool from_finalize,
                             const std::vector<std::pair<std::string, std::optional<uint32_t>>>& words = {});

}  // namespace testsupport
