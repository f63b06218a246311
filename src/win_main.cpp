// The Windows program's entry (GUI subsystem, so no console window opens with it): the main
// thread becomes the single-threaded apartment the web view and the file dialog need, the
// command line reaches run_app as UTF-8, and run_app's result is the exit code.
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "lib/run_app.hpp"
#include "platform/win32/wide.hpp"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // OleInitialize: the apartment, and the clipboard and drag-and-drop the window's content uses.
  HRESULT apartment = OleInitialize(nullptr);

  int count = 0;
  LPWSTR* wide_args = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide_args != nullptr && i < count; ++i) {
    args.push_back(veltrun::win32::to_utf8(wide_args[i]));
  }
  if (wide_args != nullptr) LocalFree(wide_args);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());

  int code = veltrun::run_app(argv);
  if (SUCCEEDED(apartment)) OleUninitialize();
  return code;
}
