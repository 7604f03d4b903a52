// Repair while connected: the network watch (a thread of its own that posts its events
// here), the look once a minute, DNS rewritten by the system, and Reconnect, pressed by
// the user or tried by the plan of repair.hpp after a network change or a resume that the
// connection did not survive. Every decision is the plan's; this file carries it out and
// writes each event, verdict and repair to the activity log.
#include "platform/activity_log.hpp"
#include "service/http.hpp"
#include "service/preferences.hpp"
#include "service/wireguard_conf.hpp"
#include "tunnel/vpn_manager.hpp"
#include "window/app.hpp"

namespace quenvar::window {

using tk::Obj;
using Clock = std::chrono::steady_clock;

namespace {

// A deadline already past gives 0, so the timer is due at once. The cast drops fractions of a
// millisecond, so a timer may fire slightly early; on() then refuses TIME_UP and repair_event arms
// the rest.
std::chrono::milliseconds in_ms(Clock::duration d) {
  return std::max(std::chrono::milliseconds{0}, std::chrono::duration_cast<std::chrono::milliseconds>(d));
}

std::string try_of(int attempt) { return "try " + std::to_string(attempt) + " of " + std::to_string(Repair::TRIES); }

}  // namespace

void QuenvarApp::start_watching() {
  if (!watch_) {
    platform::NetworkWatch::Options options;
    // The tunnel's own link and routes change with every connect: no reason to look.
    options.ignored_interfaces = {tunnel::TUNNEL_NAME};
    watch_ = std::make_unique<platform::NetworkWatch>(
        [ui = tk_->poster(), this](platform::NetworkEvent event) {
          // `this` is only touched on the UI thread, and only while the mailbox is open:
          // the window closes it before it goes.
          ui.post_to_ui([this, event] {
            if (!watch_) return;  // stopped meanwhile
            const bool resumed = event == platform::NetworkEvent::RESUMED;
            platform::activity_log::operation(resumed ? "the computer woke from sleep" : "the network changed");
            repair_event(resumed ? Repair::Event::RESUMED : Repair::Event::NETWORK_CHANGED);
          });
        },
        options);
  }
  // The minute timer's callback does not arm itself again once the connection is gone or traffic
  // is held, so a later start has to; one still pending keeps its time.
  if (!minute_timer_ || !minute_timer_->pending()) arm_minute_timer();
}

void QuenvarApp::arm_minute_timer() {
  minute_timer_ = std::make_unique<tk::Timer>(repair_.timing().look_every, [this] {
    if (!_connected || traffic_held_) return;
    repair_event(Repair::Event::MINUTE);
    arm_minute_timer();
  });
}

void QuenvarApp::stop_watching() {
  watch_.reset();
  minute_timer_.reset();
  repair_timer_.reset();
  repair_.new_connection();
}

// Passes an event to the plan and carries out the answer: log, timer, then look, reconnect or
// repaint. Events that arrive unconnected or with traffic held are dropped before the plan sees
// them.
void QuenvarApp::repair_event(Repair::Event event) {
  if (!_connected || traffic_held_) return;
  const auto before = repair_.phase();
  // Read before on(), because a move to IDLE sets it back to 0 and the log text below depends on
  // the old value.
  const int attempt = repair_.attempt();
  const auto does = repair_.on(event, Clock::now());
  if (before != Repair::Phase::STOPPED && repair_.phase() == Repair::Phase::STOPPED)
    platform::activity_log::operation("reconnecting stopped after " + std::to_string(Repair::TRIES) + " tries");
  if (repair_.phase() == Repair::Phase::IDLE && before != Repair::Phase::IDLE && event == Repair::Event::ANSWERED)
    platform::activity_log::operation(attempt > 0 ? "the server answers again after reconnecting"
                                                  : "the server answers");
  arm_repair_timer();
  if (does == Repair::Do::LOOK) look_again();
  if (does == Repair::Do::RECONNECT) return start_reconnect(true);
  // While an operation runs, the detail line is left alone; reconnect_done clears the busy flag
  // before sending its event, so the new phase is shown.
  if (repair_.phase() != before && !_busy) {
    set_text(lbl_detail, repair_detail());
    update_panel();
  }
}

// Belongs after a change to the plan: the old timer goes first, and a new one is made only if the
// plan names a wake time. Called before reset(), it would arm the old deadline again.
void QuenvarApp::arm_repair_timer() {
  repair_timer_.reset();
  if (const auto wake = repair_.wake_at())
    repair_timer_ =
        std::make_unique<tk::Timer>(in_ms(*wake - Clock::now()), [this] { repair_event(Repair::Event::TIME_UP); });
}

void QuenvarApp::look_again() {
  platform::activity_log::operation("looking at the connection again");
  std::optional<std::chrono::seconds> connected_for;
  if (connected_since_)
    connected_for = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - *connected_since_);
  start_health(connected_for, true);
}

void QuenvarApp::dns_state_seen(bool reset) {
  // Repeated sightings of the same state end here, so one DNS change gives one log line and at
  // most one event.
  if (!_connected || reset == dns_reset_) return;
  dns_reset_ = reset;
  platform::activity_log::operation(reset ? "DNS was changed outside Quenvar: names may be looked up outside the VPN"
                                          : "DNS goes through the VPN again");
  if (!_busy) {
    set_text(lbl_detail, repair_detail());
    update_panel();
  }
  if (reset) repair_event(Repair::Event::DNS_RESET);
}

bool QuenvarApp::reconnect_offered() const {
  if (!_connected || !connected_server_) return false;
  return traffic_held_ || no_reply_ || dns_reset_ || repair_.phase() == Repair::Phase::STOPPED;
}

// The first reason that applies wins: held traffic, the repair phase, changed DNS, no reply, then
// the ordinary connected text. Idle, settling and checking have no text of their own and fall
// through.
std::string QuenvarApp::repair_detail() const {
  const std::string server = "\n\n" + connected_label_;
  if (traffic_held_) return traffic_held_detail();
  switch (repair_.phase()) {
    case Repair::Phase::WAITING: {
      // WAITING is entered only through wait_for_try, which sets a wake time, so there is a value
      // to read. Seconds are cut down, not rounded: 4.9 s shows 4, and 0.4 s gives 0, raised to 1.
      const auto left = std::chrono::duration_cast<std::chrono::seconds>(*repair_.wake_at() - Clock::now());
      return "The connection does not answer. Connecting again in " + std::to_string(std::max<long long>(1, left.count())) +
             " s (" + try_of(repair_.attempt()) + ")." + server;
    }
    case Repair::Phase::TRYING:
      return "Connecting again (" + try_of(repair_.attempt()) + ")…" + server;
    case Repair::Phase::AFTER_TRY:
      return "Connected again (" + try_of(repair_.attempt()) + "): waiting for the server to answer." + server;
    case Repair::Phase::STOPPED:
      return REPAIR_STOPPED + server;
    default:
      break;
  }
  if (dns_reset_) return DNS_RESET_DETAIL + server;
  if (no_reply_) return NO_REPLY_DETAIL + server;
  return connected_detail_;
}

void QuenvarApp::_on_reconnect() {
  if (_busy || !reconnect_offered()) return;
  platform::activity_log::operation("reconnect to " + connected_label_ + " started");
  // A reconnect the user pressed is not one of the counted tries: the plan goes back to idle, and
  // arming right after drops the timer of a wait still running.
  repair_.new_connection();
  arm_repair_timer();
  start_reconnect(false);
}

void QuenvarApp::start_reconnect(bool automatic) {
  if (!session.user || !connected_server_) {
    // The plan may already be in TRYING, which has no wake time; without this reset it would wait
    // for a result that never comes.
    repair_.reset();
    arm_repair_timer();
    return;
  }
  if (automatic) platform::activity_log::operation("reconnecting automatically, " + try_of(repair_.attempt()));
  const UserAccount account = *session.user;
  const Server server = *connected_server_;
  auto cancel = new_cancel_flag();
  start_busy(RECONNECTING);
  set_text(lbl_detail, repair_detail());
  tunnel::ConnectOptions options;
  options.allow_local_network = service::load_preferences().allow_local_network;
  options.reconnect = true;
  start_op(
      [account, server, options] {
        return tunnel::connect_wireguard(service::build_wireguard_conf(account, server), tunnel::TUNNEL_NAME, options);
      },
      [this, automatic](const tunnel::ConnectResult& result) { reconnect_done(result, automatic); },
      [this, automatic](const OpFailure& failure) {
        // A cancellation ends the plan instead of counting as a failed try. Other failures become
        // a result with ok false, so they share reconnect_done with a connect that reports failure
        // itself.
        if (failure.kind == OpFailure::CANCELLED) return reconnect_cancelled();
        reconnect_done(tunnel::ConnectResult{.ok = false, .message = failure.message, .help = failure.help}, automatic);
      },
      cancel);
}

void QuenvarApp::reconnect_done(const tunnel::ConnectResult& result, bool automatic) {
  service::http::forget_connections();
  _set_busy(false);
  if (!session.user) {
    // Signed out while it ran: nobody wants the tunnel any more.
    if (result.ok) start_disconnect();
    return;
  }
  if (result.ok) {
    platform::activity_log::operation("reconnected");
    const std::string label = connected_server_ ? connected_server_->label() : connected_label_;
    // The plan goes on (show_connected leaves it): it waits for the server to answer the
    // new tunnel.
    show_connected("Connected — protected", result.message + "\n\n" + label, label, std::chrono::seconds{0});
    // Moves a running try to AFTER_TRY and starts its time to answer; when the plan is not in
    // TRYING, as after Reconnect was pressed, on() ignores it.
    repair_event(Repair::Event::RECONNECTED);
    return;
  }
  platform::activity_log::operation("reconnect failed: " + result.message);
  // An approval withheld ends the tries: the user said no.
  if (result.approval != tunnel::Approval::NOT_IN_QUESTION || !automatic) {
    repair_.reset();
    arm_repair_timer();
    outcome_.reset();
    update_panel();
    set_detail_with_help(result.message, result.help);
    return;
  }
  // Counts as a failed try: after try 1 the plan waits 15 s by default for try 2, after try 3 it
  // stops.
  repair_event(Repair::Event::RECONNECT_FAILED);
  // Must follow the event: repair_detail() then tells of the next wait or the stop, and this text
  // replaces the one repair_event wrote.
  set_detail_with_help(result.message, repair_detail());
}

void QuenvarApp::reconnect_cancelled() {
  _set_busy(false);
  platform::activity_log::operation(RECONNECT_CANCELLED);
  repair_.reset();
  arm_repair_timer();
  update_panel();
  set_text(lbl_detail, std::string(RECONNECT_CANCELLED) + "\n\n" + connected_label_);
}

void QuenvarApp::cancel_repair() {
  // Acts on a wait or on the check after a try; a cancelled reconnect operation ends in
  // reconnect_cancelled instead.
  if (_busy || !repair_.reconnecting()) return;
  platform::activity_log::operation("reconnecting cancelled");
  repair_.reset();
  arm_repair_timer();
  update_panel();
  set_text(lbl_detail, repair_detail());
}

}  // namespace quenvar::window
