// Starts the real window and says "mapped" once the sign-in screen is on screen; the
// benchmark times this from process start and reads its peak RSS.
#include <cstdio>

#include "tests/support/app_probe.hpp"

int main(int, char** argv) {
  quenvar::window::QuenvarApp app(argv[0]);
  quenvar::window::AppProbe probe{app};
  auto& tk = probe.tk();
  for (int i = 0; i < 1000 && tk.call({"winfo", "ismapped", probe.login_card()}).str() != "1"; ++i) {
    tk.call({"update"});
  }
  tk.call({"update"});
  std::puts("mapped");
  std::fflush(stdout);
  return 0;
}
