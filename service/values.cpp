#include "service/values.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/text.hpp"

namespace quenvar::service {

bool has_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<long long>() != 0;
    case Json::value_t::number_unsigned:
      return v.get<unsigned long long>() != 0;
    case Json::value_t::number_float:
      return v.get<double>() != 0.0;
    case Json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !v.empty();
    default:
      return true;
  }
}

bool is_absent(const Json& v) {
  if (v.is_array() || v.is_object()) return false;
  return !has_value(v);
}

long long to_whole_number(const Json& v) {
  using limits = std::numeric_limits<long long>;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<long long>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<unsigned long long>();
    if (u <= static_cast<unsigned long long>(limits::max())) return static_cast<long long>(u);
  } else if (v.is_number_float()) {
    const double t = std::trunc(v.get<double>());
    // 2^63 is exactly representable; everything below it (and from -2^63 up) fits.
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return static_cast<long long>(t);
  } else if (v.is_string()) {
    const std::string s = text::trim(v.get_ref<const std::string&>());
    std::size_t digits_from = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    bool ok = s.size() > digits_from;
    for (std::size_t i = digits_from; ok && i < s.size(); ++i) ok = s[i] >= '0' && s[i] <= '9';
    if (ok) {
      errno = 0;
      const long long n = std::strtoll(s.c_str(), nullptr, 10);
      if (errno == 0) return n;
    }
  }
  throw ConversionError("Cannot read " + v.dump() + " as a whole number.");
}

std::string to_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

long long member_number(const Json& object, const char* key, long long absent) {
  auto it = object.find(key);
  if (it == object.end()) return absent;
  if (is_absent(*it)) return 0;
  return to_whole_number(*it);
}

std::string member_text(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || is_absent(*it)) return {};
  return to_text(*it);
}

}  // namespace quenvar::service
