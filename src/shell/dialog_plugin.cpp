/*
 * Registers the dialog commands on the router. Each handler reads the arguments into a dialog
 * description, rejects the call at the first bad one, and otherwise hands the description to the
 * host with a completion callback. That callback owns the Responder, so the call stays open until
 * the host reports how the dialog ended.
 */
#include "shell/dialog_plugin.hpp"

#include <memory>
#include <utility>

#include "shell/plugin_args.hpp"

namespace veltrun::shell {

namespace {

std::expected<FileDialog, std::string> read_file_dialog(const CallArgs& call_args) {
  auto options = PluginArgs(call_args, "open").object("options");
  if (!options) {
    return std::unexpected(options.error());
  }
  // The options are an object inside the arguments, so they get a reader of their own; its
  // failures name the inner key, such as "title", and not "options".
  PluginArgs option_args(**options, "open");
  auto title = option_args.optional_text("title");
  if (!title) {
    return std::unexpected(title.error());
  }
  auto multiple = option_args.optional_flag("multiple");
  if (!multiple) {
    return std::unexpected(multiple.error());
  }
  return FileDialog{title->value_or(""), multiple->value_or(false)};
}

std::expected<MessageKind, std::string> read_kind(const std::optional<std::string>& kind,
                                                  std::string_view command) {
  // The comparison is exact: a call without a kind gets Info, while "Info" with a capital is
  // refused as unknown.
  if (!kind || *kind == "info") return MessageKind::Info;
  if (*kind == "warning") return MessageKind::Warning;
  if (*kind == "error") return MessageKind::Error;
  return std::unexpected(invalid_args_text(
      "kind", command, "unknown kind `" + *kind + "`, expected info, warning or error"));
}

std::expected<MessageDialog, std::string> read_message_dialog(const CallArgs& call_args,
                                                              bool confirm) {
  // The flag picks the command name used in the refusal texts as well as the buttons of the
  // dialog.
  std::string_view command = confirm ? "confirm" : "message";
  PluginArgs args(call_args, command);
  auto text = args.text("message");
  if (!text) {
    return std::unexpected(text.error());
  }
  auto title = args.optional_text("title");
  if (!title) {
    return std::unexpected(title.error());
  }
  auto kind_text = args.optional_text("kind");
  if (!kind_text) {
    return std::unexpected(kind_text.error());
  }
  auto kind = read_kind(*kind_text, command);
  if (!kind) {
    return std::unexpected(kind.error());
  }
  return MessageDialog{std::move(*text), title->value_or(""), *kind, confirm};
}

// A choice has three outcomes: an error rejects the call, an absent list means cancelled and
// answers null, and a list answers with paths. The error must be tested first, because the list
// can be read only from a choice that holds a value.
void answer_file_choice(Responder& responder, bool multiple, FileChoice choice) {
  if (!choice) {
    return responder.reject(choice.error());
  }
  if (!*choice) {
    return responder.resolve(nullptr);
  }
  std::vector<std::string>& paths = **choice;
  // With multiple set, even a single path is answered as a list, and an empty list stays an empty
  // list.
  if (multiple) {
    return responder.resolve(nlohmann::json(std::move(paths)));
  }
  // front() on an empty list is undefined, so this case has to be settled before it.
  if (paths.empty()) {
    return responder.reject("no file was chosen");
  }
  responder.resolve(nlohmann::json(std::move(paths.front())));
}

}  // namespace

void add_dialog_plugin(CallRouter& router, DialogPluginHost host) {
  // The three handlers share one host, which lives until the last of them is gone.
  auto shared = std::make_shared<DialogPluginHost>(std::move(host));

  router.add_plugin_command(
      "plugin:dialog|open",
      [shared](const CallSource& source, const CallArgs& call_args, Responder responder) {
        auto dialog = read_file_dialog(call_args);
        if (!dialog) {
          return responder.reject(dialog.error());
        }
        // The dialog is a local passed by reference, and the callback may run after this handler
        // has returned. The callback therefore keeps its own copy of multiple, and a host that
        // needs the dialog later must copy it too.
        shared->show_file_dialog(source, *dialog,
                                 [multiple = dialog->multiple,
                                  responder = std::move(responder)](FileChoice choice) mutable {
                                   answer_file_choice(responder, multiple, std::move(choice));
                                 });
      });

  // Makes both message box handlers from one body. The flag is captured by value in each, so the
  // two commands differ only in their name, their buttons and their answer.
  auto message = [shared](bool confirm) {
    return [shared, confirm](const CallSource& source, const CallArgs& call_args,
                             Responder responder) {
      auto dialog = read_message_dialog(call_args, confirm);
      if (!dialog) {
        return responder.reject(dialog.error());
      }
      shared->show_message_dialog(
          source, *dialog, [confirm, responder = std::move(responder)](bool accepted) mutable {
            if (confirm) {
              responder.resolve(nlohmann::json(accepted));
            } else {
              // A plain message has nothing to decide, so it answers null however the box was
              // closed.
              responder.resolve(nullptr);
            }
          });
    };
  };
  router.add_plugin_command("plugin:dialog|message", message(false));
  router.add_plugin_command("plugin:dialog|confirm", message(true));
}

}  // namespace veltrun::shell
