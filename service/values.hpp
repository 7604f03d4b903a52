#pragma once
// How the client reads loosely typed members of the service's JSON answers.
#include <stdexcept>
#include <string>

#include "service/records.hpp"

namespace quenvar::service {

// A member that had to be a whole number held something else. Deliberately not an
// ApiError: it reaches the caller as an unexpected failure.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Has a value" in the service's loose sense: null, false, zero, "" and empty
// lists/objects have none.
bool has_value(const Json& v);

// The "absent" values of a member: null, false, zero or empty text.
bool is_absent(const Json& v);

// Integers as they are, fractions cut toward zero, true/false as 1/0, decimal text with
// an optional sign and surrounding whitespace. Anything else throws ConversionError.
long long to_whole_number(const Json& v);

// Text unchanged, numbers in decimal, anything else as compact JSON.
std::string to_text(const Json& v);

// A record member: `absent` (member_text: "") when missing, 0 ("") when it holds an
// absent value (see is_absent), else converted.
long long member_number(const Json& object, const char* key, long long absent = 0);
std::string member_text(const Json& object, const char* key);

}  // namespace quenvar::service
