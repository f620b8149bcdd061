#pragma once
// The WebSocket client of the live streams, behind a plain interface (the networking
// templates live in websocket.cpp only).
//
// Each stream task owns one `EventLoop`. All network work of the task's connections runs on
// the thread that waits on that loop: a connect proceeds and received frames are queued
// while the task waits (`wait_until`) or sends. Other threads only wake the loop (the audio
// channel's waker, an abort). So the task needs no locks and a Beast stream is only ever
// touched from one thread.
//
// "wss:" URLs use the process-wide TLS client configuration: peer chain verified against
// the system's root store, host name (or IP address) checked, SNI sent for DNS names.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace realtime {

using Clock = std::chrono::steady_clock;

// Abort of a stream task from another thread: the task ends at its next wait, dropping
// what it holds without sending anything more.
class AbortSignal {
 public:
  void abort() {
    std::function<void()> wake;
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
      wake = waker_;
    }
    if (wake) wake();
  }
  bool aborted() const { return aborted_.load(); }
  void set_waker(std::function<void()> waker) {
    bool now;
    {
      std::lock_guard lock(mutex_);
      waker_ = std::move(waker);
      now = aborted_;
    }
    if (now && waker_) waker_();
  }

 private:
  std::mutex mutex_;
  std::atomic<bool> aborted_{false};
  std::function<void()> waker_;
};

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs network work until something happened (a handler ran, a wake-up) or the deadline.
  void wait_until(Clock::time_point deadline);
  // A wake-up callable for other threads; stays safe to call after the loop is gone.
  std::function<void()> waker();
  // Sends and connects give up when this is aborted.
  void attach_abort(std::shared_ptr<AbortSignal> abort);
  bool aborted() const;

  struct Impl;
  std::shared_ptr<Impl> impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

// A frame or an end of the receiving side, in arrival order.
struct WsEvent {
  enum class Kind { Text, Binary, Ping, Pong, Close, End, Error };
  Kind kind = Kind::Text;
  std::string data;   // payload; close reason; error description
  uint16_t code = 0;  // Close: the close code, 0 when the frame had none
};

// An open WebSocket. Destroying it drops the TCP connection without a close frame.
class WebSocket {
 public:
  struct Impl;
  explicit WebSocket(std::shared_ptr<Impl> impl);
  ~WebSocket();
  WebSocket(const WebSocket&) = delete;
  WebSocket& operator=(const WebSocket&) = delete;

  // Each runs the event loop until the frame is written (or the loop is aborted).
  sv::Status send_text(std::string_view text);
  sv::Status send_binary(std::string_view bytes);
  sv::Status send_ping(std::string_view payload = {});
  // A close frame, without a code when `code` is none; gives up after `limit` (the TCP
  // connection is then dropped). Done once the peer answered or the limit passed.
  sv::Status send_close(std::optional<uint16_t> code, std::string_view reason,
                        Clock::duration limit);

  // The oldest received event, if any. After End, Error or Close nothing more arrives.
  std::optional<WsEvent> next_event();
  bool has_event() const;

 private:
  std::shared_ptr<Impl> impl_;
};

struct ConnectError {
  enum class Kind { Timeout, Http, InvalidUrl, TlsSetup, Connect };
  Kind kind = Kind::Connect;
  uint16_t status = 0;              // Http
  std::optional<std::string> body;  // Http: a copy of the response body, when there was one
  std::string text;                 // InvalidUrl, TlsSetup, Connect: the description
};

struct ConnectResult {
  std::unique_ptr<WebSocket> socket;  // set on success
  ConnectError error;                 // meaningful when socket is null
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// A connect in progress on an event loop. Destroying it abandons the connect.
class PendingConnect {
 public:
  struct Impl;
  explicit PendingConnect(std::shared_ptr<Impl> impl);
  ~PendingConnect();
  PendingConnect(const PendingConnect&) = delete;
  PendingConnect& operator=(const PendingConnect&) = delete;
  bool done() const;
  ConnectResult take();  // once done

 private:
  std::shared_ptr<Impl> impl_;
};

// Starts a connect: name lookup, TCP, TLS for "wss:" URLs, WebSocket handshake, all under
// one time limit. Extra headers replace request headers of the same name.
std::unique_ptr<PendingConnect> connect_websocket(EventLoop& loop, const std::string& url,
                                                  const Headers& headers, Clock::duration timeout);
// The same, waiting on the loop until it is done.
ConnectResult connect_websocket_wait(EventLoop& loop, const std::string& url, const Headers& headers,
                                     Clock::duration timeout);

// How many times the process built its TLS client configuration (0 or 1).
uint64_t tls_config_creations();

}  // namespace realtime
