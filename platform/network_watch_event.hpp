#pragma once
namespace quenvar::platform {

// What the network watch reports. RESUMED (the machine woke from sleep) implies that the
// network may have changed too.
enum class NetworkEvent { CHANGED, RESUMED };

}  // namespace quenvar::platform
