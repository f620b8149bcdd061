// Single instance: the running program holds an flock'ed lock file and serves a Unix socket
// next to it, in a private folder ($XDG_RUNTIME_DIR/app.sorvanta.desktop, or
// /tmp/app.sorvanta.desktop-<uid> without a runtime folder). A second start finds the lock
// taken, sends {"argv": [...], "cwd": "..."} over the socket and ends. The kernel drops the
// lock of a primary that died, so the next start takes over and replaces its stale socket.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/fsutil.h"
#include "app/log.h"
#include "plugins/plugins.h"

namespace plugins {

namespace {

// `take` checks this limit after each append, so its buffer can reach 65536 plus one 8192-byte
// read before the message is dropped.
constexpr size_t kMaxMessage = 64 * 1024;
// Together with the 50 ms pause this gives a blocked start roughly 40 tries, enough time for a
// primary that holds the lock but does not listen yet.
constexpr auto kRetryFor = std::chrono::seconds(2);
constexpr auto kRetryEvery = std::chrono::milliseconds(50);

std::string os_error(int code) { return std::strerror(code); }

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// `sun_path` is a fixed array and the copy includes the closing NUL, so a path as long as the
// array is already refused. With Linux's 108 bytes the longest accepted path has 107 characters.
sv::Result<sockaddr_un> socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return sv::err("the socket path is too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// A stream socket may take only part of the data, hence the loop over `off`. MSG_NOSIGNAL turns a
// peer that hung up into an error return; otherwise SIGPIPE would end the process.
bool write_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Sends the start to the primary; an error means nobody answered on the socket.
sv::Status send_start(const std::string& socket_path, const std::string& message) {
  auto addr = socket_address(socket_path);
  if (!addr) return sv::err(addr.error());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sv::err(os_error(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
    // Saved first, because `close` may overwrite errno.
    int e = errno;
    ::close(fd);
    return sv::err(os_error(e));
  }
  set_timeout(fd, 2);
  // The half-close after the message is what ends the read loop in `take`; the other direction
  // stays open for the one-byte ack.
  bool sent = write_all(fd, message);
  ::shutdown(fd, SHUT_WR);
  char ack = 0;
  ssize_t n = sent ? ::recv(fd, &ack, 1, 0) : -1;
  ::close(fd);
  // Once connected, the start counts as delivered. A missing ack is only logged, since an error
  // here would make the caller retry and perhaps deliver the same start twice.
  if (n != 1) sv::log_line("[single-instance] the running instance did not confirm the start");
  return {};
}

}  // namespace

class InstanceLock {
 public:
  // The lock descriptor goes last, because closing it releases the flock. Released earlier,
  // another start could bind its own socket under the same name and this one would then delete it.
  ~InstanceLock() {
    if (listen_fd >= 0) ::close(listen_fd);
    remove_files();
    if (lock_fd >= 0) ::close(lock_fd);
  }
  // Both files are still ours while the lock is held; a start that opened the lock file just
  // before it went sees that it was removed and tries again.
  void remove_files() {
    if (listen_fd >= 0 && !socket_path.empty()) ::unlink(socket_path.c_str());
    if (lock_fd >= 0 && !lock_path.empty()) ::unlink(lock_path.c_str());
    // Cleared paths make a second call do nothing. After an early removal a new start can create
    // files under the same names, and the destructor must leave those alone.
    socket_path.clear();
    lock_path.clear();
  }
  int lock_fd = -1;
  int listen_fd = -1;
  std::string socket_path;
  std::string lock_path;
};

void remove_instance_files(InstanceLock& lock) { lock.remove_files(); }

// An empty or relative `runtime_dir` selects the fallback root, where the user id in the name
// keeps users apart.
sv::Result<std::string> instance_directory(const std::string& runtime_dir, const std::string& fallback_root) {
  std::string dir;
  if (!runtime_dir.empty() && runtime_dir[0] == '/')
    dir = runtime_dir + "/" + fsutil::kAppIdentifier;
  else
    dir = fallback_root + "/" + fsutil::kAppIdentifier + "-" + std::to_string(::geteuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return sv::err("could not create " + dir + ": " + os_error(errno));
  struct stat st;
  // `lstat` does not follow links, so a symbolic link under this name fails the folder test, and a
  // folder that another user created first is refused by its owner.
  if (::lstat(dir.c_str(), &st) != 0) return sv::err("could not inspect " + dir + ": " + os_error(errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return sv::err(dir + " is not a folder of this user");
  // Any permission bit for group or others triggers the chmod: 0755 & 077 is 055, so such a folder
  // is narrowed to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return sv::err("could not make " + dir + " private: " + os_error(errno));
  return dir;
}

sv::Result<Acquired> acquire_single_instance(const std::vector<std::string>& argv, const std::string& cwd) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  auto dir = instance_directory(runtime ? runtime : "", "/tmp");
  if (!dir) return sv::err(dir.error());
  const std::string lock_path = *dir + "/instance.lock";
  const std::string socket_path = *dir + "/instance.sock";
  sv::Json message = {{"argv", argv}, {"cwd", cwd}};
  // Arguments and paths may hold bytes that are not UTF-8, on which a strict dump would throw;
  // they are replaced instead.
  const std::string text = message.dump(-1, ' ', false, sv::Json::error_handler_t::replace);

  auto deadline = std::chrono::steady_clock::now() + kRetryFor;
  for (;;) {
    // O_CLOEXEC matters for the lock itself: a program started from here would otherwise inherit
    // the descriptor and keep the flock after this process ended.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return sv::err("could not open " + lock_path + ": " + os_error(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // A primary that quit removed the file after this start opened it: lock the new one.
      struct stat held, named;
      // flock holds the inode, not the name. Without this comparison two starts could each hold a
      // lock on a different file and both become primary.
      if (::fstat(fd, &held) != 0 || ::stat(lock_path.c_str(), &named) != 0 || held.st_ino != named.st_ino ||
          held.st_dev != named.st_dev) {
        ::close(fd);
        continue;
      }
      // From here on the object owns the descriptor, so each early return below also removes the
      // files and releases the lock.
      auto lock = std::make_shared<InstanceLock>();
      lock->lock_fd = fd;
      lock->socket_path = socket_path;
      lock->lock_path = lock_path;
      auto addr = socket_address(socket_path);
      if (!addr) return sv::err(addr.error());
      ::unlink(socket_path.c_str());  // left behind by a primary that died
      int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (s < 0) return sv::err("could not create the instance socket: " + os_error(errno));
      lock->listen_fd = s;
      if (::bind(s, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0 || ::listen(s, 8) != 0)
        return sv::err("could not listen on " + socket_path + ": " + os_error(errno));
      return Acquired{true, std::move(lock)};
    }
    int e = errno;
    ::close(fd);
    // EWOULDBLOCK alone means that another process holds the lock; other errors would not go away
    // by retrying.
    if (e != EWOULDBLOCK) return sv::err("could not lock " + lock_path + ": " + os_error(e));
    // Another start holds the lock. It may not listen yet (it won the race a moment ago).
    auto sent = send_start(socket_path, text);
    if (sent) return Acquired{false, nullptr};
    // Tested only after a failed send, so the running instance is tried at least once.
    if (std::chrono::steady_clock::now() >= deadline)
      return sv::err("could not reach the running instance: " + sent.error());
    std::this_thread::sleep_for(kRetryEvery);
  }
}

namespace {

struct Server {
  std::shared_ptr<InstanceLock> lock;
  SecondInstanceHandler handler;
  platform::App* app = nullptr;
  int wake[2] = {-1, -1};
  std::thread thread;

  // The byte in the pipe ends the endless poll. The join must come before the pipe is closed and
  // the members go, because the thread uses them.
  ~Server() {
    if (thread.joinable()) {
      char b = 1;
      (void)!::write(wake[1], &b, 1);
      thread.join();
    }
    for (int fd : wake)
      if (fd >= 0) ::close(fd);
  }

  void start(platform::App& a) {
    // Without a listening socket there is nothing to serve, and a second call leaves the running
    // thread alone.
    if (!lock || lock->listen_fd < 0 || thread.joinable()) return;
    if (::pipe2(wake, O_CLOEXEC) != 0) {
      sv::log_line("[single-instance] could not start the listener: " + os_error(errno));
      return;
    }
    app = &a;
    thread = std::thread([this] { serve(); });
  }

  void serve() {
    for (;;) {
      pollfd fds[2] = {{lock->listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        sv::log_line("[single-instance] the listener stopped: " + os_error(errno));
        return;
      }
      // Looked at before the socket, so a waiting connection cannot delay the shutdown.
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      int c = ::accept4(lock->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      take(c);
      ::close(c);
    }
  }

  void take(int c) {
    ucred cred{};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, so they do not depend on anything the peer sends.
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
      sv::log_line("[single-instance] refused a connection from another user");
      return;
    }
    set_timeout(c, 2);
    std::string text;
    char buf[8192];
    for (;;) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        sv::log_line("[single-instance] dropped an incomplete message: " + os_error(errno));
        return;
      }
      if (n == 0) break;
      text.append(buf, static_cast<size_t>(n));
      if (text.size() > kMaxMessage) {
        sv::log_line("[single-instance] dropped a message over 64 KiB");
        return;
      }
    }
    auto parsed = sv::parse_json(text);
    std::string problem;
    // Indexing a non-const JSON object inserts null for a missing key, so absent fields fail the
    // type tests just as wrong ones do.
    if (!parsed) problem = parsed.error();
    else if (!parsed->is_object() || !(*parsed)["argv"].is_array() || !(*parsed)["cwd"].is_string())
      problem = "expected {\"argv\": [...], \"cwd\": \"...\"}";
    std::vector<std::string> argv;
    if (problem.empty())
      for (const auto& a : (*parsed)["argv"]) {
        if (!a.is_string()) {
          problem = "an argument is not a text";
          break;
        }
        argv.push_back(a.get<std::string>());
      }
    if (!problem.empty()) {
      sv::log_line("[single-instance] dropped a malformed message: " + problem);
      return;
    }
    // Confirmed before the handler runs: the sender waits only two seconds, while the main thread
    // may be busy for longer.
    char ack = 1;
    (void)!::send(c, &ack, 1, MSG_NOSIGNAL);
    std::string cwd = (*parsed)["cwd"].get<std::string>();
    // The posted function gets its own copies, so it does not depend on this server still existing
    // when the main thread runs it.
    auto* a = app;
    auto h = handler;
    a->post_main([a, h, argv = std::move(argv), cwd = std::move(cwd)]() mutable {
      if (h) h(*a, std::move(argv), std::move(cwd));
    });
  }
};

}  // namespace

// The setup function holds the server, and the server holds the lock, so both live as long as a
// copy of that function does.
platform::Plugin single_instance(std::shared_ptr<InstanceLock> lock, SecondInstanceHandler handler) {
  auto server = std::make_shared<Server>();
  server->lock = std::move(lock);
  server->handler = std::move(handler);
  platform::Plugin p;
  p.name = "single-instance";
  p.on_setup = [server](platform::App& app) { server->start(app); };
  return p;
}

}  // namespace plugins
