#pragma once
// The secrets store: encrypted secrets file with its master key in the credential store.
#include "app/hooks.h"

namespace secrets {

// Managed state; created empty at start-up.
struct SecretsState {};

}  // namespace secrets
