#pragma once
// One plugin call through a router from window "main" of the application's own content, with
// its answer as the page receives it: "ok " or "err " and the value's JSON text.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "shell/call_router.hpp"

namespace veltrun::shell {

inline std::string call_plugin(const CallRouter& router, std::string_view command,
                               const nlohmann::json& args) {
  std::optional<CallOutcome> outcome;
  router.route(CallSource{"main", "main", true, "veltrun://localhost/"}, command, args,
               Responder([&](CallOutcome o) { outcome = std::move(o); }, std::string(command)));
  EXPECT_TRUE(outcome) << command << " left unanswered";
  return outcome ? (outcome->ok ? "ok " : "err ") + outcome->json : "";
}

// The answer of a refusal with `text`.
inline std::string refusal(std::string_view text) { return "err " + nlohmann::json(text).dump(); }

}  // namespace veltrun::shell
