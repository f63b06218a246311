#pragma once
// Reads back what an event batch's script hands the page, for the tests of the hub and the pump.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace veltrun::shell {

inline constexpr std::string_view script_head =
    "window.__veltrun_deliver__&&window.__veltrun_deliver__('";
inline constexpr std::string_view argument_head = "window.__veltrun_deliver__(";

// The JSON a batch script hands the page, read back from its string literal or its argument.
inline std::string text_of(const std::string& script) {
  if (script.starts_with(argument_head)) {
    EXPECT_TRUE(script.ends_with(");")) << script;
    return script.substr(argument_head.size(), script.size() - argument_head.size() - 2);
  }
  EXPECT_TRUE(script.starts_with(script_head)) << script;
  EXPECT_TRUE(script.ends_with("');")) << script;
  std::string_view literal(script);
  literal = literal.substr(script_head.size(), literal.size() - script_head.size() - 3);
  std::string text;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    if (literal[i] != '\\') {
      EXPECT_NE(literal[i], '\'') << "unescaped quote in " << script;
      text += literal[i];
    } else if (literal.substr(i, 6) == "\\u2028" || literal.substr(i, 6) == "\\u2029") {
      text += literal[i + 5] == '8' ? "\u2028" : "\u2029";
      i += 5;
    } else {
      text += literal[++i];
    }
  }
  return text;
}

// The payloads of a batch in delivery order, whatever runs they came in
// ([[event, recipients, [payload, ...]], ...]).
inline std::vector<nlohmann::json> payloads_of(const nlohmann::json& batch) {
  std::vector<nlohmann::json> payloads;
  for (const auto& run : batch) {
    for (const auto& payload : run[2]) payloads.push_back(payload);
  }
  return payloads;
}

inline std::vector<nlohmann::json> payloads_of_script(const std::string& script) {
  return payloads_of(nlohmann::json::parse(text_of(script)));
}

}  // namespace veltrun::shell
