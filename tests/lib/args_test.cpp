// Decoding text and unsigned arguments out of a call, with the shell's rejection texts.
#include "lib/args.hpp"

#include <gtest/gtest.h>

namespace veltrun {
namespace {

// Arguments are run through decode_arg, and its result, a value or an error, is flattened to one
// string and compared with the expected text. The call carries an empty responder, since decoding
// reports through its return value. The expected errors begin by naming the argument and the
// command; the rest tells apart a wrong type, a number out of range, a missing key and a payload
// that has no keys.
CommandCall call_with(std::string name, shell::CallArgs args) {
  return CommandCall{.name = std::move(name), .args = std::move(args), .respond = {}};
}

// Values are marked with "= ", so a decoded text cannot pass for an error, and an empty string
// still shows as "= ".
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
  if (!result) return result.error();
  // The choice is made at compile time because std::to_string takes no std::string, so the other
  // branch must not be compiled for text.
  if constexpr (std::is_same_v<T, std::string>) {
    return "= " + *result;
  } else {
    return "= " + std::to_string(*result);
  }
}

// The kind the parser gives a number decides the error. 4294967295 is the largest u32; 4294967296
// is still an integer, so its value is refused. 18446744073709551616 is 2 to the 64th, too big for
// the parser's integers, so it arrives as floating point and its type is refused. For the same
// reason 7.0 and 8e1 fail although they are whole numbers.
TEST(DecodeU32Arg, AcceptsOnlyIntegersOfThirtyTwoBits) {
  const std::string prefix = "invalid args `clientId` for command `api_get_client_config`: ";
  struct Case {
    // Kept as text so that the spelling of a number, such as -0 or 8e1, goes through the real
    // parser.
    const char* args;
    std::string expected;
  } cases[] = {
      {R"({"clientId": 7})", "= 7"},
      {R"({"clientId": 0})", "= 0"},
      {R"({"clientId": 4294967295})", "= 4294967295"},
      {R"({"clientId": 7, "other": "ignored"})", "= 7"},
      {R"({"clientId": "7"})", prefix + "invalid type: string \"7\", expected u32"},
      {R"({"clientId": 7.5})", prefix + "invalid type: floating point `7.5`, expected u32"},
      {R"({"clientId": 7.0})", prefix + "invalid type: floating point `7.0`, expected u32"},
      {R"({"clientId": 8e1})", prefix + "invalid type: floating point `80.0`, expected u32"},
      {R"({"clientId": 0.000001})",
       prefix + "invalid type: floating point `0.000001`, expected u32"},
      // The parser keeps no sign on an integer zero; the record readers read it as 0 too.
      {R"({"clientId": -0})", "= 0"},
      {R"({"clientId": -1})", prefix + "invalid value: integer `-1`, expected u32"},
      {R"({"clientId": 4294967296})", prefix + "invalid value: integer `4294967296`, expected u32"},
      {R"({"clientId": 18446744073709551616})",
       prefix + "invalid type: floating point `18446744073709551616.0`, expected u32"},
      {R"({"clientId": null})", prefix + "invalid type: null, expected u32"},
      {R"({"clientId": true})", prefix + "invalid type: boolean `true`, expected u32"},
      {R"({"clientId": [7]})", prefix + "invalid type: sequence, expected u32"},
      {R"({"clientId": {}})", prefix + "invalid type: map, expected u32"},
      {R"({"clientid": 7})",
       prefix + "command api_get_client_config missing required key clientId"},
      {R"({})", prefix + "command api_get_client_config missing required key clientId"},
      {R"([7])", prefix + "command api_get_client_config missing required key clientId"},
      {R"(null)", prefix + "command api_get_client_config missing required key clientId"},
  };
  for (const auto& c : cases) {
    auto call = call_with("api_get_client_config", nlohmann::json::parse(c.args));
    EXPECT_EQ(outcome(decode_arg<std::uint32_t>(call, "clientId")), c.expected) << c.args;
  }
}

// Text is taken as it stands: blanks are kept, an empty string is a value, and numbers or booleans
// are not converted. In the last row the whole payload is a string, which has no keys, so id
// counts as missing.
TEST(DecodeTextArg, AcceptsOnlyStrings) {
  const std::string prefix = "invalid args `id` for command `frpc_stop`: ";
  struct Case {
    const char* args;
    std::string expected;
  } cases[] = {
      {R"({"id": "a1"})", "= a1"},
      {R"({"id": ""})", "= "},
      {R"({"id": " 中文 "})", "=  中文 "},
      {R"({"id": 5})", prefix + "invalid type: integer `5`, expected a string"},
      {R"({"id": null})", prefix + "invalid type: null, expected a string"},
      {R"({"id": false})", prefix + "invalid type: boolean `false`, expected a string"},
      {R"({"id": ["a"]})", prefix + "invalid type: sequence, expected a string"},
      {R"({"ID": "a1"})", prefix + "command frpc_stop missing required key id"},
      {R"("a1")", prefix + "command frpc_stop missing required key id"},
  };
  for (const auto& c : cases) {
    auto call = call_with("frpc_stop", nlohmann::json::parse(c.args));
    EXPECT_EQ(outcome(decode_arg<std::string>(call, "id")), c.expected) << c.args;
  }
}

// Asking for text and for a u32 gives the same wording, so the kind of payload is reported before
// the wanted type matters.
TEST(DecodeArgs, ABytesPayloadHasNoKeys) {
  auto call = call_with("frpc_stop", shell::BytesPayload{"raw"});
  EXPECT_EQ(outcome(decode_arg<std::string>(call, "id")),
            "invalid args `id` for command `frpc_stop`: command frpc_stop expected a value for key "
            "id but the IPC "
            "call used a bytes payload");
  // The command name only goes into the message: clientId can be asked of frpc_stop here without
  // any command being looked up.
  EXPECT_EQ(outcome(decode_arg<std::uint32_t>(call, "clientId")),
            "invalid args `clientId` for command `frpc_stop`: command frpc_stop expected a value "
            "for key clientId "
            "but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace veltrun
