// A page's message text through the bridge protocol and the router, as every backend hands it
// on: every answer names the call it answers, and trees nested deeper than the limit are
// refused before anything is built from them, whichever way the call would have gone.
#include "shell/bridge_protocol.hpp"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "shell/event_plugin.hpp"

namespace veltrun::shell {
namespace {

// `depth` arrays or objects nested in one another, innermost empty.
std::string nested(std::size_t depth, bool objects) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += objects ? "{}" : "[]";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

// The whole message nests `depth` deep: its outer array, the args object and what they hold.
std::string call_text(std::string_view command, std::size_t depth, bool objects) {
  const std::string name = "[7,\"" + std::string(command) + "\",";
  if (command == "plugin:event|emit") {
    return name + "{\"event\":\"page:x\",\"payload\":" + nested(depth - 3, objects) + "}]";
  }
  return name + nested(depth - 2, objects) + "]";
}

// A router as the engine has one: the event plugin beside a dispatch hook that keeps the
// arguments of "echo", as the program's hook does.
class ReceiveMessageTest : public ::testing::Test {
 protected:
  ReceiveMessageTest()
      : router([](std::string_view, const CallSource&) { return true; },
               [this](std::string_view command, CallArgs args, Responder&& responder) {
                 if (command != "echo") return responder.reject(not_found_text(command));
                 if (auto* bytes = std::get_if<BytesPayload>(&args)) {
                   dispatched_bytes.push_back(std::move(bytes->bytes));
                 } else {
                   dispatched.push_back(std::get<nlohmann::json>(std::move(args)));
                 }
                 responder.resolve(nullptr);
               }) {
    add_event_plugin(router, EventPluginHost{
                                 [this](const CallSource&) { return &hub; },
                                 [this](std::string event, nlohmann::json payload) {
                                   emitted.emplace_back(std::move(event), std::move(payload));
                                 },
                             });
  }

  std::string receive(std::string_view text) {
    std::vector<std::string> answers;
    receive_call_message(router, CallSource{"main", "main", true, "veltrun://localhost/"}, text,
                         [&](std::string answer) { answers.push_back(std::move(answer)); });
    EXPECT_EQ(answers.size(), 1u) << text.substr(0, 80);
    return answers.empty() ? "" : answers.front();
  }

  EventHub hub;
  std::vector<nlohmann::json> dispatched;
  std::vector<std::string> dispatched_bytes;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;
  CallRouter router;
};

TEST_F(ReceiveMessageTest, AnswersCarryTheIdOfTheirCall) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([1,"echo",{"a":1}])", "[1,true,null]"},
      {R"( [ 9007199254740991 , "nope" , {} ] )",
       R"([9007199254740991,false,"Command nope not found"])"},
      {R"([3,"plugin:event|listen",{}])",
       R"([3,false,"invalid args `event` for command `listen`: command listen missing required )"
       R"(key event"])"},
      // Refused before the message is understood, still answered to its call.
      {R"([4,"echo",{)", R"([4,false,"invalid IPC message: not JSON"])"},
      {R"([5,"echo"])", R"([5,false,"invalid IPC message: expected [id, command, args]"])"},
      {R"([6,7,{}])", R"([6,false,"invalid IPC message: expected [id, command, args]"])"},
      // No id to answer to: null stands in for it.
      {"", R"([null,false,"invalid IPC message: not JSON"])"},
      {R"(["echo",{}])", R"([null,false,"invalid IPC message: expected [id, command, args]"])"},
      {R"({"id":1})", R"([null,false,"invalid IPC message: expected [id, command, args]"])"},
      {R"([-1,"echo",{}])", R"([null,false,"invalid IPC message: expected [id, command, args]"])"},
      {R"([1.5,"echo",{}])", R"([null,false,"invalid IPC message: expected [id, command, args]"])"},
      {R"([01,"echo",{}])", R"([null,false,"invalid IPC message: not JSON"])"},
      {R"([9007199254740992,"echo",{}])",
       R"([null,false,"invalid IPC message: expected [id, command, args]"])"},
  };
  for (const auto& [text, answer] : cases) {
    EXPECT_EQ(receive(text), answer) << text;
  }
  ASSERT_EQ(dispatched.size(), 1u);  // only the first call went on
  EXPECT_EQ(dispatched[0], (nlohmann::json{{"a", 1}}));
}

TEST_F(ReceiveMessageTest, BytesArriveInBase64InTheFourthPlace) {
  const std::string not_base64 = "false,\"invalid IPC message: the bytes are not base64\"]";
  const std::string not_a_call = "false,\"invalid IPC message: expected [id, command, args]\"]";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([1,"echo",null,"AAEC/w=="])", "[1,true,null]"},
      {R"([2,"echo",null,""])", "[2,true,null]"},
      {R"([3,"echo",null,"aGk="])", "[3,true,null]"},
      {R"([4,"echo",null,"aGk"])", "[4," + not_base64},
      {R"([5,"echo",null,"aG=k"])", "[5," + not_base64},
      {R"([6,"echo",null,"a-k="])", "[6," + not_base64},
      {R"([7,"echo",{},"aGk="])", "[7," + not_a_call},
      {R"([8,"echo",null,[1]])", "[8," + not_a_call},
      // A plugin reads its arguments as the commands do, so bytes have none of its keys.
      {R"([9,"plugin:event|listen",null,"aGk="])",
       R"([9,false,"invalid args `event` for command `listen`: command listen expected a value )"
       R"(for key event but the IPC call used a bytes payload"])"},
  };
  for (const auto& [text, answer] : cases) {
    EXPECT_EQ(receive(text), answer) << text;
  }
  EXPECT_EQ(dispatched_bytes, (std::vector<std::string>{std::string("\0\1\2\xff", 4), "", "hi"}));
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(ReceiveMessageTest, RefusesOnlyMessagesNestedDeeperThanTheLimit) {
  const std::string refusal = R"([7,false,"invalid IPC message: nesting deeper than 128"])";
  const std::string brackets(200'000, '[');
  struct Case {
    std::string label;
    std::string text;
    std::string answer;
  };
  std::vector<Case> cases = {
      // Brackets inside strings, escaped quotes among them, nest nothing.
      {"brackets in a string", R"([7,"echo",{"a":"\"\\)" + brackets + R"(","b":"{{}"}])",
       "[7,true,null]"},
  };
  for (bool objects : {false, true}) {
    const std::string kind = objects ? " objects " : " arrays ";
    cases.push_back({"echo" + kind + "128", call_text("echo", 128, objects), "[7,true,null]"});
    cases.push_back({"nope" + kind + "128", call_text("nope", 128, objects),
                     R"([7,false,"Command nope not found"])"});
    cases.push_back(
        {"emit" + kind + "128", call_text("plugin:event|emit", 128, objects), "[7,true,null]"});
    for (std::string_view command : {"echo", "nope", "plugin:event|emit"}) {
      for (std::size_t depth : {std::size_t{129}, std::size_t{200'000}}) {
        cases.push_back({std::string(command) + kind + std::to_string(depth),
                         call_text(command, depth, objects), refusal});
      }
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(receive(c.text), c.answer);
  }

  // Only the calls at the limit went on, whole.
  ASSERT_EQ(dispatched.size(), 3u);
  EXPECT_EQ(dispatched[0]["a"], "\"\\" + brackets);
  EXPECT_EQ(dispatched[1].dump(), nested(126, false));
  EXPECT_EQ(dispatched[2].dump(), nested(126, true));
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].second.dump(), nested(125, false));
  EXPECT_EQ(emitted[1].second.dump(), nested(125, true));
}

}  // namespace
}  // namespace veltrun::shell
