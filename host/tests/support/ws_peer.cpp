// The test peer: Beast WebSocket server over TLS. The one test translation unit with
// Beast and Asio coroutines.
#include "support/ws_peer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

namespace testsupport {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace wsb = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

namespace {
// Makes each awaited operation return its error code in a tuple instead of throwing, so callers
// unpack it with a structured binding.
constexpr auto kTuple = net::as_tuple(net::use_awaitable);
}

// Names compare without regard to case, and the first match wins when a header is repeated.
std::optional<std::string> PeerConnection::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (beast::iequals(k, name)) return v;
  return std::nullopt;
}

std::vector<PeerFrame> PeerConnection::of_kind(PeerFrame::Kind kind) const {
  std::vector<PeerFrame> out;
  for (const auto& f : frames)
    if (f.kind == kind) out.push_back(f);
  return out;
}

std::string PeerConnection::binary_bytes() const {
  std::string out;
  for (const auto& f : frames)
    if (f.kind == PeerFrame::Kind::Binary) out += f.data;
  return out;
}

// Spreads the words evenly over the span: start 1.0 and duration 2.0 with two words give 1.0 to
// 2.0 and 2.0 to 3.0. A word carries a speaker field only when one was given.
std::string deepgram_results(double start, double duration, const std::string& transcript, bool is_final,
                             bool speech_final, bool from_finalize,
                             const std::vector<std::pair<std::string, std::optional<uint32_t>>>& words) {
  nlohmann::ordered_json w = nlohmann::ordered_json::array();
  // An empty word list would otherwise divide by zero.
  double step = words.empty() ? 0 : duration / static_cast<double>(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    nlohmann::ordered_json word = {{"word", words[i].first},
                                   {"start", start + step * static_cast<double>(i)},
                                   {"end", start + step * static_cast<double>(i + 1)},
                                   {"punctuated_word", words[i].first}};
    if (words[i].second) word["speaker"] = *words[i].second;
    w.push_back(word);
  }
  nlohmann::ordered_json msg = {
      {"type", "Results"},
      {"channel_index", {0, 1}},
      {"duration", duration},
      {"start", start},
      {"is_final", is_final},
      {"speech_final", speech_final},
      {"from_finalize", from_finalize},
      {"channel", {{"alternatives", nlohmann::ordered_json::array({{{"transcript", transcript}, {"confidence", 0.9}, {"words", w}}})}}}};
  return msg.dump();
}

// One thread runs io and every coroutine on it, while test threads read and configure through the
// mutex. The records, scripts, fallback and links are shared and need the lock; contexts is
// touched only on the io thread and does not. The same index selects a connection's record, script
// and link.
struct WsPeer::Impl {
  net::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;
  uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable cv;
  std::vector<PeerConnection> records;
  std::map<size_t, ConnectionScript> scripts;
  ConnectionScript fallback;
  std::vector<std::shared_ptr<PeerLink>> links;
  // Keyed by address, so a TestCert must stay at its address and keep its contents while the peer
  // runs.
  std::map<const TestCert*, std::unique_ptr<ssl::context>> contexts;

  // Changes a record under the lock and notifies after releasing it, so a thread in wait_for can
  // test its predicate again at once.
  template <class F>
  void update(size_t index, F&& f) {
    {
      std::lock_guard lock(mutex);
      f(records[index]);
    }
    cv.notify_all();
  }

  ssl::context& context_for(const TestCert* cert) {
    auto& slot = contexts[cert];
    if (!slot) {
      slot = std::make_unique<ssl::context>(ssl::context::tls_server);
      slot->use_certificate_chain(net::buffer(cert->cert_pem));
      slot->use_private_key(net::buffer(cert->key_pem), ssl::context::pem);
    }
    return *slot;
  }

  net::awaitable<void> accept_loop();
  net::awaitable<void> serve(tcp::socket socket, size_t index);
};

namespace {

using Stream = wsb::stream<beast::ssl_stream<beast::tcp_stream>>;

// One upgraded connection: a write queue drained by one writer, so frames never overlap.
class Link final : public PeerLink, public std::enable_shared_from_this<Link> {
 public:
  Link(WsPeer::Impl& peer, size_t index, std::shared_ptr<Stream> ws)
      : peer_(peer), index_(index), ws_(std::move(ws)) {}

  // Posting moves the work to the io thread, the only one that touches queue_, writing_ and gone_,
  // so tests may call this from any thread. The captured shared pointer keeps the link alive until
  // the work has run.
  void send_text(std::string text) override {
    net::post(peer_.io, [self = shared_from_this(), text = std::move(text)]() mutable {
      self->queue_.push_back(Item{Item::Text, std::move(text), std::nullopt});
      self->pump();
    });
  }
  void send_close(std::optional<uint16_t> code, std::string reason) override {
    net::post(peer_.io, [self = shared_from_this(), code, reason = std::move(reason)]() mutable {
      self->queue_.push_back(Item{Item::Close, std::move(reason), code});
      self->pump();
    });
  }
  // After the frames queued before it have been written, as a server that sends its last
  // results and then loses the connection.
  void drop() override {
    net::post(peer_.io, [self = shared_from_this()] {
      self->queue_.push_back(Item{Item::Drop, {}, std::nullopt});
      self->pump();
    });
  }
  size_t index() const override { return index_; }

  // Ends the TCP connection with neither a WebSocket close frame nor a TLS shutdown, so the client
  // sees an abrupt loss. The pending read in serve then fails and ends its loop. A second call
  // does nothing.
  void drop_now() {
    if (gone_) return;
    gone_ = true;
    error_code ignored;
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).close();
  }
  // After this, pump starts nothing more and items still queued are never sent.
  void finished() { gone_ = true; }

 private:
  struct Item {
    enum Kind { Text, Close, Drop } kind;
    std::string data;
    std::optional<uint16_t> code;
  };

  // Starts at most one operation, as Beast allows only one write at a time. Its completion clears
  // writing_ and calls pump again: with three texts queued, the first write starts here and the
  // other two follow from completions.
  void pump() {
    if (writing_ || queue_.empty() || gone_) return;
    writing_ = true;
    Item item = std::move(queue_.front());
    queue_.pop_front();
    auto self = shared_from_this();
    if (item.kind == Item::Drop) {
      writing_ = false;
      drop_now();
      return;
    }
    if (item.kind == Item::Text) {
      // The bytes must outlive the asynchronous write, so the completion handler shares their
      // ownership.
      auto data = std::make_shared<std::string>(std::move(item.data));
      ws_->text(true);
      ws_->async_write(net::buffer(*data), [self, data](error_code, size_t) {
        self->writing_ = false;
        self->pump();
      });
    } else {
      // Left at its default when no code was given, which sends a close frame without a code; the
      // reason text is then ignored.
      wsb::close_reason cr;
      if (item.code) {
        cr.code = *item.code;
        cr.reason = item.data;
      }
      ws_->async_close(cr, [self](error_code) {
        self->writing_ = false;
        self->pump();
      });
    }
  }

  WsPeer::Impl& peer_;
  size_t index_;
  std::shared_ptr<Stream> ws_;
  std::deque<Item> queue_;
  bool writing_ = false;
  bool gone_ = false;
};

// The Deepgram player: final results over the samples received since the last answer.
struct DeepgramPlayer {
  DeepgramPlay play;
  uint64_t answered = 0;  // samples covered by results already sent
  uint64_t received = 0;
  unsigned count = 0;

  // Reports the samples not yet covered, converting counts to seconds at 16000 per second. With
  // 16000 answered and 24000 received, start is 1.0 and duration 0.5. Nothing is sent when no new
  // samples have come in, and the numbered word lets a test tell the results apart.
  void answer(PeerLink& link, bool from_finalize, bool speech_final) {
    if (received <= answered) return;
    double start = static_cast<double>(answered) / 16000.0;
    double duration = static_cast<double>(received - answered) / 16000.0;
    std::string word = "w" + std::to_string(++count);
    link.send_text(deepgram_results(start, duration, word, true, speech_final, from_finalize, {{word, std::nullopt}}));
    answered = received;
  }

  void on_frame(PeerLink& link, const PeerFrame& frame) {
    if (frame.kind == PeerFrame::Kind::Binary) {
      // Two bytes make a sample, so a 640-byte frame adds 320.
      received += frame.data.size() / 2;
      // Zero turns periodic results off. With 1600 and frames of 320 samples, the fifth frame
      // triggers an answer covering all 1600.
      if (play.results_every_samples && received - answered >= play.results_every_samples) answer(link, false, false);
      return;
    }
    if (frame.kind != PeerFrame::Kind::Text) return;
    // The control messages are matched as exact text, so a different spacing or key order gets no
    // answer.
    if (frame.data == R"({"type":"Finalize"})" && play.answer_finalize) {
      answer(link, true, true);
    } else if (frame.data == R"({"type":"CloseStream"})" && play.answer_close_stream) {
      // The link's queue keeps this order: the last result is written before the close frame. With
      // no new samples only the close goes out.
      answer(link, false, true);
      link.send_close(uint16_t{1000});
    }
  }
};

}  // namespace

net::awaitable<void> WsPeer::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec) co_return;
    // Answers go out at once, as a streaming server's do (no small-write coalescing).
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    size_t index;
    {
      std::lock_guard lock(mutex);
      // The index is the order of acceptance. records and links grow together under one lock, so
      // it is valid in both; the link stays null until the upgrade succeeds.
      index = records.size();
      records.emplace_back();
      records.back().accepted_at = PeerClock::now();
      links.emplace_back();
    }
    cv.notify_all();
    // Runs on its own, so a stalled or delayed connection does not hold up the next accept.
    net::co_spawn(io, serve(std::move(socket), index), net::detached);
  }
}

// Takes one connection through TLS, the HTTP request and the upgrade, then its frames, noting each
// stage in the record. Every exit, early or late, sets client_gone, so a test can wait for the end
// whatever stage was reached.
net::awaitable<void> WsPeer::Impl::serve(tcp::socket socket, size_t index) {
  ConnectionScript script;
  {
    std::lock_guard lock(mutex);
    auto it = scripts.find(index);
    // Copied once, so later calls to script() or default_script() do not affect this connection.
    script = it != scripts.end() ? it->second : fallback;
  }
  auto mark_gone = [&] { update(index, [](PeerConnection& c) { c.client_gone = true; }); };

  if (script.mode == ConnectionScript::Mode::StallTls) {
    // Accept TCP and never answer; note when the client goes away.
    char buf[512];
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(net::buffer(buf), kTuple);
      if (ec) break;
    }
    mark_gone();
    co_return;
  }

  // TCP is already connected here, so the client waits inside its TLS handshake. The timer
  // suspends only this coroutine.
  if (script.handshake_delay.count() > 0) {
    net::steady_timer delay(socket.get_executor(), script.handshake_delay);
    co_await delay.async_wait(kTuple);
  }
  const TestCert* cert = script.cert ? script.cert : &trusted_cert();
  // Shared because the Link keeps using the stream for writes alongside this read loop.
  auto ws = std::make_shared<Stream>(beast::tcp_stream(std::move(socket)), context_for(cert));
  auto [hec] = co_await ws->next_layer().async_handshake(ssl::stream_base::server, kTuple);
  if (hec) {
    mark_gone();
    co_return;
  }
  update(index, [](PeerConnection& c) { c.tls_done = true; });

  beast::flat_buffer buffer;
  http::request<http::string_body> req;
  // Reading the request before the WebSocket accept lets its target and headers be recorded, and
  // lets the script refuse the upgrade with a plain HTTP answer.
  auto [rec, rn] = co_await http::async_read(ws->next_layer(), buffer, req, kTuple);
  if (rec) {
    mark_gone();
    co_return;
  }
  update(index, [&](PeerConnection& c) {
    c.target = std::string(req.target());
    for (const auto& field : req) c.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  });

  if (script.mode == ConnectionScript::Mode::Http) {
    http::response<http::string_body> res{static_cast<http::status>(script.http_status), req.version()};
    res.set(http::field::content_type, script.http_content_type);
    res.body() = script.http_body;
    res.prepare_payload();
    res.keep_alive(false);
    // The outcome is ignored here and in the shutdown, since the record is marked gone either way.
    co_await http::async_write(ws->next_layer(), res, kTuple);
    co_await ws->next_layer().async_shutdown(kTuple);
    mark_gone();
    co_return;
  }

  // Each message goes out as a single frame.
  ws->auto_fragment(false);
  // Uses the request already read from the stream instead of reading another.
  auto [aec] = co_await ws->async_accept(req, kTuple);
  if (aec) {
    mark_gone();
    co_return;
  }
  update(index, [](PeerConnection& c) { c.upgraded = true; });
  auto link = std::make_shared<Link>(*this, index, ws);
  {
    std::lock_guard lock(mutex);
    links[index] = link;
  }
  std::optional<DeepgramPlayer> player;
  if (script.deepgram) player = DeepgramPlayer{*script.deepgram};
  // The script's callbacks run on the io thread, so one that blocks stops every connection of this
  // peer.
  if (script.on_open) script.on_open(*link);

  for (;;) {
    // async_read appends to the buffer, so without clearing it each message would include the ones
    // before it.
    buffer.clear();
    auto [ec, n] = co_await ws->async_read(buffer, kTuple);
    PeerFrame frame;
    frame.at = PeerClock::now();
    // A completed closing handshake is recorded as a Close frame with the code and reason the
    // client sent. Any other error leaves no frame, so a test can tell a clean close from a lost
    // connection.
    if (ec == wsb::error::closed) {
      frame.kind = PeerFrame::Kind::Close;
      frame.code = static_cast<uint16_t>(ws->reason().code);
      frame.data = std::string(ws->reason().reason.data(), ws->reason().reason.size());
    } else if (ec) {
      break;
    } else {
      frame.kind = ws->got_text() ? PeerFrame::Kind::Text : PeerFrame::Kind::Binary;
      frame.data = beast::buffers_to_string(buffer.data());
    }
    // Recorded before the player and the script react, so by the time an answer is sent its cause
    // is already visible to tests.
    update(index, [&](PeerConnection& c) {
      c.frames.push_back(frame);
      if (frame.kind == PeerFrame::Kind::Binary) c.samples += frame.data.size() / 2;
    });
    if (frame.kind == PeerFrame::Kind::Close) break;
    if (player) player->on_frame(*link, frame);
    if (script.on_frame) script.on_frame(*link, frame);
  }
  // The read loop ended: the client closed (Beast tears the connection down after the
  // closing handshake) or dropped the connection.
  link->finished();
  beast::get_lowest_layer(*ws).close();
  mark_gone();
}

// Listening starts before the thread does, so the port is known on return and early clients wait
// in the backlog. The pending accept then keeps io.run() from returning.
WsPeer::WsPeer() : impl_(std::make_unique<Impl>()) {
  tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

// Stops the loop without closing handshakes for open connections. The join must come before impl_
// is freed, because the coroutines use it.
WsPeer::~WsPeer() {
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t WsPeer::port() const { return impl_->port; }

std::string WsPeer::url(const std::string& path) const {
  return "wss://127.0.0.1:" + std::to_string(impl_->port) + path;
}

// Takes effect only if set before the connection with that index is accepted.
void WsPeer::script(size_t index, ConnectionScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->scripts[index] = std::move(script);
}

void WsPeer::default_script(ConnectionScript script) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(script);
}

size_t WsPeer::connection_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.size();
}

// Returns a copy that later traffic does not change. An index not accepted yet throws
// std::out_of_range.
PeerConnection WsPeer::connection(size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records.at(index);
}

std::vector<PeerConnection> WsPeer::connections() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->records;
}

// The predicate runs with the mutex held, so it must look only at its argument: calling
// connection_count() or link() from it would deadlock. On timeout the result is the predicate's
// last value.
bool WsPeer::wait_for(const std::function<bool(const std::vector<PeerConnection>&)>& pred,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->cv.wait_for(lock, timeout, [&] { return pred(impl_->records); });
}

// Null for an index not accepted yet and for a connection that has not been upgraded. After the
// connection ends the link remains, but what is sent on it is dropped.
std::shared_ptr<PeerLink> WsPeer::link(size_t index) const {
  std::lock_guard lock(impl_->mutex);
  return index < impl_->links.size() ? impl_->links[index] : nullptr;
}

}  // namespace testsupport
