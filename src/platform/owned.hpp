#pragma once
// The one owner of a native resource, on every system: a value of type T (a handle, a
// descriptor, a pointer) given back by `Release` when the owner lets go of it. `Invalid`
// is the value that owns nothing: a constant (`-1` for descriptors, `T{}` by default) or,
// where the system's "none" is not a constant expression, a function returning it.
// Move-only; `release()` hands the value on without giving it back.
#include <type_traits>
#include <utility>

namespace corvella::platform {

template <class T, auto Release, auto Invalid = T{}>
class Owned {
 public:
  static T invalid() noexcept {
    if constexpr (std::is_invocable_v<decltype(Invalid)>) return Invalid();
    else return T(Invalid);
  }

  Owned() = default;
  explicit Owned(T h) noexcept : h_(h) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : h_(o.release()) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  ~Owned() { reset(); }

  // Gives back what is held (if anything) and holds `h` instead.
  void reset(T h = invalid()) noexcept {
    const T old = std::exchange(h_, h);
    if (old != invalid()) Release(old);
  }
  T get() const noexcept { return h_; }
  T release() noexcept { return std::exchange(h_, invalid()); }
  // For calls that hand a new value out through a pointer: what is held is given back first.
  T* out() noexcept {
    reset();
    return &h_;
  }
  explicit operator bool() const noexcept { return h_ != invalid(); }

 private:
  T h_ = invalid();
};

}  // namespace corvella::platform
