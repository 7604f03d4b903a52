// Sign-in, the session file, sign-out, and closing the window under a running worker.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/window/window_fixture.hpp"

namespace quenvar::testing {
namespace {

// What the account label shows when there is no expiry to print.
const char* const DASH = "—";

// A TCP socket on a free loopback port (listening when asked), or -1; `port` names it.
int loopback_socket(bool listening, int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed port in addr asks the kernel for a free one, so getsockname has to come after bind
  // to learn which it chose. The chain stops at the first call that fails, and the one branch
  // closes the descriptor for all three.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listening && ::listen(fd, 4) != 0) ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  // Written on success only, so a caller that starts port at 0 can tell a failure from it. The
  // kernel reports the port in network byte order.
  port = ntohs(addr.sin_port);
  // The caller owns the descriptor and has to close it.
  return fd;
}

TEST_F(WindowTest, RemembersTheUsernameFromAGoodSessionFileOnly) {
  struct Case {
    const char* file;
    const char* expected;
  } cases[] = {
      {R"({"username": "Zo\u00eb", "user_id": 1, "selected_server_id": null, "protocol": "wireguard"})", "Zoë"},
      {R"({"username": "", "user_id": null})", ""},
      {R"({"username": "demo")", ""},  // bad JSON
      {R"(["demo"])", ""},
      {R"({"user_id": 5})", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(session_file().parent_path());
    std::ofstream(session_file(), std::ios::binary | std::ios::trunc) << c.file;
    auto& p = start();
    EXPECT_EQ(entry_text(p.ent_user()), c.expected) << c.file;
    EXPECT_EQ(text_of(p.login_status()), "") << c.file;
    // The tray's icon and menu (window/tray/xembed.cpp) are children of "." too.
    EXPECT_EQ(tk().eval_script("lsearch -all -inline -not -glob [winfo children .] .quenvar_tray*").str(), ".c")
        << "a dialog opened for " << c.file;
    app_.reset();
  }
}

// A username of blanks counts as empty. The refusal comes before the busy state and before any
// worker, so the progress bar stays hidden.
TEST_F(WindowTest, EmptyFieldsAskForBothAndSendNothing) {
  auto& p = start();
  for (auto [user, pass] : {std::pair{"", "secret"}, std::pair{"   ", "secret"}, std::pair{"demo", ""}}) {
    set_entry(p.ent_user(), user);
    set_entry(p.ent_pass(), pass);
    invoke(p.btn_login());
    EXPECT_EQ(text_of(p.login_status()), "Enter username and password.");
    EXPECT_FALSE(p.busy());
    EXPECT_FALSE(mapped(p.login_progress()));
  }
  // Gives a request that was sent by mistake time to reach the server before the count.
  pump(50);
  EXPECT_EQ(server_->requests().size(), 0u);
}

TEST_F(WindowTest, SuccessfulSignInFillsTheMainScreenAndWritesTheSessionFile) {
  state_->account = {{"id", 42},
                     {"username", "Zoë"},
                     {"status", "active"},
                     {"expireAt", "2030-01-01"},
                     {"wg_ip", "10.8.0.2/32"},
                     {"wg_private_key", "k"}};
  state_->servers = {server_json(2, "us", "Dallas", "5.6.7.8", "us-dal")};
  auto& p = start();
  // Surrounding blanks are trimmed from the username; the password is sent as typed.
  set_entry(p.ent_user(), "  Zoë ");
  set_entry(p.ent_pass(), "secret");
  close_gate();
  invoke(p.btn_login());
  EXPECT_TRUE(p.busy());
  EXPECT_EQ(text_of(p.login_status()), "Signing in…");
  EXPECT_TRUE(mapped(p.login_progress()));
  EXPECT_TRUE(disabled(p.btn_login()));
  open_gate();
  ASSERT_TRUE(wait_until([&] { return mapped(p.main_frame()); }));

  EXPECT_FALSE(p.busy());
  EXPECT_FALSE(disabled(p.btn_login()));
  EXPECT_EQ(text_of(p.login_status()), "");
  EXPECT_EQ(text_of(p.lbl_user()), "Zoë  ·  id 42");
  EXPECT_EQ(text_of(p.lbl_account()), "Account: active\nExpires: 2030-01-01");
  EXPECT_EQ(rows(), std::vector<std::string>{"2"});
  ASSERT_TRUE(p.session().user.has_value());
  EXPECT_EQ(p.session().user->password, "");  // no copy beyond the sign-in
  const auto validate = server_->requests().front();
  EXPECT_EQ(validate.body, "username=Zo%C3%AB&password=secret");

  EXPECT_EQ(read_file(session_file()),
            "{\n  \"username\": \"Zo\\u00eb\",\n  \"user_id\": 42,\n  \"selected_server_id\": null,\n"
            "  \"protocol\": \"wireguard\"\n}");
}

// An empty status reads as active. The text "null" and a JSON null both give the dash, while a
// number is printed digit for digit and not turned into a date.
TEST_F(WindowTest, AccountLabelShowsTheDefaultsForEmptyStatusAndExpiry) {
  struct Case {
    nlohmann::json status;
    nlohmann::json expire;
    std::string expected;
  } cases[] = {
      {"", "null", std::string("Account: active\nExpires: ") + DASH},
      {"suspended", nullptr, std::string("Account: suspended\nExpires: ") + DASH},
      {"active", 1767225600, "Account: active\nExpires: 1767225600"},
  };
  for (const auto& c : cases) {
    state_->account["status"] = c.status;
    state_->account["expireAt"] = c.expire;
    auto& p = start();
    sign_in();
    EXPECT_EQ(text_of(p.lbl_account()), c.expected);
    app_.reset();
  }
  // expireAt missing altogether.
  state_->account.erase("expireAt");
  auto& p = start();
  sign_in();
  EXPECT_EQ(text_of(p.lbl_account()), std::string("Account: active\nExpires: ") + DASH);
}

// Two situations: with no file beforehand none may appear, and an existing file must keep its
// exact bytes although another user signs in.
TEST_F(WindowTest, UntickedRememberLeavesTheSessionFileAlone) {
  auto& p = start();
  // The box starts ticked, so one invoke clears it.
  tk().call({window::tk::child(p.login_card(), "remember"), "invoke"});
  EXPECT_EQ(tk().get_var(p.var_remember()), "0");
  sign_in();
  EXPECT_FALSE(std::filesystem::exists(session_file()));

  // The first window has to be gone before the file is written, so that the second one finds it at
  // start.
  app_.reset();
  std::ofstream(session_file(), std::ios::binary) << R"({"username": "old"})";
  auto& q = start();
  tk().call({window::tk::child(q.login_card(), "remember"), "invoke"});
  sign_in();
  EXPECT_TRUE(mapped(q.main_frame()));
  EXPECT_EQ(read_file(session_file()), R"({"username": "old"})");
}

TEST_F(WindowTest, ABusySignInIgnoresReturnAndTheButton) {
  auto& p = start();
  close_gate();
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "secret");
  tk().call({"focus", "-force", p.ent_pass()});
  update();
  key(p.ent_pass(), "Return");
  update();
  ASSERT_TRUE(p.busy());
  key(p.ent_pass(), "Return");
  tk().call({p.btn_login(), "invoke"});
  tk().call({"::quenvar::on_login"});  // even if the button were not disabled
  pump(100);
  open_gate();
  ASSERT_TRUE(wait_until([&] { return mapped(p.main_frame()); }));
  pump(100);
  EXPECT_EQ(requests_to("accounts/validate"), 1);
}

// Three failures in a row in one window, so each also shows that the one before left the form
// ready for another try.
TEST_F(WindowTest, FailuresEndInTheStatusLineAndASignInFailedDialog) {
  auto& p = start();
  // A refused password: the service's message, unchanged.
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "wrong");
  // Has to come before the click: the dialog waits for its answer in its own event loop, and the
  // poll armed here is what gives it.
  expect_dialog();
  invoke(p.btn_login());
  auto [title, message] = dialog();
  EXPECT_EQ(title, "Sign in failed");
  EXPECT_EQ(message, "Invalid username or password.");
  EXPECT_EQ(text_of(p.login_status()), "Invalid username or password.");
  EXPECT_FALSE(p.busy());
  EXPECT_FALSE(disabled(p.btn_login()));
  EXPECT_EQ(entry_text(p.ent_user()), "demo");
  EXPECT_EQ(entry_text(p.ent_pass()), "wrong");
  // Selected, with the focus: typing the corrected password replaces it.
  EXPECT_EQ(tk().call({"focus"}).str(), p.ent_pass());
  EXPECT_EQ(tk().call({p.ent_pass(), "selection", "present"}).str(), "1");
  EXPECT_EQ(tk().call({p.ent_pass(), "index", "sel.first"}).str(), "0");

  // A password of blanks passes the window and fails in the client.
  set_entry(p.ent_pass(), "   ");
  expect_dialog();
  invoke(p.btn_login());
  EXPECT_EQ(dialog().second, "Username and password are required.");

  // Validation passes but the server list fails: no main screen.
  {
    std::lock_guard lock(state_->mutex);
    // With a status other than 200 the server sends servers_error as the body, and that text
    // becomes the message.
    state_->servers_status = 503;
  }
  set_entry(p.ent_pass(), "secret");
  expect_dialog();
  invoke(p.btn_login());
  EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Sign in failed", "Server list unavailable")));
  EXPECT_EQ(text_of(p.login_status()), "Server list unavailable");
  EXPECT_FALSE(mapped(p.main_frame()));
  // An accepted password is not enough: the session gets its user only if the server list arrives
  // too.
  EXPECT_FALSE(p.session().user.has_value());
}

// A service whose failure echoes what it was sent: the window shows its message as it is,
// the support log without the password and its Basic token.
TEST_F(WindowTest, CredentialsAServiceEchoesStayOutOfTheLog) {
  {
    std::lock_guard lock(state_->mutex);
    state_->servers_status = 500;
    state_->servers_error = R"({"message":"no list for demo / pass word / ZGVtbzpwYXNzIHdvcmQ="})";
    state_->password = "pass word";
  }
  auto& p = start();
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), " pass word ");
  expect_dialog();
  invoke(p.btn_login());
  EXPECT_EQ(dialog().second, "no list for demo / pass word / ZGVtbzpwYXNzIHdvcmQ=");
  const std::string log = read_file(tunnel::APP_DIR() / "quenvar.log");
  EXPECT_NE(log.find("sign-in failed: no list for demo / [hidden] / [hidden]\n"), std::string::npos) << log;
}

// A service that cannot be reached: the status line keeps the message, the dialog adds
// one plain line about the cause.
TEST_F(WindowTest, ANetworkFailureGetsAPlainLineInTheDialog) {
  // A loopback port that was just free: bound, never listened on, closed.
  int port = 0;
  ::close(loopback_socket(false, port));
  // The port is still 0 if the helper failed, and the address built from it would then test
  // something else.
  ASSERT_GT(port, 0);
  // Replaces the address of the test server that SetUp put in the environment.
  env_->set("QUENVAR_API_BASE", "http://127.0.0.1:" + std::to_string(port) + "/");
  auto& p = start();
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "secret");
  expect_dialog();
  invoke(p.btn_login());
  auto [title, message] = dialog();
  EXPECT_EQ(title, "Sign in failed");
  const auto status = text_of(p.login_status());
  // rfind with position 0 looks at the start only, which makes this a test for the prefix.
  EXPECT_EQ(status.rfind("Network error: ", 0), 0u) << status;
  EXPECT_EQ(message, status + "\n\nThe service refused the connection or did not answer: try again later.");
}

// A service that takes the connection and never answers: Escape stops the sign-in at
// once, closes the connection, and leaves what was typed, the password selected.
TEST_F(WindowTest, EscapeCancelsASignInThatWaits) {
  int port = 0;
  // The kernel completes the handshake for a listening socket by itself, so the client connects
  // and sends although accept comes much later.
  const int listener = loopback_socket(true, port);
  ASSERT_GE(listener, 0);
  env_->set("QUENVAR_API_BASE", "http://127.0.0.1:" + std::to_string(port) + "/");
  auto& p = start();
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "secret");
  invoke(p.btn_login());
  pump(1000);
  ASSERT_TRUE(p.busy());
  EXPECT_TRUE(mapped(p.btn_cancel_login()));
  // The request arrived and waits for its answer.
  pollfd pending{listener, POLLIN, 0};
  // Bounds the wait to five seconds; accept alone would block the test for good if no connection
  // came.
  ASSERT_EQ(::poll(&pending, 1, 5000), 1);
  const int conn = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(conn, 0);

  key(p.ent_pass(), "Escape");
  ASSERT_TRUE(wait_until([&] { return !p.busy(); }, 5000)) << "the sign-in went on waiting";
  EXPECT_EQ(text_of(p.login_status()), window::SIGN_IN_CANCELLED);
  EXPECT_FALSE(mapped(p.btn_cancel_login()));
  EXPECT_FALSE(mapped(p.main_frame()));
  EXPECT_EQ(entry_text(p.ent_user()), "demo");
  EXPECT_EQ(entry_text(p.ent_pass()), "secret");
  EXPECT_EQ(tk().call({p.ent_pass(), "selection", "present"}).str(), "1");
  // The client closed its end: after the request, the server reads the end of the stream.
  pollfd closed{conn, POLLIN, 0};
  std::string seen;
  char buf[4096];
  // At most 50 rounds of 100 ms, about five seconds. The request's own bytes come first and are
  // gathered until the end of the stream shows.
  for (int i = 0; i < 50 && ::poll(&closed, 1, 100) >= 0; ++i) {
    // After a time-out revents is 0, so the loop just tries again.
    if (!(closed.revents & (POLLIN | POLLHUP))) continue;
    const ssize_t n = ::recv(conn, buf, sizeof buf, 0);
    // Zero is an orderly end and a negative result an error such as a reset; either way the
    // connection is no longer in use.
    if (n <= 0) {
      seen += "<closed>";
      break;
    }
    seen.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_NE(seen.find("<closed>"), std::string::npos) << "the connection is still open";
  ::close(conn);
  ::close(listener);
}

TEST_F(WindowTest, AnUnexpectedFailureIsPrefixed) {
  // A bearer setting that is not text fails the request outside the service's errors.
  std::filesystem::create_directories(session_file().parent_path());
  // The file sits beside the session file and holds a number where text is expected.
  std::ofstream(session_file().parent_path() / "secrets.json") << R"({"api_bearer": 5})";
  auto& p = start();
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "secret");
  expect_dialog();
  invoke(p.btn_login());
  auto [title, message] = dialog();
  EXPECT_EQ(title, "Sign in failed");
  EXPECT_EQ(message.rfind("Unexpected error: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("Unexpected error: ").size());
  // Unlike a network failure, this one puts the same text in the status line and the dialog, with
  // no line about the cause.
  EXPECT_EQ(text_of(p.login_status()), message);
}

TEST_F(WindowTest, SignOutReturnsToAnEmptySession) {
  state_->servers = {server_json(1, "de", "Berlin", "1.1.1.1", "de-ber")};
  auto& p = start();
  sign_in();
  // Selects by row key, which is the server id. The update that follows lets Tk deliver the
  // selection event that sets selected_server_id.
  tk().call({p.tree(), "selection", "set", "1"});
  update();
  ASSERT_EQ(p.session().selected_server_id, 1);
  set_entry(p.ent_filter(), "ber");

  invoke(p.btn_sign_out());
  EXPECT_FALSE(p.session().user.has_value());
  EXPECT_TRUE(p.session().servers.empty());
  EXPECT_FALSE(p.session().selected_server_id.has_value());
  EXPECT_EQ(entry_text(p.ent_pass()), "");
  EXPECT_EQ(entry_text(p.ent_user()), "demo");
  EXPECT_TRUE(rows().empty());
  EXPECT_TRUE(mapped(p.login_card()));
  EXPECT_FALSE(mapped(p.main_frame()));
  // Asks which widget would get the focus when the window has it, so the answer does not depend on
  // the display having made the window active.
  EXPECT_EQ(tk().call({"focus", "-lastfor", "."}).str(), p.ent_user());
  // Left for the next sign-in to overwrite.
  EXPECT_EQ(entry_text(p.ent_filter()), "ber");
  EXPECT_EQ(text_of(p.lbl_user()), "demo  ·  id 42");
}

TEST_F(WindowTest, ClosingTheWindowUnderARunningWorkerIsSafe) {
  auto& p = start();
  close_gate();
  set_entry(p.ent_user(), "demo");
  set_entry(p.ent_pass(), "secret");
  invoke(p.btn_login());
  ASSERT_EQ(window::QuenvarApp::workers_running(), 1);
  // The window's close button.
  tk().eval_script("uplevel #0 [wm protocol . WM_DELETE_WINDOW]");
  EXPECT_FALSE(tk().main_window_exists());
  // The result arrives while the object still exists, then after it is gone.
  open_gate();
  for (int i = 0; i < 500 && window::QuenvarApp::workers_running() > 0; ++i) tk().do_one_event(10);
  EXPECT_EQ(window::QuenvarApp::workers_running(), 0);
  for (int i = 0; i < 10; ++i) tk().do_one_event(5);
  probe_.reset();
  app_.reset();

  // And a worker that finishes only after the object is destroyed.
  auto& q = start();
  close_gate();
  set_entry(q.ent_user(), "demo");
  set_entry(q.ent_pass(), "secret");
  invoke(q.btn_login());
  probe_.reset();
  app_.reset();
  open_gate();
  for (int i = 0; i < 500 && window::QuenvarApp::workers_running() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(window::QuenvarApp::workers_running(), 0);
}

}  // namespace
}  // namespace quenvar::testing
