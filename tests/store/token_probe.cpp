// Saves or loads the token through a ConfigStore in a process of its own, for the cases that
// need another environment than the test's: no session bus, or another user's Secret Service.
//   token_probe save DATA_DIR TOKEN   prints "saved"
//   token_probe load DATA_DIR         prints the token, or "(none)"
// A failing store operation prints its error text and exits with 1.
#include <cstdio>
#include <string>

#include "store/config_store.hpp"

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  if (!(command == "load" && argc == 3) && !(command == "save" && argc == 4)) {
    std::fputs("usage: token_probe save DATA_DIR TOKEN | load DATA_DIR\n", stderr);
    return 2;
  }
  const veltrun::ConfigStore store(argv[2]);
  if (command == "save") {
    auto saved =
        store.save_settings({.frpc_path = "", .minimize_to_tray = true, .frp_token = argv[3]});
    std::puts(saved ? "saved" : saved.error().c_str());
    return saved ? 0 : 1;
  }
  auto loaded = store.load_settings();
  if (!loaded) {
    std::puts(loaded.error().c_str());
    return 1;
  }
  std::puts(loaded->frp_token ? loaded->frp_token->c_str() : "(none)");
  return 0;
}
