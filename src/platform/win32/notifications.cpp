// Windows toasts: the toast document is built by portable code (platform/toast_xml) and
// handed to a notifier. The system's notifier is Windows.UI.Notifications, reached
// through its WinRT ABI by name, so a system without it (Wine, Server Core) simply has
// no toasts: a missing or refusing service is not reported, as the interface says.
#include <windows.h>

#include <roapi.h>
#include <shobjidl.h>
#include <winstring.h>

#include <filesystem>
#include <mutex>

#include "platform/os.hpp"
#include "platform/runtime.hpp"
#include "platform/toast_xml.hpp"
#include "platform/win32/com.hpp"

namespace corvella::platform {
namespace {

using win32::ComPtr;
using win32::CoTaskMem;
using win32::widen;

// The few WinRT interfaces used, declared from their ABI (mingw-w64 ships no headers
// for Windows.UI.Notifications). Only the methods called are named; the others keep
// their vtable slots.
struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};
struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IInspectable* notification) = 0;
};
struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IInspectable* content, IInspectable** value) = 0;
};
struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifier** result) = 0;
};

constexpr IID kIXmlDocumentIO{0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
constexpr IID kIXmlDocument{0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
constexpr IID kIToastNotificationFactory{0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
constexpr IID kIToastNotificationManagerStatics{
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};

// An HSTRING the call owns; none when the system cannot make it.
using HString = win32::Owned<HSTRING, &WindowsDeleteString>;

HString hstring(std::string_view utf8) {
  const std::wstring w = widen(utf8);
  HSTRING h = nullptr;
  return SUCCEEDED(WindowsCreateString(w.c_str(), UINT32(w.size()), &h)) ? HString(h) : HString();
}

std::mutex g_mutex;
std::shared_ptr<ToastNotifier> g_notifier;
std::function<void()> g_activation;

// What a click on one of the shell's toasts reaches, through COM: the toast activator.
// COM calls it in this process while it runs, and starts the program (which then shows
// its window) when it does not.
struct INotificationActivationCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR app_id, LPCWSTR arguments, const void* data, ULONG count) = 0;
};
constexpr IID kINotificationActivationCallback{
    0x53e31837, 0x6600, 0x4a81, {0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74, 0x6f, 0x94}};
// The shell's own activator class.
constexpr CLSID kActivatorClass{0x6d3c5a27, 0x8f41, 0x4b0e, {0xa2, 0x1d, 0x3c, 0x7e, 0x59, 0x04, 0xb8, 0x61}};
constexpr wchar_t kActivatorClassText[] = L"{6D3C5A27-8F41-4B0E-A21D-3C7E5904B861}";

// One static object serves every activation: nothing to count.
class Activator final : public INotificationActivationCallback, public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, kINotificationActivationCallback))
      *out = static_cast<INotificationActivationCallback*>(this);
    else if (IsEqualIID(riid, IID_IClassFactory)) *out = static_cast<IClassFactory*>(this);
    else return *out = nullptr, E_NOINTERFACE;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Activate(LPCWSTR, LPCWSTR, const void*, ULONG) override {
    std::function<void()> handler;
    {
      std::lock_guard lock(g_mutex);
      handler = g_activation;
    }
    try {
      if (handler) handler();
    } catch (...) {
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return QueryInterface(riid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Activator g_activator;

// Once, from the first toast of the process's own identity: the activator is offered
// to COM for as long as the process runs, and the registry says where it lives.
void register_activator(const std::string& identity) {
  static std::once_flag once;
  std::call_once(once, [&identity] {
    // Only under the process's own ID (a development build's toasts borrow another's).
    CoTaskMem<wchar_t> own;
    if (FAILED(GetCurrentProcessExplicitAppUserModelID(own.out())) || !own || widen(identity) != own.get()) return;
    // NOTE: the apartment must outlive this thread's RoUninitialize, or COM revokes the
    // class with it.
    using IncrementFn = HRESULT(WINAPI*)(void**);
    if (HMODULE ole = GetModuleHandleW(L"ole32.dll"))
      if (auto increment =
              reinterpret_cast<IncrementFn>(reinterpret_cast<void*>(GetProcAddress(ole, "CoIncrementMTAUsage")))) {
        void* cookie = nullptr;
        increment(&cookie);
      }
    DWORD registration = 0;
    if (FAILED(CoRegisterClassObject(kActivatorClass, static_cast<IClassFactory*>(&g_activator), CLSCTX_LOCAL_SERVER,
                                     REGCLS_MULTIPLEUSE, &registration)))
      return;
    auto exe = executable_path();
    if (!exe) return;
    const std::wstring server = L"\"" + exe->wstring() + L"\"";
    const std::wstring class_key =
        std::wstring(L"Software\\Classes\\CLSID\\") + kActivatorClassText + L"\\LocalServer32";
    RegSetKeyValueW(HKEY_CURRENT_USER, class_key.c_str(), nullptr, REG_SZ, server.c_str(),
                    DWORD((server.size() + 1) * sizeof(wchar_t)));
    const std::wstring id_key = L"Software\\Classes\\AppUserModelId\\" + widen(identity);
    RegSetKeyValueW(HKEY_CURRENT_USER, id_key.c_str(), L"CustomActivator", REG_SZ, kActivatorClassText,
                    DWORD(sizeof kActivatorClassText));
  });
}

// The notifier behind the toasts: the system's, unless a test replaced it.
class WinRtNotifier final : public ToastNotifier {
 public:
  void show(const std::string& identity, const std::string& xml) override {
    const HRESULT init = RoInitialize(RO_INIT_MULTITHREADED);
    register_activator(identity);
    (void)show_now(identity, xml);
    if (SUCCEEDED(init)) RoUninitialize();
  }

 private:
  static HRESULT show_now(const std::string& identity, const std::string& xml) {
    const HString document_class = hstring("Windows.Data.Xml.Dom.XmlDocument");
    ComPtr<IInspectable> document;
    HRESULT hr = RoActivateInstance(document_class.get(), document.out());
    if (FAILED(hr)) return hr;
    auto io = document.query<IXmlDocumentIO>(kIXmlDocumentIO);
    if (!io) return E_NOINTERFACE;
    const HString text = hstring(xml);
    if (FAILED(hr = io->LoadXml(text.get()))) return hr;
    auto content = document.query<IInspectable>(kIXmlDocument);
    if (!content) return E_NOINTERFACE;

    const HString toast_class = hstring("Windows.UI.Notifications.ToastNotification");
    ComPtr<IToastNotificationFactory> factory;
    if (FAILED(hr = RoGetActivationFactory(toast_class.get(), kIToastNotificationFactory,
                                           reinterpret_cast<void**>(factory.out()))))
      return hr;
    ComPtr<IInspectable> toast;
    if (FAILED(hr = factory->CreateToastNotification(content.get(), toast.out()))) return hr;

    const HString manager_class = hstring("Windows.UI.Notifications.ToastNotificationManager");
    ComPtr<IToastNotificationManagerStatics> manager;
    if (FAILED(hr = RoGetActivationFactory(manager_class.get(), kIToastNotificationManagerStatics,
                                           reinterpret_cast<void**>(manager.out()))))
      return hr;
    const HString id = hstring(identity);
    ComPtr<IToastNotifier> notifier;
    if (FAILED(hr = manager->CreateToastNotifierWithId(id.get(), notifier.out()))) return hr;
    return notifier->Show(toast.get());
  }
};

std::shared_ptr<ToastNotifier> notifier() {
  std::lock_guard lock(g_mutex);
  if (!g_notifier) g_notifier = std::make_shared<WinRtNotifier>();
  return g_notifier;
}

}  // namespace

void set_toast_notifier(std::shared_ptr<ToastNotifier> n) {
  std::lock_guard lock(g_mutex);
  g_notifier = std::move(n);
}

bool show_toast(Toast toast) {
  static ToastBudget budget;
  if (!budget.admit(toast)) return false;
  auto target = notifier();
  std::string xml = toast_xml(toast);
  // The system's notifier may block on its service: never on the caller's thread.
  Runtime::spawn([target, toast = std::move(toast), xml = std::move(xml)] {
    target->show(toast.identity, xml);
    budget.release(toast);
  });
  return true;
}

Result<std::string> toast_identity(std::string_view identifier) {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error());
  return windows_toast_identity(win32::narrow(exe->parent_path().wstring()), identifier);
}

void set_toast_activation_handler(std::function<void()> handler) {
  // Reached through the activator above once the first toast has gone out.
  std::lock_guard lock(g_mutex);
  g_activation = std::move(handler);
}

}  // namespace corvella::platform
