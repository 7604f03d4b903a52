#pragma once
// The demo service's built-in accounts and server list.
#include <nlohmann/json.hpp>

namespace quenvar::demo {

using Json = nlohmann::ordered_json;

// A list of account objects: "username", "password" and the account detail members
// ("id", "username", "status", "expireAt", "wg_ip", "wg_private_key", "wg_public_key",
// "created", "updated").
Json builtin_accounts();

// A list of server objects as the service's server list holds them.
Json builtin_servers();

}  // namespace quenvar::demo
