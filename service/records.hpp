#pragma once
// The records the account service client hands out, and the window's sign-in state.
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quenvar::service {

// Object members keep the order the service sent them in (error bodies rely on it).
using Json = nlohmann::ordered_json;

// Raised by every client operation. `message` is shown to the user unchanged and is
// also what(). `body` is the answer's body parsed as JSON where possible, else a JSON
// string holding the text; null when there was no answer or no body.
class ApiError : public std::runtime_error {
 public:
  explicit ApiError(const std::string& message, std::optional<int> status = std::nullopt, Json body = nullptr)
      : std::runtime_error(message), status(status), body(std::move(body)) {}
  std::string message() const { return what(); }
  std::optional<int> status;
  Json body;
  std::string help;  // one plain line for the user when the cause is known, else empty
};

struct UserAccount {
  long long id = 0;
  std::string username;
  // Left empty. Nothing reads it after the sign-in, and every connect copies the account
  // into a worker: the password stays in the sign-in's own values, and nowhere else.
  std::string password;
  std::string status;
  Json expire_at = nullptr;  // as the service sent it
  std::string wg_ip;
  std::string wg_private_key;
  std::string wg_public_key;
  std::string created;
  std::string updated;
};

struct Server {
  long long id = 0;
  std::string name;
  std::string ip;
  std::string country_code;
  std::string city;
  long long capacity = 0;
  std::string icon;
  long long status = 1;
  long long visible = 1;
  long long hostid = 0;
  std::string cpu;

  // "DE  ·  Berlin  (1.2.3.4)": country code upper-cased, the city (else the name), the address.
  std::string label() const;
};

struct Session {
  std::optional<UserAccount> user;
  std::vector<Server> servers;
  std::optional<long long> selected_server_id;
  std::string protocol = "wireguard";
};

}  // namespace quenvar::service
