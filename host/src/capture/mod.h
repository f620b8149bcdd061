#pragma once
// Screenshots and region selection over a capture source (capture/source.h): the monitor
// list and choice, crop, box downscale and JPEG encoding, and the selection windows
// "capture-overlay-{n}" over frozen monitors.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/hooks.h"
#include "app/events.h"
#include "capture/source.h"

namespace capture {

struct ActiveSelection {
  std::string purpose;  // "capture" or "pick-area"
  std::vector<CaptureMonitor> monitors;
  std::map<size_t, Image> images;  // frozen screens of a "capture" selection
};

// Managed state; created empty at start-up.
struct CaptureState {
  std::mutex active_mutex;
  std::optional<ActiveSelection> active;
  std::mutex count_mutex;
  size_t selection_window_count = 0;  // highest index created + 1; never decreases

  // The capture source; tests set a scripted one. Empty: the X11 source, made on first use.
  std::mutex source_mutex;
  std::shared_ptr<ScreenSource> source;
};

struct MonitorCaptures {
  std::vector<CaptureMonitor> monitors;
  std::map<size_t, Image> images;
};

struct Area {
  double x = 0, y = 0, width = 0, height = 0;
};

// ---- blocking building blocks (any thread but the main one and the async runtime) --------

sv::Result<std::vector<CaptureMonitor>> list_capture_monitors(ScreenSource& source);
sv::Result<Image> capture_monitor_image(ScreenSource& source, const CaptureMonitor& monitor);
size_t choose_capture_monitor(const std::vector<CaptureMonitor>& monitors, std::optional<uint64_t> wanted,
                              std::optional<Area> rect);
Image crop_image(Image image, int64_t x, int64_t y, int64_t width, int64_t height);
// The part of `pixels` that crop_image keeps, in the same memory.
Pixels crop_pixels(const Pixels& pixels, int64_t x, int64_t y, int64_t width, int64_t height);
// Target size of the downscale: the long side at most 1920.
std::pair<uint32_t, uint32_t> screenshot_size(uint32_t width, uint32_t height);
Image box_downscale(const Image& image, uint32_t width, uint32_t height);
// Encodes RGBA as RGBX JPEG, quality 80.
sv::Result<std::string> encode_jpeg(const Image& image);
sv::Result<events::ScreenshotResult> encode_screenshot(Image image);
// The same for pixels where they lie: downscaled in their own memory, encoded from there.
sv::Result<events::ScreenshotResult> encode_screenshot(Pixels& pixels);
sv::Result<MonitorCaptures> capture_all_monitors(ScreenSource& source, bool freeze);
sv::Result<events::ScreenshotResult> crop_and_encode(Image image, double x, double y, double width, double height);
sv::Result<events::ScreenshotResult> capture_screen_blocking(ScreenSource& source,
                                                             const std::optional<app::CaptureRect>& area,
                                                             const std::optional<Area>& overlay);
// Rounds half away from zero into signed 64 bits, saturating; NaN becomes 0.
int64_t round_to_i64(double v);

// ---- the application side -------------------------------------------------------------

std::shared_ptr<ScreenSource> screen_source(platform::App& app);
sv::Result<sv::Json> capture_screen(platform::App& app, const std::optional<app::CaptureRect>& area);

sv::Status start_region_select(platform::App& app, const std::string& purpose);
std::optional<ActiveSelection> close_selection(platform::App& app);
void cancel_selection(platform::App& app);
sv::Json region_select_info(platform::App& app);
sv::Status region_select_finish(platform::App& app, uint64_t monitor, const app::CssRect& rect,
                                const std::optional<app::CssRect>& viewport);

// The selected rectangle of step 8 of finishing a selection: image pixels (or monitor
// pixels without an image), limits applied before rounding.
struct SelectedRect {
  double x = 0, y = 0, width = 0, height = 0;
};
SelectedRect convert_selection(const CaptureMonitor& m, const Image* image, const app::CssRect& rect,
                               const std::optional<app::CssRect>& viewport,
                               std::optional<std::pair<double, double>> window_position,
                               std::optional<double> window_width);

}  // namespace capture
