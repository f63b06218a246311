/*
 * Emulates WebView2's environment, controller and web view for a program under test, while a page
 * host at the other end of a JSON channel does the browser's work. The program's calls become
 * messages with an "op". The host's messages come in through the free function receive, which
 * finishes a pending creation or passes them to the current web view, and that raises the
 * program's handlers and sends the replies. The pending creation and the current web view are
 * process-wide and unlocked, since the work belongs to the environment's thread. make_environment
 * comes first, because it installs the receiver.
 */
#include "standin/web_view.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "standin/stubs.hpp"

namespace standin {

namespace {

// The first thing every emulated method does: WebView2's objects answer only their thread;
// and a failure the test asked for.
#define STANDIN_ON_THREAD(name)                            \
  if (!on_environment_thread(name)) return RPC_E_WRONG_THREAD; \
  if (injected_failure(name)) return E_FAIL

// What a closed web view answers to all but Release.
const HRESULT kClosed = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Encodes a response body as text, since the JSON message to the host cannot carry raw bytes. An
// empty body gives an empty string.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char digits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Packs up to three bytes into 24 bits, then cuts them into four 6-bit digits. A lone 0x4D
    // gives 0x4D0000, whose first digits are 19 and 16, so the text is "TQ==".
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (i + 2 < bytes.size()) group |= bytes[i + 2];
    text += digits[(group >> 18) & 63];
    text += digits[(group >> 12) & 63];
    // The third digit needs a second byte and the fourth a third one; where the input ends early,
    // "=" stands in, so the length stays a multiple of four.
    text += i + 1 < bytes.size() ? digits[(group >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? digits[group & 63] : '=';
  }
  return text;
}

// Drains the stream from its current position, without seeking to the start first, so a stream
// that has been read to its end yields nothing more. A null stream counts as an empty body.
std::vector<std::uint8_t> read_all(IStream* stream) {
  std::vector<std::uint8_t> bytes;
  if (stream == nullptr) return bytes;
  std::uint8_t chunk[65536];
  for (;;) {
    ULONG got = 0;
    HRESULT result = stream->Read(chunk, sizeof chunk, &got);
    // Appended before the result is looked at, so bytes that came with a failing read are kept. A
    // short read does not end the loop; a failure or a read of zero bytes does.
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (FAILED(result) || got == 0) break;
  }
  return bytes;
}

// "Name: value" lines, as CreateWebResourceResponse takes them.
nlohmann::json header_pairs(const std::string& text) {
  // An array of [name, value] pairs rather than an object, so repeated names such as two
  // Set-Cookie lines both survive, in their order.
  nlohmann::json pairs = nlohmann::json::array();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line needs no line break: its end is the end of the text, and start then steps past
    // it and stops the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Splits at the first colon only, so "A: b:c" becomes ["A", "b:c"]. A line without a colon is
    // left out, and a name with nothing but spaces after the colon gets an empty value.
    if (auto colon = line.find(':'); colon != std::string::npos) {
      std::size_t value = line.find_first_not_of(' ', colon + 1);
      pairs.push_back({line.substr(0, colon), value == std::string::npos ? "" : line.substr(value)});
    }
    start = end + 1;
  }
  return pairs;
}

// The filter's wildcards: "*" any run of characters, "?" any one.
bool matches(std::wstring_view pattern, std::wstring_view text) {
  // Walks both strings once and goes back only to the latest "*": star is its place in the
  // pattern, resume the place in the text up to which it has swallowed characters. An earlier "*"
  // need not be retried, as the latest one can absorb whatever follows.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (star != std::wstring_view::npos) {
      // On a mismatch the "*" takes one more character and the rest of the pattern is tried again.
      // With "*b" against "abb", the first "b" uses up the pattern too early, so resume moves from
      // 1 to 2 and the second "b" completes the match.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // The text is used up here; the pattern matches only if nothing but "*" was left of it, each
  // standing for no characters.
  return p == pattern.size();
}

// Translates the host's lower-case resource type into WebView2's context, which the filters
// compare against. A type outside the table, including the empty one of a message without a type,
// becomes OTHER.
COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_of(const std::string& resource_type) {
  static const std::map<std::string, COREWEBVIEW2_WEB_RESOURCE_CONTEXT> contexts{
      {"document", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT},
      {"stylesheet", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET},
      {"image", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
      {"media", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA},
      {"font", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT},
      {"script", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT},
      {"xhr", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST},
      {"fetch", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH},
      {"texttrack", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK},
      {"eventsource", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE},
      {"websocket", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET},
      {"manifest", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST},
      {"ping", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING},
      {"cspreport", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT},
  };
  auto found = contexts.find(resource_type);
  return found != contexts.end() ? found->second : COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER;
}

// --- settings: WebView2's defaults, every change written down for the suite

class Settings final : public ComObject<StubICoreWebView2Settings3> {
 public:
  Settings() : ComObject("ICoreWebView2Settings") {}

  // Read by the web view for messages in both directions. It skips the thread check and the
  // injected failures, which are meant for the program's own calls.
  bool web_messages_enabled() const { return values_.at("IsWebMessageEnabled"); }

// Makes the getter and setter of one setting, with the property's name as the key into values_.
// The getter uses at(), which throws for an unknown key, so each name listed below needs its entry
// in values_.
#define STANDIN_SETTING(Name)                                               \
  HRESULT STDMETHODCALLTYPE get_##Name(BOOL* value) override {              \
    STANDIN_ON_THREAD("ICoreWebView2Settings::get_" #Name);                 \
    if (value == nullptr) return E_POINTER;                                 \
    *value = values_.at(#Name) ? TRUE : FALSE;                              \
    return S_OK;                                                            \
  }                                                                         \
  HRESULT STDMETHODCALLTYPE put_##Name(BOOL value) override {               \
    STANDIN_ON_THREAD("ICoreWebView2Settings::put_" #Name);                 \
    values_[#Name] = value != FALSE;                                        \
    report("setting", #Name, value != FALSE);                               \
    return S_OK;                                                            \
  }
  STANDIN_SETTING(IsScriptEnabled)
  STANDIN_SETTING(IsWebMessageEnabled)
  STANDIN_SETTING(AreDefaultScriptDialogsEnabled)
  STANDIN_SETTING(IsStatusBarEnabled)
  STANDIN_SETTING(AreDevToolsEnabled)
  STANDIN_SETTING(AreDefaultContextMenusEnabled)
  STANDIN_SETTING(AreHostObjectsAllowed)
  STANDIN_SETTING(IsZoomControlEnabled)
  STANDIN_SETTING(IsBuiltInErrorPageEnabled)
  STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled)
#undef STANDIN_SETTING

 private:
  // Everything starts switched on, so a setting the program leaves alone reads as TRUE and
  // produces no "setting" report.
  std::map<std::string, bool> values_{
      {"IsScriptEnabled", true},         {"IsWebMessageEnabled", true},
      {"AreDefaultScriptDialogsEnabled", true}, {"IsStatusBarEnabled", true},
      {"AreDevToolsEnabled", true},      {"AreDefaultContextMenusEnabled", true},
      {"AreHostObjectsAllowed", true},   {"IsZoomControlEnabled", true},
      {"IsBuiltInErrorPageEnabled", true}, {"AreBrowserAcceleratorKeysEnabled", true},
  };
};

// --- resources

class Request final : public ComObject<StubICoreWebView2WebResourceRequest> {
 public:
  // The request as the program's handler sees it, built by on_request from the host's url and
  // method. The object has no setters here, so a handler cannot redirect the request by changing
  // it.
  Request(std::string uri, std::string method)
      : ComObject("ICoreWebView2WebResourceRequest"), uri_(std::move(uri)), method_(std::move(method)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceRequest::get_Uri");
    return hand_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceRequest::get_Method");
    return hand_out(method_, method);
  }
  // The page's requests carry no body the program reads (the page only loads).
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceRequest::get_Content");
    // A request without a body is a success with a null stream, so the caller has to test the
    // pointer as well as the result.
    if (content == nullptr) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }

 private:
  std::string uri_, method_;
};

// A response the program builds through the environment and sets on the event's arguments. Its
// fields can still be changed after creation: nothing is turned into a message until fulfilment
// runs.
class Response final : public ComObject<StubICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::string reason, std::string headers)
      : ComObject("ICoreWebView2WebResourceResponse"),
        content_(Ref<IStream>::share(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceResponse::get_Content");
    if (content == nullptr) return E_POINTER;
    *content = content_.hand_out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceResponse::put_Content");
    // Replaces only the reference to the stream; the bytes are read later, in fulfilment.
    content_ = Ref<IStream>::share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceResponse::get_StatusCode");
    if (status == nullptr) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceResponse::put_StatusCode");
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceResponse::get_ReasonPhrase");
    return hand_out(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceResponse::put_ReasonPhrase");
    reason_ = utf8(reason);
    return S_OK;
  }

  // Builds the part of the reply that tells the host to answer with this response. The stream is
  // read here, from wherever its position is, and left at its end, so a second call on the same
  // stream would give an empty body.
  nlohmann::json fulfilment() const {
    return {{"action", "fulfill"},
            {"status", status_},
            {"reason", reason_},
            {"headers", header_pairs(headers_)},
            {"body", base64(read_all(content_.get()))}};
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::string reason_, headers_;
};

// --- event arguments

class ResourceRequestedArgs final
    : public ComObject<StubICoreWebView2WebResourceRequestedEventArgs> {
 public:
  // Carries one intercepted request to the handlers and their answer back. The response starts out
  // empty and all handlers share this object, so the last one to set a response decides.
  ResourceRequestedArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : ComObject("ICoreWebView2WebResourceRequestedEventArgs"),
        request_(std::move(request)),
        context_(context) {}
  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceRequestedEventArgs::get_Request");
    if (request == nullptr) return E_POINTER;
    *request = request_.hand_out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceRequestedEventArgs::get_Response");
    if (response == nullptr) return E_POINTER;
    *response = response_.hand_out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceRequestedEventArgs::put_Response");
    response_ = Ref<ICoreWebView2WebResourceResponse>::share(response);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    STANDIN_ON_THREAD("ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext");
    if (context == nullptr) return E_POINTER;
    *context = context_;
    return S_OK;
  }

  // How the request goes on once every handler has run.
  nlohmann::json reply() const {
    // Having no response means the program let the request pass, so the host loads it as usual.
    // on_request asks right after the handlers return; a response set later has no effect.
    if (!response_) return {{"action", "continue"}};
    // fulfilment exists only on the Response class here, so the interface pointer has to be cast
    // back to it. An implementation of the interface from elsewhere fails the cast, and the
    // request is aborted with a report for the suite.
    auto* ours = dynamic_cast<Response*>(response_.get());
    if (ours == nullptr) {
      report("notEmulated", "a resource response the environment did not make");
      return {{"action", "abort"}};
    }
    return ours->fulfilment();
  }

 private:
  Ref<Request> request_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
  Ref<ICoreWebView2WebResourceResponse> response_;
};

// Tells the program of a navigation, of the page or of a frame, and collects its verdict. The
// handlers share one cancel flag, so a later handler can read or overturn what an earlier one set.
class NavigationStartingArgs final
    : public ComObject<StubICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationStartingArgs(std::string uri, UINT64 id)
      : ComObject("ICoreWebView2NavigationStartingEventArgs"), uri_(std::move(uri)), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ON_THREAD("ICoreWebView2NavigationStartingEventArgs::get_Uri");
    return hand_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    STANDIN_ON_THREAD("ICoreWebView2NavigationStartingEventArgs::get_IsUserInitiated");
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override {
    STANDIN_ON_THREAD("ICoreWebView2NavigationStartingEventArgs::get_IsRedirected");
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    STANDIN_ON_THREAD("ICoreWebView2NavigationStartingEventArgs::get_Cancel");
    if (cancel == nullptr) return E_POINTER;
    *cancel = cancel_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    STANDIN_ON_THREAD("ICoreWebView2NavigationStartingEventArgs::put_Cancel");
    cancel_ = cancel != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    STANDIN_ON_THREAD("ICoreWebView2NavigationStartingEventArgs::get_NavigationId");
    if (id == nullptr) return E_POINTER;
    *id = id_;
    return S_OK;
  }
  // For on_request, which reads the flag once the handlers have returned and then aborts the
  // request.
  bool cancelled() const { return cancel_; }

 private:
  std::string uri_;
  UINT64 id_;
  bool cancel_ = false;
};

// Announces a window the page wants to open. Nothing here can supply a window for it: the program
// either marks the event as handled or the suite gets a "notEmulated" report.
class NewWindowArgs final : public ComObject<StubICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::string uri)
      : ComObject("ICoreWebView2NewWindowRequestedEventArgs"), uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override {
    STANDIN_ON_THREAD("ICoreWebView2NewWindowRequestedEventArgs::get_Uri");
    return hand_out(uri_, uri);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    STANDIN_ON_THREAD("ICoreWebView2NewWindowRequestedEventArgs::put_Handled");
    handled_ = handled != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    STANDIN_ON_THREAD("ICoreWebView2NewWindowRequestedEventArgs::get_Handled");
    if (handled == nullptr) return E_POINTER;
    *handled = handled_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override {
    STANDIN_ON_THREAD("ICoreWebView2NewWindowRequestedEventArgs::get_IsUserInitiated");
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  bool handled() const { return handled_; }

 private:
  std::string uri_;
  bool handled_ = false;
};

// A message from the page, kept as the JSON text the host sent. Both readers draw on that text: a
// page's string arrives with its quotes, so get_WebMessageAsJson gives "hi" quoted and
// TryGetWebMessageAsString gives it bare.
class MessageArgs final : public ComObject<StubICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::string source, std::string json)
      : ComObject("ICoreWebView2WebMessageReceivedEventArgs"),
        source_(std::move(source)),
        json_(std::move(json)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* value) override {
    STANDIN_ON_THREAD("ICoreWebView2WebMessageReceivedEventArgs::get_Source");
    return hand_out(source_, value);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* value) override {
    STANDIN_ON_THREAD("ICoreWebView2WebMessageReceivedEventArgs::get_WebMessageAsJson");
    return hand_out(json_, value);
  }
  // As WebView2's: only a message that is a string reads as one.
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* value) override {
    STANDIN_ON_THREAD("ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString");
    if (value == nullptr) return E_POINTER;
    // Parsing with exceptions off turns malformed text into a discarded value, which is not a
    // string and so ends in E_INVALIDARG, just like an object or a number.
    auto parsed = nlohmann::json::parse(json_, nullptr, false);
    if (!parsed.is_string()) {
      *value = nullptr;
      return E_INVALIDARG;
    }
    return hand_out(parsed.get<std::string>(), value);
  }

 private:
  std::string source_, json_;
};

// Says that a document has begun to load. The id is the web view's latest navigation id, and no
// load is presented as an error page.
class ContentLoadingArgs final : public ComObject<StubICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 id) : ComObject("ICoreWebView2ContentLoadingEventArgs"), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override {
    STANDIN_ON_THREAD("ICoreWebView2ContentLoadingEventArgs::get_IsErrorPage");
    if (value == nullptr) return E_POINTER;
    *value = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override {
    STANDIN_ON_THREAD("ICoreWebView2ContentLoadingEventArgs::get_NavigationId");
    if (value == nullptr) return E_POINTER;
    *value = id_;
    return S_OK;
  }

 private:
  UINT64 id_;
};

// Carries the kind of failure that WebView::receive worked out from the host's message.
class ProcessFailedArgs final : public ComObject<StubICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : ComObject("ICoreWebView2ProcessFailedEventArgs"), kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    STANDIN_ON_THREAD("ICoreWebView2ProcessFailedEventArgs::get_ProcessFailedKind");
    if (kind == nullptr) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// --- the web view

class WebView;
class Controller;

// The web view whose page the host shows (one at a time) and the controller being created;
// messages of the host go to them.
WebView* current_web_view = nullptr;
// A controller waiting for the host's answer. The reference held here keeps it alive meanwhile,
// because the program gets its own only through the completion handler.
struct Creation {
  Ref<Controller> controller;
  Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> done;
};
// Holds at most one creation: CreateCoreWebView2Controller refuses another while this is set, and
// receive empties it when "opened" or "failed" arrives.
std::optional<Creation> creation;

// Turns the program's calls into messages and the host's messages into events. Methods that need
// the host return once the message is sent, so S_OK means it was handed over, and results come
// later through receive. After close most methods answer kClosed, though the object lives on as
// long as references to it do.
class WebView final : public ComObject<StubICoreWebView2> {
 public:
  WebView() : ComObject("ICoreWebView2") {}
  // current_web_view is a plain pointer that keeps nothing alive, so it has to be cleared here or
  // the next host message would go to a destroyed object.
  ~WebView() override {
    if (current_web_view == this) current_web_view = nullptr;
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    STANDIN_ON_THREAD("ICoreWebView2::get_Settings");
    if (closed_) return kClosed;
    if (settings == nullptr) return E_POINTER;
    *settings = settings_.hand_out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    STANDIN_ON_THREAD("ICoreWebView2::get_Source");
    if (closed_) return kClosed;
    // Reads "about:blank" until the host reports the first load; Navigate alone does not change
    // it.
    return hand_out(source_, uri);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    STANDIN_ON_THREAD("ICoreWebView2::Navigate");
    if (closed_) return kClosed;
    if (uri == nullptr) return E_INVALIDARG;
    // Raises no event itself. NavigationStarting comes when the host reports the request, and
    // ContentLoading when it reports the load.
    send({{"op", "navigate"}, {"url", utf8(uri)}});
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Reload() override {
    STANDIN_ON_THREAD("ICoreWebView2::Reload");
    if (closed_) return kClosed;
    send({{"op", "reload"}});
    return S_OK;
  }

// Makes the add and remove methods of one event on top of its handler list. Adding is refused
// after close, while removing has no such check and simply asks the list, which close has emptied.
#define STANDIN_EVENT(Event, Handler, list)                                              \
  HRESULT STDMETHODCALLTYPE add_##Event(Handler* handler, EventRegistrationToken* token) \
      override {                                                                         \
    STANDIN_ON_THREAD("ICoreWebView2::add_" #Event);                                     \
    if (closed_) return kClosed;                                                         \
    return list.add(handler, token);                                                     \
  }                                                                                      \
  HRESULT STDMETHODCALLTYPE remove_##Event(EventRegistrationToken token) override {     \
    STANDIN_ON_THREAD("ICoreWebView2::remove_" #Event);                                  \
    return list.remove(token);                                                           \
  }
  STANDIN_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigation_starting_)
  STANDIN_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frame_navigation_starting_)
  STANDIN_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, content_loading_)
  STANDIN_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, resource_requested_)
  STANDIN_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, message_received_)
  STANDIN_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, new_window_requested_)
  STANDIN_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, window_close_requested_)
  STANDIN_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, process_failed_)
#undef STANDIN_EVENT

  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_ON_THREAD("ICoreWebView2::AddWebResourceRequestedFilter");
    if (closed_) return kClosed;
    if (uri == nullptr) return E_INVALIDARG;
    // The same filter may be added more than once, and each copy then has to be removed by itself.
    filters_.push_back({uri, context});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    STANDIN_ON_THREAD("ICoreWebView2::RemoveWebResourceRequestedFilter");
    if (closed_) return kClosed;
    if (uri == nullptr) return E_INVALIDARG;
    // Looks for the same pattern text and the same context, without applying wildcards: removing
    // "*" does not take away a filter for "a*". Only the first match is erased.
    auto found = std::find_if(filters_.begin(), filters_.end(), [&](const Filter& filter) {
      return filter.uri == uri && filter.context == context;
    });
    if (found == filters_.end()) return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
    filters_.erase(found);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler)
      override {
    STANDIN_ON_THREAD("ICoreWebView2::AddScriptToExecuteOnDocumentCreated");
    if (closed_) return kClosed;
    if (script == nullptr) return E_INVALIDARG;
    // Ids come from one counter shared with ExecuteScript. The first is 1, so an answer without an
    // id, read as 0, finds no entry.
    int id = ++last_id_;
    // The entry is stored even when the program passed no handler; the empty reference is tested
    // when the answer comes.
    scripts_added_[id] = Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(handler);
    send({{"op", "addScript"}, {"id", id}, {"source", utf8(script)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
    STANDIN_ON_THREAD("ICoreWebView2::ExecuteScript");
    if (closed_) return kClosed;
    if (script == nullptr) return E_INVALIDARG;
    int id = ++last_id_;
    // Waits under its id for the host's "executed" message. Closing the web view drops the entry,
    // and the handler is then not called.
    scripts_executed_[id] = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::share(handler);
    send({{"op", "execute"}, {"id", id}, {"script", utf8(script)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    STANDIN_ON_THREAD("ICoreWebView2::PostWebMessageAsJson");
    if (closed_) return kClosed;
    // With exceptions off, text that is not JSON comes back as a discarded value and is refused
    // with E_INVALIDARG instead of throwing through a COM method.
    auto data = nlohmann::json::parse(utf8(json), nullptr, false);
    if (json == nullptr || data.is_discarded()) return E_INVALIDARG;
    return post(std::move(data));
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    STANDIN_ON_THREAD("ICoreWebView2::PostWebMessageAsString");
    if (closed_) return kClosed;
    if (text == nullptr) return E_INVALIDARG;
    // The text becomes a JSON string without being parsed, so {"a":1} posted this way reaches the
    // page as seven characters and not as an object.
    return post(utf8(text));
  }

  // From the controller.
  void open() { current_web_view = this; }
  // Reached from Controller::Close and from a browser failure, in either order, so the second call
  // returns at once. closed_ is set before the handlers are let go, so program code that runs
  // during their release finds the web view already closed.
  void close() {
    if (closed_) return;
    closed_ = true;
    if (current_web_view == this) current_web_view = nullptr;
    send({{"op", "close"}});
    // WebView2 lets go of the program's handlers when the web view closes; pending
    // completions are never called.
    navigation_starting_.clear();
    frame_navigation_starting_.clear();
    content_loading_.clear();
    resource_requested_.clear();
    message_received_.clear();
    new_window_requested_.clear();
    window_close_requested_.clear();
    process_failed_.clear();
    scripts_added_.clear();
    scripts_executed_.clear();
  }

  // From the host, on the environment's thread.
  void receive(const nlohmann::json& message) {
    // Dispatches one host message by its "op". Missing fields fall back to defaults, and an
    // unknown op is ignored.
    const std::string op = message.value("op", "");
    if (op == "request") {
      on_request(message);
    } else if (op == "loading") {
      // Stored before the handlers run, so a handler that asks get_Source sees the new address.
      source_ = message.value("url", "");
      Ref<ContentLoadingArgs> args = make<ContentLoadingArgs>(navigation_id_);
      content_loading_.invoke(this, args.get());
    } else if (op == "message") {
      // With the setting off, a message from the page is dropped on arrival and not kept for
      // later.
      if (!settings_->web_messages_enabled()) return;
      Ref<MessageArgs> args = make<MessageArgs>(message.value("source", ""), message.value("json", "null"));
      message_received_.invoke(this, args.get());
    } else if (op == "windowClose") {
      // This event has no arguments; the cast gives the null pointer the interface type that
      // invoke needs.
      window_close_requested_.invoke(this, static_cast<IUnknown*>(nullptr));
    } else if (op == "newWindow") {
      Ref<NewWindowArgs> args = make<NewWindowArgs>(message.value("uri", ""));
      new_window_requested_.invoke(this, args.get());
      // args still holds the object after the handlers have returned, so their decision can be
      // read here.
      if (!args->handled()) report("notEmulated", "a window of the page's window.open (NewWindowRequested not handled)");
    } else if (op == "processFailed" || op == "disconnected") {
      // Only "renderProcessExited" counts as the loss of the renderer. Any other kind, or none, is
      // taken as the loss of the whole browser, after which the web view closes once the handlers
      // have run. The controller stays open until the program closes it.
      auto kind = message.value("kind", "") == "renderProcessExited"
                      ? COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                      : COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
      Ref<ProcessFailedArgs> args = make<ProcessFailedArgs>(kind);
      process_failed_.invoke(this, args.get());
      // Without its browser the web view is closed for good; the program makes a new one.
      if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) close();
    } else if (op == "scriptAdded") {
      int id = message.value("id", 0);
      auto found = scripts_added_.find(id);
      if (found == scripts_added_.end()) return;
      // Taken out of the map before the call, because the handler may close the web view, which
      // clears the map, or add another script. The local reference keeps the handler alive until
      // Invoke returns.
      auto done = std::move(found->second);
      scripts_added_.erase(found);
      // The program gets the number as text, for example "3", as the script's id.
      if (done) done->Invoke(S_OK, wide(std::to_string(id)).c_str());
    } else if (op == "executed") {
      auto found = scripts_executed_.find(message.value("id", 0));
      if (found == scripts_executed_.end()) return;
      auto done = std::move(found->second);
      scripts_executed_.erase(found);
      // A script that failed completes with E_FAIL and "null" as its result. One that succeeded
      // without a "json" field also gives "null", but with S_OK.
      bool failed = message.contains("error");
      std::wstring json = wide(failed ? "null" : message.value("json", "null"));
      if (done) done->Invoke(failed ? E_FAIL : S_OK, json.c_str());
    }
  }

 private:
  // A pattern with the wildcards of matches, and the kind of resource it covers. The list is
  // searched for any match, so its order does not matter.
  struct Filter {
    std::wstring uri;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context;
  };

  // Shared end of both PostWebMessage methods. With web messages switched off nothing is sent and
  // the result is still S_OK, so the caller cannot tell from it.
  HRESULT post(nlohmann::json data) {
    if (!settings_->web_messages_enabled()) return S_OK;
    send({{"op", "post"}, {"data", std::move(data)}});
    return S_OK;
  }

  // Decides what becomes of one request of the page and answers with its rid, by which the host
  // can pair the two. Each path sends one reply: "abort" for a stopped navigation, "continue"
  // where the program does not step in, otherwise what the event's arguments say.
  void on_request(const nlohmann::json& message) {
    nlohmann::json reply{{"op", "reply"}, {"rid", message.value("rid", 0)}};
    std::string url = message.value("url", "");
    bool top = message.value("navigation", false);
    if (top || message.value("frameNavigation", false)) {
      // Page and frame navigations draw on one counter, so the first gets id 1 and the next 2,
      // whichever sort they are. If both flags are set, the page's handlers get the event.
      Ref<NavigationStartingArgs> args = make<NavigationStartingArgs>(url, ++navigation_id_);
      (top ? navigation_starting_ : frame_navigation_starting_).invoke(this, args.get());
      // A handler may also close the web view from within the event; the request is then aborted
      // just as if it had been cancelled.
      if (args->cancelled() || closed_) {
        reply["action"] = "abort";
        send(reply);
        return;
      }
    }
    // A navigation that was not stopped goes on to the resource filters like any other request, so
    // one document can raise NavigationStarting and then WebResourceRequested.
    auto context = context_of(message.value("resourceType", ""));
    std::wstring uri = wide(url);
    // A filter applies when its context is ALL or equal to the request's and its pattern fits the
    // whole address. However many filters fit, the event is raised once.
    bool filtered = std::any_of(filters_.begin(), filters_.end(), [&](const Filter& filter) {
      return (filter.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.context == context) &&
             matches(filter.uri, uri);
    });
    // Without a matching filter, or without a handler to ask, the request goes ahead and no event
    // objects are made.
    if (!filtered || resource_requested_.empty()) {
      reply["action"] = "continue";
      send(reply);
      return;
    }
    Ref<ResourceRequestedArgs> args =
        make<ResourceRequestedArgs>(make<Request>(url, message.value("method", "GET")), context);
    resource_requested_.invoke(this, args.get());
    // Adds the action, and for a fulfilled request its status, reason, headers and body, to the op
    // and rid already in the reply.
    reply.update(args->reply());
    send(reply);
  }

  bool closed_ = false;
  // Made with the web view and handed out by reference, so what the program changes on it takes
  // effect here at once.
  Ref<Settings> settings_ = make<Settings>();
  std::string source_ = "about:blank";
  UINT64 navigation_id_ = 0;
  int last_id_ = 0;
  std::vector<Filter> filters_;
  std::map<int, Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>> scripts_added_;
  std::map<int, Ref<ICoreWebView2ExecuteScriptCompletedHandler>> scripts_executed_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting_;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting_;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested_;
  Handlers<ICoreWebView2WindowCloseRequestedEventHandler> window_close_requested_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> process_failed_;
};

// --- the controller: a real child window of the program's, with the bounds it sets

constexpr wchar_t kViewClass[] = L"VeltrunStandInWebView";

// Owns the child window that stands for the web view in the program's window, and the web view
// itself. The window is an empty white area; its size and visibility are passed on to the host,
// where the page is.
class Controller final : public ComObject<StubICoreWebView2Controller> {
 public:
  // The window starts out filling the parent's client area. Registering the class again for a
  // later controller fails harmlessly, as the class already exists, so that result is not
  // examined. A failed CreateWindowExW leaves view_ null, which has_view reports.
  explicit Controller(HWND parent) : ComObject("ICoreWebView2Controller"), parent_(parent) {
    WNDCLASSEXW view_class{};
    view_class.cbSize = sizeof view_class;
    view_class.lpfnWndProc = &DefWindowProcW;
    view_class.hInstance = GetModuleHandleW(nullptr);
    view_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    view_class.lpszClassName = kViewClass;
    RegisterClassExW(&view_class);
    GetClientRect(parent, &bounds_);
    view_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                            bounds_.left, bounds_.top, bounds_.right - bounds_.left,
                            bounds_.bottom - bounds_.top, parent, nullptr,
                            view_class.hInstance, nullptr);
  }
  // Covers a controller released without Close: its child window does not outlive it.
  ~Controller() override { destroy_view(); }

  Ref<WebView>& web_view() { return web_view_; }
  RECT bounds() const { return bounds_; }
  bool has_view() const { return view_ != nullptr; }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::get_IsVisible");
    if (closed_) return kClosed;
    if (visible == nullptr) return E_POINTER;
    *visible = visible_ ? TRUE : FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::put_IsVisible");
    if (closed_) return kClosed;
    visible_ = visible != FALSE;
    // SW_SHOWNA shows the window without activating it, so making the view visible does not take
    // the focus from the program.
    ShowWindow(view_, visible_ ? SW_SHOWNA : SW_HIDE);
    send({{"op", "visible"}, {"value", visible_}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::get_Bounds");
    if (closed_) return kClosed;
    if (bounds == nullptr) return E_POINTER;
    *bounds = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::put_Bounds");
    if (closed_) return kClosed;
    bounds_ = bounds;
    // The rectangle is in the parent's client coordinates. The child window takes position and
    // size, the host only the size: 10, 20, 810, 620 is sent as 800 by 600. The flags keep the
    // stacking order and the active window as they are.
    SetWindowPos(view_, nullptr, bounds.left, bounds.top, bounds.right - bounds.left,
                 bounds.bottom - bounds.top, SWP_NOZORDER | SWP_NOACTIVATE);
    send({{"op", "bounds"}, {"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::get_ZoomFactor");
    if (closed_) return kClosed;
    if (zoom == nullptr) return E_POINTER;
    *zoom = 1.0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::MoveFocus");
    if (closed_) return kClosed;
    // The reason for the move is ignored; the focus simply goes to the child window.
    SetFocus(view_);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::get_ParentWindow");
    if (closed_) return kClosed;
    if (parent == nullptr) return E_POINTER;
    *parent = parent_;
    return S_OK;
  }
  // The page is drawn off screen; there is nothing to move with the window.
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::NotifyParentWindowPositionChanged");
    return closed_ ? kClosed : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Close() override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::Close");
    // Closing twice is a success, unlike the other methods, which answer kClosed afterwards.
    if (closed_) return S_OK;
    // Set before anything is taken down: destroying a child window sends WM_PARENTNOTIFY to its
    // parent, so the program's window procedure can run in the middle of this and should find the
    // controller closed.
    closed_ = true;
    if (web_view_) web_view_->close();
    destroy_view();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** web_view) override {
    STANDIN_ON_THREAD("ICoreWebView2Controller::get_CoreWebView2");
    if (closed_) return kClosed;
    if (web_view == nullptr) return E_POINTER;
    *web_view = web_view_.hand_out();
    return S_OK;
  }

 private:
  void destroy_view() {
    // The program's window may have taken its children with it already.
    if (view_ != nullptr && IsWindow(view_)) DestroyWindow(view_);
    // Clearing the handle makes a second call harmless, as when the destructor runs after Close.
    view_ = nullptr;
  }

  HWND parent_;
  HWND view_ = nullptr;
  RECT bounds_{};
  bool visible_ = true;
  bool closed_ = false;
  // Exists from the start, but becomes the current web view only when the host answers "opened".
  Ref<WebView> web_view_ = make<WebView>();
};

// Entry point for everything the host sends. "opened" and "failed" settle the pending creation and
// are ignored if there is none; the rest goes to the current web view.
void receive(const nlohmann::json& message) {
  const std::string op = message.value("op", "");
  if (op == "opened" || op == "failed") {
    if (!creation) return;
    // Moved out and reset before the handler is called, so after a failure the handler can start
    // another creation right away. The local copy keeps the controller alive during the call;
    // after that it lives only by references taken elsewhere, such as the program's.
    Creation done = std::move(*creation);
    creation.reset();
    if (op == "opened") {
      // Made current before the handler runs, so the web view is already the target of the host's
      // messages when the program starts to use it.
      done.controller->web_view()->open();
      done.done->Invoke(S_OK, done.controller.get());
    } else {
      done.done->Invoke(E_FAIL, nullptr);
    }
    return;
  }
  // Without a current web view the message is dropped, for example a script result that arrives
  // after close.
  if (current_web_view != nullptr) current_web_view->receive(message);
}

// The object the program starts from: it makes controllers and resource responses. It keeps no
// state of its own; the pending creation and the current web view are shared by all environments
// in the process.
class Environment final : public ComObject<StubICoreWebView2Environment> {
 public:
  Environment() : ComObject("ICoreWebView2Environment") {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    STANDIN_ON_THREAD("ICoreWebView2Environment::CreateCoreWebView2Controller");
    if (handler == nullptr) return E_POINTER;
    if (parent == nullptr || !IsWindow(parent)) return E_INVALIDARG;
    // One web view at a time: a pending creation blocks another, and so does a web view that is
    // still open. Once the current one is closed or destroyed, a new one can be made.
    if (creation || current_web_view != nullptr) {
      return not_emulated("ICoreWebView2Environment::CreateCoreWebView2Controller (a second web view)");
    }
    Ref<Controller> controller = make<Controller>(parent);
    // The error belongs to CreateWindowExW, the last call in the controller's constructor. A
    // Windows call added after it could overwrite the code read here. The controller is dropped
    // and no creation is left pending.
    if (!controller->has_view()) return HRESULT_FROM_WIN32(GetLastError());
    RECT bounds = controller->bounds();
    // Recorded before "open" goes out, so the host's answer has something to complete. S_OK means
    // only that the creation has begun; the handler hears the outcome.
    creation = Creation{controller, Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(handler)};
    send({{"op", "open"}, {"width", bounds.right - bounds.left}, {"height", bounds.bottom - bounds.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(
      IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
      ICoreWebView2WebResourceResponse** response) override {
    STANDIN_ON_THREAD("ICoreWebView2Environment::CreateWebResourceResponse");
    if (response == nullptr) return E_POINTER;
    *response = make<Response>(content, status, utf8(reason), utf8(headers)).hand_out();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    STANDIN_ON_THREAD("ICoreWebView2Environment::get_BrowserVersionString");
    // A fixed version text, independent of any browser installed on the machine.
    return hand_out("120.0.0.0", version);
  }
};

}  // namespace

Ref<ICoreWebView2Environment> make_environment() {
  // Installed before the program has an environment, so the receiver is in place when the first
  // "open" is answered.
  set_receiver(&receive);
  return Ref<ICoreWebView2Environment>::adopt(new Environment);
}

}  // namespace standin
