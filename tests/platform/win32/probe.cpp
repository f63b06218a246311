// The Windows build of the process tests' child: argv[1] picks what it reports about its own
// start. Texts go out as UTF-8, unchanged by any console or text-mode conversion.
//   args A...       every argument as the C runtime split it, each followed by a NUL byte
//   args-shell A... the same as CommandLineToArgvW splits the command line
//   env NAME        the variable's value, or "<unset>"
//   cwd             its working directory
//   stdin           copies standard input to standard output
//   streams OUT ERR OUT on standard output, ERR on standard error
//   console         "none" without a console window, else "window"
//   handle VALUE    sets the event a handle of that value would be: "reached" when that
//                   worked, else "unreached"
//   exit N          exits with code N
//   sleep MS        sleeps, then exits 0
//   drip            writes one byte every 10 ms until a write fails
//   fork [exit]     starts a copy of itself that holds both pipes and sleeps, writes
//                   "<its pid>\n", then sleeps itself, or with "exit" exits at once
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

std::string utf8(const wchar_t* wide) {
  const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(needed > 0 ? needed : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), needed, nullptr, nullptr);
  out.pop_back();  // the terminator
  return out;
}

void put(DWORD which, const std::string& text) {
  const HANDLE out = GetStdHandle(which);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!WriteFile(out, text.data() + done, static_cast<DWORD>(text.size() - done), &n, nullptr))
      ExitProcess(3);
    done += n;
  }
}

std::string arguments(int argc, wchar_t** argv) {
  std::string out;
  for (int i = 2; i < argc; ++i) out.append(utf8(argv[i])).push_back('\0');
  return out;
}

int start_sleeping_copy(bool then_exit) {
  wchar_t self[MAX_PATH];
  if (GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 5;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 30000";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION created{};
  if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &created))
    return 5;
  CloseHandle(created.hThread);
  CloseHandle(created.hProcess);
  put(STD_OUTPUT_HANDLE, std::to_string(created.dwProcessId) + "\n");
  if (!then_exit) Sleep(30000);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring mode = argv[1];
  if (mode == L"args") {
    put(STD_OUTPUT_HANDLE, arguments(argc, argv));
  } else if (mode == L"args-shell") {
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (split == nullptr) return 2;
    put(STD_OUTPUT_HANDLE, arguments(count, split));
    LocalFree(split);
  } else if (mode == L"env" && argc == 3) {
    wchar_t value[32768];
    const DWORD length = GetEnvironmentVariableW(argv[2], value, 32768);
    put(STD_OUTPUT_HANDLE, length == 0 ? "<unset>" : utf8(value));
  } else if (mode == L"cwd") {
    wchar_t dir[MAX_PATH];
    if (GetCurrentDirectoryW(MAX_PATH, dir) == 0) return 2;
    put(STD_OUTPUT_HANDLE, utf8(dir));
  } else if (mode == L"stdin") {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0)
      put(STD_OUTPUT_HANDLE, std::string(buffer, n));
  } else if (mode == L"streams" && argc == 4) {
    put(STD_OUTPUT_HANDLE, utf8(argv[2]));
    put(STD_ERROR_HANDLE, utf8(argv[3]));
  } else if (mode == L"console") {
    put(STD_OUTPUT_HANDLE, GetConsoleWindow() == nullptr ? "none" : "window");
  } else if (mode == L"handle" && argc == 3) {
    const auto value = static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10));
    put(STD_OUTPUT_HANDLE, SetEvent(reinterpret_cast<HANDLE>(value)) ? "reached" : "unreached");
  } else if (mode == L"exit" && argc == 3) {
    return _wtoi(argv[2]);
  } else if (mode == L"sleep" && argc == 3) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
  } else if (mode == L"fork") {
    return start_sleeping_copy(argc == 3 && std::wstring(argv[2]) == L"exit");
  } else if (mode == L"drip") {
    for (;;) {
      DWORD n = 0;
      if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "x", 1, &n, nullptr)) return 4;
      Sleep(10);
    }
  } else {
    return 2;
  }
  return 0;
}
