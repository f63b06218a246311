#pragma once
// The stand-in's COM objects: reference counting as COM has it (any thread may AddRef and
// Release), QueryInterface for IUnknown and the interfaces of the object's stub, each object
// counted while it lives; and Ref, one reference held.
#include <atomic>
#include <utility>
#include <vector>

#include <windows.h>

#include "standin/runtime.hpp"

namespace standin {

template <typename T>
class Ref {
 public:
  Ref() = default;
  static Ref adopt(T* object) {
    Ref held;
    held.object_ = object;
    return held;
  }
  static Ref share(T* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }
  Ref(const Ref& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() { reset(); }
  void reset() {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // A reference for an out parameter of the program's.
  T* hand_out() const {
    if (object_ != nullptr) object_->AddRef();
    return object_;
  }

 private:
  T* object_ = nullptr;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// `Stub` is a generated Stub<Interface>; `type` names the object in the leak report.
template <typename Stub>
class ComObject : public Stub, public Counted {
 public:
  explicit ComObject(const char* type) : Counted(type) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID asked, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualGUID(asked, IID_IUnknown) || Stub::implements(asked)) {
      *object = static_cast<Stub*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  unsigned long references() const override { return references_.load(); }

 protected:
  ~ComObject() override = default;

 private:
  std::atomic<ULONG> references_{1};
};
#pragma GCC diagnostic pop

// Makes an object with one reference, the caller's.
template <typename T, typename... Args>
Ref<T> make(Args&&... args) {
  return Ref<T>::adopt(new T(std::forward<Args>(args)...));
}

// The handlers of one event, in the order added; a handler removed while the event runs is
// not called after its removal.
template <typename Handler>
class Handlers {
 public:
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    if (handler == nullptr || token == nullptr) return E_POINTER;
    token->value = ++last_token_;
    entries_.push_back({token->value, Ref<Handler>::share(handler)});
    return S_OK;
  }
  HRESULT remove(EventRegistrationToken token) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.token == token.value; });
    return S_OK;
  }
  template <typename... Args>
  void invoke(Args... args) {
    std::vector<Entry> now = entries_;
    for (const Entry& entry : now) {
      bool still_added = std::any_of(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.token == entry.token; });
      if (still_added) entry.handler->Invoke(args...);
    }
  }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::int64_t token;
    Ref<Handler> handler;
  };
  std::vector<Entry> entries_;
  std::int64_t last_token_ = 0;
};

}  // namespace standin
