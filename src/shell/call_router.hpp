#pragma once
// Where one page call goes. In order: a call from anything but the application's own content
// is refused; a "plugin:" command must pass the command authority and then names one of the
// shell's plugin commands; every other name goes to the program's dispatcher, which answers
// a name it does not know itself. The refusals carry the shell's own texts (call_texts.hpp):
// "Command {} not allowed by ACL", "Command {} not found".
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/call_args.hpp"
#include "shell/call_texts.hpp"
#include "shell/engine.hpp"

namespace veltrun::shell {

class CallRouter {
 public:
  using Authority = std::function<bool(std::string_view command, const CallSource& source)>;
  // The arguments are handed over by value: each call's tree is moved along, never copied. The
  // hook takes the responder for good; should it throw before it has, the router answers.
  using Dispatch =
      std::function<void(std::string_view command, CallArgs args, Responder&& responder)>;
  using PluginCommand = std::function<void(const CallSource& source, CallArgs args, Responder)>;

  CallRouter(Authority authority, Dispatch dispatch);

  // `key` is the whole command text, e.g. "plugin:event|listen".
  void add_plugin_command(std::string key, PluginCommand command);

  // Settles `responder` itself on every refusal; otherwise the handler does.
  void route(const CallSource& source, std::string_view command, CallArgs args,
             Responder responder) const;

 private:
  Authority authority_;
  Dispatch dispatch_;
  std::map<std::string, PluginCommand, std::less<>> plugins_;
};

}  // namespace veltrun::shell
