#pragma once
// What the caller of a connect may choose beyond the configuration.
namespace quenvar::tunnel {

struct ConnectOptions {
  // Linux with the installed helper: the leak protection lets traffic to the local
  // network (printers, file shares) through; false blocks it too. Elsewhere no effect.
  bool allow_local_network = true;
  // The connect repairs a connection: the approval it asks for says it is for
  // reconnecting (Step::RECONNECT).
  bool reconnect = false;
};

}  // namespace quenvar::tunnel
