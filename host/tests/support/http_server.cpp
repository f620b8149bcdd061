/*
 * Blocking sockets carry the whole exchange: the accept thread hands each socket to a new thread,
 * which parses the request, calls the handler with a Connection around the same socket and then
 * shuts it down. The Connection helpers only format bytes and pass them to the virtual write,
 * which reports failure as false. A mutex guards the thread list that the accept thread fills and
 * the destructor joins. Teardown ends the accept thread first, because the list cannot grow after
 * that.
 */
#include "support/http_server.h"

#include <boost/asio.hpp>
#include <mutex>
#include <thread>
#include <vector>

namespace testhttp {
namespace asio = boost::asio;
using asio::ip::tcp;

// Content-Length and Connection are added after the caller's headers, so passing either one in
// would send it twice.
bool Connection::respond(int status, const std::string& reason, const std::string& body,
                         const std::map<std::string, std::string>& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
  head += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return write(head + body);
}

bool Connection::start_chunked(const std::string& content_type) {
  return write("HTTP/1.1 200 OK\r\nContent-Type: " + content_type +
               "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
}

// The size line is hexadecimal: 26 bytes give "1a". Empty data gives "0\r\n\r\n", the terminating
// chunk.
bool Connection::chunk(const std::string& data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return write(size + data + "\r\n");
}

namespace {

class SocketConnection : public Connection {
 public:
  explicit SocketConnection(tcp::socket s) : socket_(std::move(s)) {}
  bool write(const std::string& bytes) override {
    boost::system::error_code ec;
    asio::write(socket_, asio::buffer(bytes), ec);
    return !ec;
  }
  // End of stream arrives as an error and ends the loop; bytes the client sends meanwhile are
  // discarded.
  void wait_closed() override {
    char buf[1024];
    boost::system::error_code ec;
    while (!ec) socket_.read_some(asio::buffer(buf), ec);
  }
  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
};

bool read_request(tcp::socket& s, Request& r) {
  asio::streambuf buf;
  boost::system::error_code ec;
  size_t n = asio::read_until(s, buf, "\r\n\r\n", ec);
  if (ec) return false;
  // read_until may take in bytes past the blank line, so n separates the head from the start of
  // the body.
  std::string all(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
  std::string head = all.substr(0, n);
  std::string rest = all.substr(n);
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from position
  // 4.
  size_t sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
  r.method = line.substr(0, sp1);
  r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == pos || e == std::string::npos) break;
    std::string h = head.substr(pos, e - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      size_t v = h.find_first_not_of(' ', colon + 1);
      // A repeated header keeps its last value.
      r.headers[name] = v == std::string::npos ? "" : h.substr(v);
    }
    pos = e + 2;
  }
  size_t length = r.headers.count("content-length") ? std::stoul(r.headers["content-length"]) : 0;
  r.body = rest;
  // With a length of 10 and 4 bytes already buffered, this blocks for the other 6.
  if (r.body.size() < length) {
    std::string more(length - r.body.size(), '\0');
    asio::read(s, asio::buffer(more), ec);
    if (ec) return false;
    r.body += more;
  }
  return true;
}

}  // namespace

struct Server::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io;
  tcp::acceptor acceptor;
  explicit Impl(uint16_t port) : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)) {}
  Handler handler;
  std::thread accept_thread;
  std::mutex mutex;
  std::vector<std::thread> connections;
};

Server::Server(Handler handler, uint16_t port) : impl_(std::make_unique<Impl>(port)) {
  impl_->handler = std::move(handler);
  // The raw pointer stays valid because the destructor joins these threads before impl_ is freed.
  impl_->accept_thread = std::thread([impl = impl_.get()] {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(impl->io);
      impl->acceptor.accept(s, ec);
      if (ec) return;
      std::lock_guard lock(impl->mutex);
      impl->connections.emplace_back([impl, s = std::move(s)]() mutable {
        SocketConnection c(std::move(s));
        Request r;
        if (read_request(c.socket(), r)) impl->handler(r, c);
        boost::system::error_code ignored;
        c.socket().shutdown(tcp::socket::shutdown_both, ignored);
      });
    }
  });
}

Server::~Server() {
  boost::system::error_code ec;
  // Unblock accept() by closing from this thread: shutdown + close of the acceptor.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Joined before taking the mutex: the accept thread needs that mutex to store a connection, so
  // joining under it could deadlock.
  impl_->accept_thread.join();
  impl_->acceptor.close(ec);
  std::lock_guard lock(impl_->mutex);
  for (auto& t : impl_->connections) t.join();
}

uint16_t Server::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string Server::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port()) + path;
}

RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zero port in addr lets the system choose one, and getsockname reads it back. If either
  // call fails, port_ stays 0.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace testhttp
