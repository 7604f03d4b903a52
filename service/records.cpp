/*
 * Formats a server record as one line of UTF-8, with \xC2\xB7 as the middle dot.
 */
#include "service/records.hpp"

#include "platform/text.hpp"

namespace quenvar::service {

std::string Server::label() const {
  return text::ascii_upper(country_code) + "  \xC2\xB7  " + (city.empty() ? name : city) + "  (" + ip + ")";
}

}  // namespace quenvar::service
