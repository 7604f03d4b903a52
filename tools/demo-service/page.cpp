// quenvar-demo-page: the small web page behind the demo's tunnels. The demo sandbox
// (scripts/demo-sandbox) runs one in each demo server's network namespace, at the
// tunnel's name server address, which only the tunnel reaches: what it answers names
// the server and the address it saw the visitor come from, the tunnel's.
//
//   quenvar-demo-page --listen ADDRESS [--port N] --name TEXT
//
// The port defaults to 80. SIGINT or SIGTERM ends it (it keeps no state).
#include <httplib.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace {

[[noreturn]] void usage(const std::string& problem) {
  std::cerr << "quenvar-demo-page: " << problem << "\n"
            << "usage: quenvar-demo-page --listen ADDRESS [--port N] --name TEXT\n";
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::string address, name;
  int port = 80;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + arg);
    const std::string value = argv[++i];
    if (arg == "--listen") {
      address = value;
    } else if (arg == "--name") {
      name = value;
    } else if (arg == "--port") {
      try {
        std::size_t used = 0;
        port = std::stoi(value, &used);
        if (used != value.size() || port < 1 || port > 65535) throw std::out_of_range(value);
      } catch (const std::exception&) {
        usage("not a port: " + value);
      }
    } else {
      usage("unknown option " + arg);
    }
  }
  if (address.empty() || name.empty()) usage("--listen and --name are needed");

  httplib::Server svr;
  svr.Get("/", [&name](const httplib::Request& req, httplib::Response& res) {
    res.set_content("Quenvar demo server " + name + "\nYou reached it through the WireGuard tunnel, from " +
                        req.remote_addr + ".\n",
                    "text/plain; charset=utf-8");
  });
  if (!svr.bind_to_port(address, port)) {
    std::cerr << "quenvar-demo-page: cannot listen on " << address << ":" << port << "\n";
    return 1;
  }
  std::cout << "serving http://" << address << ":" << port << "/" << std::endl;
  return svr.listen_after_bind() ? 0 : 1;
}
