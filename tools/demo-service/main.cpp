// quenvar-demo-service: a local stand-in for the account service, for trying the program
// and for end-to-end tests. It speaks the five operations of the service interface on
// 127.0.0.1 and checks authorisation as the real service and the vendor's proxy do:
// the bearer operations take the client's placeholder bearer (which the proxy would
// swap for the reseller token) or this demo's own token; the account details take only
// the account's own Basic credentials.
//
//   quenvar-demo-service [--port N] [--accounts FILE] [--servers FILE] [--cert FILE --key FILE]
//
// --port 0 (the default) picks a free port. The first line of standard output is always
// "listening on http://127.0.0.1:PORT/". --accounts replaces the built-in accounts with a
// JSON list of account objects (username, password and the account detail members);
// --servers replaces the built-in server list with a JSON list of server objects.
// --cert and --key (PEM files, both or neither) make it speak HTTPS; the first line then
// says "https://".
// SIGINT or SIGTERM stops it cleanly (exit status 0).
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/demo-service/demo_data.hpp"

#ifndef QUENVAR_PLACEHOLDER_BEARER_WORD
#error "QUENVAR_PLACEHOLDER_BEARER_WORD must be set by the build"
#endif
#ifndef QUENVAR_WG_SERVER_PUBLIC_KEY
#error "QUENVAR_WG_SERVER_PUBLIC_KEY must be set by the build"
#endif

namespace quenvar::demo {
namespace {

// The reseller token this demo stands for; a client configured with it reaches the demo
// "directly", as it would reach the reseller API with a token of its own.
constexpr const char* DEMO_TOKEN = "demo-reseller-token";

struct Options {
  int port = 0;
  std::optional<std::string> accounts_file;
  std::optional<std::string> servers_file;
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
};

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "quenvar-demo-service: " << problem << "\n"
            << "usage: quenvar-demo-service [--port N] [--accounts FILE] [--servers FILE] [--cert FILE --key FILE]\n";
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--port") {
      try {
        std::size_t used = 0;
        o.port = std::stoi(value, &used);
        if (used != value.size() || o.port < 0 || o.port > 65535) throw std::out_of_range(value);
      } catch (const std::exception&) {
        usage("not a port: " + value);
      }
    } else if (arg == "--accounts") {
      o.accounts_file = value;
    } else if (arg == "--servers") {
      o.servers_file = value;
    } else if (arg == "--cert") {
      o.cert_file = value;
    } else if (arg == "--key") {
      o.key_file = value;
    } else {
      usage("unknown option " + arg);
    }
  }
  if (o.cert_file.has_value() != o.key_file.has_value()) usage("--cert and --key go together");
  return o;
}

Json load_list(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  Json doc = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
  if (!doc.is_array()) throw std::runtime_error(path + " does not hold a JSON list");
  for (const auto& item : doc)
    if (!item.is_object()) throw std::runtime_error(path + " holds something other than objects");
  return doc;
}

void reply(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
  reply(res, status, {{"message", message}});
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// "<scheme> <credentials>" with the scheme compared without regard to case.
std::optional<std::string> credentials(const httplib::Request& req, const std::string& scheme) {
  const std::string auth = req.get_header_value("Authorization");
  const auto blank = auth.find(' ');
  if (blank == std::string::npos || lower(auth.substr(0, blank)) != scheme) return std::nullopt;
  return auth.substr(blank + 1);
}

bool bearer_ok(const httplib::Request& req, httplib::Response& res) {
  const auto token = credentials(req, "bearer");
  if (token && (*token == QUENVAR_PLACEHOLDER_BEARER_WORD || *token == DEMO_TOKEN)) return true;
  refuse(res, 401, "Unauthenticated.");
  return false;
}

std::string base64_decode(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const auto pos = alphabet.find(c);
    if (pos == std::string::npos) return {};
    value = (value << 6) | static_cast<unsigned>(pos);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((value >> bits) & 0xFF));
    }
  }
  return out;
}

class DemoService {
 public:
  DemoService(Json accounts, Json servers) : accounts_(std::move(accounts)), servers_(std::move(servers)) {}

  void install(httplib::Server& svr) {
    svr.Post("/v3_2/accounts/validate", [this](const auto& req, auto& res) { validate(req, res); });
    svr.Get(R"(/v3_1/private/accounts/(.+))", [this](const auto& req, auto& res) { details(req, res); });
    svr.Get("/v3_2/servers", [this](const auto& req, auto& res) {
      if (bearer_ok(req, res)) reply(res, 200, {{"data", servers_}});
    });
    svr.Get("/v3_2/configuration", [this](const auto& req, auto& res) { openvpn(req, res); });
    svr.Get(R"(/v3_2/accounts/(\d+)/wireguard-configuration)",
            [this](const auto& req, auto& res) { wireguard(req, res); });
    svr.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
      if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
      refuse(res, res.status, res.status == 404 ? "Not found." : "Request failed.");
      return httplib::Server::HandlerResponse::Handled;
    }));
  }

 private:
  const Json* account_named(const std::string& username) const {
    for (const auto& a : accounts_)
      if (a.value("username", "") == username) return &a;
    return nullptr;
  }

  static Json details_of(const Json& account) {
    Json d = account;
    d.erase("password");
    return d;
  }

  void validate(const httplib::Request& req, httplib::Response& res) const {
    if (!bearer_ok(req, res)) return;
    Json errors = Json::object();
    for (const char* field : {"username", "password"})
      if (req.get_param_value(field).empty())
        errors[field] = Json::array({std::string("The ") + field + " field is required."});
    if (!errors.empty()) return reply(res, 422, {{"message", "The given data was invalid."}, {"errors", errors}});
    const Json* a = account_named(req.get_param_value("username"));
    if (a == nullptr || a->value("password", "") != req.get_param_value("password"))
      return reply(res, 200, {{"success", false}, {"message", "Invalid username or password."}});
    reply(res, 200, {{"success", true}, {"message", "Credentials are valid."}});
  }

  void details(const httplib::Request& req, httplib::Response& res) const {
    const std::string username = req.matches[1];
    const auto basic = credentials(req, "basic");
    const std::string pair = basic ? base64_decode(*basic) : std::string();
    const auto colon = pair.find(':');
    const Json* a = colon == std::string::npos ? nullptr : account_named(pair.substr(0, colon));
    if (a == nullptr || a->value("password", "") != pair.substr(colon + 1)) return refuse(res, 401, "Unauthenticated.");
    if (a->value("username", "") != username) return refuse(res, 403, "This action is unauthorized.");
    reply(res, 200, {{"data", details_of(*a)}});
  }

  const Json* server_with_id(const std::string& id) const {
    for (const auto& s : servers_)
      if (s.contains("id") && s["id"].dump() == id) return &s;
    return nullptr;
  }

  void openvpn(const httplib::Request& req, httplib::Response& res) const {
    if (!bearer_ok(req, res)) return;
    const Json* s = server_with_id(req.get_param_value("server_id"));
    if (s == nullptr) return refuse(res, 404, "Server not found.");
    const std::string port = req.get_param_value("port_id");
    if (port != "1" && port != "2") return refuse(res, 422, "Unknown port.");
    const std::string ip = s->value("ip", "");
    std::string profile = "client\ndev tun\n";
    profile += port == "1" ? "proto udp\nremote " + ip + " 1194\n" : "proto tcp\nremote " + ip + " 443\n";
    profile +=
        "resolv-retry infinite\nnobind\npersist-key\npersist-tun\nauth-user-pass\n"
        "cipher AES-256-GCM\nverb 3\n";
    reply(res, 200, {{"data", {{"file_body", profile}}}});
  }

  void wireguard(const httplib::Request& req, httplib::Response& res) const {
    if (!bearer_ok(req, res)) return;
    const Json* account = nullptr;
    for (const auto& a : accounts_)
      if (a.contains("id") && a["id"].dump() == std::string(req.matches[1])) account = &a;
    if (account == nullptr) return refuse(res, 404, "Account not found.");
    const Json* s = server_with_id(req.get_param_value("server_id"));
    if (s == nullptr) return refuse(res, 404, "Server not found.");
    const auto text = [](const Json& o, const char* k) {
      auto it = o.find(k);
      return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string key = text(*account, "wg_private_key");
    std::string address = text(*account, "wg_ip");
    if (key.empty() || address.empty()) return refuse(res, 422, "The account has no WireGuard credentials.");
    if (address.find('/') == std::string::npos) address += "/32";
    const std::string conf = "[Interface]\nPrivateKey = " + key + "\nAddress = " + address +
                             "\nDNS = 172.16.0.1\n\n[Peer]\nPublicKey = " QUENVAR_WG_SERVER_PUBLIC_KEY
                             "\nAllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = " +
                             text(*s, "ip") + ":55888\nPersistentKeepalive = 25\n";
    reply(res, 200, {{"data", {{"file_body", conf}}}});
  }

  Json accounts_;
  Json servers_;
};

}  // namespace
}  // namespace quenvar::demo

int main(int argc, char** argv) {
  using namespace quenvar::demo;
  const Options options = parse_options(argc, argv);
  Json accounts;
  Json servers;
  try {
    accounts = options.accounts_file ? load_list(*options.accounts_file) : builtin_accounts();
    servers = options.servers_file ? load_list(*options.servers_file) : builtin_servers();
  } catch (const std::exception& e) {
    std::cerr << "quenvar-demo-service: " << e.what() << "\n";
    return 2;
  }

  // The signals are taken by one waiting thread, not a handler, so that stopping the
  // server happens in ordinary code. Blocked before any thread starts, so all inherit it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::vector<std::string> accounts_shown;
  for (const auto& a : accounts) {
    // Appended piece by piece: "literal" + std::string trips GCC 12's -Wrestrict (bug 105651).
    std::string line = "\"";
    line += a.value("username", "");
    line += "\"";
    if (!options.accounts_file) line += " / \"" + a.value("password", "") + "\"";
    const bool wireguard = a.contains("wg_private_key") && a["wg_private_key"].is_string() &&
                           !a["wg_private_key"].get<std::string>().empty();
    accounts_shown.push_back(line + (wireguard ? "  (WireGuard credentials)" : "  (no WireGuard credentials)"));
  }

  std::unique_ptr<httplib::Server> server;
  if (options.cert_file) {
    auto tls = std::make_unique<httplib::SSLServer>(options.cert_file->c_str(), options.key_file->c_str());
    if (!tls->is_valid()) {
      std::cerr << "quenvar-demo-service: the certificate or key could not be used\n";
      return 2;
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  httplib::Server& svr = *server;
  // Answers go out as they are written (headers and body are separate writes); with
  // Nagle's algorithm the body would wait for the client's delayed acknowledgement.
  svr.set_tcp_nodelay(true);
  DemoService service(std::move(accounts), servers);
  service.install(svr);
  const int port = options.port == 0 ? svr.bind_to_any_port("127.0.0.1")
                                     : (svr.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port < 0) {
    std::cerr << "quenvar-demo-service: cannot listen on 127.0.0.1:" << options.port << "\n";
    return 1;
  }

  std::cout << "listening on " << (options.cert_file ? "https" : "http") << "://127.0.0.1:" << port << "/" << std::endl;
  std::cout << "bearer tokens: \"Bearer " QUENVAR_PLACEHOLDER_BEARER_WORD "\" (the client's placeholder) or \"Bearer "
            << DEMO_TOKEN << "\"\n";
  std::cout << servers.size() << " servers; accounts:\n";
  // The built-in demo passwords are public (see demo_data.cpp); passwords from a file are not shown.
  for (const auto& a : accounts_shown) std::cout << "  " << a << "\n";
  std::cout << std::flush;

  std::atomic<bool> signalled{false};
  std::thread waiter([&svr, &signalled, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    signalled = true;
    svr.stop();
    // A client's idle kept-alive connection would hold the server's workers (and so this
    // exit) for the keep-alive time-out; nothing is owed to it, and no state needs saving.
    std::cout << std::flush;
    std::_Exit(0);
  });
  const bool ok = svr.listen_after_bind();
  // listen_after_bind also returns on its own failure; wake the waiter then.
  if (!signalled) pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  return ok ? 0 : 1;
}
