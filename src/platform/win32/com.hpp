#pragma once
// Small helpers of the Windows backend, the one copy of each: an owning interface
// pointer, the owners of native handles and of memory the system allocated, completion
// and event handlers made from lambdas; UTF-8/UTF-16 conversion and the system's error text
// come from support/win32_text.hpp.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/owned.hpp"
#include "support/win32_text.hpp"

namespace corvella::platform::win32 {

using support::IllFormed;
using support::narrow;
using support::system_message;
using support::widen;

// Native handles are owned by the portable owner (platform/owned.hpp).
using platform::Owned;

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }
  // Takes a reference the caller already holds.
  static ComPtr adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  static ComPtr retain(T* p) {
    if (p) p->AddRef();
    return adopt(p);
  }
  void reset() {
    if (auto* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** out() {
    reset();
    return &p_;
  }
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> u;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(u.out()));
    return u;
  }

 private:
  T* p_ = nullptr;
};

// A handler interface `I` (one Invoke method) whose Invoke runs `fn`. No exception
// leaves Invoke: WebView2 calls it from its own dispatch.
template <class I, class... Args>
class Handler final : public I {
 public:
  using Fn = std::function<HRESULT(Args...)>;
  static I* make(const IID& iid, Fn fn) { return new Handler(iid, std::move(fn)); }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    // Alive until the call ends, also when it removes its own registration.
    const auto self = ComPtr<I>::retain(this);
    try {
      return fn_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  Handler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
  IID iid_;
  Fn fn_;
  std::atomic<ULONG> refs_{1};
};

inline std::string hresult_text(HRESULT hr) {
  char buf[16];
  wsprintfA(buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

inline HANDLE invalid_handle() { return INVALID_HANDLE_VALUE; }
// A kernel object's handle (a process, a thread, a mutex, a token).
using OwnedHandle = Owned<HANDLE, &CloseHandle>;
// A file's handle: CreateFileW says "none" with INVALID_HANDLE_VALUE, not null.
using OwnedFile = Owned<HANDLE, &CloseHandle, &invalid_handle>;
using OwnedWindow = Owned<HWND, &DestroyWindow>;
using OwnedModule = Owned<HMODULE, &FreeLibrary>;
using OwnedMenu = Owned<HMENU, &DestroyMenu>;
using OwnedIcon = Owned<HICON, &DestroyIcon>;
using OwnedBitmap = Owned<HBITMAP, &DeleteObject>;
using OwnedBrush = Owned<HBRUSH, &DeleteObject>;
using OwnedFont = Owned<HFONT, &DeleteObject>;

// Memory the system allocated for the caller: strings WebView2 and the shell hand out
// (CoTaskMemAlloc), and the buffers of CommandLineToArgvW and the security calls
// (LocalAlloc).
template <class T>
using CoTaskMem = Owned<T*, &CoTaskMemFree>;
template <class T>
using LocalMem = Owned<T*, &LocalFree>;

// A string a COM getter hands out (WebView2's get_Uri, get_Source...); empty when the
// getter fails or has none.
inline std::wstring read_wide_string(const std::function<HRESULT(LPWSTR*)>& get) {
  CoTaskMem<wchar_t> s;
  if (FAILED(get(s.out())) || !s) return {};
  return s.get();
}
// The same, as UTF-8.
inline std::string read_string(const std::function<HRESULT(LPWSTR*)>& get) { return narrow(read_wide_string(get)); }

// A window's text (a caption, an edit field's contents).
inline std::wstring window_text(HWND hwnd) {
  std::wstring text(std::size_t(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(std::size_t(GetWindowTextW(hwnd, text.data(), int(text.size()))));
  return text;
}

}  // namespace corvella::platform::win32
