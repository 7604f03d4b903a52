// The repair plan: every phase × event that matters, as one table, and the whole way from
// a network event through three tries to the stop.
#include "window/repair.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quenvar::window {
namespace {

using namespace std::chrono_literals;
using Phase = Repair::Phase;
using Event = Repair::Event;
using Do = Repair::Do;
// The clock's epoch as a fixed start. Repair is handed the time with each event, so the tests only
// add offsets to T0 and never sleep or read a real clock.
const Repair::Clock::time_point T0{};

// A plan brought into `phase` the way the window gets there (try 1 where a try counts).
Repair in_phase(Phase phase) {
  Repair r;
  const auto wait1 = r.timing().waits[0];
  switch (phase) {
    case Phase::IDLE: break;
    case Phase::SETTLING: r.on(Event::RESUMED, T0); break;
    case Phase::CHECKING: r.on(Event::NETWORK_CHANGED, T0); break;
    case Phase::WAITING:
      r.on(Event::NETWORK_CHANGED, T0);
      // TIME_UP has to carry a time at which the deadline has been reached, as an earlier one is
      // ignored. With 15 s to answer and a first wait of 5 s, WAITING begins at T0 + 15 s and
      // TRYING at T0 + 20 s.
      r.on(Event::TIME_UP, T0 + r.timing().answer_within);
      break;
    case Phase::TRYING:
      r = in_phase(Phase::WAITING);
      r.on(Event::TIME_UP, T0 + r.timing().answer_within + wait1);
      break;
    case Phase::AFTER_TRY:
      r = in_phase(Phase::TRYING);
      r.on(Event::RECONNECTED, T0 + 30s);
      break;
    case Phase::STOPPED:
      r = in_phase(Phase::TRYING);
      // Starts in try 1. Failures at 100 s and 200 s lead to WAITING, and TIME_UP at the wake time
      // begins the next try; the third failure, at 300 s, stops the plan. The phase test matters
      // on that last round, because a stopped plan has no wake time to dereference.
      for (int i = 0; i < Repair::TRIES; ++i) {
        r.on(Event::RECONNECT_FAILED, T0 + 100s * (i + 1));
        if (r.phase() == Phase::WAITING) r.on(Event::TIME_UP, *r.wake_at());
      }
      break;
  }
  EXPECT_EQ(r.phase(), phase);
  return r;
}

// One row of the table: the phase before, the event, the action `on` must return and the phase
// after. Action and phase are checked apart, since LOOK may move to CHECKING or leave the phase as
// it is, as MINUTE does in IDLE.
struct Case {
  Phase from;
  Event event;
  Do does;
  Phase to;
};

TEST(RepairTest, EachPhaseAnswersEachEvent) {
  const std::vector<Case> cases = {
      {Phase::IDLE, Event::NETWORK_CHANGED, Do::LOOK, Phase::CHECKING},
      {Phase::IDLE, Event::RESUMED, Do::NOTHING, Phase::SETTLING},
      {Phase::IDLE, Event::MINUTE, Do::LOOK, Phase::IDLE},
      {Phase::IDLE, Event::DNS_RESET, Do::RECONNECT, Phase::TRYING},
      {Phase::IDLE, Event::ANSWERED, Do::NOTHING, Phase::IDLE},
      {Phase::IDLE, Event::RECONNECTED, Do::NOTHING, Phase::IDLE},  // not ours: the user's Connect
      {Phase::IDLE, Event::TIME_UP, Do::NOTHING, Phase::IDLE},
      {Phase::SETTLING, Event::ANSWERED, Do::NOTHING, Phase::SETTLING},  // judged only once settled
      {Phase::SETTLING, Event::NETWORK_CHANGED, Do::LOOK, Phase::CHECKING},
      {Phase::CHECKING, Event::ANSWERED, Do::NOTHING, Phase::IDLE},
      {Phase::CHECKING, Event::MINUTE, Do::NOTHING, Phase::CHECKING},
      {Phase::CHECKING, Event::DNS_RESET, Do::RECONNECT, Phase::TRYING},
      {Phase::CHECKING, Event::RESUMED, Do::NOTHING, Phase::SETTLING},
      {Phase::WAITING, Event::ANSWERED, Do::NOTHING, Phase::IDLE},
      {Phase::WAITING, Event::NETWORK_CHANGED, Do::LOOK, Phase::WAITING},
      {Phase::WAITING, Event::DNS_RESET, Do::NOTHING, Phase::WAITING},
      {Phase::TRYING, Event::NETWORK_CHANGED, Do::NOTHING, Phase::TRYING},
      {Phase::TRYING, Event::RESUMED, Do::NOTHING, Phase::TRYING},
      {Phase::TRYING, Event::ANSWERED, Do::NOTHING, Phase::TRYING},  // an old run's reply
      {Phase::TRYING, Event::RECONNECTED, Do::NOTHING, Phase::AFTER_TRY},
      {Phase::TRYING, Event::RECONNECT_FAILED, Do::NOTHING, Phase::WAITING},
      {Phase::AFTER_TRY, Event::ANSWERED, Do::NOTHING, Phase::IDLE},
      {Phase::AFTER_TRY, Event::NETWORK_CHANGED, Do::LOOK, Phase::AFTER_TRY},
      {Phase::STOPPED, Event::DNS_RESET, Do::NOTHING, Phase::STOPPED},  // not fought for ever
      {Phase::STOPPED, Event::MINUTE, Do::LOOK, Phase::STOPPED},
      {Phase::STOPPED, Event::ANSWERED, Do::NOTHING, Phase::IDLE},
      {Phase::STOPPED, Event::NETWORK_CHANGED, Do::LOOK, Phase::CHECKING},
  };
  for (const auto& c : cases) {
    // A new plan for each row, so a DNS repair used up in one row cannot change the result of
    // another.
    Repair r = in_phase(c.from);
    const auto does = r.on(c.event, T0 + 200s);
    EXPECT_EQ(does, c.does) << "phase " << int(c.from) << ", event " << int(c.event);
    EXPECT_EQ(r.phase(), c.to) << "phase " << int(c.from) << ", event " << int(c.event);
  }
}

TEST(RepairTest, ThreeTriesWithGrowingWaitsThenAStop) {
  Repair r;
  EXPECT_EQ(r.on(Event::NETWORK_CHANGED, T0), Do::LOOK);
  EXPECT_EQ(r.on(Event::TIME_UP, T0 + 14s), Do::NOTHING);  // early: the answer may still come
  auto now = T0 + 15s;
  EXPECT_EQ(r.on(Event::TIME_UP, now), Do::NOTHING);
  std::vector<std::chrono::milliseconds> waits;
  for (int attempt = 1; attempt <= Repair::TRIES; ++attempt) {
    // Fatal on failure, because the lines below dereference wake_at().
    ASSERT_EQ(r.phase(), Phase::WAITING);
    EXPECT_EQ(r.attempt(), attempt);
    EXPECT_TRUE(r.reconnecting());
    // The wait is measured from the moment the phase began: in the first round 20 s - 15 s = 5 s.
    // The cast brings the clock's own tick to the milliseconds of the expected list.
    waits.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*r.wake_at() - now));
    now = *r.wake_at();
    EXPECT_EQ(r.on(Event::TIME_UP, now), Do::RECONNECT);
    EXPECT_EQ(r.on(Event::RECONNECTED, now + 1s), Do::NOTHING);
    now = *r.wake_at();  // the reconnected tunnel's own time to answer
    // A tunnel that reconnects but does not answer in time counts as a failed try: the plan goes
    // back to WAITING with the next attempt number, or stops after the last.
    EXPECT_EQ(r.on(Event::TIME_UP, now), Do::NOTHING);
  }
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{5s, 15s, 45s}));
  EXPECT_EQ(r.phase(), Phase::STOPPED);
  EXPECT_FALSE(r.wake_at());
  EXPECT_EQ(r.attempt(), 0);
}

TEST(RepairTest, ADnsResetIsRepairedOncePerConnectionOrNetworkEvent) {
  Repair r;
  EXPECT_EQ(r.on(Event::DNS_RESET, T0), Do::RECONNECT);
  r.on(Event::RECONNECTED, T0 + 1s);
  r.on(Event::ANSWERED, T0 + 2s);
  // The phase must be IDLE here, where a fresh plan answers DNS_RESET with RECONNECT. The NOTHING
  // below therefore comes from the repair already spent, not from the phase.
  ASSERT_EQ(r.phase(), Phase::IDLE);
  EXPECT_EQ(r.on(Event::DNS_RESET, T0 + 5s), Do::NOTHING) << "fought again";
  r.reset();  // a Cancel does not allow it again
  EXPECT_EQ(r.on(Event::DNS_RESET, T0 + 6s), Do::NOTHING);
  r.on(Event::NETWORK_CHANGED, T0 + 7s);
  EXPECT_EQ(r.on(Event::DNS_RESET, T0 + 8s), Do::RECONNECT);
  // Unlike reset(), this gives back the DNS repair as well as ending the try that was under way.
  r.new_connection();
  EXPECT_EQ(r.phase(), Phase::IDLE);
  EXPECT_EQ(r.on(Event::DNS_RESET, T0 + 9s), Do::RECONNECT);
}

TEST(RepairTest, ResumeWaitsForTheNetworkThenLooks) {
  Repair r;
  r.on(Event::RESUMED, T0);
  EXPECT_EQ(*r.wake_at(), T0 + 5s);
  EXPECT_EQ(r.on(Event::TIME_UP, T0 + 5s), Do::LOOK);
  EXPECT_EQ(r.phase(), Phase::CHECKING);
  // The time to answer runs from the look, not from the resume: 5 s to settle + 15 s = 20 s.
  EXPECT_EQ(*r.wake_at(), T0 + 20s);
  r.reset();  // the user's Disconnect
  EXPECT_EQ(r.phase(), Phase::IDLE);
  EXPECT_FALSE(r.wake_at());
  // A timer set before the reset may still fire; without a deadline it must do nothing.
  EXPECT_EQ(r.on(Event::TIME_UP, T0 + 20s), Do::NOTHING);
}

}  // namespace
}  // namespace quenvar::window
