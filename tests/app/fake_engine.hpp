#pragma once
// An engine without a display: it records what the program asks of it, in order, as short
// lines ("show main", "request_exit 0", "create_tray main-tray"), so a handler's effect reads
// as one list.
#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/engine.hpp"

namespace veltrun::testing {

class FakeEngine final : public shell::Engine {
 public:
  std::set<std::string, std::less<>> windows{"main"};
  std::optional<std::string> tray_error;            // create_tray fails with it when set
  std::optional<shell::TrayConfig> tray;            // the last tray created
  std::vector<std::uint8_t> tray_icon_pixels;       // copied: the config's span may dangle later
  const std::atomic<bool>* watched_flag = nullptr;  // its value is logged with request_exit
  std::vector<std::string> calls;

  std::expected<void, std::string> create_window(const shell::WindowConfig& config) override {
    windows.insert(config.label);
    return {};
  }
  bool has_window(std::string_view label) const override { return windows.contains(label); }
  bool show_window(std::string_view label) override { return record("show", label); }
  bool hide_window(std::string_view label) override { return record("hide", label); }
  bool unminimize_window(std::string_view label) override { return record("unminimize", label); }
  bool focus_window(std::string_view label) override { return record("focus", label); }
  bool close_window(std::string_view label) override { return record("close", label); }
  void emit(std::string event, nlohmann::json) override { calls.push_back("emit " + event); }
  void request_exit(int code) override {
    std::string line = "request_exit " + std::to_string(code);
    if (watched_flag) line += watched_flag->load() ? " (quitting)" : " (not quitting)";
    calls.push_back(line);
  }
  std::expected<void, std::string> create_tray(const shell::TrayConfig& config) override {
    calls.push_back("create_tray " + config.id);
    if (tray_error) return std::unexpected(*tray_error);
    tray = config;
    tray_icon_pixels.assign(config.icon.rgba.begin(), config.icon.rgba.end());
    return {};
  }
  int run() override { return 0; }

 private:
  bool record(std::string_view what, std::string_view label) {
    calls.push_back(std::string(what) + " " + std::string(label));
    return windows.contains(label);
  }
};

}  // namespace veltrun::testing
