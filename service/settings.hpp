#pragma once
// Internal to the client: the bearer rule shared by the resolver and a fixed bearer.
#include <string>

namespace quenvar::service {

// A value whose lower-case form begins with "bearer " is kept; any other gets "Bearer ".
std::string normalise_bearer(const std::string& value);

}  // namespace quenvar::service
