#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the http plugin tests and the stand-ins of HTTP
// services: one thread per connection, one request per connection, the handler writes the
// raw response.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace testhttp {

struct Request {
  std::string method, path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual bool write(const std::string& bytes) = 0;
  // Blocks until the client closes the connection.
  virtual void wait_closed() = 0;
  // Helpers for common answers.
  bool respond(int status, const std::string& reason, const std::string& body,
               const std::map<std::string, std::string>& headers = {});
  bool start_chunked(const std::string& content_type);
  bool chunk(const std::string& data);  // an empty chunk ends the body
};

class Server {
 public:
  using Handler = std::function<void(const Request&, Connection&)>;
  // Listens on a free port, or on `port` (throws std::system_error when it is taken).
  explicit Server(Handler handler, uint16_t port = 0);
  ~Server();
  uint16_t port() const;
  std::string url(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on 127.0.0.1 that refuses connections: bound (so nobody else gets it) but not
// listening.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace testhttp
