// connect_websocket and the connection against the local TLS peer.
#include <gtest/gtest.h>

#include <thread>

#include "realtime/websocket.h"
#include "support/ws_peer.h"

namespace realtime {
namespace {

using namespace std::chrono_literals;
using testsupport::ConnectionScript;
using testsupport::PeerFrame;
using testsupport::WsPeer;

// Receives until an event arrives or the time is up.
std::optional<WsEvent> next_event(EventLoop& loop, WebSocket& ws, Clock::duration limit = 5s) {
  auto until = Clock::now() + limit;
  while (!ws.has_event() && Clock::now() < until) loop.wait_until(until);
  // When the time runs out there is no event to return, so a caller's ASSERT_TRUE fails and the
  // test does not hang.
  return ws.next_event();
}

// Must run first in this binary: the TLS configuration is built once per process.
TEST(ConnectWebSocket, AConcurrentFirstConnectBuildsTlsOnce) {
  // This stops the test if anything in the process has connected before it, since the count below
  // would then prove nothing.
  ASSERT_EQ(tls_config_creations(), 0u);
  WsPeer peer;
  ConnectResult results[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&, i] {
      EventLoop loop;
      results[i] = connect_websocket_wait(loop, peer.url(), {}, 5s);
      // The socket is released while its loop still exists: results outlives this thread's
      // function, but loop does not.
      results[i].socket.reset();
    });
  for (auto& t : threads) t.join();
  // Both threads may reach the first connect together, yet the configuration is built once and
  // shared.
  EXPECT_EQ(tls_config_creations(), 1u);
  EXPECT_EQ(peer.connection_count(), 2u);
  for (const auto& r : results) EXPECT_EQ(r.error.text, "");
}

TEST(ConnectWebSocket, HandshakeHeadersAndFramesBothWays) {
  WsPeer peer;
  ConnectionScript script;
  // The peer echoes any text except "bye", which it answers with a close. Binary frames get no
  // answer, so the echo is the first event the client sees.
  script.on_frame = [](testsupport::PeerLink& link, const PeerFrame& f) {
    if (f.kind == PeerFrame::Kind::Text && f.data == "bye") link.send_close(uint16_t{4001}, "go away");
    else if (f.kind == PeerFrame::Kind::Text) link.send_text("echo " + f.data);
  };
  peer.script(0, script);
  EventLoop loop;
  auto r = connect_websocket_wait(loop, peer.url("/v1/listen?model=x"),
                                  {{"User-Agent", "probe"}, {"authorization", "Token k"}}, 5s);
  ASSERT_TRUE(r.socket) << r.error.text;
  ASSERT_TRUE(r.socket->send_binary(std::string("\x01\x02", 2)));
  ASSERT_TRUE(r.socket->send_text("hi"));
  auto echo = next_event(loop, *r.socket);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->kind, WsEvent::Kind::Text);
  EXPECT_EQ(echo->data, "echo hi");
  ASSERT_TRUE(r.socket->send_text("bye"));
  auto close = next_event(loop, *r.socket);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->kind, WsEvent::Kind::Close);
  EXPECT_EQ(close->code, 4001);
  EXPECT_EQ(close->data, "go away");

  auto seen = peer.connection(0);
  EXPECT_EQ(seen.target, "/v1/listen?model=x");
  EXPECT_EQ(seen.header("authorization"), "Token k");
  EXPECT_EQ(seen.header("user-agent"), "probe");  // replaced, not added twice
  int agents = 0;
  // Header names ignore case, so both spellings are counted; a default agent sent beside the
  // caller's own would make the sum 2.
  for (const auto& [k, v] : seen.headers) agents += (k == "User-Agent" || k == "user-agent");
  EXPECT_EQ(agents, 1);
  // The binary frame was sent before the texts the peer has already answered, and frames arrive in
  // order, so no further wait is needed here.
  EXPECT_EQ(seen.binary_bytes(), std::string("\x01\x02", 2));
}

TEST(ConnectWebSocket, EndsOfTheReceivingSide) {
  WsPeer peer;
  ConnectionScript drop;
  drop.on_open = [](testsupport::PeerLink& link) { link.drop(); };
  ConnectionScript no_code;
  no_code.on_open = [](testsupport::PeerLink& link) { link.send_close(std::nullopt); };
  // Scripts are assigned by the order of the connections: the first connect below gets drop, the
  // second no_code.
  peer.script(0, drop);
  peer.script(1, no_code);
  EventLoop loop;

  auto r = connect_websocket_wait(loop, peer.url(), {}, 5s);
  ASSERT_TRUE(r.socket);
  auto end = next_event(loop, *r.socket);
  ASSERT_TRUE(end);
  // A connection cut without a close frame may show up as a plain end or as a read error. Both are
  // accepted, but a Close event would be wrong.
  EXPECT_TRUE(end->kind == WsEvent::Kind::End || end->kind == WsEvent::Kind::Error);
  // Sending on a connection that has ended returns false, so callers have to check the result.
  EXPECT_FALSE(r.socket->send_text("late"));

  auto r2 = connect_websocket_wait(loop, peer.url(), {}, 5s);
  ASSERT_TRUE(r2.socket);
  auto close = next_event(loop, *r2.socket);
  ASSERT_TRUE(close);
  EXPECT_EQ(close->kind, WsEvent::Kind::Close);
  // A close frame without a code is reported as code 0, which no real close code uses.
  EXPECT_EQ(close->code, 0);
}

TEST(ConnectWebSocket, CloseFrameWithoutCodeIsWaitedForBriefly) {
  WsPeer peer;
  EventLoop loop;
  auto r = connect_websocket_wait(loop, peer.url(), {}, 5s);
  ASSERT_TRUE(r.socket);
  EXPECT_TRUE(r.socket->send_close(std::nullopt, "", 2s));
  // The peer records frames on its own, so the test waits until the close frame is listed before
  // it takes the first one.
  ASSERT_TRUE(peer.wait_for([](const auto& c) { return !c[0].of_kind(PeerFrame::Kind::Close).empty(); }));
  auto frame = peer.connection(0).of_kind(PeerFrame::Kind::Close)[0];
  EXPECT_EQ(frame.code, 0);
}

TEST(ConnectWebSocket, HttpAnswerToTheUpgrade) {
  WsPeer peer;
  ConnectionScript refuse;
  refuse.mode = ConnectionScript::Mode::Http;
  refuse.http_status = 401;
  refuse.http_body = R"({"err_code":"INVALID_AUTH"})";
  // The copy keeps the Http mode; only the status and the body change.
  ConnectionScript empty = refuse;
  empty.http_status = 503;
  empty.http_body = "";
  peer.script(0, refuse);
  peer.script(1, empty);
  EventLoop loop;
  auto r = connect_websocket_wait(loop, peer.url(), {}, 5s);
  ASSERT_FALSE(r.socket);
  EXPECT_EQ(r.error.kind, ConnectError::Kind::Http);
  EXPECT_EQ(r.error.status, 401);
  EXPECT_EQ(r.error.body, refuse.http_body);
  auto r2 = connect_websocket_wait(loop, peer.url(), {}, 5s);
  EXPECT_EQ(r2.error.kind, ConnectError::Kind::Http);
  EXPECT_EQ(r2.error.status, 503);
  // An empty body is reported as no value, not as an empty string, so has_value() must be checked
  // before the body is read.
  EXPECT_FALSE(r2.error.body.has_value());
}

TEST(ConnectWebSocket, TimeoutCoversTheTlsHandshake) {
  WsPeer peer;
  ConnectionScript stall;
  stall.mode = ConnectionScript::Mode::StallTls;
  peer.script(0, stall);
  EventLoop loop;
  // The peer stalls during the TLS handshake, before any HTTP is exchanged. The limit of 300 ms
  // must therefore run over the whole connect, not only the wait for the upgrade answer.
  auto r = connect_websocket_wait(loop, peer.url(), {}, 300ms);
  ASSERT_FALSE(r.socket);
  EXPECT_EQ(r.error.kind, ConnectError::Kind::Timeout);
  // The unfinished connect is dropped: the server sees its socket closed.
  EXPECT_TRUE(peer.wait_for([](const auto& c) { return c.size() == 1 && c[0].client_gone; }));
}

TEST(ConnectWebSocket, VerificationRefusesUntrustedAndWrongHost) {
  WsPeer peer;
  ConnectionScript untrusted, wrong_host;
  untrusted.cert = &testsupport::untrusted_cert();
  wrong_host.cert = &testsupport::wrong_host_cert();
  peer.script(0, untrusted);
  peer.script(1, wrong_host);
  EventLoop loop;
  for (int i = 0; i < 2; ++i) {
    // Round 0 meets the untrusted certificate and round 1 the one for another host. Both must fail
    // as Connect, with the reason kept in the error text.
    auto r = connect_websocket_wait(loop, peer.url(), {}, 5s);
    EXPECT_FALSE(r.socket) << i;
    EXPECT_EQ(r.error.kind, ConnectError::Kind::Connect) << i;
    EXPECT_NE(r.error.text.find("certificate verify failed"), std::string::npos) << r.error.text;
  }
  // The refusal comes before the WebSocket upgrade, so neither connection ever became usable.
  EXPECT_FALSE(peer.connection(0).upgraded);
  EXPECT_FALSE(peer.connection(1).upgraded);
}

TEST(ConnectWebSocket, UrlAndNetworkFailures) {
  EventLoop loop;
  struct Case {
    std::string url;
    ConnectError::Kind kind;
  } cases[] = {
      {"https://127.0.0.1/v1/listen", ConnectError::Kind::InvalidUrl},
      {"wss://", ConnectError::Kind::InvalidUrl},
      {"wss://127.0.0.1:99999/x", ConnectError::Kind::InvalidUrl},
      {"ws://127.0.0.1:1/v1/listen", ConnectError::Kind::Connect},  // refused
  };
  // The first three are rejected by looking at the URL: wrong scheme, no host, and a port above
  // 65535. The last is a valid URL, so its failure comes from the network and has another kind.
  for (const auto& c : cases) {
    auto r = connect_websocket_wait(loop, c.url, {}, 5s);
    EXPECT_FALSE(r.socket) << c.url;
    EXPECT_EQ(r.error.kind, c.kind) << c.url;
    EXPECT_FALSE(r.error.text.empty()) << c.url;
  }
}

TEST(ConnectWebSocket, AbandonedConnectClosesTheSocket) {
  WsPeer peer;
  ConnectionScript stall;
  stall.mode = ConnectionScript::Mode::StallTls;
  peer.script(0, stall);
  EventLoop loop;
  {
    // The inner block sets the lifetime of pending: leaving it destroys the unfinished connect,
    // which is how a caller gives up.
    auto pending = connect_websocket(loop, peer.url(), {}, 10s);
    while (peer.connection_count() == 0) loop.wait_until(Clock::now() + 10ms);
    loop.wait_until(Clock::now() + 50ms);
    // Still being unfinished here matters: with a limit of 10 s, the close seen below cannot come
    // from a timeout.
    EXPECT_FALSE(pending->done());
  }
  // The loop gets another turn after the destruction, so that cleanup left to it can run.
  loop.wait_until(Clock::now() + 50ms);
  EXPECT_TRUE(peer.wait_for([](const auto& c) { return c[0].client_gone; }));
}

}  // namespace
}  // namespace realtime
