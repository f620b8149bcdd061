// The http plugin: requests made on the native side with libcurl, on one transfer thread.
// libcurl is opened by that thread when the first request starts (plugins/curl_library.h);
// without it every request answers an error that names the library.
//
// "fetch" starts a transfer and answers its id, "fetch_send" answers the response head once
// the final one arrived (after redirects), "fetch_read_body" streams the body to a channel
// (each message the chunk plus a flag byte 0, then a single byte 1 at the end),
// "fetch_cancel" stops it. Until a page reads the body, at most kBufferLimit bytes are kept
// and the transfer is paused beyond that. A page that is reloaded or closed loses its
// transfers.
#include <algorithm>
#include <cctype>
#include <climits>
#include <map>
#include <mutex>
#include <thread>

#include "app/log.h"
#include "plugins/curl_library.h"
#include "plugins/plugins.h"
#include "plugins/scope.h"
#include "plugins/util.h"

namespace plugins {
using namespace detail;

namespace {

// Tested before a chunk is added, so the buffer can pass the limit by one chunk: with 1,048,000
// bytes held, a chunk of 16,384 is still taken and the next one pauses the transfer.
constexpr size_t kBufferLimit = 1 << 20;
constexpr long kDefaultRedirects = 10;

// Stands in when the status line has no reason text, as in HTTP/2. An unknown code gives an empty
// text.
const char* reason_phrase(long code) {
  static const std::map<long, const char*> phrases = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
      {206, "Partial Content"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {408, "Request Timeout"}, {409, "Conflict"},
      {410, "Gone"}, {411, "Length Required"}, {413, "Payload Too Large"}, {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"}, {429, "Too Many Requests"}, {500, "Internal Server Error"},
      {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
  };
  auto it = phrases.find(code);
  return it == phrases.end() ? "" : it->second;
}

// Used for methods and header names. Spaces, colons and control characters are refused, so neither
// can break out of its place in the request.
bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!(std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos))
      return false;
  return true;
}

// A line break would start another header, and a zero byte would cut the text when it is passed on
// as a C string. An empty value is accepted.
bool is_field_value(const std::string& s) {
  for (unsigned char c : s)
    if (c == '\r' || c == '\n' || c == 0) return false;
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// The fields of `clientConfig` that take a fixed type.
struct FetchConfig {
  std::string method = "GET";
  std::string url;
  // Empty when the page set no limit: redirects then get the default, and the connect timeout is
  // left to libcurl.
  std::optional<uint64_t> max_redirections, connect_timeout;
  std::string proxy_url, proxy_user, proxy_password;
  std::optional<std::string> no_proxy;
};

class Engine;

// `requests_` holds a request from fetch until its last answer or cancel, and `active_` holds it
// while libcurl works on it. libcurl itself has only a raw pointer, so the entry in `active_` must
// last as long as the easy handle.
struct Request {
  Engine* engine = nullptr;
  uint64_t rid = 0;
  std::string label;
  std::string url;
  // False when the page allows no redirects; a 302 then goes to the page as the answer.
  bool follow = true;
  // The transfer as the page asked for it; the transfer thread makes the easy handle from it.
  FetchConfig config;
  std::vector<std::string> header_lines;
  std::string body;
  bool has_body = false;
  long redirects = 0;
  CURL* easy = nullptr;  // owned by the transfer thread
  // libcurl does not copy the list, so it is freed only in `release`, after the easy handle.
  curl_slist* header_list = nullptr;
  // libcurl writes here for as long as the handle lives. An empty buffer tells `finished` to use
  // the general text for the error code.
  char errbuf[CURL_ERROR_SIZE] = {0};

  // Guarded by the engine's mutex.
  bool cancelled = false;
  bool head_ready = false;
  bool done = false;
  std::optional<std::string> error;
  long status = 0;
  std::string reason;
  std::string effective_url;
  // Starts afresh at each status line, so headers of a redirect or an interim response do not mix
  // with the final ones copied to `headers`.
  Json block = Json::array();  // headers of the block being received
  Json headers = Json::array();
  std::string location;
  std::vector<SharedResponder> send_waiters;
  // Body bytes that arrived before the page began to read. From then on chunks go straight to the
  // channel.
  std::string buffer;
  bool paused = false;
  // Stays set once a read has begun, so a body is read only once.
  bool reading = false;
  uint64_t channel = 0;
  SharedResponder reader;
};

// Call with the engine's mutex held and the final head received.
Json head_json(const Request& r) {
  std::string text = r.reason.empty() ? reason_phrase(r.status) : r.reason;
  return Json{{"status", r.status}, {"statusText", text}, {"url", r.effective_url}, {"headers", r.headers},
              {"rid", r.rid}};
}

// Answers collected under the lock and given after it is released.
struct Answers {
  // An Answers object is declared before the lock in each function that uses one. Locals are
  // destroyed in reverse order, so the lock goes first and the replies run without it; a reply
  // that calls back into the engine then does not deadlock.
  std::vector<std::pair<SharedResponder, sv::Result<Json>>> items;
  void add(SharedResponder r, sv::Result<Json> v) {
    // A null responder is skipped, so `cancel` can pass the reader without asking whether there is
    // one.
    if (r) items.emplace_back(std::move(r), std::move(v));
  }
  ~Answers() {
    for (auto& [r, v] : items) r->reply(v);
  }
};

// Callers' threads change the request table under the mutex and queue tasks; the transfer thread
// runs them and is the one that touches easy handles while it lives. From other threads only the
// multi handle's wakeup is called.
class Engine {
 public:
  explicit Engine(std::string library) : library_(std::move(library)) {}
  ~Engine() {
    // The thread exists only after a fetch started it. The stop flag is set first and the wakeup
    // then cuts the wait short, so the join need not sit out the poll timeout.
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stop_ = true;
      }
      wake();
      thread_.join();
    }
    // The thread has ended, so its handles may be touched here. The map is copied because
    // `release` erases from it. Easy handles must leave the multi handle before that is cleaned
    // up.
    auto active = active_;
    for (auto& [easy, req] : active) release(*req);
    if (multi_) curl_->multi_cleanup(multi_);
  }

  sv::Result<uint64_t> fetch(App& app, const std::string& label, app::ArgReader& rd);
  void send(uint64_t rid, SharedResponder r);
  void read_body(uint64_t rid, uint64_t channel, SharedResponder r);
  void cancel(uint64_t rid);
  void drop_label(const std::string& label);

  static size_t on_header(char* data, size_t size, size_t count, void* user);
  static size_t on_write(char* data, size_t size, size_t count, void* user);

 private:
  void start_thread();
  void run();
  // Opens libcurl and the multi handle (transfer thread); false when libcurl is not there.
  bool open_library();
  void post(std::function<void()> task);
  void wake();
  // Makes the request's easy handle and adds it to the multi handle (transfer thread).
  void begin(const std::shared_ptr<Request>& req);
  void finished(Request& req, CURLcode code);
  void ended(Request& req, const std::string& error);
  void release(Request& req);
  // Ends a read that has everything it will get (lock held); the entry is dropped.
  void end_read(Request& req, Answers& answers);
  std::shared_ptr<Request> find(uint64_t rid);

  App* app_ = nullptr;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<Request>> requests_;
  uint64_t next_rid_ = 1;
  std::vector<std::function<void()>> tasks_;
  bool stop_ = false;
  // Why libcurl could not be opened; every request since then answers it at once.
  std::optional<std::string> unavailable_;
  // Set by the transfer thread before it runs a task (the multi handle under the mutex).
  const Curl* curl_ = nullptr;
  CURLM* multi_ = nullptr;
  std::string library_;
  std::thread thread_;
  // Transfers in the multi handle; touched on the transfer thread only.
  std::map<CURL*, std::shared_ptr<Request>> active_;
};

// A thread whose `run` has already returned is still joinable, so it is not started a second time
// after libcurl failed to open. No lock is taken, so fetch must not run on two threads at once.
void Engine::start_thread() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void Engine::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // The transfer thread has given up, so a queued task would not run. The requests concerned are
    // ended by `open_library` or by `fetch`.
    if (unavailable_) return;
    tasks_.push_back(std::move(task));
  }
  wake();
}

// Before the thread made its multi handle there is nothing to wake: it looks at the tasks first.
void Engine::wake() {
  CURLM* multi;
  {
    std::lock_guard lock(mutex_);
    multi = multi_;
  }
  // `curl_` is set under the same lock as `multi_`, so a multi handle seen here means `curl_` is
  // ready too. A wakeup that comes before the poll is remembered and makes the next poll return at
  // once.
  if (multi) curl_->multi_wakeup(multi);
}

bool Engine::open_library() {
  const auto& curl = curl_library(library_);
  CURLM* multi = curl ? (*curl)->multi_init() : nullptr;
  std::vector<std::shared_ptr<Request>> waiting;
  {
    std::lock_guard lock(mutex_);
    if (multi) {
      curl_ = *curl;
      multi_ = multi;
      return true;
    }
    // The reason is set and the waiting requests are collected under one lock. `fetch` adds its
    // request and reads the reason under one lock as well, so each request is ended either here or
    // there and none is left waiting.
    unavailable_ = curl ? "libcurl could not start a transfer" : curl.error();
    sv::log_line("[http] " + *unavailable_);
    tasks_.clear();
    for (const auto& [rid, req] : requests_) waiting.push_back(req);
  }
  // Done after the lock is released, since `ended` takes it and may erase from the table that was
  // just walked.
  for (auto& req : waiting) ended(*req, *unavailable_);
  return false;
}

void Engine::run() {
  if (!open_library()) return;
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // The tasks are taken out under the lock and run without it, because `begin` takes the lock
      // itself.
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    int running = 0;
    // The header and write callbacks run inside this call on this same thread and lock the mutex,
    // so it must not be held here.
    curl_->multi_perform(multi_, &running);
    int left = 0;
    // The result is used before `release`, because removing the handle makes the message invalid.
    // `req` is a copy of the shared pointer, since `release` erases the entry it came from.
    while (CURLMsg* msg = curl_->multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active_.find(msg->easy_handle);
      if (it == active_.end()) continue;
      auto req = it->second;
      finished(*req, msg->data.result);
      release(*req);
    }
    // Waits for network activity or a wakeup, for one second at most, then looks at the stop flag
    // and the tasks again.
    curl_->multi_poll(multi_, nullptr, 0, 1000, nullptr);
  }
}

// Can be called twice: after a cancel the task may find the transfer already released, and `easy`
// is then null. The caller must hold its own shared pointer, since the erase may drop another one.
// The handle leaves the multi handle before it is freed, and the header list goes last.
void Engine::release(Request& req) {
  if (!req.easy) return;
  curl_->multi_remove_handle(multi_, req.easy);
  active_.erase(req.easy);
  curl_->easy_cleanup(req.easy);
  curl_->slist_free_all(req.header_list);
  req.easy = nullptr;
  req.header_list = nullptr;
}

// Call with the mutex held.
std::shared_ptr<Request> Engine::find(uint64_t rid) {
  auto it = requests_.find(rid);
  return it == requests_.end() ? nullptr : it->second;
}

// The final byte goes out only on success; after a failure the page sees the rejected call
// instead. The entry goes in both cases, so a later call with this id is invalid. The caller must
// hold its own pointer to the request.
void Engine::end_read(Request& req, Answers& answers) {
  if (req.error) {
    answers.add(req.reader, sv::err(*req.error));
  } else {
    app_->send_channel_bytes(req.label, req.channel, std::string(1, '\x01'));
    answers.add(req.reader, Json(nullptr));
  }
  req.reader = nullptr;
  requests_.erase(req.rid);
}

void Engine::finished(Request& req, CURLcode code) {
  // The buffer usually says more than the general text for the code, such as which host could not
  // be reached.
  ended(req, code == CURLE_OK ? "" : req.errbuf[0] ? req.errbuf : curl_->easy_strerror(code));
}

// The end of a transfer; `error` empty when it completed.
void Engine::ended(Request& req, const std::string& error) {
  Answers answers;
  std::lock_guard lock(mutex_);
  req.done = true;
  // `cancel` has already answered everyone and dropped the entry.
  if (req.cancelled) return;
  if (!error.empty()) req.error = "error sending request for url (" + req.url + "): " + error;
  if (!req.head_ready) {
    if (!req.error) req.error = "error sending request for url (" + req.url + "): the response ended early";
    // A failure before the page asked for the response (a refused connection, a refused
    // redirect) is kept for its fetch_send.
    if (req.send_waiters.empty()) return;
    // With someone waiting the error is delivered now, so the entry has served its purpose and
    // goes.
    for (auto& w : req.send_waiters) answers.add(w, sv::err(*req.error));
    req.send_waiters.clear();
    requests_.erase(req.rid);
    return;
  }
  // When no one reads yet, the entry stays with `done` set; a later fetch_read_body then gets the
  // buffered bytes and the end or the error.
  if (req.reading) end_read(req, answers);
}

// libcurl hands over one header line per call, on the transfer thread. Returning the full size
// accepts it; returning 0 makes libcurl abort the transfer.
size_t Engine::on_header(char* data, size_t size, size_t count, void* user) {
  auto& req = *static_cast<Request*>(user);
  size_t n = size * count;
  std::string line(data, n);
  Answers answers;
  std::lock_guard lock(req.engine->mutex_);
  if (req.cancelled) return 0;
  if (req.head_ready) return n;  // trailers
  // One transfer can bring several heads, such as a 302 followed by a 200. Each status line
  // discards what the one before it left.
  if (line.rfind("HTTP/", 0) == 0) {
    req.block = Json::array();
    req.location.clear();
    // For "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, giving the status 404 and the
    // reason "Not Found". Without a second space the reason is empty and `head_json` supplies one.
    size_t sp = line.find(' ');
    size_t sp2 = sp == std::string::npos ? sp : line.find(' ', sp + 1);
    req.status = sp == std::string::npos ? 0 : std::atol(line.c_str() + sp + 1);
    req.reason = sp2 == std::string::npos ? "" : trim(line.substr(sp2 + 1));
    return n;
  }
  // The blank line closes a head; only here is it known whether this one is final.
  if (trim(line).empty()) {
    long code = 0;
    req.engine->curl_->easy_getinfo(req.easy, CURLINFO_RESPONSE_CODE, &code);
    if (code) req.status = code;
    // An interim response such as 100 is followed by another head. 101 counts as final, since no
    // further HTTP head comes after it.
    bool interim = req.status >= 100 && req.status < 200 && req.status != 101;
    // Only a redirect that libcurl will follow is passed over. Without a Location, or with
    // following turned off, the 3xx response itself goes to the page.
    bool redirect = req.follow && !req.location.empty() &&
                    (req.status == 301 || req.status == 302 || req.status == 303 || req.status == 307 ||
                     req.status == 308);
    if (interim || redirect) return n;
    req.head_ready = true;
    req.headers = req.block;
    char* url = nullptr;
    req.engine->curl_->easy_getinfo(req.easy, CURLINFO_EFFECTIVE_URL, &url);
    // The text belongs to libcurl and is copied at once. After redirects it is the last address
    // and not the one asked for.
    req.effective_url = url ? url : req.url;
    for (auto& w : req.send_waiters) answers.add(w, head_json(req));
    req.send_waiters.clear();
    return n;
  }
  // The first colon splits the line, so "X-Time: 10:20" gives the value "10:20". A line without a
  // colon is ignored.
  size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  std::string value = trim(line.substr(colon + 1));
  if (name == "location") req.location = value;
  // A repeated header stays as separate pairs in the order received, so several Set-Cookie lines
  // are not merged.
  req.block.push_back(Json::array({name, value}));
  return n;
}

size_t Engine::on_write(char* data, size_t size, size_t count, void* user) {
  auto& req = *static_cast<Request*>(user);
  size_t n = size * count;
  std::lock_guard lock(req.engine->mutex_);
  if (req.cancelled) return 0;
  // Sent under the lock, as `read_body` does with the buffered part, so chunks reach the channel
  // in the order they arrived.
  if (req.reading) {
    std::string chunk(data, n);
    chunk.push_back('\0');
    req.engine->app_->send_channel_bytes(req.label, req.channel, std::move(chunk));
    return n;
  }
  if (req.buffer.size() >= kBufferLimit) {
    req.paused = true;
    // libcurl keeps a chunk refused this way and delivers it again after the resume, so it must
    // not be added to the buffer here.
    return CURL_WRITEFUNC_PAUSE;
  }
  req.buffer.append(data, n);
  return n;
}

// Reads `clientConfig`; every wrongly typed field is refused with the reader's message.
sv::Result<FetchConfig> read_config(app::ArgReader& rd, const Json& config) {
  const char* arg = "clientConfig";
  FetchConfig c;
// Returns from the enclosing function on a wrong type and leaves `target` untouched when the field
// gave no value, so defaults set beforehand remain.
#define SV_FIELD(T, object, name, target)                     \
  if (auto v = rd.field<T>(arg, object, name); !v) {          \
    return sv::err(v.error());                                \
  } else if (*v) {                                            \
    target = std::move(**v);                                  \
  }
  SV_FIELD(std::string, config, "method", c.method);
  // An optional tells a missing url, which is an error here, from an empty one, which is left to
  // the url check in `fetch`.
  std::optional<std::string> url;
  SV_FIELD(std::string, config, "url", url);
  if (!url) return rd.fail(arg, "missing field `url`");
  c.url = *url;
  SV_FIELD(uint64_t, config, "maxRedirections", c.max_redirections);
  SV_FIELD(uint64_t, config, "connectTimeout", c.connect_timeout);
  // A missing or null field becomes an empty object, so the reads that follow find nothing and
  // need no case of their own.
  auto object_field = [&](const Json& parent, const char* name) -> sv::Result<Json> {
    auto it = parent.find(name);
    if (it == parent.end() || it->is_null()) return Json::object();
    if (!it->is_object())
      return rd.fail(arg, "`" + std::string(name) + "`: invalid type: " + sv::describe_json_type(*it) +
                              ", expected a map");
    return *it;
  };
  auto danger = object_field(config, "danger");
  if (!danger) return sv::err(danger.error());
  // Only true is refused; a page may send these fields as false.
  for (const char* name : {"acceptInvalidCerts", "acceptInvalidHostnames"}) {
    bool on = false;
    SV_FIELD(bool, *danger, name, on);
    if (on) return sv::err("Turning off certificate or host name checks is not allowed");
  }
  auto proxy = object_field(config, "proxy");
  if (!proxy) return sv::err(proxy.error());
  const char* key = c.url.rfind("https:", 0) == 0 ? "https" : "http";
  // The entry for the url's own scheme comes before "all": for an https url with both "https" and
  // "all" given, "https" is used.
  const char* chosen = proxy->contains(key) ? key : proxy->contains("all") ? "all" : nullptr;
  // A plain text is just the proxy's address. The object form can add credentials and the hosts to
  // reach without the proxy.
  if (chosen && (*proxy)[chosen].is_string()) {
    c.proxy_url = (*proxy)[chosen].get<std::string>();
  } else if (chosen) {
    auto p = object_field(*proxy, chosen);
    if (!p) return sv::err(p.error());
    SV_FIELD(std::string, *p, "url", c.proxy_url);
    SV_FIELD(std::string, *p, "noProxy", c.no_proxy);
    auto auth = object_field(*p, "basicAuth");
    if (!auth) return sv::err(auth.error());
    SV_FIELD(std::string, *auth, "username", c.proxy_user);
    SV_FIELD(std::string, *auth, "password", c.proxy_password);
  }
#undef SV_FIELD
  return c;
}

// Checks everything the page sent before an id is given out, so bad arguments fail the fetch call
// itself. What goes wrong later is stored in the request and answered by fetch_send.
sv::Result<uint64_t> Engine::fetch(App& app, const std::string& label, app::ArgReader& rd) {
  auto raw = rd.required<Json>("clientConfig");
  if (!raw) return sv::err(raw.error());
  const Json& config = *raw;
  if (!config.is_object())
    return rd.fail("clientConfig", "invalid type: " + sv::describe_json_type(config) + ", expected a map");
  auto fields = read_config(rd, config);
  if (!fields) return sv::err(fields.error());
  const std::string& method = fields->method;
  const std::string& url = fields->url;
  if (!is_token(method)) return sv::err("invalid HTTP method: " + method);
  if (!http_url_allowed(url)) return sv::err("url not allowed on the configured scope: " + url);

  auto req = std::make_shared<Request>();
  req->engine = this;
  req->label = label;
  req->url = url;

  bool has_content_type = false;
  if (config.contains("headers") && !config["headers"].is_null()) {
    if (!config["headers"].is_array())
      return sv::err("invalid args `clientConfig` for command `fetch`: `headers` is not a list of name/value pairs");
    for (const auto& h : config["headers"]) {
      if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
        return sv::err("invalid args `clientConfig` for command `fetch`: a header is not a name/value pair");
      std::string name = h[0].get<std::string>(), value = h[1].get<std::string>();
      // Checked before the line is put together, since name and value become one text that libcurl
      // sends as it stands.
      if (!is_token(name) || !is_field_value(value)) return sv::err("invalid header: " + name);
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower == "content-type") has_content_type = true;
      // "Name;" is curl's way of sending a header with an empty value.
      req->header_lines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
  }
  if (config.contains("data") && !config["data"].is_null()) {
    const auto& d = config["data"];
    if (d.is_string()) {
      req->body = d.get<std::string>();
    } else if (!d.is_array()) {
      return rd.fail("clientConfig", "`data`: invalid type: " + sv::describe_json_type(d) +
                                         ", expected a text or a list of bytes");
    } else {
      for (const auto& b : d) {
        // As in the fs plugin, the type is tested before the value is read as an integer, which
        // would throw on a text.
        if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
          return sv::err("invalid args `clientConfig` for command `fetch`: `data` holds a value that is not a byte");
        req->body.push_back(static_cast<char>(b.get<int64_t>()));
      }
    }
    // An empty text or list counts as a body too, so the request is sent with a body of length
    // zero.
    req->has_body = true;
  }
  // A name with nothing after the colon tells libcurl to leave that header out. Without this line
  // it may send "Expect: 100-continue" with a larger body and wait for the server's reply first.
  req->header_lines.push_back("Expect:");
  // Keeps libcurl from labelling the body as form data, which it does by default for a posted
  // body.
  if (req->has_body && !has_content_type) req->header_lines.push_back("Content-Type:");

  req->redirects = kDefaultRedirects;
  // The cap also keeps the number within a long: 5000 becomes 1000, and 0 stays 0 and turns
  // following off.
  if (fields->max_redirections)
    req->redirects = static_cast<long>(std::min<uint64_t>(*fields->max_redirections, 1000));
  req->follow = req->redirects > 0;
  // `method` and `url` refer into `fields`, so the move comes after their last use.
  req->config = std::move(*fields);

  uint64_t rid;
  std::optional<std::string> unavailable;
  {
    // The id, the table entry and the look at `unavailable_` belong under one lock: a failure of
    // libcurl at the same moment then either shows here or finds the request in the table.
    std::lock_guard lock(mutex_);
    app_ = &app;
    rid = next_rid_++;
    req->rid = rid;
    requests_[rid] = req;
    unavailable = unavailable_;
  }
  // Without libcurl the request ends at once; its fetch_send answers why.
  if (unavailable) {
    ended(*req, *unavailable);
    return rid;
  }
  start_thread();
  // The task holds the request, so a cancel before it runs does not leave it with a dangling
  // pointer. It may be queued before the thread has its multi handle, as the first round of the
  // loop picks it up.
  post([this, req] { begin(req); });
  return rid;
}

void Engine::begin(const std::shared_ptr<Request>& req) {
  {
    std::lock_guard lock(mutex_);
    // Cancelled while still queued: no handle was made, so there is nothing to release.
    if (req->cancelled) return;
  }
  CURL* e = curl_->easy_init();
  if (!e) return ended(*req, "libcurl could not start a transfer");
  curl_slist* list = nullptr;
  for (const auto& line : req->header_lines) {
    // On failure the old list is still valid and still ours, so the result goes into a second
    // variable first; assigning it to `list` directly would leak the list.
    curl_slist* longer = curl_->slist_append(list, line.c_str());
    if (!longer) {
      curl_->slist_free_all(list);
      curl_->easy_cleanup(e);
      return ended(*req, "out of memory for the request's headers");
    }
    list = longer;
  }
  // Set only once the list is complete. From here `release` frees both, while the failures above
  // clean up by hand.
  req->easy = e;
  req->header_list = list;
  const FetchConfig& c = req->config;
  // Called through a pointer to a variadic function, so no type is checked or converted: numbers
  // must be passed as long or curl_off_t exactly, hence the 1L and the casts.
  const auto setopt = curl_->easy_setopt;
  setopt(e, CURLOPT_URL, c.url.c_str());
  setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Holds for redirects as well, so a server cannot send the transfer on to a file: address.
  setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  setopt(e, CURLOPT_FOLLOWLOCATION, req->follow ? 1L : 0L);
  setopt(e, CURLOPT_MAXREDIRS, req->redirects);
  // libcurl must not use signals for its timeouts in a program with several threads.
  setopt(e, CURLOPT_NOSIGNAL, 1L);
  setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  setopt(e, CURLOPT_ERRORBUFFER, req->errbuf);
  setopt(e, CURLOPT_HTTPHEADER, list);
  setopt(e, CURLOPT_HEADERFUNCTION, &Engine::on_header);
  setopt(e, CURLOPT_HEADERDATA, req.get());
  setopt(e, CURLOPT_WRITEFUNCTION, &Engine::on_write);
  setopt(e, CURLOPT_WRITEDATA, req.get());
  if (c.connect_timeout)
    setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min<uint64_t>(*c.connect_timeout, LONG_MAX)));
  // Without a proxy from the page nothing is set, and libcurl's own choice stands, including the
  // proxy environment variables.
  if (!c.proxy_url.empty()) {
    setopt(e, CURLOPT_PROXY, c.proxy_url.c_str());
    if (!c.proxy_user.empty() || !c.proxy_password.empty()) {
      setopt(e, CURLOPT_PROXYUSERNAME, c.proxy_user.c_str());
      setopt(e, CURLOPT_PROXYPASSWORD, c.proxy_password.c_str());
    }
    if (c.no_proxy) setopt(e, CURLOPT_NOPROXY, c.no_proxy->c_str());
  }
  // A GET with a body falls to the last branch, where the method name is set on top of a posted
  // body. HEAD tells libcurl not to wait for a body; one the page gave with it is not sent.
  if (c.method == "GET" && !req->has_body) {
    setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (c.method == "HEAD") {
    setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (c.method == "POST") setopt(e, CURLOPT_POST, 1L);
    else setopt(e, CURLOPT_CUSTOMREQUEST, c.method.c_str());
    // A POST without data still sets its size, to 0; otherwise libcurl would try to read the body
    // from its default input.
    if (req->has_body || c.method == "POST") {
      // The size must come before the copy: libcurl then takes exactly that many bytes. Without it
      // the body would end at its first zero byte.
      setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req->body.size()));
      setopt(e, CURLOPT_COPYPOSTFIELDS, req->body.data());
    }
  }
  // The entry goes in first, so the request is held before libcurl can call back with the raw
  // pointer.
  active_[e] = req;
  curl_->multi_add_handle(multi_, e);
}

// Answers at once when the head is there or the transfer already failed, and otherwise queues the
// responder for `on_header`, `ended` or `cancel`. Asking again after the head arrived gives the
// same head.
void Engine::send(uint64_t rid, SharedResponder r) {
  Answers answers;
  std::lock_guard lock(mutex_);
  auto req = find(rid);
  if (!req) return answers.add(r, sv::err("resource id " + std::to_string(rid) + " is invalid"));
  if (req->head_ready) return answers.add(r, head_json(*req));
  if (req->done) {
    answers.add(r, sv::err(req->error.value_or("error sending request for url (" + req->url + ")")));
    // A stored failure is given once; the id is invalid afterwards.
    requests_.erase(rid);
    return;
  }
  req->send_waiters.push_back(std::move(r));
}

void Engine::read_body(uint64_t rid, uint64_t channel, SharedResponder r) {
  Answers answers;
  std::shared_ptr<Request> paused;
  {
    std::lock_guard lock(mutex_);
    auto req = find(rid);
    if (!req) return answers.add(r, sv::err("resource id " + std::to_string(rid) + " is invalid"));
    if (req->reading) return answers.add(r, sv::err("the response body is already being read"));
    req->reading = true;
    req->channel = channel;
    req->reader = std::move(r);
    // What was kept goes out first and under the lock, so no newer chunk from `on_write` can
    // overtake it.
    if (!req->buffer.empty()) {
      std::string chunk = std::move(req->buffer);
      req->buffer.clear();
      chunk.push_back('\0');
      app_->send_channel_bytes(req->label, channel, std::move(chunk));
    }
    // The transfer is over, so no callback will finish this read; it ends here, with the end byte
    // or the stored error.
    if (req->done) {
      end_read(*req, answers);
    } else if (req->paused) {
      // Cleared under the lock, so `on_write` can set it anew if needed.
      req->paused = false;
      paused = req;
    }
  }
  // Posting takes the lock itself: the transfer resumes once it is let go.
  if (paused) post([this, paused] {
    // The handle may have been released between the post and now. Resuming can call `on_write`
    // from inside this call, which takes the mutex, so the task runs without it.
    if (paused->easy) curl_->easy_pause(paused->easy, CURLPAUSE_CONT);
  });
}

// An unknown or finished id is ignored, so a cancel that comes too late does no harm. Everyone
// still waiting is told "Request cancelled".
void Engine::cancel(uint64_t rid) {
  Answers answers;
  std::shared_ptr<Request> req;
  {
    std::lock_guard lock(mutex_);
    req = find(rid);
    if (!req) return;
    requests_.erase(rid);
    req->cancelled = true;
    for (auto& w : req->send_waiters) answers.add(w, sv::err("Request cancelled"));
    req->send_waiters.clear();
    answers.add(req->reader, sv::err("Request cancelled"));
    req->reader = nullptr;
  }
  // The handle belongs to the transfer thread, so it is released there. The task keeps the request
  // alive until then, although the table has already let it go.
  post([this, req] { release(*req); });
}

void Engine::drop_label(const std::string& label) {
  // Ids are collected first, because `cancel` takes the lock and erases from the table being
  // walked.
  std::vector<uint64_t> rids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [rid, req] : requests_)
      if (req->label == label) rids.push_back(rid);
  }
  for (auto rid : rids) cancel(rid);
}

}  // namespace

platform::Plugin http() { return http(kCurlLibrary); }

platform::Plugin http(const std::string& library) {
  // Both hooks share the engine; when the last holder lets go, its destructor stops the transfer
  // thread and waits for it.
  auto engine = std::make_shared<Engine>(library);
  platform::Plugin p;
  p.name = "http";
  p.handler = [engine](App& app, Invocation& inv, Responder& r) {
    const std::string name = command_name(inv);
    auto rd = reader(inv);
    if (name == "fetch") {
      auto rid = engine->fetch(app, inv.label, rd);
      if (!rid) return r.reject(rid.error());
      // The id is answered without waiting for the network; the page uses it in the other three
      // commands.
      return r.resolve(*rid);
    }
    // Each command other than "fetch" needs an id, so an unknown command without one is told about
    // the id first.
    auto rid = rd.required<uint64_t>("rid");
    if (!rid) return r.reject(rid.error());
    if (name == "fetch_send") return engine->send(*rid, share(r));
    if (name == "fetch_cancel") {
      engine->cancel(*rid);
      // Resolves whether or not the id was still known.
      return r.resolve(nullptr);
    }
    if (name == "fetch_read_body") {
      auto ch = raw_required(inv, "streamChannel");
      if (!ch) return r.reject(ch.error());
      auto id = channel_id(*ch);
      if (!id) return r.reject(std::string("invalid args `streamChannel` for command `fetch_read_body`: expected a channel"));
      return engine->read_body(*rid, *id, share(r));
    }
    r.reject("Command " + inv.command + " not found");
  };
  p.on_page_load = [engine](App&, const std::string& label) { engine->drop_label(label); };
  return p;
}

}  // namespace plugins
