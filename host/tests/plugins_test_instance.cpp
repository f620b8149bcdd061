// Single instance: a second start hands its arguments to the running one; a dead primary's
// lock and socket are taken over; oversized and malformed messages are dropped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "plugins/env.h"
#include "plugins/plugins.h"
#include "test_util.h"

using platform::headless::Harness;
namespace stdfs = std::filesystem;

namespace {

// One call of the primary's callback. The thread check is stored at call time, because the test
// looks at it later from its own thread.
struct Start {
  std::vector<std::string> argv;
  std::string cwd;
  bool on_main = false;
};

class Instance : public ::testing::Test {
 protected:
  // Has to name the same folder the plugin derives from XDG_RUNTIME_DIR, since the tests build the
  // socket and lock paths from it.
  std::string dir() const { return (runtime.path() / "app.sorvanta.desktop").string(); }

  // Becomes the primary and serves second starts into `starts`.
  void become_primary() {
    auto a = plugins::acquire_single_instance({"sorvanta"}, "/");
    ASSERT_TRUE(a.ok()) << a.error();
    ASSERT_TRUE(a->primary);
    // The lock from the acquire step moves on into the plugin, so a primary exists only after a
    // successful acquire.
    auto plugin = plugins::single_instance(a->lock, [this](platform::App& app, std::vector<std::string> argv,
                                                            std::string cwd) {
      starts.push_back({std::move(argv), std::move(cwd), app.is_main_thread()});
    });
    // Has to come before the move on the next line, which leaves this local plugin emptied.
    plugin.on_setup(h.app());
    h.app().add_plugin(std::move(plugin));
  }

  // Talks to the primary's socket directly, bypassing acquire_single_instance, so a test can send
  // bytes that a regular second start would not produce.
  void send_raw(const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir() + "/instance.sock";
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    size_t off = 0;
    // send may take only part of the bytes, so the offset advances by what was accepted. A failed
    // send just ends the loop, and MSG_NOSIGNAL turns a closed peer into an error instead of a
    // SIGPIPE that would end the test process.
    while (off < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Waiting here keeps successive calls in order, which the log line checks rely on.
    char b;
    (void)::recv(fd, &b, 1, 0);  // the primary closes when done with us
    ::close(fd);
  }

  // Declaration order matters: the variable takes its value from the folder and is set before the
  // harness is built. On the way out it is restored before the folder is removed.
  plugtest::TempDir runtime;
  plugtest::ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
  Harness h;
  std::vector<Start> starts;
};

}  // namespace

TEST_F(Instance, SecondStartReachesThePrimaryOnItsMainThread) {
  become_primary();
  auto second = plugins::acquire_single_instance({"/usr/bin/sorvanta", "--hidden", "x y"}, "/work");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->primary);
  EXPECT_EQ(second->lock, nullptr);
  // The callback needs the main loop, which this thread runs only while pumping, so the start
  // shows up here and not during the acquire above.
  ASSERT_TRUE(h.backend().pump_until([&] { return !starts.empty(); }));
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{"/usr/bin/sorvanta", "--hidden", "x y"}));
  EXPECT_EQ(starts[0].cwd, "/work");
  EXPECT_TRUE(starts[0].on_main);
  struct stat st;
  ASSERT_EQ(::lstat(dir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Instance, OversizedAndMalformedMessagesAreDropped) {
  become_primary();
  testutil::LogCapture log;
  // The argument alone is 64 * 1024 = 65536 bytes, so the JSON around it pushes the message over
  // the limit. It is otherwise well formed, leaving size as the one reason to drop it.
  send_raw("{\"argv\": [\"" + std::string(64 * 1024, 'a') + "\"], \"cwd\": \"/\"}");
  send_raw("not json");
  send_raw("{\"argv\": [1], \"cwd\": \"/\"}");
  // A good start after three bad ones shows that the primary still serves.
  auto ok = plugins::acquire_single_instance({"sorvanta", "after"}, "/");
  ASSERT_TRUE(ok.ok()) << ok.error();
  ASSERT_TRUE(h.backend().pump_until([&] { return !starts.empty(); }));
  // One more round, so that a start wrongly made from a dropped message would be counted below.
  h.backend().pump();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{"sorvanta", "after"}));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "[single-instance] dropped a message over 64 KiB");
  // rfind with position 0 is a prefix test; the parser's own wording after it is left open.
  EXPECT_EQ(lines[1].rfind("[single-instance] dropped a malformed message: ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "[single-instance] dropped a malformed message: an argument is not a text");
}

TEST_F(Instance, KilledPrimaryIsReplaced) {
  // A primary in another process, killed without any clean-up: its lock file and bound
  // socket stay behind.
  std::string lock_path = dir() + "/instance.lock", sock_path = dir() + "/instance.sock";
  // The child opens and binds inside this folder but does not create it.
  ASSERT_TRUE(plugins::instance_directory(runtime.path().string(), "/tmp").ok());
  // The child reports through this pipe once it holds the lock and listens; without the wait, the
  // kill could land before there is anything to leave behind.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock_path.c_str());
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0 && s >= 0 &&
              ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(s, 1) == 0;
    char b = ok ? 1 : 0;
    (void)!::write(ready[1], &b, 1);
    // The child must not return into the test runner, so it sleeps until the SIGKILL.
    for (;;) ::pause();
  }
  char b = 0;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ASSERT_EQ(b, 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The kernel releases the flock when the child dies, but a bound socket's path stays until it is
  // unlinked, and binding to an existing path fails.
  ASSERT_TRUE(stdfs::exists(sock_path));

  become_primary();
  auto second = plugins::acquire_single_instance({"sorvanta", "again"}, "/");
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(second->primary);
  ASSERT_TRUE(h.backend().pump_until([&] { return !starts.empty(); }));
  EXPECT_EQ(starts[0].argv, (std::vector<std::string>{"sorvanta", "again"}));
}

TEST(InstanceDirectory, PrivateFolderOfThisUser) {
  plugtest::TempDir root;
  std::string uid = std::to_string(::geteuid());
  // Without a runtime folder: below the fallback root, with the uid in the name.
  auto dir = plugins::instance_directory("", root.path().string());
  ASSERT_TRUE(dir.ok()) << dir.error();
  EXPECT_EQ(*dir, (root.path() / ("app.sorvanta.desktop-" + uid)).string());
  struct stat st;
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Loose modes are tightened.
  ::chmod(dir->c_str(), 0755);
  ASSERT_TRUE(plugins::instance_directory("", root.path().string()).ok());
  ::lstat(dir->c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A link planted under the name is refused, even one to a private folder.
  stdfs::remove(*dir);
  stdfs::create_directory(root.path() / "elsewhere");
  // The target exists, so the refusal is not due to a dangling link.
  stdfs::create_directory_symlink(root.path() / "elsewhere", *dir);
  EXPECT_FALSE(plugins::instance_directory("", root.path().string()).ok());
  // So is a plain file.
  stdfs::remove(*dir);
  // The temporary stream closes at the end of this statement, so the file is in place before the
  // call.
  std::ofstream(*dir) << "x";
  EXPECT_FALSE(plugins::instance_directory("", root.path().string()).ok());
}
