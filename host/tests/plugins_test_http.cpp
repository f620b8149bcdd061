// The http plugin against a local server: the head, a streamed body with its flag bytes,
// cancelling mid-body, redirects (followed, and refused to file:), refused connections,
// and transfers of reloaded pages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "plugins/env.h"
#include "support/http_server.h"
#include "plugins/plugins.h"

using platform::Delivery;
using platform::headless::Harness;
using sv::Json;

namespace {

constexpr uint64_t kChannel = 7;
const char* kChannelArg = "__CHANNEL__:7";

class Http : public ::testing::Test {
 protected:
  Http()
      : server([this](const testhttp::Request& r, testhttp::Connection& c) { serve(r, c); }) {
    h.app().add_plugin(plugins::http());
    plugtest::guard_with_packaged_capability(h.app());
  }
  ~Http() override {
    // As when the page goes away: its transfers end before the server does.
    h.app().handle_page_load("main");
    release_stream.set_value();
  }

  void serve(const testhttp::Request& r, testhttp::Connection& c) {
    if (r.path == "/stream") {
      c.start_chunked("text/event-stream");
      c.chunk("hello ");
      release_stream.get_future().wait();
      c.chunk("world");
      c.chunk("");
    } else if (r.path == "/hang") {
      c.start_chunked("text/plain");
      c.chunk("first");
      c.wait_closed();
      hang_closed.set_value();
    } else if (r.path == "/echo") {
      c.respond(201, "Created", r.method + " " + r.body + " " + (r.headers.count("x-probe") ? r.headers.at("x-probe") : ""),
                {{"Content-Type", "text/plain"}, {"X-Reply", "yes"}});
    } else if (r.path == "/to-file") {
      c.respond(302, "Found", "", {{"Location", "file:///etc/passwd"}});
    } else if (r.path == "/to-ok") {
      c.respond(302, "Found", "", {{"Location", "/ok"}});
    } else if (r.path == "/ok") {
      c.respond(200, "OK", "fine");
    } else if (r.path == "/big") {
      std::string body(4 << 20, '\0');
      for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
      c.respond(200, "OK", body);
    } else {
      c.respond(404, "Not Found", "");
    }
  }

  Harness::Reply call(const std::string& command, const Json& args) { return h.invoke("main", command, args); }

  Json fetch(const std::string& url, Json extra = Json::object()) {
    Json config = {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
    for (auto& [k, v] : extra.items()) config[k] = v;
    auto r = call("plugin:http|fetch", {{"clientConfig", config}});
    EXPECT_TRUE(r.ok) << r.value;
    return r.value;
  }

  std::vector<std::string> channel_messages() {
    std::vector<std::string> out;
    for (const auto& d : h.backend().deliveries("main"))
      if (d.kind == Delivery::Kind::ChannelBytes && d.id == kChannel) out.push_back(d.bytes);
    return out;
  }

  std::promise<void> release_stream;
  std::promise<void> hang_closed;
  testhttp::Server server;
  Harness h;
  plugtest::Calls calls{h};
};

}  // namespace

TEST_F(Http, StreamsTheBodyAsItArrives) {
  Json rid = fetch(server.url("/stream"));
  auto head = call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["statusText"], "OK");
  EXPECT_EQ(head.value["url"], server.url("/stream"));
  EXPECT_EQ(head.value["rid"], rid);
  EXPECT_NE(std::find(head.value["headers"].begin(), head.value["headers"].end(),
                      Json::array({"content-type", "text/event-stream"})),
            head.value["headers"].end())
      << head.value["headers"];

  uint64_t read = calls.start("main", "plugin:http|fetch_read_body", {{"rid", rid}, {"streamChannel", kChannelArg}});
  // The first chunk is there while the server still holds back the rest.
  ASSERT_TRUE(h.backend().pump_until([&] { return !channel_messages().empty(); }, 10000));
  EXPECT_EQ(channel_messages()[0], std::string("hello \0", 7));
  EXPECT_FALSE(calls.find("main", read).has_value());
  release_stream.set_value();
  auto done = calls.reply("main", read);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(done->ok) << done->value;

  auto messages = channel_messages();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.back(), "\x01");
  std::string body;
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    ASSERT_EQ(messages[i].back(), '\0');
    body += messages[i].substr(0, messages[i].size() - 1);
  }
  EXPECT_EQ(body, "hello world");
  // The body was read to its end: the id is gone.
  EXPECT_EQ(call("plugin:http|fetch_send", {{"rid", rid}}).value,
            "resource id " + std::to_string(rid.get<uint64_t>()) + " is invalid");
  release_stream = {};  // the fixture releases again on the way out
}

TEST_F(Http, CancelStopsTheTransferMidBody) {
  Json rid = fetch(server.url("/hang"));
  ASSERT_TRUE(call("plugin:http|fetch_send", {{"rid", rid}}).ok);
  uint64_t read = calls.start("main", "plugin:http|fetch_read_body", {{"rid", rid}, {"streamChannel", kChannelArg}});
  ASSERT_TRUE(h.backend().pump_until([&] { return !channel_messages().empty(); }, 10000));
  EXPECT_TRUE(call("plugin:http|fetch_cancel", {{"rid", rid}}).ok);
  auto r = calls.reply("main", read);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->ok);
  EXPECT_EQ(r->value, "Request cancelled");
  // The server sees the connection closed.
  EXPECT_EQ(hang_closed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST_F(Http, ReloadedPagesLoseTheirTransfers) {
  Json rid = fetch(server.url("/hang"));
  ASSERT_TRUE(call("plugin:http|fetch_send", {{"rid", rid}}).ok);
  h.app().handle_page_load("main");
  EXPECT_EQ(hang_closed.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto r = call("plugin:http|fetch_send", {{"rid", rid}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, "resource id " + std::to_string(rid.get<uint64_t>()) + " is invalid");
}

TEST_F(Http, SendsMethodBodyAndHeaders) {
  Json rid = fetch(server.url("/echo"), {{"method", "POST"},
                                         {"headers", Json::array({Json::array({"X-Probe", "p1"}), Json::array({"Content-Type", "text/plain"})})},
                                         {"data", {104, 105}}});
  auto head = call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 201);
  EXPECT_EQ(head.value["statusText"], "Created");
  uint64_t read = calls.start("main", "plugin:http|fetch_read_body", {{"rid", rid}, {"streamChannel", kChannelArg}});
  ASSERT_TRUE(calls.reply("main", read)->ok);
  std::string body;
  for (const auto& m : channel_messages())
    if (m.back() == '\0') body += m.substr(0, m.size() - 1);
  EXPECT_EQ(body, "POST hi p1");
}

// The page asks for the body only after the host has had time to fill its buffer and pause the
// transfer, so resuming a paused transfer is part of the road.
TEST_F(Http, LargeBodiesArriveWhole) {
  Json rid = fetch(server.url("/big"));
  ASSERT_TRUE(call("plugin:http|fetch_send", {{"rid", rid}}).ok);
  h.backend().pump_until([] { return false; }, 500);
  uint64_t read = calls.start("main", "plugin:http|fetch_read_body", {{"rid", rid}, {"streamChannel", kChannelArg}});
  auto r = calls.reply("main", read, 30000);
  ASSERT_TRUE(r.has_value() && r->ok);
  size_t total = 0;
  bool pattern = true;
  for (const auto& m : channel_messages()) {
    if (m == "\x01") continue;
    for (size_t i = 0; i + 1 < m.size(); ++i, ++total)
      if (m[i] != static_cast<char>('a' + total % 26)) pattern = false;
  }
  EXPECT_EQ(total, size_t{4} << 20);
  EXPECT_TRUE(pattern);
}

TEST_F(Http, RedirectsStayOnHttp) {
  Json rid = fetch(server.url("/to-ok"));
  auto head = call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 200);
  EXPECT_EQ(head.value["url"], server.url("/ok"));

  rid = fetch(server.url("/to-file"));
  auto r = call("plugin:http|fetch_send", {{"rid", rid}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("error sending request for url"), std::string::npos) << r.value;

  // Not followed when the page says so: the redirect itself is the answer.
  rid = fetch(server.url("/to-file"), {{"maxRedirections", 0}});
  head = call("plugin:http|fetch_send", {{"rid", rid}});
  ASSERT_TRUE(head.ok) << head.value;
  EXPECT_EQ(head.value["status"], 302);
}

TEST_F(Http, RefusedRequests) {
  testhttp::RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  Json rid = fetch("http://127.0.0.1:" + std::to_string(closed.port()) + "/");
  auto r = call("plugin:http|fetch_send", {{"rid", rid}});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.value.get<std::string>().find("error sending request for url"), std::string::npos) << r.value;

  struct Case {
    Json config;
    std::string error;
  } cases[] = {
      {{{"method", "GET"}, {"url", "file:///etc/passwd"}}, "url not allowed on the configured scope: file:///etc/passwd"},
      {{{"method", "GET"}, {"url", "javascript:alert(1)"}}, "url not allowed on the configured scope: javascript:alert(1)"},
      {{{"method", "GET"}, {"url", server.url("/ok")}, {"danger", {{"acceptInvalidCerts", true}}}},
       "Turning off certificate or host name checks is not allowed"},
      {{{"method", "GET"}, {"url", server.url("/ok")}, {"headers", Json::array({Json::array({"X-A", "1\r\nX-Injected: 2"})})}},
       "invalid header: X-A"},
      {{{"method", "GET"}, {"url", server.url("/ok")}, {"headers", {{"X-A", "1"}}}},
       "invalid args `clientConfig` for command `fetch`: `headers` is not a list of name/value pairs"},
  };
  for (const auto& c : cases) {
    auto f = call("plugin:http|fetch", {{"clientConfig", c.config}});
    EXPECT_FALSE(f.ok) << c.config;
    EXPECT_EQ(f.value, c.error);
  }
}

// A transfer that fails before the page asks for its response keeps the failure for
// fetch_send (the page then says what went wrong, not that the id is unknown). The pause
// lets the failure come first; either order must answer the same.
TEST_F(Http, EarlyFailuresWaitForFetchSend) {
  testhttp::RefusingPort closed;
  ASSERT_NE(closed.port(), 0);
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(closed.port()) + "/";
  for (const std::string& url : {refused_url, server.url("/to-file")}) {
    Json rid = fetch(url);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto r = call("plugin:http|fetch_send", {{"rid", rid}});
    ASSERT_TRUE(r.arrived) << url;
    EXPECT_FALSE(r.ok) << url;
    EXPECT_EQ(r.value.get<std::string>().rfind("error sending request for url (" + url + "): ", 0), 0u) << r.value;
    // Taken once: the id is gone afterwards.
    auto again = call("plugin:http|fetch_send", {{"rid", rid}});
    EXPECT_EQ(again.value, "resource id " + rid.dump() + " is invalid");
  }
}

// Without libcurl (here a soname that is not there) every request answers an error that names
// the library: the first one, which the transfer thread fails when it cannot open it, and the
// ones after it, which fail at once. The local server would have answered all of them.
TEST(HttpWithoutLibcurl, RequestsAnswerThatTheLibraryIsMissing) {
  testhttp::Server server([](const testhttp::Request&, testhttp::Connection& c) { c.respond(200, "OK", "fine"); });
  Harness h;
  h.app().add_plugin(plugins::http("libcurl.so.0.not-there"));
  plugtest::guard_with_packaged_capability(h.app());
  const std::string url = server.url("/ok");
  const Json config = {{"method", "GET"}, {"url", url}, {"headers", Json::array()}, {"data", nullptr}};
  for (const char* request : {"first", "second", "third"}) {
    auto rid = h.invoke("main", "plugin:http|fetch", {{"clientConfig", config}});
    ASSERT_TRUE(rid.ok) << request << ": " << rid.value;
    auto r = h.invoke("main", "plugin:http|fetch_send", {{"rid", rid.value}});
    ASSERT_TRUE(r.arrived) << request;
    EXPECT_FALSE(r.ok) << request;
    ASSERT_TRUE(r.value.is_string()) << request << ": " << r.value;
    EXPECT_EQ(r.value.get<std::string>().rfind("error sending request for url (" + url +
                                                   "): libcurl.so.0.not-there could not be loaded (",
                                               0),
              0u)
        << request << ": " << r.value;
    // Taken once, as any failure.
    auto again = h.invoke("main", "plugin:http|fetch_send", {{"rid", rid.value}});
    EXPECT_EQ(again.value, "resource id " + rid.value.dump() + " is invalid") << request;
  }
}
