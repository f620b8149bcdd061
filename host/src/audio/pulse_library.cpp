/*
 * Fills one table of libpulse function pointers at run time and keeps the outcome for all callers.
 */
#include "audio/pulse_library.h"

#include <memory>

#include "util/shared_library.h"

namespace audio {

namespace {

sv::Result<const Pulse*> load(const char* soname) {
  auto library = sv::SharedLibrary::open(soname);
  if (!library) return sv::err(library.error());
  auto pulse = std::make_unique<Pulse>();
// One failed bind fails the whole load, so no caller gets a half-filled table.
#define SV_PULSE_BIND(name) \
  if (auto s = library->bind(pulse->name, "pa_" #name); !s) return sv::err(s.error());
  SV_PULSE_FUNCTIONS(SV_PULSE_BIND)
#undef SV_PULSE_BIND
  return pulse.release();  // like the library, kept for the process
}

}  // namespace

const sv::Result<const Pulse*>& pulse_library() {
  // An error is kept too: later calls never retry.
  static const sv::Result<const Pulse*> loaded = load(kPulseLibrary);
  return loaded;
}

}  // namespace audio
