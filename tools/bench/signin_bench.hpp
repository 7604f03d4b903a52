#pragma once
// Benchmark (e): sign-in over TLS through a proxy that delays each direction, against
// the same requests on a new connection each and against the network's floor.

namespace quenvar::bench {

// Runs this program again (`self --signin-inner RUNS`) as root, where the inner half can
// trust the benchmark's own certificate in a private mount namespace; prints a note and
// skips otherwise.
int bench_signin(const char* self, int runs);

// The inner half: certificate, HTTPS demo service (the program at `demo_service`), delay
// proxy, sign-ins; prints the figures.
int bench_signin_inner(const char* demo_service, int runs);

}  // namespace quenvar::bench
