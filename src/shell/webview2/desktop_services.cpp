/*
 * Runs the desktop's dialogs, address opening and character lookup through blocking Win32 and
 * shell calls on the caller's thread, keeping no state between calls. Text arrives as UTF-8 and is
 * widened for each call; chosen paths go back as UTF-8. The file chooser is a COM object, so COM
 * must already be initialised on the calling thread.
 */
#include "shell/webview2/desktop_services.hpp"

#include <shellapi.h>
#include <shobjidl.h>

#include <utility>
#include <vector>

#include "platform/os_error.hpp"
#include "platform/win32/wide.hpp"
#include "shell/webview2/com_ptr.hpp"
#include "shell/webview2/environment.hpp"

namespace veltrun::shell::webview2 {

namespace {

// The shell allocates the path and the caller must free it, so the text is copied out before
// CoTaskMemFree. An item that exists only in the shell's namespace has no file system path and
// ends as an error.
std::expected<std::string, std::string> path_of(IShellItem* item) {
  PWSTR path = nullptr;
  HRESULT result = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
  if (FAILED(result)) {
    return std::unexpected("the chosen file has no local path: " + hresult_text(result));
  }
  std::string text = win32::to_utf8(path);
  CoTaskMemFree(path);
  return text;
}

}  // namespace

FileChoice run_file_dialog(HWND owner, const FileDialog& dialog) {
  ComPtr<IFileOpenDialog> chooser;
  HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IFileOpenDialog, reinterpret_cast<void**>(chooser.put()));
  if (FAILED(result)) {
    return std::unexpected("cannot open the file dialog: " + hresult_text(result));
  }
  // The flags are added to those the dialog already has, since SetOptions replaces the whole set.
  FILEOPENDIALOGOPTIONS options = 0;
  chooser->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST;
  if (dialog.multiple) options |= FOS_ALLOWMULTISELECT;
  chooser->SetOptions(options);
  if (!dialog.title.empty()) {
    chooser->SetTitle(win32::to_wide(dialog.title).c_str());
  }
  result = chooser->Show(owner);
  // Cancelling arrives as a failed HRESULT, so it is tested before FAILED; it becomes an empty
  // optional, not an error.
  if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
    return std::optional<std::vector<std::string>>();
  }
  if (FAILED(result)) {
    return std::unexpected("the file dialog failed: " + hresult_text(result));
  }
  ComPtr<IShellItemArray> items;
  result = chooser->GetResults(items.put());
  DWORD count = 0;
  if (SUCCEEDED(result)) result = items->GetCount(&count);
  if (FAILED(result)) {
    return std::unexpected("the file dialog's choice cannot be read: " + hresult_text(result));
  }
  std::vector<std::string> paths;
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IShellItem> item;
    if (FAILED(result = items->GetItemAt(i, item.put()))) {
      return std::unexpected("the file dialog's choice cannot be read: " + hresult_text(result));
    }
    auto path = path_of(item.get());
    // One item without a path fails the whole choice, so the caller never gets a partial list.
    if (!path) return std::unexpected(path.error());
    paths.push_back(std::move(*path));
  }
  return paths;
}

UINT message_box_flags(const MessageDialog& dialog) {
  UINT flags = dialog.confirm ? MB_OKCANCEL : MB_OK;
  switch (dialog.kind) {
    case MessageKind::Warning:
      return flags | MB_ICONWARNING;
    case MessageKind::Error:
      return flags | MB_ICONERROR;
    // Info leaves the switch to share the final return, which also serves a value outside the
    // enumeration.
    case MessageKind::Info:
      break;
  }
  return flags | MB_ICONINFORMATION;
}

// True only for OK: Cancel and a box that could not be shown (MessageBoxW returns 0) both give
// false.
bool run_message_dialog(HWND owner, const MessageDialog& dialog) {
  return MessageBoxW(owner, win32::to_wide(dialog.text).c_str(),
                     win32::to_wide(dialog.title).c_str(), message_box_flags(dialog)) == IDOK;
}

std::expected<void, std::string> shell_open(const std::string& address) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // NOASYNC finishes the launch before the call returns, and NO_UI keeps the system's own error
  // box away, so a failure reaches the caller only as text.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  // Named because lpFile only points at the text, which must live until ShellExecuteExW returns.
  std::wstring wide = win32::to_wide(address);
  info.lpFile = wide.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    return std::unexpected("cannot open " + address + ": " + last_os_error_text());
  }
  return {};
}

bool is_word_character(char32_t code_point) {
  if (code_point == U'_') return true;
  if (code_point > 0xFFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return false;
  const auto unit = static_cast<wchar_t>(code_point);
  // Combining marks are not C1_ALPHA, so they need the second table: U+0301 counts through
  // C3_NONSPACING.
  WORD type1 = 0;
  WORD type3 = 0;
  if (!GetStringTypeW(CT_CTYPE1, &unit, 1, &type1) || !GetStringTypeW(CT_CTYPE3, &unit, 1, &type3)) {
    return false;
  }
  return (type1 & (C1_ALPHA | C1_DIGIT)) != 0 ||
         (type3 & (C3_NONSPACING | C3_DIACRITIC | C3_VOWELMARK)) != 0;
}

}  // namespace veltrun::shell::webview2
