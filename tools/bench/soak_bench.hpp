#pragma once
// Benchmark (d): resident memory before and after many sign-ins and refreshes.

namespace quenvar::bench {

// Runs `cycles` sign-in/sign-out cycles and `cycles` refreshes against the demo service
// (the program at `demo_service`), after a warm-up; prints the resident set around each.
int bench_soak(const char* demo_service, int cycles);

}  // namespace quenvar::bench
