#pragma once
// Benchmark (c): the window's Connect and Disconnect on a real tunnel against bare wg-quick.

namespace quenvar::bench {

// Runs the inner half in the network sandbox (as root); prints a skip note where it cannot.
int bench_tunnel(const char* self, int runs);

// The inner half, run by the sandbox in the client namespace.
int bench_tunnel_inner(int runs);

}  // namespace quenvar::bench
