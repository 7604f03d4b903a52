#pragma once
// Decoding the account service's answers: the steps of the client that take bytes or a
// JSON value from the network and give a record, a verdict or an error. They do no I/O,
// so they can be exercised with any answer the service might send.
#include <string>
#include <string_view>
#include <vector>

#include "service/records.hpp"

namespace quenvar::service {

// A body as the client reads it: nothing (null) when empty, else the UTF-8 text (invalid
// sequences replaced) parsed as JSON, or that text itself as a JSON string. JSON nested
// more than 512 levels deep, or holding more than 250,000 values, counts as text.
Json decode_answer(std::string_view raw);

// The member `key` of an object, or nullptr (also when `object` is no object).
const Json* member(const Json& object, const char* key);

// The validation answer: raises ApiError when it is an object whose "success" is false.
void check_validation(const Json& answer);

// The account record from the details answer, its password left empty. `username` is the
// trimmed sign-in value. Raises ApiError when "data" is no object, ConversionError when
// "id" holds something that is no whole number.
UserAccount account_from_details(const Json& details, const std::string& username);

// The visible servers of the list answer, stably sorted by upper-cased country code, then
// city (the name where the city is empty). Raises ApiError when "data" is no list,
// ConversionError for a member that must be a whole number and is not.
std::vector<Server> servers_from_answer(const Json& answer);

}  // namespace quenvar::service
