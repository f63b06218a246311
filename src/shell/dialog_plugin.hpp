#pragma once
// The dialog plugin's commands:
// - "plugin:dialog|open" {options: {title?, multiple?}}: the desktop's file chooser; answers the
//   chosen path, the list of chosen paths when multiple, or null when cancelled;
// - "plugin:dialog|message" {message, title?, kind?}: a message box; answers null once closed;
// - "plugin:dialog|confirm" {message, title?, kind?}: OK / Cancel; answers true or false.
// kind is "info" (the default), "warning" or "error". The rules (arguments, refusals, answers)
// live here; the backend shows the dialogs, modal to the calling window, without blocking the
// loop, and reports how each ended.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/call_router.hpp"

namespace veltrun::shell {

struct FileDialog {
  std::string title;  // "" when the page gave none
  bool multiple = false;
};

enum class MessageKind { Info, Warning, Error };

struct MessageDialog {
  std::string text;
  std::string title;
  MessageKind kind = MessageKind::Info;
  bool confirm = false;  // OK / Cancel instead of OK alone
};

// The chosen paths as UTF-8 text, nothing when cancelled, or why the choice cannot be told.
using FileChoice = std::expected<std::optional<std::vector<std::string>>, std::string>;
using FileDialogDone = std::move_only_function<void(FileChoice)>;
// True when the dialog was accepted (OK).
using MessageDialogDone = std::move_only_function<void(bool accepted)>;

struct DialogPluginHost {
  std::function<void(const CallSource& source, const FileDialog& dialog, FileDialogDone done)>
      show_file_dialog;
  std::function<void(const CallSource& source, const MessageDialog& dialog, MessageDialogDone done)>
      show_message_dialog;
};

void add_dialog_plugin(CallRouter& router, DialogPluginHost host);

}  // namespace veltrun::shell
