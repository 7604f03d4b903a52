// The network watch's pure pieces: the debounce, the resume detector (and the real clocks
// it reads), and the reading of macOS's routing messages. Built into the Linux tests and,
// unchanged, into the Windows tests run under Wine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/network_watch_debounce.hpp"
#include "platform/network_watch_interfaces.hpp"
#include "platform/network_watch_route_messages.hpp"
#include "platform/resume_detector.hpp"

namespace quenvar::platform {
namespace {

using std::chrono::milliseconds;
using Time = NetworkWatchDebounce::Time;
constexpr auto C = NetworkEvent::CHANGED;
constexpr auto R = NetworkEvent::RESUMED;

// Used both for the notes that go in and for the reports that come out, with ms counted from the
// clock's epoch. The defaulted comparison lets whole vectors be compared in one EXPECT_EQ.
struct Timed {
  int ms;
  NetworkEvent event;
  bool operator==(const Timed&) const = default;
};

// GoogleTest finds this through the type's namespace, so a failing row prints as RESUMED@450
// instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Timed& t) {
  return out << (t.event == C ? "CHANGED@" : "RESUMED@") << t.ms;
}

// Makes time points out of plain numbers, so the debounce is tested without waiting or reading a
// clock.
Time at(int ms) { return Time{milliseconds{ms}}; }

// Both ends are included: every(100, 0, 3000, C) gives 31 notes. The step must be positive, or the
// loop would not end.
std::vector<Timed> every(int step, int from, int to, NetworkEvent event) {
  std::vector<Timed> notes;
  for (int ms = from; ms <= to; ms += step) notes.push_back({ms, event});
  return notes;
}

// Feeds the notes in order and takes each burst at its deadline (never a moment before),
// as the watch's thread does.
std::vector<Timed> debounce(const std::vector<Timed>& notes) {
  // A burst is due 200 ms after its last note, but at most 2000 ms after its first. Notes at 0,
  // 50, 100 and 150 are reported at 350.
  NetworkWatchDebounce d(milliseconds{200}, milliseconds{2000});
  std::vector<Timed> reports;
  std::size_t next = 0;
  // Each pass consumes a note or a burst, so the tables need far fewer passes than this. The bound
  // ends the loop if a deadline were never cleared.
  for (int guard = 0; guard < 1000; ++guard) {
    const auto due = d.deadline();
    // A note exactly at the deadline belongs to the next burst. In the steady stream the burst
    // begun at 0 is taken at 2000, then the note at 2000 opens another that ends at 3000 + 200 =
    // 3200.
    if (next < notes.size() && (!due || at(notes[next].ms) < *due)) {
      d.note(notes[next].event, at(notes[next].ms));
      ++next;
      continue;
    }
    if (!due) break;
    // Asking too early must also leave the burst pending, since the next call still has to return
    // it.
    EXPECT_FALSE(d.take_due(*due - std::chrono::nanoseconds{1}));
    const auto event = d.take_due(*due);
    EXPECT_TRUE(event);
    // The report carries the deadline's time. value_or keeps the run going after a failed
    // EXPECT_TRUE, so the row's comparison is still printed.
    reports.push_back({static_cast<int>(std::chrono::duration_cast<milliseconds>(due->time_since_epoch()).count()),
                       event.value_or(C)});
  }
  return reports;
}

// A resume anywhere in a burst makes the whole burst a resume, whether changes come before or
// after it, and it moves the deadline just as a change does. Once a burst is reported nothing
// carries over: a change at 0 and a resume at 400 give two reports.
TEST(NetworkWatchDebounce, BurstsBecomeOneEvent) {
  struct Case {
    const char* name;
    std::vector<Timed> notes;
    std::vector<Timed> reports;
  };
  // clang-format off
  const std::vector<Case> cases = {
    {"one change",                    {{0, C}},                           {{200, C}}},
    {"a burst, then quiet",           {{0, C}, {50, C}, {100, C}, {150, C}}, {{350, C}}},
    {"two bursts apart",              {{0, C}, {100, C}, {600, C}},       {{300, C}, {800, C}}},
    {"a steady stream",               every(100, 0, 3000, C),             {{2000, C}, {3200, C}}},
    {"a resume alone",                {{0, R}},                           {{200, R}}},
    {"changes after a resume",        {{0, R}, {100, C}, {250, C}},       {{450, R}}},
    {"a resume among changes",        {{0, C}, {150, R}, {300, C}},       {{500, R}}},
    {"a resume after a burst",        {{0, C}, {400, R}},                 {{200, C}, {600, R}}},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(debounce(c.notes), c.reports) << c.name;
}

TEST(NetworkWatchDebounce, NothingPendingIsNothingDue) {
  NetworkWatchDebounce d(milliseconds{200}, milliseconds{2000});
  EXPECT_FALSE(d.deadline());
  // However late the time, nothing is returned without a note first.
  EXPECT_FALSE(d.take_due(at(10'000)));
}

TEST(ResumeDetector, TellsASleepFromTheClocks) {
  enum Kind { LOOK, NOTICE };
  struct Step {
    Kind kind;
    // One clock counts sleep and the other does not, so a sleep shows as the first gaining on the
    // second. From 1000/1000 to 7000/2000 they move by 6000 and 1000, a gain of 5000, which is a
    // resume. A gain of exactly 3000 is not.
    int since_boot_ms, awake_ms;
    bool resumed;
  };
  // The gain is measured from the reading before, not from the first: in the jitter row two gains
  // of 2000 each stay unreported although they add up to more than 3000. A notice needs no gain,
  // but one that comes shortly after a reported resume belongs to that same resume and gives
  // false.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // clang-format off
  const std::vector<Case> cases = {
    {"awake all along",            {{LOOK, 0, 0, false}, {LOOK, 1000, 1000, false}, {LOOK, 2000, 2000, false}}},
    {"a 5 s sleep, reported once", {{LOOK, 0, 0, false}, {LOOK, 1000, 1000, false}, {LOOK, 7000, 2000, true},
                                    {LOOK, 8000, 3000, false}}},
    {"jitter and a late look",     {{LOOK, 0, 0, false}, {LOOK, 1050, 1000, false}, {LOOK, 4050, 2000, false},
                                    {LOOK, 7050, 3000, false}}},
    {"exactly the threshold",      {{LOOK, 0, 0, false}, {LOOK, 4000, 1000, false}}},
    {"sleeps in a row",            {{LOOK, 0, 0, false}, {LOOK, 6000, 1000, true}, {LOOK, 12000, 2000, true},
                                    {LOOK, 13000, 3000, false}}},
    {"the system says it first",   {{LOOK, 0, 0, false}, {NOTICE, 6000, 1000, true}, {LOOK, 6500, 1500, false}}},
    {"the clocks say it first",    {{LOOK, 0, 0, false}, {LOOK, 6000, 1000, true}, {NOTICE, 6100, 1100, false},
                                    {NOTICE, 6200, 1200, false}}},
    {"a sleep too short to see",   {{LOOK, 0, 0, false}, {NOTICE, 1500, 1000, true}, {NOTICE, 1600, 1100, false}}},
    {"a later resume is new",      {{LOOK, 0, 0, false}, {LOOK, 6000, 1000, true}, {NOTICE, 17000, 12000, true}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // The detector remembers earlier readings, so each case needs a new one and its steps must run
    // in order. The first look has nothing to compare with and only sets the starting point.
    ResumeDetector detector;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const auto& s = c.steps[i];
      const ClockReading reading{milliseconds{s.since_boot_ms}, milliseconds{s.awake_ms}};
      // Just one of the two calls is made, so each step moves the detector's state once.
      EXPECT_EQ(s.kind == LOOK ? detector.look(reading) : detector.notified(reading), s.resumed)
          << c.name << ", step " << i;
    }
  }
}

// The 50 ms sleep is longer than a coarse tick, so both clocks must have moved by the second
// reading. The detector must then see no resume in a wait during which the machine stayed awake.
TEST(ResumeDetector, TheRealClocksRunTogether) {
  const ClockReading before = read_clocks();
  std::this_thread::sleep_for(milliseconds{50});
  const ClockReading after = read_clocks();
  EXPECT_GT(after.awake, before.awake);
  EXPECT_GT(after.since_boot, before.since_boot);
  // The clock that counts sleep has counted at least what the other has (Windows' tick
  // count moves in steps of about 16 ms).
  EXPECT_GE(after.since_boot + milliseconds{20}, after.awake);
  ResumeDetector detector;
  EXPECT_FALSE(detector.look(before));
  EXPECT_FALSE(detector.look(after));
}

// Routing messages as macOS writes them (see network_watch_route_messages.hpp).
namespace rm = route_messages;

// Builds a message in a zeroed buffer: a two-byte length at 0, the version at 2 and the type at 3.
// The length starts out true, covering header and addresses, and fields that are not set stay
// zero.
class Message {
 public:
  Message(std::uint8_t type, std::size_t header_size, std::size_t addresses = 0) : bytes_(header_size + addresses) {
    put<std::uint16_t>(0, static_cast<std::uint16_t>(bytes_.size()));
    put<std::uint8_t>(2, rm::RTM_VERSION);
    put<std::uint8_t>(3, type);
  }
  // The type of the value decides how many bytes are written, so callers must give the field's
  // exact width. The bounds are not checked: the value has to fit inside the buffer. Copying bytes
  // works at any alignment, and returning the message allows chaining.
  template <typename T>
  Message& put(std::size_t at, T value) {
    std::memcpy(bytes_.data() + at, &value, sizeof value);
    return *this;
  }
  // Changes only the length the message claims. The buffer keeps its size, which is how the rows
  // with a wrong length are made.
  Message& length(std::uint16_t n) { return put<std::uint16_t>(0, n); }
  Message& version(std::uint8_t v) { return put<std::uint8_t>(2, v); }
  // Returns a copy, so the bytes outlive the temporary message they were built in.
  std::vector<std::byte> bytes() const { return bytes_; }

 private:
  std::vector<std::byte> bytes_;
};

// A route message with one destination, gateway and netmask after it (3 sockaddr_in).
std::vector<std::byte> route(std::uint8_t type, std::uint16_t index, std::int32_t flags = 0, std::int32_t error = 0) {
  // The parameter types set the widths written: two bytes for the index, four each for flags and
  // error. The 48 address bytes stay zero.
  return Message(type, rm::RT_MSGHDR_SIZE, 48)
      .put(rm::RTM_INDEX_AT, index)
      .put(rm::RTM_FLAGS_AT, flags)
      .put(rm::RTM_ERRNO_AT, error)
      .bytes();
}
// The index is at the same offset here as in an interface message, but not necessarily where a
// route message has it, hence the separate constants.
std::vector<std::byte> address(std::uint8_t type, std::uint16_t index) {
  return Message(type, rm::IFA_MSGHDR_SIZE, 32).put(rm::IFM_INDEX_AT, index).bytes();
}
std::vector<std::byte> interface_info(std::uint16_t index) {
  return Message(rm::RTM_IFINFO, rm::IF_MSGHDR_SIZE).put(rm::IFM_INDEX_AT, index).bytes();
}
// Drops bytes from the end without touching the length field, so the message claims more than is
// there.
std::vector<std::byte> cut(std::vector<std::byte> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}
// Puts two messages into one buffer, as a single read may return them. The reader has to step from
// one to the next by the first one's length.
std::vector<std::byte> joined(std::vector<std::byte> a, const std::vector<std::byte>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RouteMessages, ChangesOnInterfacesNotIgnored) {
  // GONE_UTUN is left out of the table below, as is 42, so neither index resolves. What sets them
  // apart is that the first is learned under an ignored name before each case.
  constexpr std::uint16_t EN0 = 4, UTUN = 7, GONE_UTUN = 9;
  const std::map<unsigned long long, std::string> present = {{1, "lo0"}, {EN0, "en0"}, {UTUN, "utun3"}};
  const auto resolve = [&](unsigned long long index) -> std::optional<std::string> {
    const auto it = present.find(index);
    return it == present.end() ? std::nullopt : std::optional(it->second);
  };
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    // What cannot be parsed counts as a change, even for the tunnel: its whole route gives false,
    // but the same route cut to 60 bytes gives true. An empty buffer or an unknown type in a
    // well-formed message gives false.
    bool changed;
  };
  // clang-format off
  const std::vector<Case> cases = {
    {"route added",                   route(rm::RTM_ADD, EN0),                                     true},
    {"route deleted",                 route(rm::RTM_DELETE, EN0),                                  true},
    {"route changed",                 route(rm::RTM_CHANGE, EN0),                                  true},
    {"route through the tunnel",      route(rm::RTM_ADD, UTUN),                                    false},
    {"route of a tunnel gone",        route(rm::RTM_DELETE, GONE_UTUN),                            false},
    {"route of an unknown index",     route(rm::RTM_DELETE, 42),                                   true},
    {"a neighbour's entry",           route(rm::RTM_ADD, EN0, rm::RTF_LLINFO),                     false},
    {"a cloned route",                route(rm::RTM_DELETE, EN0, rm::RTF_WASCLONED),               false},
    {"a failed request",              route(rm::RTM_ADD, EN0, 0, 17),                              false},
    {"a lookup",                      route(rm::RTM_GET, EN0),                                     false},
    {"a miss",                        route(rm::RTM_MISS, EN0),                                    false},
    {"address added",                 address(rm::RTM_NEWADDR, EN0),                               true},
    {"address removed",               address(rm::RTM_DELADDR, EN0),                               true},
    {"tunnel address removed",        address(rm::RTM_DELADDR, UTUN),                              false},
    {"multicast membership",          address(rm::RTM_NEWMADDR, EN0),                              false},
    {"interface state",               interface_info(EN0),                                         true},
    {"tunnel state",                  interface_info(UTUN),                                        false},
    {"an unknown type",               Message(0x7f, rm::RT_MSGHDR_SIZE).bytes(),                  false},
    {"ignored, then a change",        joined(address(rm::RTM_NEWADDR, UTUN), route(rm::RTM_ADD, EN0)), true},
    {"two ignored in a row",          joined(route(rm::RTM_ADD, UTUN), interface_info(UTUN)),     false},
    {"nothing",                       {},                                                          false},
    {"another version",               Message(rm::RTM_ADD, rm::RT_MSGHDR_SIZE).version(4).bytes(), true},
    {"a route header cut short",      Message(rm::RTM_ADD, rm::RT_MSGHDR_SIZE).length(40).bytes(), true},
    {"an interface header cut short", Message(rm::RTM_IFINFO, 20).bytes(),                        true},
    {"longer than what was read",     cut(route(rm::RTM_ADD, UTUN), 60),                           true},
    {"a length of zero",              Message(rm::RTM_ADD, rm::RT_MSGHDR_SIZE).length(0).bytes(), true},
    {"three bytes",                   cut(route(rm::RTM_ADD, UTUN), 3),                            true},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Made anew for each row, so nothing learned while reading one buffer can affect the next.
    NetworkWatchInterfaces interfaces({"utun3"}, resolve);
    // Without this, index 9 would be as unknown as 42 and its deleted route would count as a
    // change.
    interfaces.learn(GONE_UTUN, "utun3");  // seen while it existed
    EXPECT_EQ(rm::any_change(c.bytes, interfaces), c.changed) << c.name;
  }
}

}  // namespace
}  // namespace quenvar::platform
