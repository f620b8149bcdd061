// The fs plugin: file access for pages, limited to the fs scope (real paths only: ".." and
// symbolic links are resolved before the check, and the operation uses the checked path).
// The work runs on the blocking pool.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "plugins/plugins.h"
#include "plugins/scope.h"
#include "plugins/util.h"

namespace plugins {
using namespace detail;

namespace {

// Gives texts such as "No such file or directory (os error 2)". Callers that close a descriptor
// first save `errno` beforehand, since close may overwrite it.
std::string os_error(int code) {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// Decodes each sequence to its code point and stops at the first bad one. An empty text is valid.
bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 matches no case, gets 0 and is refused.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (!len || i + len > s.size()) return false;
    // The shift leaves the payload bits of the first byte: for length 2 the mask is 0x1f, so 0xC3
    // gives 3. With 0xA9 as the next byte, the loop makes (3 << 6) | 0x29 = 0xE9.
    uint32_t cp = len == 1 ? c : c & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
      unsigned char d = s[i + k];
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Refuses code points written longer than needed (0xC0 0x80 would decode to 0), those above
    // 0x10ffff, and the surrogate range, which UTF-8 may not hold.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
        (cp >= 0xd800 && cp <= 0xdfff))
      return false;
    i += len;
  }
  return true;
}

// The defaults are what a call without options gets: a missing file is created and an existing one
// is overwritten. An empty `mode` differs from a given one: only a given mode changes the
// permissions of an existing file.
struct Options {
  std::optional<int64_t> base_dir;
  bool recursive = false;
  bool append = false;
  bool create = true;
  bool create_new = false;
  std::optional<uint32_t> mode;
};

// The `options` record. Only the permission bits of `mode` are taken: a page never creates
// set-user-id, set-group-id or sticky files.
sv::Result<Options> read_options(app::ArgReader& rd) {
  auto j = rd.object("options");
  if (!j) return sv::err(j.error());
  Options o;
  auto base = rd.field<uint64_t>("options", *j, "baseDir");
  if (!base) return sv::err(base.error());
  // The clamp keeps a value above INT64_MAX from turning negative in the cast.
  if (*base) o.base_dir = static_cast<int64_t>(std::min<uint64_t>(**base, INT64_MAX));
  // Ties each field name to the member it sets, so a field the page leaves out keeps its default.
  const std::pair<const char*, bool*> flags[] = {
      {"recursive", &o.recursive}, {"append", &o.append}, {"create", &o.create}, {"createNew", &o.create_new}};
  for (auto [name, target] : flags) {
    auto v = rd.field<bool>("options", *j, name);
    if (!v) return sv::err(v.error());
    if (*v) *target = **v;
  }
  auto mode = rd.field<uint64_t>("options", *j, "mode");
  if (!mode) return sv::err(mode.error());
  // The mode arrives as a plain number: 2541 (octal 4755) is cut to 493 (octal 755).
  if (*mode) o.mode = static_cast<uint32_t>(**mode & 0777);
  return o;
}

// The page's path (relative ones below `baseDir`), checked against the scope.
sv::Result<stdfs::path> scoped(const std::string& raw, const Options& o) {
  stdfs::path p(raw);
  // An absolute path ignores `baseDir`; a relative one without `baseDir` goes to the scope check
  // as it stands.
  if (o.base_dir && !p.is_absolute()) {
    auto base = base_directory(*o.base_dir);
    if (!base) return sv::err(base.error());
    p = *base / p;
  }
  // The check comes after the join, so a ".." in the page's part is judged on the full path.
  // Callers must go on with the returned path and not with `raw`.
  return fs_scoped_path(p);
}

// Opens a regular file only. The open does not wait (O_NONBLOCK): a FIFO, socket or device
// in the scope would otherwise hold a pool thread until something writes to it.
sv::Result<int> open_regular(const stdfs::path& path, int flags, mode_t mode = 0) {
  // O_CLOEXEC keeps the descriptor out of programs the host starts. `mode` counts only when
  // O_CREAT makes a new file, and the process umask narrows it.
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return sv::err("failed to open file at path: " + path.string() + " with error: " + os_error(errno));
  // The test asks the open descriptor and not the path, so it holds for the very file that will be
  // read or written, even if the path is replaced meanwhile.
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return sv::err("failed to open file at path: " + path.string() + " with error: not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The descriptor is blocking again and belongs to the caller, who must close it on success and
  // on failure alike.
  return fd;
}

// Reads until the end of the file instead of trusting a size taken beforehand, so a file that
// grows or shrinks meanwhile is still read to its end. The whole content is held in memory.
sv::Result<std::string> read_all(const stdfs::path& path) {
  auto opened = open_regular(path, O_RDONLY);
  if (!opened) return sv::err(opened.error());
  int fd = *opened;
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the call before any byte was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sv::err("failed to read file at path: " + path.string() + " with error: " + os_error(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// The order matters: open and check the file type, set the permissions, empty the file, write,
// close. The new bytes are thus written only after a requested mode is in force.
sv::Status write_all(const stdfs::path& path, const std::string& data, const Options& o) {
  // The scope check already resolved links, so a link found at the last path component now was put
  // there afterwards; O_NOFOLLOW makes the open fail instead of following it.
  int flags = O_WRONLY | O_NOFOLLOW;
  // `create_new` brings O_CREAT along even when `create` is false, because O_EXCL needs it.
  // Together they make the open fail when the file exists.
  if (o.create || o.create_new) flags |= O_CREAT;
  if (o.create_new) flags |= O_EXCL;
  // Truncated only once it is known to be a regular file.
  if (o.append) flags |= O_APPEND;
  auto opened = open_regular(path, flags, o.mode.value_or(0666));
  if (!opened) return sv::err(opened.error());
  int fd = *opened;
  // A mode the page gives holds for a file that was already there too: a private file written
  // over an old one does not keep the old one's wider permissions.
  if (o.mode && ::fchmod(fd, *o.mode) != 0) {
    int e = errno;
    ::close(fd);
    return sv::err("failed to write file at path: " + path.string() + " with error: " + os_error(e));
  }
  // Emptying happens even when `data` is empty, so writing an empty text leaves an empty file.
  // With `append` the old content stays.
  if (!o.append && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    return sv::err("failed to write file at path: " + path.string() + " with error: " + os_error(e));
  }
  size_t off = 0;
  // One write may take only part of the data, so `off` moves on by what was really written and the
  // rest is sent in the next round.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return sv::err("failed to write file at path: " + path.string() + " with error: " + os_error(e));
    }
    off += static_cast<size_t>(n);
  }
  // Some file systems report a write failure only at close, so success is claimed only after it.
  if (::close(fd) != 0)
    return sv::err("failed to write file at path: " + path.string() + " with error: " + os_error(errno));
  return {};
}

// The bytes to write: `data` (a list of byte values or a text) or `contents`.
sv::Result<std::string> payload(const Invocation& inv) {
  // `data` wins when both keys are present.
  const char* key = inv.args.contains("data") ? "data" : "contents";
  auto v = raw_required(inv, key);
  if (!v) return sv::err(v.error());
  if (v->is_string()) return v->get<std::string>();
  if (!v->is_array()) return sv::err("invalid args `" + std::string(key) + "` for command `" + command_name(inv) +
                                     "`: expected a text or a list of bytes");
  std::string out;
  out.reserve(v->size());
  for (const auto& b : *v) {
    // The type test must come first: asking a text for an integer would throw. The range test then
    // admits 0 to 255, so 256 and -1 are both refused.
    if (!b.is_number_integer() || b.get<int64_t>() < 0 || b.get<int64_t>() > 255)
      return sv::err("invalid args `" + std::string(key) + "` for command `" + command_name(inv) +
                     "`: a value is not a byte");
    out.push_back(static_cast<char>(b.get<int64_t>()));
  }
  return out;
}

// One open text file, read line by line across calls. `label` names the page that opened it, and
// `mutex` lets one read at a time move the position. It is held by shared pointer, so an entry
// removed during a read stays open until that read ends.
struct LineReader {
  std::string label;
  std::mutex mutex;
  FILE* in = nullptr;
  ~LineReader() {
    if (in) std::fclose(in);
  }
  // Call with `mutex` held and `in` set. Returns false at the end of the file or on a read error.
  // A last line without a newline still counts: "a\nb" gives "a", then "b", then false.
  bool next_line(std::string& line) {
    char* buf = nullptr;
    size_t cap = 0;
    ssize_t n = ::getline(&buf, &cap, in);
    // The length from getline is used, so a zero byte inside the line does not cut it short.
    if (n >= 0) line.assign(buf, static_cast<size_t>(n));
    // getline may have allocated the buffer even when it failed, so it is freed before the result
    // is looked at.
    std::free(buf);
    if (n < 0) return false;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return true;
  }
};

// Shared by the handler's pool tasks and the page-load hook. `mutex` guards the map and the
// counter but is not held while a file is read. Ids count up and are not reused, so an old id
// cannot reach a newer reader.
struct FsState {
  std::mutex mutex;
  uint64_t next = 1;
  std::map<uint64_t, std::shared_ptr<LineReader>> readers;
};

// The checked path a command names, with its options.
sv::Result<std::pair<stdfs::path, Options>> target(const Invocation& inv) {
  // The options are read before the path is checked, because `baseDir` decides where a relative
  // path starts.
  auto rd = reader(inv);
  auto raw = rd.required<std::string>("path");
  if (!raw) return sv::err(raw.error());
  auto options = read_options(rd);
  if (!options) return sv::err(options.error());
  auto path = scoped(*raw, *options);
  if (!path) return sv::err(path.error());
  return std::pair{std::move(*path), std::move(*options)};
}

// Runs on pool threads, possibly several at once, so `state` is touched only under its mutex. The
// command that continues a line reader comes first, since it names an id and has no path to check.
sv::Result<Json> run(FsState& state, const std::string& label, const Invocation& inv) {
  const std::string name = command_name(inv);
  auto rd = reader(inv);
  if (name == "read_text_file_lines_next") {
    auto rid = rd.required<uint64_t>("rid");
    if (!rid) return sv::err(rid.error());
    std::shared_ptr<LineReader> r;
    {
      std::lock_guard lock(state.mutex);
      auto it = state.readers.find(*rid);
      // A reader of another page is treated like an unknown id, with the same error.
      if (it != state.readers.end() && it->second->label == label) r = it->second;
    }
    if (!r) return sv::err("resource id " + std::to_string(*rid) + " is invalid");
    std::string line;
    // The map's lock is already released here, so a slow file delays only calls on this same
    // reader.
    std::unique_lock reading(r->mutex);
    if (!r->next_line(line)) {
      // The reader's lock is let go before the map's is taken, so the two are not held together.
      // The finished reader is dropped: the page gets [null, true] now, and an invalid-id error if
      // it asks again.
      reading.unlock();
      std::lock_guard lock(state.mutex);
      state.readers.erase(*rid);
      return Json::array({nullptr, true});
    }
    // `next_line` took the "\n"; this takes the "\r" of a file with Windows line ends, so "a\r\n"
    // gives "a".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The reader stays in the map after this error, and the position is already past the bad line,
    // so the next call goes on with the following one.
    if (!valid_utf8(line)) return sv::err("stream did not contain valid UTF-8");
    return Json::array({line, false});
  }

  auto checked = target(inv);
  if (!checked) return sv::err(checked.error());
  const stdfs::path* path = &checked->first;
  const Options& o = checked->second;
  const std::string shown = path->string();

  if (name == "exists") {
    struct stat st;
    // Any failure of lstat counts as "does not exist". A path outside the scope did not get this
    // far: it was answered with an error above.
    return Json(::lstat(path->c_str(), &st) == 0);
  }
  if (name == "mkdir") {
    std::error_code ec;
    // The recursive form accepts a directory that is already there, while a plain mkdir fails on
    // it.
    if (o.recursive) {
      stdfs::create_directories(*path, ec);
    } else if (::mkdir(path->c_str(), o.mode.value_or(0777)) != 0) {
      return sv::err("failed to create directory at path: " + shown + " with error: " + os_error(errno));
    }
    if (ec) return sv::err("failed to create directory at path: " + shown + " with error: " + ec.message());
    // Applies to the last directory only; parents made on the way keep the default permissions.
    // Unlike the mode given to mkdir, this one is not narrowed by the umask.
    if (o.recursive && o.mode) ::chmod(path->c_str(), *o.mode);
    return Json(nullptr);
  }
  if (name == "read_dir") {
    std::error_code ec;
    Json out = Json::array();
    // Opening and stepping report through `ec`, which ends the loop; the error is answered after
    // it, so a partial listing is not returned.
    for (stdfs::directory_iterator it(*path, ec), end; !ec && it != end; it.increment(ec)) {
      // The entry itself is looked at first, and a link is followed only for the kind of its
      // target. A link to a directory thus has both isDirectory and isSymlink true, and a dangling
      // link has only isSymlink.
      auto st = it->symlink_status();
      bool link = stdfs::is_symlink(st);
      auto target = link ? it->status() : st;
      out.push_back(Json{{"name", it->path().filename().string()},
                         {"isDirectory", stdfs::is_directory(target)},
                         {"isFile", stdfs::is_regular_file(target)},
                         {"isSymlink", link}});
    }
    if (ec) return sv::err("failed to read directory at path: " + shown + " with error: " + ec.message());
    // One name that is not valid text fails the whole listing instead of being left out silently.
    for (const auto& e : out)
      if (!valid_utf8(e["name"].get<std::string>())) return sv::err("a file name in " + shown + " is not valid UTF-8");
    return out;
  }
  if (name == "read_text_file") {
    auto data = read_all(*path);
    if (!data) return sv::err(data.error());
    if (!valid_utf8(*data)) return sv::err("stream did not contain valid UTF-8");
    return Json(*data);
  }
  if (name == "read_text_file_lines") {
    auto r = std::make_shared<LineReader>();
    r->label = label;
    auto fd = open_regular(*path, O_RDONLY);
    if (!fd) return sv::err(fd.error());
    // On success the stream takes over the descriptor and the reader's destructor closes both. On
    // failure the descriptor is still ours and is closed below.
    r->in = ::fdopen(*fd, "rb");
    if (!r->in) {
      int e = errno;
      ::close(*fd);
      return sv::err("failed to open file at path: " + shown + " with error: " + os_error(e));
    }
    // The id is taken only once the file is open, so a failed open leaves no entry behind.
    std::lock_guard lock(state.mutex);
    uint64_t rid = state.next++;
    state.readers[rid] = r;
    return Json(rid);
  }
  if (name == "write_file" || name == "write_text_file") {
    // The payload is checked before the file is opened, so bad arguments leave an existing file
    // untouched.
    auto data = payload(inv);
    if (!data) return sv::err(data.error());
    if (auto s = write_all(*path, *data, o); !s) return sv::err(s.error());
    return Json(nullptr);
  }
  // An unknown command gets here only after its path passed `target`; without a valid path it
  // reports that error instead.
  return sv::err("Command " + inv.command + " not found");
}

}  // namespace

platform::Plugin fs() {
  // The handler, its pool tasks and the page-load hook all hold the state, so it outlives a task
  // still running when the plugin goes away.
  auto state = std::make_shared<FsState>();
  platform::Plugin p;
  p.name = "fs";
  p.handler = [state](App& app, Invocation& inv, Responder& r) {
    // The task may run after the handler has returned, so it works on a shared responder and its
    // own copy of `inv`.
    auto shared = share(r);
    std::string what = inv.command;
    app.spawn_blocking(
        [state, shared, inv = inv] {
          // A file's bytes go back as bytes (the page gets an ArrayBuffer), not as a list of numbers.
          if (command_name(inv) == "read_file") {
            // Starts as an empty success, is replaced by the file's bytes or by an error, and is
            // overwritten once more if `run_caught` reports a failure.
            sv::Result<std::string> data = std::string();
            if (auto failed = platform::run_caught(inv.command.c_str(), [&] {
                  auto checked = target(inv);
                  if (checked) data = read_all(checked->first);
                  else data = sv::err(checked.error());
                }))
              data = sv::err(inv.command + " failed: " + *failed);
            if (data) shared->resolve_bytes(std::move(*data)); else shared->reject(data.error());
            return;
          }
          reply_caught(*shared, inv.command, [&] { return run(*state, inv.label, inv); });
        },
        what);
  };
  p.on_page_load = [state](App&, const std::string& label) {
    // A page that loads anew has lost its ids, so its readers go. One that is being read right now
    // closes when that read ends.
    std::lock_guard lock(state->mutex);
    for (auto it = state->readers.begin(); it != state->readers.end();)
      it = it->second->label == label ? state->readers.erase(it) : std::next(it);
  };
  return p;
}

}  // namespace plugins
