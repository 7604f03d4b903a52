/*
 * Turns the client's operations into HTTP requests and the answers into records, configuration
 * texts or errors. The public operations go through _request, which builds the URL and headers,
 * runs http::perform, logs the outcome and decodes the body; the functions of decode.hpp then pick
 * the result out of the JSON. A failed exchange or a status outside 200 to 299 mostly surfaces as
 * ApiError, while cancellation and a body broken off midway pass through as other exceptions.
 * Credentials are registered with the activity log before the request that carries them is sent.
 */
#include "service/api_client.hpp"

#include <algorithm>
#include <chrono>

#include "platform/activity_log.hpp"
#include "platform/text.hpp"
#include "service/decode.hpp"
#include "service/encoding.hpp"
#include "service/http.hpp"
#include "service/settings.hpp"
#include "service/values.hpp"

namespace quenvar::service {
namespace {

// Replaces the first header whose name matches in any case, or appends a new one, so "accept" from
// a caller takes the place of "Accept" instead of being sent beside it.
void set_header(Pairs& headers, const std::string& name, const std::string& value) {
  auto it = std::find_if(headers.begin(), headers.end(),
                         [&](const auto& h) { return text::equal_ignoring_case(h.first, name); });
  if (it == headers.end())
    headers.emplace_back(name, value);
  else
    *it = {name, value};
}

bool has_header(const Pairs& headers, const std::string& name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return text::equal_ignoring_case(h.first, name); });
}

// The log hides a bearer's token wherever it appears; the placeholder carries no credential.
std::string told_to_the_log(std::string bearer) {
  // The first seven characters, "Bearer ", are cut off so that the bare token is hidden too;
  // substr throws std::out_of_range for a shorter text, so callers pass a bearer that has its
  // prefix.
  if (bearer != CLIENT_PLACEHOLDER_BEARER)
    platform::activity_log::add_secret(std::string_view(bearer).substr(std::string_view("Bearer ").size()));
  return bearer;
}

}  // namespace

VpnResellersClient::VpnResellersClient(double timeout, std::string base_url, std::string bearer)
    : timeout_(timeout), fixed_base_url_(std::move(base_url)), fixed_bearer_(std::move(bearer)) {}

std::string VpnResellersClient::base_url() const {
  if (!fixed_base_url_.empty()) return fixed_base_url_;
  return resolve_base_url();
}

std::string VpnResellersClient::bearer() const {
  if (!fixed_bearer_.empty()) return told_to_the_log(normalise_bearer(text::trim(fixed_bearer_)));
  return told_to_the_log(resolve_api_bearer());
}

Json VpnResellersClient::_request(const std::string& method, const std::string& path, const std::string& version,
                                  const Pairs& headers, const std::optional<Pairs>& form, const Pairs& query,
                                  const std::string& auth_bearer) const {
  // Leading slashes of the path are dropped: "/servers" and "servers" give the same URL. For an
  // empty or all-slash path the search returns npos, which min turns into the size, so substr
  // yields "" instead of throwing. No slash is put between base and version, so the base URL must
  // end with one.
  std::string url = base_url() + version + path.substr(std::min(path.find_first_not_of('/'), path.size()));
  if (!query.empty()) {
    url += '?';
    url += encoding::form_encode(query);
  }

  Pairs h{{"Accept", ACCEPT}, {"User-Agent", USER_AGENT}};
  for (const auto& [name, value] : headers) set_header(h, name, value);
  // A caller's own Authorization, such as the Basic token of login, wins. Otherwise auth_bearer is
  // used as given, and bearer() is resolved just when both are absent.
  if (!has_header(h, "Authorization")) h.emplace_back("Authorization", auth_bearer.empty() ? bearer() : auth_bearer);

  http::Request request{method, url, {}, std::nullopt, timeout_};
  if (form) {
    // A form carries the password: it goes to the service's own address or nowhere.
    request.same_origin_redirects_only = true;
    request.body = encoding::form_encode(*form);
    // Set after the caller's headers, so the type matches the encoded body whatever the caller
    // named.
    set_header(h, "Content-Type", "application/x-www-form-urlencoded");
  }
  request.headers = std::move(h);

  // The record for support names the endpoint, never the query or the body.
  const std::string logged_path = "/" + version + path.substr(std::min(path.find_first_not_of('/'), path.size()));
  const auto started = std::chrono::steady_clock::now();
  const auto log_answer = [&](int status) {
    platform::activity_log::answer(
        method, logged_path, status,
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  };
  http::Response response;
  try {
    response = http::perform(request);
    log_answer(response.status);
  } catch (const http::NoAnswer& e) {
    // Status 0 in the log stands for an exchange that brought no answer.
    log_answer(0);
    ApiError error(std::string("Network error: ") + e.what());
    error.help = http::no_answer_help(e.why);
    throw error;
  } catch (const http::TooLarge&) {
    throw ApiError("The service's answer was too large (more than " +
                   std::to_string(http::MAX_ANSWER_BYTES / (1024 * 1024)) + " MiB).");
  }
  if (response.status >= 200 && response.status <= 299) return decode_answer(response.body);

  Json body = decode_answer(response.body);
  std::string message = _extract_error(body);
  if (message.empty()) message = "HTTP " + std::to_string(response.status);
  // The message is taken from the body first, because the body is moved into the error here.
  throw ApiError(message, response.status, std::move(body));
}

// Finds the text to show for a failed request: the first usable one of "message", "error" and
// "detail", then the entries of "errors", then a plain text body. An empty result makes _request
// fall back to "HTTP 502" or the like.
std::string VpnResellersClient::_extract_error(const Json& body) {
  if (body.is_object()) {
    for (const char* key : {"message", "error", "detail"}) {
      const Json* v = member(body, key);
      if (v != nullptr && has_value(*v)) return to_text(*v);
    }
    const Json* errors = member(body, "errors");
    if (errors != nullptr && errors->is_object()) {
      std::string joined;
      // Tracks whether a piece was added, which joined.empty() could not tell if the first piece
      // were empty text. With {"email": ["taken", "short"], "name": "bad"} the result is "taken;
      // short; bad"; empty lists add nothing.
      bool any = false;
      auto piece = [&](const Json& v) {
        if (any) joined += "; ";
        joined += to_text(v);
        any = true;
      };
      for (const auto& [field, value] : errors->items()) {
        if (value.is_array()) {
          for (const auto& element : value) piece(element);
        } else {
          piece(value);
        }
      }
      if (any) return joined;
    }
    return {};
  }
  if (body.is_string()) {
    const auto& s = body.get_ref<const std::string&>();
    // decode_answer hands over a non-JSON body as a string, which may be a whole HTML page, so the
    // message is cut to 400 characters.
    if (!text::is_blank(s)) return text::first_chars(s, 400);
  }
  return {};
}

UserAccount VpnResellersClient::login(const std::string& username, const std::string& password) const {
  const std::string user = text::trim(username);
  const std::string pass = text::trim(password);
  if (user.empty() || pass.empty()) throw ApiError("Username and password are required.");

  // Throws when the service rejects the pair, so the details below are requested after an accepted
  // validation.
  check_validation(_request("POST", "accounts/validate", "v3_2/", {}, Pairs{{"username", user}, {"password", pass}}));

  // Base64 can be reversed to the password, so the token is made a secret for the log before it is
  // used.
  const std::string token = encoding::base64_encode(user + ":" + pass);
  platform::activity_log::add_secret(token);
  // No form: curl follows a redirect of this one, and sends no Authorization header that
  // the caller set to another scheme, host or port (CURLOPT_UNRESTRICTED_AUTH stays off),
  // so the Basic token, like the form, reaches the service's own address only.
  UserAccount account = account_from_details(_request("GET", "private/accounts/" + encoding::path_segment(user),
                                                      "v3_1/", {{"Authorization", "Basic " + token}}),
                                             user);
  platform::activity_log::add_secret(account.wg_private_key);
  return account;
}

std::vector<Server> VpnResellersClient::get_servers() const {
  return servers_from_answer(_request("GET", "servers", "v3_2/"));
}

std::string VpnResellersClient::get_openvpn_config(long long server_id, const std::string& port_id) const {
  const Json answer = _request("GET", "configuration", "v3_2/", {}, std::nullopt,
                               {{"server_id", std::to_string(server_id)}, {"port_id", port_id}});
  const Json* data = member(answer, "data");
  if (data == nullptr || !data->is_object()) throw ApiError("OpenVPN configuration response was invalid.");

  // The text inside the answer is preferred; the download address is tried when that text is
  // empty.
  std::string body = member_text(*data, "file_body");
  const Json* download = member(*data, "download_url");
  if (body.empty() && download != nullptr && has_value(*download)) {
    // A plain fetch: its failures are not service errors and are left to the caller.
    http::Request request{"GET", to_text(*download), {{"User-Agent", USER_AGENT}}, std::nullopt, timeout_};
    // Calls http::perform directly, so the request to this address carries no bearer and leaves no
    // entry through log_answer.
    http::Response response = http::perform(request);
    if (response.status < 200 || response.status > 299)
      throw std::runtime_error("OpenVPN configuration download failed with HTTP " + std::to_string(response.status) +
                               ".");
    body = text::decode_utf8(response.body);
  }
  if (body.empty()) throw ApiError("OpenVPN configuration was empty.");
  return body;
}

std::string VpnResellersClient::get_wireguard_config_from_api(long long user_id, long long server_id) const {
  Json answer;
  try {
    answer = _request("GET", "accounts/" + std::to_string(user_id) + "/wireguard-configuration", "v3_2/", {},
                      std::nullopt, {{"server_id", std::to_string(server_id)}});
  } catch (const ApiError&) {
    // An empty text means no configuration was obtained. Since _request turns a missing network
    // answer into ApiError, that case ends here as well as an error status; a cancellation still
    // reaches the caller.
    return {};
  }
  const Json* data = member(answer, "data");
  if (data == nullptr || !data->is_object()) return {};
  return member_text(*data, "file_body");
}

}  // namespace quenvar::service
