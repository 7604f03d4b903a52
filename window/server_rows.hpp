#pragma once
// A server as the table holds it: its key and values made into Tcl objects once per list,
// and the text the filter searches, which is the lower case of what the row shows.
#include <string>
#include <vector>

#include "service/records.hpp"
#include "window/tk.hpp"

namespace quenvar::window {

struct ServerRow {
  long long id;
  tk::Obj key;
  tk::Obj values;  // country code in upper case, city, address, name
  std::string haystack;
};

ServerRow server_row(const service::Server& server);
std::vector<ServerRow> server_rows(const std::vector<service::Server>& servers);

}  // namespace quenvar::window
