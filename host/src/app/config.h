#pragma once
// The packaged application configuration, compiled in from host/config/*.json.
#include <string>
#include <vector>

#include "platform/platform.h"

namespace app {

struct AppConfig {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
  sv::Json plugins;  // plugin settings keyed by identifier
  std::vector<platform::WindowOptions> windows;
  sv::Json capability;  // the resolved capability (see plugins/capability.h)
};

// Parses the compiled-in configuration; fails only when the compiled text is broken.
sv::Result<AppConfig> make_config();

// The raw compiled-in texts.
extern const char* const kAppConfigJson;
extern const char* const kCapabilityJson;

}  // namespace app
