// The server table: rows, filter, selection, refresh, and hostile text from the service.
#include "tests/window/window_fixture.hpp"

namespace quenvar::testing {
namespace {

// The ids follow neither the service's order nor the sorted one, so a table that skips the sort
// can't pass by chance. Two servers share a country, which makes the city decide between them. The
// id of a server is also the id of its row.
class ServerListTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    // In the service's order; the client sorts by country code, then city.
    state_->servers = {
        server_json(3, "us", "New York", "3.3.3.3", "us-nyc"),
        server_json(1, "de", "Frankfurt", "1.1.1.1", "de-fra"),
        server_json(4, "ch", "Zürich", "4.4.4.4", "ch-zrh"),
        server_json(2, "de", "Berlin", "2.2.2.2", "de-ber"),
    };
  }
};

TEST_F(ServerListTest, ListsTheServersInSortedOrder) {
  auto& p = start();
  sign_in();
  // CH Zürich, DE Berlin, DE Frankfurt, US New York.
  EXPECT_EQ(rows(), (std::vector<std::string>{"4", "2", "1", "3"}));
  EXPECT_EQ(row_values("2"), (std::vector<std::string>{"DE", "Berlin", "2.2.2.2", "de-ber"}));
  EXPECT_EQ(row_values("4"), (std::vector<std::string>{"CH", "Zürich", "4.4.4.4", "ch-zrh"}));
  EXPECT_EQ(tk().call({p.tree(), "column", "country", "-anchor"}).str(), "center");
  EXPECT_EQ(tk().call({p.tree(), "heading", "name", "-text"}).str(), "Host");
}

// The filter ignores case and looks for the text anywhere in a row: "NYC" is found in the host
// us-nyc, "3.3" in the address 3.3.3.3. A filter of blanks alone hides nothing.
TEST_F(ServerListTest, FiltersAsTheUserTypes) {
  auto& p = start();
  sign_in();
  struct Case {
    const char* typed;
    std::vector<std::string> expected;
  } cases[] = {
      {"de", {"2", "1"}},
      {"de fra", {"1"}},  // across the country code and the city
      {"   ", {"4", "2", "1", "3"}},
      {"NYC", {"3"}},
      {"3.3", {"3"}},
      {"nowhere", {}},
  };
  for (const auto& c : cases) {
    // type() adds to what the entry holds, so each case has to start from an empty one.
    set_entry(p.ent_filter(), "");
    type(p.ent_filter(), c.typed);
    EXPECT_EQ(rows(), c.expected) << "'" << c.typed << "'";
  }
  // Letters outside ASCII, pasted (no key map for them here) and then a key released.
  for (const char* pasted : {"ZÜRICH", "zürich"}) {
    set_entry(p.ent_filter(), pasted);
    // End changes no text; its release is what makes the table take up the pasted filter. Both
    // spellings must find Zürich, so case is ignored for Ü as well.
    key(p.ent_filter(), "End");
    update();
    EXPECT_EQ(rows(), std::vector<std::string>{"4"}) << pasted;
  }
  set_entry(p.ent_filter(), "");
  key(p.ent_filter(), "End");
  update();
  EXPECT_EQ(rows().size(), 4u);
}

TEST_F(ServerListTest, SelectionSurvivesAFilterThatHidesIt) {
  auto& p = start();
  sign_in();
  EXPECT_FALSE(p.selected_server().has_value());
  tk().call({p.tree(), "selection", "set", "2"});
  update();
  EXPECT_EQ(p.session().selected_server_id, 2);
  EXPECT_EQ(text_of(p.lbl_selected()), "DE  ·  Berlin  (2.2.2.2)");

  type(p.ent_filter(), "us");
  EXPECT_EQ(rows(), std::vector<std::string>{"3"});
  // Hiding the row takes the mark from the table, but that must not reach the session as if the
  // user had deselected the server.
  EXPECT_EQ(p.session().selected_server_id, 2);
  EXPECT_EQ(text_of(p.lbl_selected()), "DE  ·  Berlin  (2.2.2.2)");
  ASSERT_TRUE(p.selected_server().has_value());
  // The server is found although its row is hidden, so the lookup can't depend on the visible
  // rows.
  EXPECT_EQ(p.selected_server()->name, "de-ber");
  // Shown again, the row is marked again: the table and the panel agree.
  set_entry(p.ent_filter(), "");
  key(p.ent_filter(), "End");
  update();
  EXPECT_EQ(rows().size(), 4u);
  EXPECT_EQ(tk().call({p.tree(), "selection"}).str(), "2");
}

TEST_F(ServerListTest, SelectedServerFallsBackToTheTableSelection) {
  auto& p = start();
  sign_in();
  // The event that copies the selection into the session waits in the queue until the next update,
  // which leaves the two apart for the checks below.
  tk().call({p.tree(), "selection", "set", "1"});  // no event processed yet
  ASSERT_FALSE(p.session().selected_server_id.has_value());
  // With no id in the session, the call reads the table's selection and also stores it there, as
  // the last check shows.
  auto s = p.selected_server();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->id, 1);
  EXPECT_EQ(p.session().selected_server_id, 1);
}

TEST_F(ServerListTest, RefreshReloadsAndReportsTheCount) {
  auto& p = start();
  sign_in();
  tk().call({p.tree(), "selection", "set", "3"});
  update();
  {
    // The service is already running by now, so its data is changed under the lock.
    std::lock_guard lock(state_->mutex);
    state_->servers = {server_json(9, "fr", "Paris", "9.9.9.9", "fr-par")};
  }
  tk().call({p.btn_refresh(), "invoke"});  // no event processed before the checks
  // Busy is set before the click returns, not when the reply comes, so a second click can't slip
  // in between.
  EXPECT_TRUE(p.busy());
  EXPECT_TRUE(disabled(p.btn_connect()));
  ASSERT_TRUE(wait_until([&] { return !p.busy(); }));
  EXPECT_EQ(text_of(p.lbl_status()), "Loaded 1 servers");
  EXPECT_EQ(rows(), std::vector<std::string>{"9"});
  EXPECT_FALSE(mapped(p.main_progress()));
  // The selected id stays, though the server is gone; Connect will find none.
  EXPECT_EQ(p.session().selected_server_id, 3);
  // The stored id 3 is looked up in the new list, which holds only server 9.
  EXPECT_FALSE(p.selected_server().has_value());
}

TEST_F(ServerListTest, RefreshDoesNothingWhileBusyOrSignedOut) {
  auto& p = start();
  sign_in();
  // Signing in has already loaded the list, so the count is compared with this value and not with
  // zero.
  const int before = requests_to("/servers");
  p.set_busy(true);
  invoke(p.btn_refresh());
  // A request that must not happen can't be waited for; this gives a wrong one time to go out and
  // be counted.
  pump(100);
  EXPECT_EQ(requests_to("/servers"), before);
  p.set_busy(false);

  invoke(p.btn_sign_out());
  // Calls the command behind the button by name, to show that the command itself checks for a
  // session.
  tk().call({"::quenvar::refresh_servers"});
  pump(100);
  EXPECT_EQ(requests_to("/servers"), before);
  EXPECT_FALSE(p.busy());
}

TEST_F(ServerListTest, RefreshFailureReportsAndLeavesTheListAsItWas) {
  auto& p = start();
  sign_in();
  tk().call({p.tree(), "selection", "set", "1"});
  update();
  {
    std::lock_guard lock(state_->mutex);
    state_->servers_status = 500;
    // The text is under "error" here and under "message" in other tests; both have to reach the
    // user.
    state_->servers_error = R"({"error":"Maintenance until 14:00"})";
  }
  expect_dialog();
  invoke(p.btn_refresh());
  EXPECT_EQ(dialog(), (std::pair<std::string, std::string>("Error", "Maintenance until 14:00")));
  EXPECT_FALSE(p.busy());
  EXPECT_EQ(text_of(p.lbl_status()), "Error");
  EXPECT_EQ(text_of(p.lbl_detail()), "Maintenance until 14:00");
  // A failed refresh replaces nothing: rows, session list and selected id stay, and Connect can be
  // used again.
  EXPECT_EQ(rows(), (std::vector<std::string>{"4", "2", "1", "3"}));
  EXPECT_EQ(p.session().servers.size(), 4u);
  EXPECT_EQ(p.session().selected_server_id, 1);
  EXPECT_FALSE(disabled(p.btn_connect()));
}

// Row ids must be unique, as the table widget raises an error on inserting an id it already has.
// The first server with an id therefore wins. A missing id counts as 0, so the two servers without
// one collide as well and only no-id-a is shown.
TEST_F(ServerListTest, DuplicateIdsKeepTheFirstRowAndTheRestOfTheList) {
  state_->servers = {
      server_json(7, "at", "Vienna", "7.7.7.1", "at-vie-1"),
      server_json(7, "at", "Vienna", "7.7.7.2", "at-vie-2"),
      server_json(8, "be", "Brussels", "8.8.8.8", "be-bru"),
      {{"name", "no-id-a"}, {"ip", "5.5.5.1"}, {"country_code", "cz"}, {"city", "Prague"}},
      {{"name", "no-id-b"}, {"ip", "5.5.5.2"}, {"country_code", "cz"}, {"city", "Prague"}},
  };
  start();
  sign_in();
  EXPECT_EQ(rows(), (std::vector<std::string>{"7", "8", "0"}));
  EXPECT_EQ(row_values("7")[2], "7.7.7.1");
  EXPECT_EQ(row_values("0")[3], "no-id-a");
}

// These strings are live Tcl if they are ever evaluated: brackets run a command, $ reads a
// variable, and the unbalanced quote and braces break a script put together from text. Each must
// come back from the widgets character for character.
TEST_F(ServerListTest, HostileTextFromTheServiceShowsAsText) {
  // Would set a global variable if run; the last check of the test looks for it.
  const std::string city = "[set ::pwned 1]";
  const std::string name = "$::env(HOME) {\" \\ } [exit 3]";
  const std::string user = "[set ::pwned 2]{\"$x\\";
  state_->account["username"] = user;
  // Would end the whole test process if run.
  state_->account["status"] = "[exit 4]";
  // The table and the label upper-case the country code by one rule (ASCII letters only).
  state_->servers = {server_json(5, "x[\xC3\xA9", city, "6.6.6.6", name)};
  auto& p = start();
  sign_in(user, "secret");
  EXPECT_EQ(row_values("5"), (std::vector<std::string>{"X[\xC3\xA9", city, "6.6.6.6", name}));
  EXPECT_EQ(text_of(p.lbl_user()), user + "  ·  id 42");
  // Only the start is compared, because more lines follow the status in this label.
  EXPECT_EQ(text_of(p.lbl_account()).rfind("Account: [exit 4]\n", 0), 0u);
  tk().call({p.tree(), "selection", "set", "5"});
  update();
  EXPECT_EQ(text_of(p.lbl_selected()), "X[\xC3\xA9  ·  " + city + "  (6.6.6.6)");
  // "set" occurs in the city, so the filter too has to treat the brackets as plain text.
  type(p.ent_filter(), "set");
  EXPECT_EQ(rows(), std::vector<std::string>{"5"});
  // A hostile error message is shown, not run.
  {
    std::lock_guard lock(state_->mutex);
    state_->servers_status = 500;
    state_->servers_error = nlohmann::json{{"message", name}}.dump();
  }
  expect_dialog();
  invoke(p.btn_refresh());
  EXPECT_EQ(dialog().second, name);
  EXPECT_EQ(text_of(p.lbl_detail()), name);
  // Checked last, so it covers the table, the labels, the filter and the dialog together.
  EXPECT_FALSE(tk().get_var("::pwned").has_value());
}

}  // namespace
}  // namespace quenvar::testing
