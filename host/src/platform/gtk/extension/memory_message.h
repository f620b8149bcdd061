// The message between the host and its web-process extension (memory_extension.cpp): sent to a
// page once the start has settled, it asks the web process to give back what the start left
// behind. The reply holds whether it did ("b") and how long that took in ms ("t").
#pragma once

namespace platform::gtk {

inline constexpr const char* kReleaseStartMemory = "sorvanta.release-start-memory";
// The extension's file name in the host's web-extensions folder.
inline constexpr const char* kMemoryExtensionFile = "libsorvanta-web-memory.so";

}  // namespace platform::gtk
