/*
 * Turns servers into table rows with ready-made Tcl values and a lower-case search text, keeping
 * the list's order and any duplicate ids.
 */
#include "window/server_rows.hpp"

#include "platform/text.hpp"

namespace quenvar::window {

ServerRow server_row(const service::Server& s) {
  return ServerRow{s.id, tk::Obj(std::to_string(s.id)),
                   tk::Obj::list({text::ascii_upper(s.country_code), s.city, s.ip, s.name}),
                   tk::utf8_lower(s.country_code + " " + s.city + " " + s.ip + " " + s.name)};
}

// Reserving first avoids moving rows already built while the list grows.
std::vector<ServerRow> server_rows(const std::vector<service::Server>& servers) {
  std::vector<ServerRow> rows;
  rows.reserve(servers.size());
  for (const auto& s : servers) rows.push_back(server_row(s));
  return rows;
}

}  // namespace quenvar::window
