// Starting and stopping the test HTTPS server from a Windows test program under Wine: Wine
// starts the build machine's python3 (a Unix program) when asked to run it and maps the
// Windows paths of the server's directory to Unix ones. Its standard input and output are one
// end of a loopback TCP connection: Wine hands a Unix program sockets, which are Unix
// descriptors, but not pipes, which live in the Wine server. The server's CA goes into the
// current user's Root store for as long as the server runs: WinHTTP verifies against the
// system's store alone.
// Winsock before windows.h, windows.h before the rest.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/win32/wide.hpp"
#include "support/https_test_server.hpp"

namespace veltrun::testing {
namespace {

// Wine's path mapping (kernel32 exports, absent from the SDK); null off Wine.
using PathMapping = char*(CDECL*)(const wchar_t*);
using DosPathMapping = wchar_t*(CDECL*)(const char*);

std::string unix_path(const std::filesystem::path& path) {
  const auto map = reinterpret_cast<PathMapping>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!map) return {};
  char* mapped = map(path.wstring().c_str());
  if (!mapped) return {};
  std::string result(mapped);
  HeapFree(GetProcessHeap(), 0, mapped);
  return result;
}

std::wstring dos_path(const std::string& path) {
  const auto map = reinterpret_cast<DosPathMapping>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (!map) return {};
  wchar_t* mapped = map(path.c_str());
  if (!mapped) return {};
  std::wstring result(mapped);
  HeapFree(GetProcessHeap(), 0, mapped);
  constexpr std::wstring_view prefix = L"\\\\?\\";
  if (result.starts_with(prefix)) result.erase(0, prefix.size());
  return result;
}

std::wstring quoted(const std::wstring& argument) { return L"\"" + argument + L"\""; }

// The two ends of a loopback TCP connection; INVALID_SOCKET on failure.
bool connected_pair(SOCKET& ours, SOCKET& theirs) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return false;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  auto* name = reinterpret_cast<sockaddr*>(&address);
  ours = socket(AF_INET, SOCK_STREAM, 0);
  const bool ok = listener != INVALID_SOCKET && ours != INVALID_SOCKET &&
                  bind(listener, name, length) == 0 && listen(listener, 1) == 0 &&
                  getsockname(listener, name, &length) == 0 && connect(ours, name, length) == 0;
  theirs = ok ? accept(listener, nullptr, nullptr) : INVALID_SOCKET;
  if (listener != INVALID_SOCKET) closesocket(listener);
  return theirs != INVALID_SOCKET;
}

// Reads the server's first line ("READY <port>") within `limit`; empty on failure.
std::string read_first_line(SOCKET connection, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(connection, &readable);
    timeval wait{static_cast<long>(left.count() / 1'000'000),
                 static_cast<long>(left.count() % 1'000'000)};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0) return {};
    char buffer[256];
    const int n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return {};
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

// The DER bytes of the first certificate of a PEM file.
std::string pem_to_der(const std::filesystem::path& file) {
  std::error_code failed;
  std::string pem(static_cast<std::size_t>(std::filesystem::file_size(file, failed)), '\0');
  if (failed) return {};
  std::ifstream(file, std::ios::binary).read(pem.data(), static_cast<std::streamsize>(pem.size()));
  DWORD size = 0;
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr))
    return {};
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr))
    return {};
  der.resize(size);
  return der;
}

HCERTSTORE open_user_root() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
}

bool trust(const std::string& der) {
  HCERTSTORE store = open_user_root();
  if (!store) return false;
  const bool added = CertAddEncodedCertificateToStore(
      store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
      static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(store, 0);
  return added;
}

void distrust(const std::string& der) {
  PCCERT_CONTEXT ours = CertCreateCertificateContext(
      X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()));
  HCERTSTORE store = open_user_root();
  if (ours && store) {
    PCCERT_CONTEXT found =
        CertFindCertificateInStore(store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, ours, nullptr);
    if (found) CertDeleteCertificateFromStore(found);  // frees `found`
  }
  if (store) CertCloseStore(store, 0);
  if (ours) CertFreeCertificateContext(ours);
}

}  // namespace

HttpsTestServer::HttpsTestServer() : host_("localhost") {
  static int made = 0;
  dir_ = std::filesystem::temp_directory_path() /
         ("veltrun-https-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++made));
  std::error_code failed;
  std::filesystem::create_directories(dir_, failed);
  const std::string dir = unix_path(dir_);
  const std::wstring python = dos_path(VELTRUN_TEST_PYTHON3);
  if (failed || dir.empty() || python.empty()) {
    error_ = "the test HTTPS server needs Wine to start the build machine's python3";
    return;
  }

  SOCKET theirs = INVALID_SOCKET;
  SOCKET ours = INVALID_SOCKET;
  const bool paired = connected_pair(ours, theirs);
  server_io_ = ours;
  if (!paired) {
    error_ = "cannot make a loopback connection for the test HTTPS server";
    return;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = reinterpret_cast<HANDLE>(theirs);
  startup.hStdOutput = reinterpret_cast<HANDLE>(theirs);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Wine hands a Unix program its arguments as they are: the paths stay Unix paths.
  std::wstring command = quoted(python) + L" " + quoted(win32::to_wide(VELTRUN_TEST_HTTPS_SERVER)) +
                         L" " + quoted(win32::to_wide(dir));
  PROCESS_INFORMATION started{};
  const bool spawned = CreateProcessW(python.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &started);
  closesocket(theirs);
  if (!spawned) {
    error_ = "cannot start " + std::string(VELTRUN_TEST_PYTHON3);
    return;
  }
  // The handles track nothing under Wine: the server runs detached and ends with its input.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  const std::string ready = read_first_line(ours, std::chrono::seconds(20));
  if (!ready.starts_with("READY ")) {
    error_ = "the test HTTPS server did not start (is openssl installed?)";
    return;
  }
  ca_der_ = pem_to_der(ca_file());
  if (ca_der_.empty() || !trust(ca_der_)) {
    ca_der_.clear();
    error_ = "cannot trust the test CA in the current user's Root store";
    return;
  }
  port_ = std::atoi(ready.c_str() + 6);
}

HttpsTestServer::~HttpsTestServer() {
  if (!ca_der_.empty()) distrust(ca_der_);
  if (server_io_ != INVALID_SOCKET) closesocket(server_io_);
  // The server cannot be waited for; give it a moment to let go of its files.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::error_code ignored;
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

}  // namespace veltrun::testing
