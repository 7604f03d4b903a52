// The account service's answers, as bytes off the network, through the client's decoding:
// the last byte picks the answer (validation, account details, server list, error body),
// the rest is the body.
#include <fuzzer/FuzzedDataProvider.h>

#include "platform/text.hpp"
#include "service/api_client.hpp"
#include "service/decode.hpp"
#include "service/values.hpp"
#include "tests/fuzz/fuzz_check.hpp"

namespace {

using quenvar::service::ApiError;
using quenvar::service::ConversionError;
using quenvar::service::Json;
using quenvar::service::Server;

// The order the server list must come in: country code without regard to ASCII case, then city, or
// the name where the city is empty. Code "de", no city and name "Berlin-1" give {"DE",
// "Berlin-1"}; the second part is compared with its case kept.
std::pair<std::string, std::string> sort_key(const Server& s) {
  return {quenvar::text::ascii_upper(s.country_code), s.city.empty() ? s.name : s.city};
}

void validation(const Json& answer) {
  const Json* success = quenvar::service::member(answer, "success");
  // Only a literal JSON false is a rejection; an absent member, null, 0 or the text "false" has to
  // pass check_validation.
  const bool rejects = success != nullptr && *success == Json(false);
  try {
    quenvar::service::check_validation(answer);
    // FUZZ_CHECK aborts instead of throwing, so the handler below cannot swallow a failed check.
    FUZZ_CHECK(!rejects);
  } catch (const ApiError& e) {
    FUZZ_CHECK(rejects);
    FUZZ_CHECK(!std::string(e.what()).empty());
    FUZZ_CHECK(!e.status.has_value());
  }
}

void account_details(const Json& details) {
  try {
    const auto account = quenvar::service::account_from_details(details, "alice");
    FUZZ_CHECK(!account.username.empty());
    FUZZ_CHECK(account.password.empty());
  } catch (const ApiError&) {
    // This refusal is right only when data is absent or not an object; an object may still fail,
    // but as a ConversionError.
    const Json* data = quenvar::service::member(details, "data");
    FUZZ_CHECK(data == nullptr || !data->is_object());
  } catch (const ConversionError&) {
  }
}

void server_list(const Json& answer) {
  try {
    const auto servers = quenvar::service::servers_from_answer(answer);
    const Json& data = answer.at("data");
    std::size_t objects = 0;
    for (const auto& item : data) objects += item.is_object() ? 1 : 0;
    FUZZ_CHECK(servers.size() <= objects);
    // Neighbours with equal keys pass: only a key smaller than the one before it breaks the order.
    for (std::size_t i = 1; i < servers.size(); ++i) FUZZ_CHECK(!(sort_key(servers[i]) < sort_key(servers[i - 1])));
  } catch (const ApiError&) {
    const Json* data = quenvar::service::member(answer, "data");
    FUZZ_CHECK(data == nullptr || !data->is_array());
  } catch (const ConversionError&) {
  }
}

void error_body(const Json& body) {
  const std::string message = quenvar::service::VpnResellersClient::_extract_error(body);
  const auto cps = quenvar::fuzz::utf8_code_points(message);
  FUZZ_CHECK(cps.has_value());
  if (body.is_string()) {
    const auto& text = body.get_ref<const std::string&>();
    // The limit counts code points, not bytes: 400 three-byte characters make 1200 bytes and still
    // fit.
    FUZZ_CHECK(cps->size() <= 400);
    FUZZ_CHECK(text.compare(0, message.size(), message) == 0);
    FUZZ_CHECK(message.empty() == quenvar::text::is_blank(text));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // Must be drawn before the rest is consumed. A final byte of 6 gives 6 % 4 = 2, the server list;
  // empty input gives 0.
  const auto which = input.ConsumeIntegralInRange<int>(0, 3);
  const std::string raw = input.ConsumeRemainingBytesAsString();
  const Json decoded = quenvar::service::decode_answer(raw);
  if (raw.empty()) FUZZ_CHECK(decoded.is_null());
  if (decoded.is_string()) FUZZ_CHECK(quenvar::fuzz::utf8_code_points(decoded.get_ref<const std::string&>()));
  switch (which) {
    case 0:
      validation(decoded);
      break;
    case 1:
      account_details(decoded);
      break;
    case 2:
      server_list(decoded);
      break;
    default:
      error_body(decoded);
      break;
  }
  return 0;
}
