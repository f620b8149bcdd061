#pragma once
// AI command-line tools run as child processes.
#include "app/hooks.h"

namespace cli {

// Managed state; created empty at start-up.
struct CliState {};

}  // namespace cli
