// The WebSocket client of the live streams: Boost.Beast over Asio, TLS through OpenSSL.
// This is the one translation unit of the host that instantiates Beast and Asio
// coroutines; everything else uses the plain interface of websocket.h.
#include "realtime/websocket.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <deque>

// Extra trust anchors (PEM) for test binaries only: the test-support library defines this;
// the shipped program does not, so there it is null and only the system store is trusted.
extern "C" const char* sv_realtime_test_trust_anchors() __attribute__((weak));

namespace realtime {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace wsb = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Awaited operations hand back their error code as the first tuple element instead of throwing, so
// the connect coroutine can weigh it together with its timeout and abandon flags after each step.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

// ---- TLS client configuration, one per process ------------------------------------------

struct TlsConfig {
  // Covers the outcome as well as the build: a failure stored in `error` counts as done, so later
  // callers get the same text and the setup is not tried again.
  std::once_flag once;
  std::unique_ptr<ssl::context> context;
  std::string error;
  std::atomic<uint64_t> creations{0};
};

TlsConfig& tls_config() {
  static TlsConfig config;
  return config;
}

// Takes the oldest entry off the calling thread's OpenSSL error queue, so a second call reports
// the next error or "unknown error".
std::string openssl_error_text() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "unknown error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// The shared context, or null with the stored failure text.
ssl::context* tls_context(std::string& error) {
  auto& config = tls_config();
  std::call_once(config.once, [&config] {
    config.creations.fetch_add(1);
    error_code ec;
    auto context = std::make_unique<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    if (!native) {
      config.error = "TLS setup failed: " + openssl_error_text();
      return;
    }
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    context->set_verify_mode(ssl::verify_peer, ec);
    // From here each step runs only while `ec` is clear. The first failure therefore keeps its
    // message, and the context is published only after all steps succeeded.
    if (!ec) context->set_default_verify_paths(ec);
    if (!ec && sv_realtime_test_trust_anchors) {
      if (const char* pem = sv_realtime_test_trust_anchors(); pem && *pem)
        context->add_certificate_authority(net::buffer(pem, std::strlen(pem)), ec);
    }
    if (ec) {
      config.error = "TLS setup failed: " + ec.message();
      return;
    }
    config.context = std::move(context);
  });
  if (!config.context) error = config.error;
  return config.context.get();
}

// ---- URLs ---------------------------------------------------------------------------------

struct Url {
  bool tls = false;
  std::string host;         // without brackets
  bool ip_literal = false;  // an IPv4 or IPv6 address
  std::string port;
  std::string host_header;  // host[:port] as the Host header carries it
  std::string target;       // path and query
};

std::optional<Url> parse_url(const std::string& text, std::string& why) {
  Url url;
  std::string_view rest(text);
  if (rest.substr(0, 6) == "wss://") {
    url.tls = true;
    rest.remove_prefix(6);
  } else if (rest.substr(0, 5) == "ws://") {
    rest.remove_prefix(5);
  } else {
    why = "URL scheme not supported";
    return std::nullopt;
  }
  // The authority ends at the first of these characters, so a query may follow the host directly.
  // With none of them, `end` is npos, the authority is the whole rest and the tail stays empty.
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (authority.find('@') != std::string_view::npos) {
    why = "URL credentials not supported";
    return std::nullopt;
  }
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      why = "invalid IPv6 address in URL";
      return std::nullopt;
    }
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') {
        why = "invalid URL authority";
        return std::nullopt;
      }
      port = after.substr(1);
    }
  } else {
    // Without a colon, `colon` is npos and the substring takes the whole authority as the host.
    size_t colon = authority.rfind(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (url.host.empty()) {
    why = "empty host";
    return std::nullopt;
  }
  if (!port.empty()) {
    // The length and digit checks must come before the conversion: std::stoul then sees at most
    // 99999 and cannot throw. "65536" passes both and fails the range test. An empty port, as in
    // "host:", skips this block and gets the scheme's default.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos ||
        std::stoul(std::string(port)) > 65535) {
      why = "invalid port number";
      return std::nullopt;
    }
  }
  error_code ec;
  // Used only as a test: parsing succeeds for an address and fails for a DNS name. The result
  // decides later how the certificate is matched and whether SNI is sent.
  net::ip::make_address(url.host, ec);
  url.ip_literal = !ec;
  std::string default_port = url.tls ? "443" : "80";
  url.port = port.empty() ? default_port : std::string(port);
  bool v6 = url.host.find(':') != std::string::npos;
  url.host_header = v6 ? "[" + url.host + "]" : url.host;
  // The header names the port only when it differs from the scheme's default: 443 with "wss" is
  // left out, 8443 is appended.
  if (url.port != default_port) url.host_header += ":" + url.port;
  size_t hash = tail.find('#');
  if (hash != std::string_view::npos) tail = tail.substr(0, hash);
  // The request target must begin with a slash, so an empty tail becomes "/" and "?a=1" becomes
  // "/?a=1".
  url.target = tail.empty() || tail.front() != '/' ? "/" + std::string(tail) : std::string(tail);
  return url;
}

// A TLS peer that closes TCP without its closing alert gives stream_truncated, while an orderly
// end gives eof. Both are reported as End and not as Error.
bool is_end_of_stream(const error_code& ec) {
  return ec == net::error::eof || ec == ssl::error::stream_truncated;
}

}  // namespace

// ---- the event loop -------------------------------------------------------------------------

struct EventLoop::Impl : std::enable_shared_from_this<EventLoop::Impl> {
  net::io_context io{1};
  // Keeps the context from running out of work. Without it, a wait with no operation pending would
  // return at once instead of blocking until a wake-up or the deadline.
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  std::shared_ptr<AbortSignal> abort;
  // True while a wake-up handler is queued and has not yet run.
  std::atomic<bool> wake_pending{false};

  void wake() {
    // Called from other threads. A burst of wake-ups queues a single handler, since only the
    // caller that turns the flag from false to true posts. The handler lowers the flag, so a later
    // wake-up posts again. An empty handler is enough, because running any handler ends the
    // blocking wait.
    if (!wake_pending.exchange(true)) net::post(io, [this] { wake_pending = false; });
  }
  bool aborted() const { return abort && abort->aborted(); }
  void run_one() {
    // A stopped context returns from its run calls immediately, so it has to be restarted before
    // it can block again.
    if (io.stopped()) io.restart();
    io.run_one();
  }
  void wait_until(Clock::time_point deadline) {
    if (io.stopped()) io.restart();
    // Blocks for one handler at most, then the poll below runs whatever else is ready without
    // blocking. With a deadline already past only the poll happens, so network work still
    // advances.
    if (deadline > Clock::now()) io.run_one_until(deadline);
    io.poll();
  }
};

EventLoop::EventLoop() : impl_(std::make_shared<Impl>()) {}
EventLoop::~EventLoop() {
  // The signal is shared and may outlive the loop, so it must not keep the loop's waker.
  if (impl_->abort) impl_->abort->set_waker(nullptr);
  // Pending handlers (and the connections they hold) are destroyed with the context.
  impl_->work.reset();
}

void EventLoop::wait_until(Clock::time_point deadline) { impl_->wait_until(deadline); }

std::function<void()> EventLoop::waker() {
  // Held weakly because the callable is handed out to other owners: once the loop is gone the lock
  // fails and the call does nothing.
  std::weak_ptr<Impl> weak = impl_;
  return [weak] {
    if (auto impl = weak.lock()) impl->wake();
  };
}

void EventLoop::attach_abort(std::shared_ptr<AbortSignal> abort) {
  impl_->abort = std::move(abort);
  // Setting the waker on a signal that is already aborted calls it right away, so an abort that
  // came before the attach still ends the first wait.
  if (impl_->abort) impl_->abort->set_waker(waker());
}

bool EventLoop::aborted() const { return impl_->aborted(); }

// ---- connections ------------------------------------------------------------------------

// Connections and connects refer to their loop by pointer: pending handlers inside the
// loop's context own them, so a shared handle here would keep the loop alive forever. The
// public WebSocket and PendingConnect objects must not outlive their EventLoop.
struct WebSocket::Impl {
  EventLoop::Impl* loop;
  // Filled by handlers that run inside the loop and emptied by next_event() on the same thread,
  // which is why it has no lock.
  std::deque<WsEvent> events;
  // Set by drop() and never cleared. From then on sends are refused and the completion of the
  // pending read is discarded.
  bool dropped = false;

  explicit Impl(EventLoop::Impl* l) : loop(l) {}
  virtual ~Impl() = default;
  virtual void start_reader() = 0;
  virtual void write(bool text, std::string_view data, std::function<void(error_code)> done) = 0;
  virtual void ping(std::string_view data, std::function<void(error_code)> done) = 0;
  virtual void close(std::optional<uint16_t> code, std::string_view reason,
                     std::function<void(error_code)> done) = 0;
  virtual void drop() = 0;

  // Runs the loop until `done`; an abort drops the connection so the operation ends soon.
  void run_until(const bool& done) {
    // `done` refers to a variable that the operation's completion handler sets during run_one().
    // After an abort the loop still runs until that handler has come, with the error that the drop
    // causes; leaving earlier would strand the handler's references to the caller's stack.
    while (!done) {
      if (loop->aborted() && !dropped) drop();
      loop->run_one();
    }
  }
};

namespace {

template <class Next>
struct Connection final : WebSocket::Impl, std::enable_shared_from_this<Connection<Next>> {
  wsb::stream<Next> ws;
  beast::flat_buffer buffer;
  bool reading = false;

  template <class... Args>
  Connection(EventLoop::Impl* l, Args&&... args)
      : WebSocket::Impl(l), ws(l->io.get_executor(), std::forward<Args>(args)...) {
    // Sends each message as one frame instead of splitting it at the write buffer's size.
    ws.auto_fragment(false);
  }

  void start_reader() override {
    // Beast calls this from within a read, so pings and pongs are noticed only while a read is
    // pending, and it answers pings itself. Close frames are not queued here, because they end the
    // read with error::closed. The bare `this` holds because the pending read owns the connection.
    ws.control_callback([this](wsb::frame_type kind, beast::string_view payload) {
      if (kind == wsb::frame_type::ping) events.push_back({WsEvent::Kind::Ping, std::string(payload), 0});
      if (kind == wsb::frame_type::pong) events.push_back({WsEvent::Kind::Pong, std::string(payload), 0});
    });
    read_next();
  }

  // One read at a time, never cancelled: every frame goes to the event queue.
  void read_next() {
    reading = true;
    // The handler's shared handle keeps the connection and its buffer alive until the read
    // completes, even when the WebSocket object has been destroyed meanwhile.
    ws.async_read(buffer, [self = this->shared_from_this()](error_code ec, size_t) { self->on_read(ec); });
  }

  void on_read(error_code ec) {
    reading = false;
    // Returning without a new read ends the chain, so the handle held by the reads is released.
    if (dropped) return;
    if (ec) {
      // All three outcomes below return without starting another read, which makes Close, End or
      // Error the last event in the queue.
      if (ec == wsb::error::closed) {
        const auto& reason = ws.reason();
        events.push_back({WsEvent::Kind::Close, std::string(reason.reason.data(), reason.reason.size()),
                          static_cast<uint16_t>(reason.code)});
      } else if (is_end_of_stream(ec)) {
        events.push_back({WsEvent::Kind::End, {}, 0});
      } else {
        events.push_back({WsEvent::Kind::Error, ec.message(), 0});
      }
      return;
    }
    WsEvent event{ws.got_text() ? WsEvent::Kind::Text : WsEvent::Kind::Binary,
                  beast::buffers_to_string(buffer.data()), 0};
    // The payload was copied out above. Without emptying the buffer the next message would be
    // appended to this one.
    buffer.consume(buffer.size());
    events.push_back(std::move(event));
    read_next();
  }

  void write(bool text, std::string_view data, std::function<void(error_code)> done) override {
    ws.text(text);
    // The bytes are not copied, so `data` must stay valid until `done` runs. Beast also allows
    // only one write at a time. Both hold because the public sends block until completion.
    ws.async_write(net::buffer(data.data(), data.size()),
                   [self = this->shared_from_this(), done = std::move(done)](error_code ec, size_t) { done(ec); });
  }

  void ping(std::string_view data, std::function<void(error_code)> done) override {
    // A control frame carries at most 125 bytes of payload, so the rest is cut off.
    auto part = data.substr(0, 125);
    wsb::ping_data payload(part.data(), part.size());
    ws.async_ping(payload, [self = this->shared_from_this(), done = std::move(done)](error_code ec) { done(ec); });
  }

  void close(std::optional<uint16_t> code, std::string_view reason,
             std::function<void(error_code)> done) override {
    wsb::close_reason cr;
    if (code) {
      cr.code = *code;
      // The close code takes 2 of the 125 payload bytes, which leaves 123 for the reason: one of
      // 130 bytes loses its last 7. Without a code the reason is not sent at all.
      cr.reason = std::string(reason.substr(0, 123));
    }
    ws.async_close(cr, [self = this->shared_from_this(), done = std::move(done)](error_code ec) { done(ec); });
  }

  void drop() override {
    dropped = true;
    error_code ignored;
    // Goes straight to the TCP socket below any TLS layer, so neither a close frame nor a TLS
    // closing alert is sent. Pending operations complete with an error. A shutdown failure, as on
    // a socket not yet connected, does not matter here.
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws).close();
  }
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace

WebSocket::WebSocket(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebSocket::~WebSocket() {
  if (impl_ && !impl_->dropped) impl_->drop();
}

namespace {

// Turns an asynchronous operation into a blocking one by running the loop until its handler has
// fired. Frames that arrive meanwhile are queued as events. The handler writes to locals of this
// function, so it must not return before `done` is set.
sv::Status send_op(WebSocket::Impl& impl, const std::function<void(std::function<void(error_code)>)>& start) {
  if (impl.dropped) return sv::err("connection closed");
  bool done = false;
  error_code result;
  start([&](error_code ec) {
    result = ec;
    done = true;
  });
  impl.run_until(done);
  if (result) return sv::err(result.message());
  return {};
}

}  // namespace

sv::Status WebSocket::send_text(std::string_view text) {
  return send_op(*impl_, [&](auto done) { impl_->write(true, text, std::move(done)); });
}

sv::Status WebSocket::send_binary(std::string_view bytes) {
  return send_op(*impl_, [&](auto done) { impl_->write(false, bytes, std::move(done)); });
}

sv::Status WebSocket::send_ping(std::string_view payload) {
  return send_op(*impl_, [&](auto done) { impl_->ping(payload, std::move(done)); });
}

sv::Status WebSocket::send_close(std::optional<uint16_t> code, std::string_view reason,
                                 Clock::duration limit) {
  if (impl_->dropped) return sv::err("connection closed");
  net::steady_timer timer(impl_->loop->io);
  auto expired = std::make_shared<bool>(false);
  timer.expires_after(limit);
  // The handler owns the flag and the connection because it can run after this function has
  // returned: cancelling only queues it with an error code, and it then leaves at the first check.
  timer.async_wait([expired, impl = impl_](error_code ec) {
    if (ec) return;
    *expired = true;
    if (!impl->dropped) impl->drop();
  });
  bool done = false;
  error_code result;
  impl_->close(code, reason, [&](error_code ec) {
    result = ec;
    done = true;
  });
  impl_->run_until(done);
  timer.cancel();
  // Tested before `result`, since the drop on expiry makes the close itself fail and that error
  // would hide the timeout.
  if (*expired) return sv::err("close timed out");
  if (result) return sv::err(result.message());
  return {};
}

std::optional<WsEvent> WebSocket::next_event() {
  if (impl_->events.empty()) return std::nullopt;
  WsEvent event = std::move(impl_->events.front());
  impl_->events.pop_front();
  return event;
}

bool WebSocket::has_event() const { return !impl_->events.empty(); }

// ---- connecting -------------------------------------------------------------------------

struct PendingConnect::Impl {
  EventLoop::Impl* loop;
  Url url;
  Headers headers;
  net::steady_timer timer;
  tcp::resolver resolver;
  std::shared_ptr<WebSocket::Impl> connection;
  // This flag and `abandoned` are set from outside the coroutine. It tests them after each step,
  // because an operation may already have succeeded when the cancel arrives and would then carry
  // no error.
  bool timed_out = false;
  bool abandoned = false;
  // Raised last, when `result` is final.
  bool done = false;
  ConnectResult result;

  explicit Impl(EventLoop::Impl* l) : loop(l), timer(l->io), resolver(l->io) {}
  ~Impl() { wipe_headers(); }

  // Overwrites the values with OPENSSL_cleanse, which the compiler does not optimize away, before
  // their storage is released. Repeated calls find everything empty and do nothing.
  void wipe_headers() {
    for (auto& [name, value] : headers)
      if (!value.empty()) OPENSSL_cleanse(value.data(), value.size());
    headers.clear();
    // The request target may carry a single-use credential in its query.
    if (!url.target.empty()) OPENSSL_cleanse(url.target.data(), url.target.size());
    url.target.clear();
  }

  // Only makes the current operation fail: the resolver for a lookup, the drop for TCP, TLS and
  // the handshake. The coroutine then resumes with an error and finishes by itself, so `done` is
  // not set here.
  void cancel() {
    error_code ignored;
    resolver.cancel();
    if (connection && !connection->dropped) connection->drop();
  }

  void fail(ConnectError::Kind kind, std::string text) {
    // A result never holds a socket together with a failure.
    result.socket.reset();
    result.error = ConnectError{kind, 0, std::nullopt, std::move(text)};
  }

  void finish() {
    timer.cancel();
    wipe_headers();
    // Replaces whatever error the cancelled step left, so a connect cut off by the timer reads as
    // Timeout and not as an aborted operation.
    if (timed_out) fail(ConnectError::Kind::Timeout, "timed out");
    if (abandoned || !result.socket) {
      if (connection && !connection->dropped) connection->drop();
      connection.reset();
    }
    done = true;
  }
};

namespace {

// Runs the whole connect on the loop's thread. The coroutine owns both arguments, so it can finish
// after its PendingConnect is gone. Each early exit stores an error and calls finish(), because a
// waiter looks only at `done`.
template <class Conn>
net::awaitable<void> run_connect(std::shared_ptr<PendingConnect::Impl> p, std::shared_ptr<Conn> conn) {
  auto& ws = conn->ws;
  auto fail_connect = [&](const error_code& ec) { p->fail(ConnectError::Kind::Connect, ec.message()); };

  auto [rec, endpoints] = co_await p->resolver.async_resolve(p->url.host, p->url.port, kTuple);
  if (rec || p->timed_out || p->abandoned) {
    // When a flag stopped the connect although the step succeeded, there is no error code to
    // report and operation_aborted takes its place.
    fail_connect(rec ? rec : net::error::operation_aborted);
    p->finish();
    co_return;
  }
  auto [cec, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, kTuple);
  if (cec || p->timed_out || p->abandoned) {
    fail_connect(cec ? cec : net::error::operation_aborted);
    p->finish();
    co_return;
  }
  // Sends small frames at once instead of holding them back until earlier data is acknowledged.
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));

  if constexpr (std::is_same_v<Conn, TlsConnection>) {
    SSL* native = ws.next_layer().native_handle();
    // Must be set before the handshake, which uses it. An IP address is matched against the
    // certificate's address entries and gets no SNI; a DNS name is sent as SNI and matched as a
    // host name.
    bool configured = p->url.ip_literal
                          ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(native), p->url.host.c_str()) == 1
                          : (SSL_set_tlsext_host_name(native, p->url.host.c_str()) == 1 &&
                             SSL_set1_host(native, p->url.host.c_str()) == 1);
    if (!configured) {
      p->fail(ConnectError::Kind::Connect, "TLS host verification setup failed: " + openssl_error_text());
      p->finish();
      co_return;
    }
    auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
    if (hec || p->timed_out || p->abandoned) {
      fail_connect(hec ? hec : net::error::operation_aborted);
      p->finish();
      co_return;
    }
  }

  // The decorator refers to the connect's headers and is replaced before they are wiped.
  ws.set_option(wsb::stream_base::decorator([&headers = p->headers](wsb::request_type& req) {
    for (const auto& [name, value] : headers) req.set(name, value);
  }));
  wsb::response_type response;
  auto [wec] = co_await ws.async_handshake(response, p->url.host_header, p->url.target, kTuple);
  ws.set_option(wsb::stream_base::decorator([](wsb::request_type&) {}));
  p->wipe_headers();
  // The server answered with an ordinary HTTP response instead of switching protocols. Its status
  // and body are kept, so a 401 arrives as Kind::Http with status 401. After a timeout this branch
  // is skipped and the timeout is reported.
  if (wec == wsb::error::upgrade_declined && !p->timed_out) {
    ConnectError e;
    e.kind = ConnectError::Kind::Http;
    e.status = static_cast<uint16_t>(response.result_int());
    if (!response.body().empty()) e.body = response.body();
    p->result.error = std::move(e);
    p->finish();
    co_return;
  }
  if (wec || p->timed_out || p->abandoned) {
    fail_connect(wec ? wec : net::error::operation_aborted);
    p->finish();
    co_return;
  }
  // Reading begins before the socket is handed over, so frames that arrive before the caller takes
  // it wait in the event queue.
  conn->start_reader();
  p->result.socket = std::make_unique<WebSocket>(p->connection);
  p->finish();
}

template <class Conn, class... Args>
void start_connect(const std::shared_ptr<PendingConnect::Impl>& p, Args&&... args) {
  auto conn = std::make_shared<Conn>(p->loop, std::forward<Args>(args)...);
  p->connection = conn;
  // The coroutine advances only while the loop runs. Its completion handler catches exceptions,
  // such as the one set_option throws when it fails; otherwise `done` would stay false and a
  // waiter would never finish.
  net::co_spawn(p->loop->io, run_connect<Conn>(p, conn), [p](std::exception_ptr e) {
    if (e && !p->done) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        p->fail(ConnectError::Kind::Connect, ex.what());
      }
      p->finish();
    }
  });
}

}  // namespace

PendingConnect::PendingConnect(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

PendingConnect::~PendingConnect() {
  if (!impl_->done) {
    // The coroutine still shares the state, so it is told to stop and cleans up when the loop next
    // runs it.
    impl_->abandoned = true;
    impl_->cancel();
  }
}

bool PendingConnect::done() const { return impl_->done; }

// Moves the result out, so a second call finds no socket.
ConnectResult PendingConnect::take() { return std::move(impl_->result); }

std::unique_ptr<PendingConnect> connect_websocket(EventLoop& loop, const std::string& url,
                                                  const Headers& headers, Clock::duration timeout) {
  auto p = std::make_shared<PendingConnect::Impl>(loop.impl().get());
  auto pending = std::make_unique<PendingConnect>(p);
  std::string why;
  auto parsed = parse_url(url, why);
  // Failures found before any network work come back as an already finished connect, so callers
  // handle them the same way as later ones.
  if (!parsed) {
    p->fail(ConnectError::Kind::InvalidUrl, why);
    p->done = true;
    return pending;
  }
  p->url = std::move(*parsed);
  p->headers = headers;

  ssl::context* context = nullptr;
  if (url.size() >= 4 && url.compare(0, 4, "wss:") == 0) {
    std::string error;
    context = tls_context(error);
    if (!context) {
      p->fail(ConnectError::Kind::TlsSetup, error);
      p->done = true;
      return pending;
    }
  }

  // The deadline; a timeout too large to represent means none.
  auto now = Clock::now();
  // Compares against the remaining range instead of adding first, since `now + timeout` would
  // overflow for a value such as Clock::duration::max().
  if (timeout < Clock::time_point::max() - now) {
    p->timer.expires_at(now + timeout);
    // The timer is a member of the state it refers to. A shared handle in its handler would make
    // the state own itself until the timer fired.
    p->timer.async_wait([weak = std::weak_ptr<PendingConnect::Impl>(p)](error_code ec) {
      auto p = weak.lock();
      if (ec || !p || p->done) return;
      // Set before the cancel, so that finish() reports the failed step as a timeout.
      p->timed_out = true;
      p->cancel();
    });
  }

  if (context) start_connect<TlsConnection>(p, *context);
  else start_connect<PlainConnection>(p);
  return pending;
}

ConnectResult connect_websocket_wait(EventLoop& loop, const std::string& url, const Headers& headers,
                                     Clock::duration timeout) {
  // One second only bounds a single turn of the wait below, which a handler ends sooner. The limit
  // for the whole connect is the timer set up by connect_websocket().
  auto pending = connect_websocket(loop, url, headers, timeout);
  while (!pending->done()) loop.wait_until(Clock::now() + std::chrono::seconds(1));
  return pending->take();
}

// Reads the counter without triggering the build, so it stays 0 until the first "wss:" connect.
uint64_t tls_config_creations() { return tls_config().creations.load(); }

}  // namespace realtime
