// trust_ca PEM_FILE: puts the first certificate of PEM_FILE into the current user's Root store
// of the Wine prefix it runs in, so that the program under test (WinHTTP, which verifies
// against the system's stores alone) accepts the desktop suite's local HTTPS server. Exit code
// 0 once the store holds it; 1 with a line on standard error otherwise.
#include <windows.h>
// wincrypt.h builds on the types of windows.h.
#include <wincrypt.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

int refuse(const char* what) {
  std::fprintf(stderr, "trust_ca: %s (error %lu)\n", what, GetLastError());
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: trust_ca PEM_FILE\n");
    return 1;
  }
  std::error_code failed;
  std::string pem(static_cast<std::size_t>(std::filesystem::file_size(argv[1], failed)), '\0');
  if (failed || pem.empty() ||
      !std::ifstream(argv[1], std::ios::binary)
           .read(pem.data(), static_cast<std::streamsize>(pem.size()))) {
    return refuse("cannot read the PEM file");
  }

  DWORD size = 0;
  const auto length = static_cast<DWORD>(pem.size());
  if (!CryptStringToBinaryA(pem.c_str(), length, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                            nullptr)) {
    return refuse("no certificate in the PEM file");
  }
  std::string der(size, '\0');
  if (!CryptStringToBinaryA(pem.c_str(), length, CRYPT_STRING_BASE64HEADER,
                            reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
    return refuse("no certificate in the PEM file");
  }

  HCERTSTORE root =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (root == nullptr) return refuse("cannot open the current user's Root store");
  const BOOL added = CertAddEncodedCertificateToStore(
      root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size,
      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const int code = added ? 0 : refuse("cannot add the certificate to the Root store");
  CertCloseStore(root, 0);
  return code;
}
