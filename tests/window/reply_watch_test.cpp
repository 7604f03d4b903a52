// The health line's judgement of the server, as a table of counter readings over time:
// when it probes, and what it says.
#include <gtest/gtest.h>

#include "window/health.hpp"

namespace quenvar::window {
namespace {

using Clock = ReplyWatch::Clock;
using std::chrono::seconds;

// One call of step() and what it must return. The readings of a case share one ReplyWatch, so they
// have to stand in order of time, and each depends on those before it.
struct Reading {
  int at;                                  // seconds after the start
  std::optional<tunnel::Traffic> traffic;  // nullopt: no interface
  std::string verdict;                     // what the line says then
  bool probe;                              // whether a probe goes out then
};

TEST(ReplyWatch, SaysWhatTheCountersShow) {
  // The sent count is the same in every reading, so only received bytes can change a verdict.
  const auto up = [](std::uint64_t received, std::uint64_t sent = 100) {
    return std::optional<tunnel::Traffic>(tunnel::Traffic{received, sent});
  };
  const std::optional<tunnel::Traffic> gone;
  // clang-format off
  const struct {
    // In the third case the last growth is at 1 s. Five seconds of silence bring a probe at 6 s,
    // and another at 9 s. At 15 s the silence is 14 s and the verdict still stands; at 16 s it
    // reaches 15 s and is reported. Growth at 19 s restores the verdict at once. In the last case
    // the first counter seen, 5 bytes, is a starting point and not an answer.
    std::string label;
    std::vector<Reading> readings;
  } cases[] = {
      {"answering at once",
       {{0, up(10), "", true}, {1, up(90), SERVER_ANSWERED, false}, {2, up(95), SERVER_ANSWERED, false}}},
      {"never answering: probes every 3 s, then no reply yet",
       {{0, up(0), "", true}, {1, up(0), "", false}, {3, up(0), "", true}, {9, up(0), "", true},
        {10, up(0), NO_REPLY_YET, false}}},
      {"answering, then silent: asked before judged, then judged, then answering again",
       {{0, up(0), "", true}, {1, up(50), SERVER_ANSWERED, false}, {5, up(50), SERVER_ANSWERED, false},
        {6, up(50), SERVER_ANSWERED, true}, {9, up(50), SERVER_ANSWERED, true}, {15, up(50), SERVER_ANSWERED, true},
        {16, up(50), silent_for(seconds(15)), false}, {18, up(50), silent_for(seconds(17)), true},
        {19, up(70), SERVER_ANSWERED, false}}},
      {"a quiet connection that answers its probe is no failure",
       {{0, up(0), "", true}, {1, up(50), SERVER_ANSWERED, false}, {6, up(50), SERVER_ANSWERED, true},
        {7, up(60), SERVER_ANSWERED, false}, {20, up(60), SERVER_ANSWERED, true}, {21, up(70), SERVER_ANSWERED, false}}},
      {"no probe without an interface; judged on time all the same",
       {{0, gone, "", false}, {3, gone, "", false}, {10, gone, NO_REPLY_YET, false}, {11, up(5), NO_REPLY_YET, true}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ReplyWatch watch;
    // Time is passed in as an argument, so the cases cover many seconds without sleeping.
    const auto start = Clock::now();
    // The first reading is the baseline: the 10 bytes already counted in the first case are no
    // answer, and the step at 0 s sees no growth.
    watch.restart(start, c.readings.front().traffic);
    for (const auto& r : c.readings) {
      SCOPED_TRACE("at " + std::to_string(r.at) + " s");
      const auto step = watch.step(start + seconds(r.at), r.traffic);
      EXPECT_EQ(step.verdict, r.verdict);
      EXPECT_EQ(step.probe, r.probe);
      // The flag must agree with the words. The second test matches only the beginning, since the
      // number of seconds varies.
      EXPECT_EQ(step.no_reply, r.verdict == NO_REPLY_YET || r.verdict.rfind("No reply from the server for", 0) == 0);
    }
  }
}

// The counters are read every millisecond until the first reply, for at most two seconds, then
// about once a second: the first verdict comes within a round trip and a look.
TEST(ReplyWatch, LooksOftenOnlyUntilTheFirstReply) {
  using namespace std::chrono_literals;
  const struct {
    bool answered;
    std::chrono::milliseconds since_start;
    std::chrono::milliseconds pause;
  } cases[] = {{false, 0ms, 1ms}, {false, 1999ms, 1ms}, {false, 2000ms, 1000ms}, {true, 100ms, 1000ms}};
  for (const auto& c : cases)
    EXPECT_EQ(pause_before_next_look(c.answered, c.since_start), c.pause) << c.answered << " " << c.since_start.count();
}

}  // namespace
}  // namespace quenvar::window
