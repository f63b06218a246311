/*
 * Exercises the COM callback objects that make_handler builds around a lambda, and guid_of, which
 * turns an identifier's text into a GUID at compile time. Calls go in through the raw interface,
 * as the web view makes them, so the tests see the HRESULTs and reference counts that COM callers
 * see. The lifetime test depends on the order of its queries and releases, because each expected
 * count follows from the calls before it.
 */
#include "shell/webview2/com_handler.hpp"

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace veltrun::shell::webview2 {
namespace {

using ScriptDone = ICoreWebView2ExecuteScriptCompletedHandler;

TEST(ComHandler, InterfaceIdentifiersReadFromTheirText) {
  constexpr GUID unknown = guid_of("00000000-0000-0000-C000-000000000046");
  EXPECT_TRUE(IsEqualGUID(unknown, IID_IUnknown));
  // Upper and lower case hex digits both count. The first three groups become integers, while the
  // last two fill Data4 in text order: b6b5-124f... gives 0xb6, 0xb5, 0x12, 0x4f.
  constexpr GUID mixed = guid_of("4e8a3389-C9D8-4bd2-b6b5-124fee6cc14d");
  EXPECT_EQ(mixed.Data1, 0x4e8a3389u);
  EXPECT_EQ(mixed.Data2, 0xc9d8u);
  EXPECT_EQ(mixed.Data3, 0x4bd2u);
  const unsigned char tail[8] = {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(mixed.Data4[i], tail[i]) << i;
}

TEST(ComHandler, InvokeForwardsItsArgumentsAndResult) {
  HRESULT seen_error = S_OK;
  std::wstring seen_text;
  auto handler = make_handler<ScriptDone>([&](HRESULT error, LPCWSTR text) {
    seen_error = error;
    seen_text = text;
    return E_ABORT;
  });
  EXPECT_EQ(handler->Invoke(E_INVALIDARG, L"\"done\""), E_ABORT);
  EXPECT_EQ(seen_error, E_INVALIDARG);
  EXPECT_EQ(seen_text, L"\"done\"");
}

TEST(ComHandler, AThrowingFunctionFailsTheCallInsteadOfUnwinding) {
  auto handler =
      make_handler<ScriptDone>([](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("x"); });
  EXPECT_EQ(handler->Invoke(S_OK, L""), E_FAIL);
}

TEST(ComHandler, AnswersOnlyForItsOwnInterfaceAndCountsReferences) {
  bool alive = true;
  struct Flag {
    bool* alive;
    ~Flag() { *alive = false; }
  };
  auto flag = std::make_shared<Flag>(&alive);
  ScriptDone* raw = nullptr;
  {
    auto handler = make_handler<ScriptDone>([flag](HRESULT, LPCWSTR) { return S_OK; });
    // The lambda's copy is now the sole owner of the Flag, so alive turns false exactly when the
    // handler destroys its function.
    flag.reset();
    raw = handler.get();

    void* found = nullptr;
    EXPECT_EQ(raw->QueryInterface(handler_iid<ScriptDone>, &found), S_OK);
    EXPECT_EQ(found, raw);
    EXPECT_EQ(raw->QueryInterface(IID_IUnknown, &found), S_OK);
    EXPECT_EQ(found, static_cast<IUnknown*>(raw));
    constexpr GUID other = handler_iid<ICoreWebView2WebMessageReceivedEventHandler>;
    EXPECT_EQ(raw->QueryInterface(other, &found), E_NOINTERFACE);
    // A refused query must also clear the out pointer, which still held the previous answer.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(raw->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // The two successful queries added a reference each.
    EXPECT_EQ(raw->Release(), 2u);
    // The count ran 1 from creation, 3 after the two queries, then 2, and now 1: the smart
    // pointer's own.
    EXPECT_EQ(raw->Release(), 1u);
    raw->AddRef();  // one for the web view, held past the pointer's end
  }
  EXPECT_TRUE(alive);
  EXPECT_EQ(raw->Release(), 0u);
  EXPECT_FALSE(alive);
}

}  // namespace
}  // namespace veltrun::shell::webview2
