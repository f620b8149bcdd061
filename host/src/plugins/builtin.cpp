// The framework's built-in command groups: event, app, path, window and webview, plus the
// menu, tray, image and resources groups, which this platform does not have.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/config.h"
#include "app/fsutil.h"
#include "plugins/plugins.h"
#include "plugins/scope.h"
#include "plugins/util.h"

namespace plugins {
using namespace detail;

namespace {

// Answers the framework's own page commands, each group registered as a plugin whose handler picks
// a branch by command name. The event and app groups answer the responder themselves, while path,
// window and webview compute a result that one reply call passes on, so their branches simply
// return a value or an error. Sizes and positions sent by a page go through one route: decoded to
// physical pixels, checked to be finite, clamped against the monitors present at that moment, then
// given to the App.
constexpr const char* kFrameworkVersion = "1.0.0";

// `where_called`: the group's commands close or destroy no window and run no loop of their own.
void add_group(App& app, const char* name, platform::PluginHandler handler, bool where_called) {
  platform::Plugin p;
  p.name = name;
  p.builtin = true;
  p.runs_where_called = where_called;
  p.handler = std::move(handler);
  app.add_plugin(std::move(p));
}

// ---- event ------------------------------------------------------------------------------

// Reads a text argument; anything but a string counts as missing.
std::string text_arg(const Json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Compares the full command string, prefix included, unlike the other groups, which branch on the
// short name. Each branch must answer the responder exactly once before it returns.
void event_group(App& app, Invocation& inv, Responder& r) {
  const auto& cmd = inv.command;
  const auto& a = inv.args;
  static const std::string refused = "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";
  if (cmd == "plugin:event|listen") {
    std::string event = text_arg(a, "event");
    if (!platform::valid_event_name(event)) {
      r.reject(refused + event);
      return;
    }
    r.resolve(app.page_listen(inv.label, event));
  } else if (cmd == "plugin:event|unlisten") {
    auto id = reader(inv).required<uint64_t>("eventId");
    if (!id) return r.reject(id.error());
    app.page_unlisten(inv.label, *id);
    r.resolve(nullptr);
  } else if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    std::string event = text_arg(a, "event");
    if (!platform::valid_event_name(event)) {
      r.reject(refused + event);
      return;
    }
    std::string target;
    if (cmd == "plugin:event|emit_to") {
      // The target may be a plain label or an object with a "label" text. Any other shape leaves
      // `target` empty and is refused, because an empty target means a plain emit further down.
      const Json* t = a.is_object() && a.contains("target") ? &a["target"] : nullptr;
      if (t && t->is_string()) target = t->get<std::string>();
      else if (t && t->is_object()) target = text_arg(*t, "label");
      if (target.empty()) {
        r.reject(std::string("emit_to needs a target window label"));
        return;
      }
    }
    // The payload goes on to the pages as the emitting page wrote it, when it can (the host's
    // own listeners take the value). A value the backend left unbuilt is built here when the
    // text cannot go on or a listener of the host's takes it.
    static const Json kNoPayload;
    // For the target "app" the text is never taken, so that payload travels as a value only.
    auto text = target == "app" ? std::nullopt : sv::verbatim_member(inv.args_text, "payload");
    std::optional<sv::ParsedArgs> built;
    // Parsing is put off until a value is really needed. With usable text, emit_to another window
    // skips it even for a large payload, while a plain emit parses only if the host listens to
    // this event. If parsing fails, the arguments as received are used.
    if (inv.payload_unbuilt && (!text || ((target.empty() || target == "app") && app.host_listens(event)))) {
      if (auto parsed = sv::parse_args(inv.args_text)) built = std::move(*parsed);
    }
    // `args` and `payload` are references into `built` or the invocation, so `built` has to stay
    // in scope until emit_from_page returns.
    const Json& args = built ? built->value : a;
    auto found = args.is_object() ? args.find("payload") : args.end();
    const Json& payload = found != args.end() ? *found : kNoPayload;
    app.emit_from_page(inv.label, target, event, payload, text ? *text : std::string_view());
    r.resolve(nullptr);
  } else {
    r.reject("Command " + cmd + " not found");
  }
}

// ---- app --------------------------------------------------------------------------------

void app_group(App&, Invocation& inv, Responder& r) {
  // Built on the first call and kept for the process, a failure included: once it fails, every
  // later call to this group gets the same error.
  static const auto config = app::make_config();
  if (!config) {
    r.reject(config.error());
    return;
  }
  const std::string name = command_name(inv);
  if (name == "version") r.resolve(config->version);
  else if (name == "name") r.resolve(config->product_name);
  else if (name == "identifier") r.resolve(config->identifier);
  else if (name == "bundle_type") r.resolve(nullptr);  // not installed from a package bundle
  else if (name == "framework_version") r.resolve(kFrameworkVersion);
  else r.reject("Command " + inv.command + " not found");
}

// ---- path -------------------------------------------------------------------------------

// The base directories, numbered as pages pass them (`resolve_directory`, `baseDir`):
//  1 Audio      2 Cache       3 Config      4 Data        5 LocalData    6 Document
//  7 Download   8 Picture     9 Public     10 Video      11 Resource    12 Temp
// 13 AppConfig 14 AppData    15 AppLocalData 16 AppCache 17 AppLog      18 Desktop
// 19 Executable 20 Font      21 Home       22 Runtime    23 Template
// User folders come from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/Music, ~/Documents, ...);
// Resource is the folder of the program itself.
sv::Result<stdfs::path> xdg_base(const char* var, const char* fallback) {
  // A relative value is ignored like an unset one. The home folder is looked up only when the
  // fallback is needed, so a usable variable works even without a home.
  const char* v = std::getenv(var);
  if (v && *v && stdfs::path(v).is_absolute()) return stdfs::path(v);
  auto home = fsutil::home_path();
  if (!home) return home;
  return *home / fallback;
}

// The first usable line for the key wins. A missing file, a missing key or values in another form
// all end at the fallback under the home folder.
sv::Result<stdfs::path> user_dir(const char* key, const char* fallback) {
  auto home = fsutil::home_path();
  if (!home) return home;
  auto config = xdg_base("XDG_CONFIG_HOME", ".config");
  if (config) {
    // A file that cannot be opened leaves the stream failed, so the loop below does not run and no
    // separate check is needed.
    std::ifstream in(*config / "user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
      // The prefix must stand at the very start, which skips commented and indented lines. It is
      // tested first because it also rules out an empty line, on which back() would be undefined.
      if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
      std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      // Cutting five characters drops "$HOME" and keeps the slash: with the home /h, "$HOME/Music"
      // gives /h/Music.
      if (value.rfind("$HOME", 0) == 0) return stdfs::path(home->string() + value.substr(5));
      // Any other value is passed over and the search goes on with the next line.
      if (!value.empty() && value[0] == '/') return stdfs::path(value);
    }
  }
  return *home / fallback;
}

}  // namespace

// The numbers are a contract with the pages, so a case may not be renumbered. Some share a folder
// here: 4 with 5, and 14 with 15. Whether the folder exists is not checked in this function.
sv::Result<stdfs::path> base_directory(int64_t number) {
  const std::string id = fsutil::kAppIdentifier;
  switch (number) {
    case 1: return user_dir("XDG_MUSIC_DIR", "Music");
    case 2: return xdg_base("XDG_CACHE_HOME", ".cache");
    case 3: return xdg_base("XDG_CONFIG_HOME", ".config");
    case 4:
    case 5: return xdg_base("XDG_DATA_HOME", ".local/share");
    case 6: return user_dir("XDG_DOCUMENTS_DIR", "Documents");
    case 7: return user_dir("XDG_DOWNLOAD_DIR", "Downloads");
    case 8: return user_dir("XDG_PICTURES_DIR", "Pictures");
    case 9: return user_dir("XDG_PUBLICSHARE_DIR", "Public");
    case 10: return user_dir("XDG_VIDEOS_DIR", "Videos");
    case 11: {
      std::error_code ec;
      auto exe = stdfs::read_symlink("/proc/self/exe", ec);
      if (ec) return sv::err("unknown path: " + ec.message());
      return exe.parent_path();
    }
    case 12: return fsutil::temp_path();
    case 13: return fsutil::app_config_path();
    case 14:
    case 15: return fsutil::app_data_path();
    case 16: {
      auto cache = xdg_base("XDG_CACHE_HOME", ".cache");
      if (!cache) return cache;
      return *cache / id;
    }
    case 17: {
      auto data = fsutil::app_data_path();
      if (!data) return data;
      return *data / "logs";
    }
    case 18: return user_dir("XDG_DESKTOP_DIR", "Desktop");
    case 19: return xdg_base("XDG_BIN_HOME", ".local/bin");
    case 20: {
      auto data = xdg_base("XDG_DATA_HOME", ".local/share");
      if (!data) return data;
      return *data / "fonts";
    }
    case 21: return fsutil::home_path();
    case 22: {
      // The runtime folder has no fallback under the home folder, so an unset or empty variable is
      // an error.
      const char* run = std::getenv("XDG_RUNTIME_DIR");
      if (run && *run) return stdfs::path(run);
      return sv::err("unknown path");
    }
    case 23: return user_dir("XDG_TEMPLATES_DIR", "Templates");
    default: return sv::err("unknown base directory: " + std::to_string(number));
  }
}

namespace {

// Lexical clean-up: "." and ".." applied, repeated and trailing separators removed.
std::string normalize(const stdfs::path& p) {
  // An empty path stands for the current directory, so callers get "." and not an empty string.
  if (p.empty()) return ".";
  // Works on the text alone, without following symbolic links: "/a/./b/../c//" becomes "/a/c/" and
  // then "/a/c". The size test in the loop keeps the root "/" from being stripped to nothing.
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? "." : s;
}

// Most branches work on the text of their arguments alone; only resolve and resolve_directory also
// depend on the process's surroundings. Errors from the argument reader are returned unchanged.
sv::Result<Json> path_command(const Invocation& inv) {
  auto rd = reader(inv);
  const std::string name = command_name(inv);
  auto path_arg = [&]() { return rd.required<std::string>("path"); };
  auto paths_arg = [&]() { return rd.required<std::vector<std::string>>("paths"); };
  if (name == "basename") {
    auto p = path_arg();
    if (!p) return sv::err(p.error());
    auto ext = rd.optional<std::string>("ext");
    if (!ext) return sv::err(ext.error());
    // Normalizing first removes a trailing separator, which would otherwise give an empty file
    // name: "/a/b/" yields "b".
    std::string base = stdfs::path(normalize(*p)).filename().string();
    if (base.empty() || base == "." || base == ".." || base == "/") return sv::err("Couldn't get the basename");
    // The reader gives a result around an optional: `*ext` tells whether the argument was passed,
    // `**ext` is its text.
    if (*ext && !(*ext)->empty()) {
      std::string e = **ext;
      if (e[0] != '.') e = "." + e;
      // The base must be longer than the extension, so a name is never cut to nothing: "a.txt"
      // with "txt" or ".txt" gives "a", but ".txt" stays ".txt".
      if (base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0)
        base.resize(base.size() - e.size());
    }
    return Json(base);
  }
  if (name == "dirname") {
    auto p = path_arg();
    if (!p) return sv::err(p.error());
    stdfs::path n(normalize(*p));
    // The root needs its own test because its parent path is itself. A single relative name such
    // as "a" has no parent and is refused too, while "/a" gives "/".
    if (n == "/" || !n.has_parent_path()) return sv::err("Couldn't get the parent directory");
    return Json(n.parent_path().string());
  }
  if (name == "extname") {
    auto p = path_arg();
    if (!p) return sv::err(p.error());
    std::string ext = stdfs::path(normalize(*p)).extension().string();
    // The extension includes its dot, so a size below 2 covers both no extension and a bare
    // trailing dot. "a.tar.gz" gives "gz"; ".profile" has none.
    if (ext.size() < 2) return sv::err("Couldn't get the extension of the file");
    return Json(ext.substr(1));
  }
  if (name == "is_absolute") {
    auto p = path_arg();
    if (!p) return sv::err(p.error());
    return Json(stdfs::path(*p).is_absolute());
  }
  if (name == "normalize") {
    auto p = path_arg();
    if (!p) return sv::err(p.error());
    return Json(normalize(*p));
  }
  if (name == "join" || name == "resolve") {
    auto ps = paths_arg();
    if (!ps) return sv::err(ps.error());
    stdfs::path out;
    if (name == "resolve") {
      std::error_code ec;
      out = stdfs::current_path(ec);
    }
    // Appending an absolute part replaces all that came before it: "a", "/b", "c" gives "/b/c". An
    // empty list passed to join ends up as ".".
    for (const auto& part : *ps) out /= part;
    return Json(normalize(out));
  }
  if (name == "resolve_directory") {
    auto dir = rd.required<uint64_t>("directory");
    if (!dir) return sv::err(dir.error());
    auto sub = rd.optional<std::string>("path");
    if (!sub) return sv::err(sub.error());
    // A number too large for the signed type turns negative and so reaches the unknown-directory
    // error.
    auto base = base_directory(static_cast<int64_t>(*dir));
    if (!base) return sv::err(base.error());
    stdfs::path out = *base;
    if (*sub && !(*sub)->empty()) out /= **sub;
    return Json(normalize(out));
  }
  return sv::err("Command " + inv.command + " not found");
}

// ---- window and webview -----------------------------------------------------------------

Json size_json(platform::PhysicalSize s) { return Json{{"width", s.width}, {"height", s.height}}; }
Json position_json(platform::PhysicalPosition p) { return Json{{"x", p.x}, {"y", p.y}}; }

Json monitor_json(const platform::Monitor& m) {
  return Json{{"name", m.name},
              {"size", size_json({m.rect.width, m.rect.height})},
              {"position", position_json({m.rect.x, m.rect.y})},
              {"workArea",
               {{"position", position_json({m.work_area.x, m.work_area.y})},
                {"size", size_json({m.work_area.width, m.work_area.height})}}},
              {"scaleFactor", m.scale}};
}

// The left and top edges belong to the rectangle, the right and bottom do not, so a point on the
// border of two adjoining monitors matches one: with two monitors 1920 wide side by side, x = 1920
// is on the second. Adding in double keeps a negative origin clear of integer wrap-around.
bool contains(const platform::PhysicalRect& r, double x, double y) {
  return x >= r.x && y >= r.y && x < double(r.x) + r.width && y < double(r.y) + r.height;
}

// Passes an error through untouched and runs `conv` only on a value. T is deduced from both
// arguments, so the converter must take exactly the result's type.
template <class T>
sv::Result<Json> as_json(const sv::Result<T>& r, Json (*conv)(T)) {
  if (!r) return sv::err(r.error());
  return conv(*r);
}

// For actions without a value of their own: success becomes null for the page.
sv::Result<Json> done(const sv::Status& s) {
  if (!s) return sv::err(s.error());
  return Json(nullptr);
}

// {"Physical": {...}} or {"Logical": {...}} (also {"type": ..., "data": {...}}): the fields
// of the value in physical pixels, a logical value scaled by the window's factor. Both
// fields must be finite numbers.
sv::Result<std::pair<double, double>> dimension(App& app, const std::string& label, const Json& value,
                                                const char* a, const char* b) {
  const Json* inner = nullptr;
  bool logical = false;
  if (value.is_object()) {
    // When several forms are present, "Physical" wins over "Logical", and both win over the
    // type/data form.
    auto physical = value.find("Physical"), logical_it = value.find("Logical");
    auto type = value.find("type"), data = value.find("data");
    if (physical != value.end()) inner = &*physical;
    else if (logical_it != value.end()) inner = &*logical_it, logical = true;
    else if (type != value.end() && data != value.end()) {
      inner = &*data;
      // Any type other than "Logical" is read as physical pixels.
      logical = *type == "Logical";
    }
  }
  // Returns nothing for a missing form, a form that is not an object and a field that is not a
  // number, so the single test below covers them all.
  auto number = [&](const char* field) -> std::optional<double> {
    if (!inner || !inner->is_object()) return std::nullopt;
    auto it = inner->find(field);
    if (it == inner->end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  auto first = number(a), second = number(b);
  if (!first || !second)
    return sv::err(std::string("invalid value: expected a Physical or Logical ") + a + "/" + b + " value");
  double scale = 1.0;
  if (logical) {
    // The factor is asked for only when it is needed, so a physical value does not depend on it. A
    // logical width of 400 at a factor of 1.5 becomes 600.
    auto s = app.scale_factor(label);
    if (!s) return sv::err(s.error());
    scale = *s;
  }
  double x = *first * scale, y = *second * scale;
  // Tested after scaling, so an overflow in the product is caught too. The clamps rely on this:
  // NaN would pass through std::max and std::min unchanged and reach lround, whose result is then
  // unspecified.
  if (!std::isfinite(x) || !std::isfinite(y))
    return sv::err(std::string("invalid value: ") + a + " and " + b + " must be finite numbers");
  return std::make_pair(x, y);
}

// X11 keeps window sizes and positions in 16 bits.
constexpr double kToolkitLimit = 32767;
// A window may grow to this many times the largest work area, never more: a page asking for
// 70000 × 70000 would otherwise make the web process draw gigabytes of surface.
constexpr double kSizeFactor = 4;
// Used, in pixels, as the size limit and as the extent of the desktop when no monitor is known.
constexpr double kNoMonitorExtent = 8192;

double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// Limits each axis on its own, so the widest and the tallest work area may come from different
// monitors. With one work area of 1920 × 1040 the limits are 7680 and 4160, and a request for
// 70000 × 70000 becomes 7680 × 4160.
platform::PhysicalSize clamp_window_size(double width, double height, const std::vector<platform::Monitor>& monitors) {
  double max_w = 0, max_h = 0;
  for (const auto& m : monitors) {
    // A work area dimension of 0 counts as unknown, and the monitor's full dimension is used.
    max_w = std::max(max_w, double(m.work_area.width ? m.work_area.width : m.rect.width));
    max_h = std::max(max_h, double(m.work_area.height ? m.work_area.height : m.rect.height));
  }
  // A work area 10000 wide would allow 40000, so the toolkit limit of 32767 takes over. A maximum
  // of 0 means that no monitor gave a width.
  double limit_w = std::min(kToolkitLimit, max_w > 0 ? max_w * kSizeFactor : kNoMonitorExtent);
  double limit_h = std::min(kToolkitLimit, max_h > 0 ? max_h * kSizeFactor : kNoMonitorExtent);
  // Clamping comes before rounding and the cast, so the value surely fits the unsigned type.
  return {static_cast<uint32_t>(std::lround(clamp_to(width, 0, limit_w))),
          static_cast<uint32_t>(std::lround(clamp_to(height, 0, limit_h)))};
}

platform::PhysicalPosition clamp_window_position(double x, double y, const std::vector<platform::Monitor>& monitors) {
  // Within the virtual desktop widened by its own extent on every side (a window may sit
  // partly or wholly off screen), and within the toolkit's range.
  double left = 0, top = 0, right = kNoMonitorExtent, bottom = kNoMonitorExtent;
  if (!monitors.empty()) {
    // The edges start at the opposite extremes so that the first monitor replaces them. Starting
    // from 0 would count the origin as part of the desktop even when every monitor lies away from
    // it.
    left = top = kToolkitLimit;
    right = bottom = -kToolkitLimit;
    for (const auto& m : monitors) {
      left = std::min(left, double(m.rect.x));
      top = std::min(top, double(m.rect.y));
      right = std::max(right, double(m.rect.x) + m.rect.width);
      bottom = std::max(bottom, double(m.rect.y) + m.rect.height);
    }
  }
  // A single 1920 × 1080 monitor at the origin allows x from -1920 to 3840 and y from -1080 to
  // 2160. Without monitors both axes run from -8192 to 16384.
  double w = right - left, h = bottom - top;
  double lo_x = std::max(-kToolkitLimit, left - w), hi_x = std::min(kToolkitLimit, right + w);
  double lo_y = std::max(-kToolkitLimit, top - h), hi_y = std::min(kToolkitLimit, bottom + h);
  return {static_cast<int32_t>(std::lround(clamp_to(x, lo_x, hi_x))),
          static_cast<int32_t>(std::lround(clamp_to(y, lo_y, hi_y)))};
}

namespace {

// Without a "label" argument a command acts on the calling window. Queries about the whole desktop
// come first, so they answer even if the label names no window; a new command on one window
// belongs below the has_window check.
sv::Result<Json> window_command(App& app, const Invocation& inv) {
  auto rd = reader(inv);
  auto label_arg = rd.optional<std::string>("label");
  if (!label_arg) return sv::err(label_arg.error());
  const std::string label = label_arg->value_or(inv.label);
  const std::string name = command_name(inv);
  // Read only when called, so a missing "value" is an error just for the commands that take one.
  auto flag = [&]() { return rd.required<bool>("value"); };

  if (name == "get_all_windows") return Json(app.window_labels());
  if (name == "available_monitors") {
    Json out = Json::array();
    for (const auto& m : app.monitors()) out.push_back(monitor_json(m));
    return out;
  }
  if (name == "primary_monitor") {
    auto m = app.primary_monitor();
    return m ? monitor_json(*m) : Json(nullptr);
  }
  if (name == "cursor_position") {
    auto c = app.cursor_position();
    if (!c) return sv::err("the cursor position is not available");
    return position_json(*c);
  }
  if (name == "monitor_from_point") {
    auto x = rd.required<double>("x");
    if (!x) return sv::err(x.error());
    auto y = rd.required<double>("y");
    if (!y) return sv::err(y.error());
    for (const auto& m : app.monitors())
      if (contains(m.rect, *x, *y)) return monitor_json(m);
    return Json(nullptr);
  }

  // Everything below acts on one window.
  if (!app.has_window(label)) return sv::err("window not found");
  if (name == "current_monitor") {
    auto pos = app.outer_position(label);
    if (!pos) return sv::err(pos.error());
    auto size = app.outer_size(label);
    if (!size) return sv::err(size.error());
    // The window's centre decides: at x = 1800 with a width of 400 the centre is 2000, past a
    // first monitor 1920 wide. A centre outside every monitor gives null.
    double cx = pos->x + size->width / 2.0, cy = pos->y + size->height / 2.0;
    for (const auto& m : app.monitors())
      if (contains(m.rect, cx, cy)) return monitor_json(m);
    return Json(nullptr);
  }
  if (name == "outer_position" || name == "inner_position")  // frameless: both are the same
    return as_json(app.outer_position(label), position_json);
  if (name == "outer_size") return as_json(app.outer_size(label), size_json);
  if (name == "inner_size") return as_json(app.inner_size(label), size_json);
  if (name == "scale_factor") {
    auto s = app.scale_factor(label);
    if (!s) return sv::err(s.error());
    return Json(*s);
  }
  if (name == "is_visible" || name == "is_minimized" || name == "is_focused") {
    auto v = name == "is_visible" ? app.is_visible(label)
             : name == "is_minimized" ? app.is_minimized(label) : app.is_focused(label);
    if (!v) return sv::err(v.error());
    return Json(*v);
  }
  if (name == "show") return done(app.show(label));
  if (name == "hide") return done(app.hide(label));
  if (name == "set_focus") return done(app.set_focus(label));
  if (name == "start_dragging") return done(app.start_dragging(label));
  if (name == "close") {
    platform::WindowEvent ev{};
    ev.kind = platform::WindowEventKind::CloseRequested;
    // The event goes out before anything is destroyed, and `prevent_close` is read back
    // afterwards. A close that was prevented still answers null, not an error, so the page cannot
    // tell it from a completed one by the answer.
    app.handle_window_event(label, ev);
    if (ev.prevent_close) return Json(nullptr);
    return done(app.destroy_window(label));
  }
  if (name == "set_always_on_top" || name == "set_ignore_cursor_events" || name == "set_content_protected") {
    auto v = flag();
    if (!v) return sv::err(v.error());
    if (name == "set_always_on_top") return done(app.set_always_on_top(label, *v));
    if (name == "set_ignore_cursor_events") return done(app.set_ignore_cursor_events(label, *v));
    // The backend keeps the flag; on X11 it answers that windows cannot be hidden from capture.
    return done(app.set_content_protected(label, *v));
  }
  if (name == "set_position") {
    // Taken as raw JSON because the value comes in several shapes, which dimension sorts out.
    auto value = raw_required(inv, "value");
    if (!value) return sv::err(value.error());
    auto xy = dimension(app, label, *value, "x", "y");
    if (!xy) return sv::err(xy.error());
    return done(app.set_position(label, clamp_window_position(xy->first, xy->second, app.monitors())));
  }
  if (name == "set_size") {
    auto value = raw_required(inv, "value");
    if (!value) return sv::err(value.error());
    auto wh = dimension(app, label, *value, "width", "height");
    if (!wh) return sv::err(wh.error());
    // Refused here because the clamp would otherwise turn a negative size into 0 without a word.
    if (wh->first < 0 || wh->second < 0) return sv::err("invalid value: a size cannot be negative");
    return done(app.set_size(label, clamp_window_size(wh->first, wh->second, app.monitors())));
  }
  // Attributes from the window's creation settings.
  auto options = app.window_options(label);
  // Without options for the window these names fall through to the not-supported error at the end.
  if (options) {
    if (name == "title") return Json(options->title);
    if (name == "is_always_on_top") return Json(options->always_on_top);
    if (name == "is_decorated") return Json(options->decorations);
    if (name == "is_resizable") return Json(options->resizable);
    if (name == "is_maximizable") return Json(options->maximizable);
    if (name == "is_minimizable") return Json(options->minimizable);
    if (name == "is_closable") return Json(options->closable);
  }
  if (name == "is_enabled") return Json(true);
  // Windows are never maximised or full screen here: the overlay is fixed-size and the other
  // windows keep their own sizes.
  if (name == "is_maximized" || name == "is_fullscreen") return Json(false);
  // Accepted without effect, in line with is_maximized, which answers false throughout.
  if (name == "internal_toggle_maximize") return Json(nullptr);
  if (name == "theme") return Json(app.theme());
  return sv::err(not_supported(inv.command));
}

sv::Result<Json> webview_command(App& app, const Invocation& inv) {
  const std::string name = command_name(inv);
  if (name == "get_all_webviews") {
    Json out = Json::array();
    // A page and its window share one label, so the same text fills both fields.
    for (const auto& l : app.window_labels()) out.push_back(Json{{"label", l}, {"windowLabel", l}});
    return out;
  }
  // Developer tools are not part of this build; the toggle has nothing to show.
  if (name == "internal_toggle_devtools") return Json(nullptr);
  auto rd = reader(inv);
  auto label_arg = rd.optional<std::string>("label");
  if (!label_arg) return sv::err(label_arg.error());
  const std::string label = label_arg->value_or(inv.label);
  if (!app.has_window(label)) return sv::err("webview not found");
  // Every window holds exactly one page, filling it.
  if (name == "webview_position") return position_json({0, 0});
  if (name == "webview_size") return as_json(app.inner_size(label), size_json);
  if (name == "set_webview_zoom") {
    auto value = rd.required<double>("value");
    if (!value) return sv::err(value.error());
    // The finite test is needed beside the comparison: infinity is above 0, and NaN compares false
    // with everything, so both would get past `<= 0`.
    if (!std::isfinite(*value) || *value <= 0) return sv::err("invalid value: the zoom factor must be above 0");
    return done(app.set_zoom(label, *value));
  }
  return sv::err(not_supported(inv.command));
}

}  // namespace

// The last argument must match what a group's commands do: a group that gains a command closing or
// destroying a window can no longer pass true.
void add_builtin_groups(App& app) {
  add_group(app, "event", event_group, true);
  add_group(app, "app", app_group, true);
  add_group(app, "path", [](App&, Invocation& inv, Responder& r) { r.reply(path_command(inv)); }, true);
  // The window and webview groups close, hide and move windows, the calling one too.
  add_group(app, "window", [](App& a, Invocation& inv, Responder& r) { r.reply(window_command(a, inv)); }, false);
  add_group(app, "webview", [](App& a, Invocation& inv, Responder& r) { r.reply(webview_command(a, inv)); }, false);
  // The four absent groups share one handler, so their calls are rejected with the same
  // not-supported message, built from the command that was called.
  for (const char* group : {"menu", "tray", "image", "resources"})
    add_group(app, group, [](App&, Invocation& inv, Responder& r) { r.reject(not_supported(inv.command)); }, true);
}

}  // namespace plugins
