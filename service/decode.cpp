#include "service/decode.hpp"

#include <algorithm>
#include <utility>

#include "platform/text.hpp"
#include "service/values.hpp"

namespace quenvar::service {
namespace {

// Far deeper than any answer of the service. Copying, comparing and writing a JSON value
// recurse once per level, so a body of a few hundred kilobytes of nested brackets would
// otherwise overflow a worker's stack.
constexpr std::size_t MAX_JSON_DEPTH = 512;

// Far more values than any answer of the service holds (a list of 10,000 servers has
// about 120,000). Each value costs far more memory than its text: 16 MiB of "{}," would
// otherwise become 5.6 million server records and over 2 GiB.
constexpr std::size_t MAX_JSON_VALUES = 250000;

// The depth is exact for valid JSON; for anything else the parser decides anyway. Values
// are counted, a little generously, by the brackets and commas that introduce them.
bool beyond_limits(std::string_view json) {
  std::size_t depth = 0;
  std::size_t values = 1;
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_JSON_DEPTH || ++values > MAX_JSON_VALUES) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',' && ++values > MAX_JSON_VALUES) {
      return true;
    }
  }
  return false;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape at `i` (the backslash), or -1.
long escaped_unit_at(std::string_view json, std::size_t i) {
  if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const int d = hex_digit(json[k]);
    if (d < 0) return -1;
    unit = unit * 16 + d;
  }
  return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Services that cut a string between the two halves of an escaped pair ("\ud83d" alone)
// write JSON that the parser refuses as a whole, so one server's name would make the
// whole list unreadable. Such a lone half becomes "\ufffd", as invalid UTF-8 does.
std::string repair_lone_surrogates(std::string json) {
  bool in_string = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      const long unit = escaped_unit_at(json, i);
      if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit_at(json, i + 6))) {
        i += 11;
      } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        json.replace(i, 6, "\\ufffd");
        i += 5;
      } else {
        ++i;  // the escaped character, whatever it is
      }
    }
  }
  return json;
}

}  // namespace

Json decode_answer(std::string_view raw) {
  if (raw.empty()) return nullptr;
  std::string decoded = repair_lone_surrogates(text::decode_utf8(raw));
  // Nesting or a count of values beyond the limits is read as text, not JSON.
  if (beyond_limits(decoded)) return Json(std::move(decoded));
  Json parsed = Json::parse(decoded, nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  return Json(std::move(decoded));
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

void check_validation(const Json& answer) {
  const Json* success = member(answer, "success");
  // Only the JSON value false rejects; 0, "false" or a missing member pass.
  if (success != nullptr && success->is_boolean() && !success->get<bool>()) {
    const Json* message = member(answer, "message");
    throw ApiError(message != nullptr && has_value(*message) ? to_text(*message) : "Login failed.");
  }
}

UserAccount account_from_details(const Json& details, const std::string& username) {
  const Json* data = member(details, "data");
  if (data == nullptr || !data->is_object()) throw ApiError("Login succeeded but account details were empty.");

  UserAccount account;
  account.id = member_number(*data, "id");
  account.username = member_text(*data, "username");
  if (account.username.empty()) account.username = username;
  account.status = member_text(*data, "status");
  const Json* expire = member(*data, "expireAt");
  account.expire_at = expire != nullptr ? *expire : Json(nullptr);
  account.wg_ip = member_text(*data, "wg_ip");
  account.wg_private_key = member_text(*data, "wg_private_key");
  account.wg_public_key = member_text(*data, "wg_public_key");
  account.created = member_text(*data, "created");
  account.updated = member_text(*data, "updated");
  return account;
}

std::vector<Server> servers_from_answer(const Json& answer) {
  const Json* data = member(answer, "data");
  if (data == nullptr || !data->is_array()) throw ApiError("Server list response was invalid.");

  std::vector<Server> servers;
  for (const Json& item : *data) {
    if (!item.is_object()) continue;
    const Json* visible = member(item, "visible");
    // Only a value that reads as the number 0 hides a server; null or "" do not.
    try {
      if (to_whole_number(visible != nullptr ? *visible : Json(1)) == 0) continue;
    } catch (const ConversionError&) {
    }
    Server s;
    s.id = member_number(item, "id");
    s.name = member_text(item, "name");
    s.ip = member_text(item, "ip");
    s.country_code = member_text(item, "country_code");
    s.city = member_text(item, "city");
    s.capacity = member_number(item, "capacity");
    s.icon = member_text(item, "icon");
    s.status = member_number(item, "status", 1);
    s.visible = member_number(item, "visible", 1);
    s.hostid = member_number(item, "hostid");
    s.cpu = member_text(item, "cpu");
    servers.push_back(std::move(s));
  }
  // Byte order of UTF-8 is code point order; equal keys keep the service's order.
  std::stable_sort(servers.begin(), servers.end(), [](const Server& a, const Server& b) {
    const auto key = [](const Server& s) {
      return std::pair(text::ascii_upper(s.country_code), s.city.empty() ? s.name : s.city);
    };
    return key(a) < key(b);
  });
  return servers;
}

}  // namespace quenvar::service
