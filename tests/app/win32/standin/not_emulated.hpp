#pragma once
// What the generated stubs need: the interface identifiers (the SDK declares them without a
// definition mingw could link) and the report of a method the stand-in does not emulate.
#include <windows.h>

#include <WebView2.h>

namespace standin {

template <typename Interface>
inline constexpr GUID iid = {};

// Writes the method down (the suite fails the run on it) and answers E_NOTIMPL.
HRESULT not_emulated(const char* name);

}  // namespace standin
