// Reference-counted automation objects.
//
// An Object is released when its last reference (Ref<T>) is dropped. Objects
// expose further interfaces through QueryInterface by interface id, so that
// an object built in one shared library can be used through an interface
// declared in another without relying on C++ RTTI across library borders.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "automation/export.h"
#include "automation/text.h"

namespace automation TQ_API {

// A 128-bit identifier (class id or interface id).
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
  std::string ToString() const;
  // Parses the form above (braces optional, any case); false when malformed.
  static bool Parse(std::string_view text, Guid* out);
};

// The interface id of Object itself (IUnknown).
inline constexpr Guid kIidObject{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class Object {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void AddRef() noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  std::uint32_t RefCount() const noexcept { return refs_.load(); }

  // Returns a pointer to the interface `iid` that this object implements,
  // or nullptr. The pointer is borrowed: it lives as long as the object.
  // Implementations answer kIidObject with `this` and forward unknown ids to
  // their base class.
  virtual void* QueryInterface(const Guid& iid) noexcept {
    return iid == kIidObject ? this : nullptr;
  }

 protected:
  virtual ~Object() = default;

 private:
  std::atomic<std::uint32_t> refs_{0};
};

// Owning reference to an Object (or to a class derived from it).
//
// A Ref<U> converts to Ref<T> only when U derives from T (an upcast, which
// cannot go wrong); any other change of interface is a question to the
// object and goes through QueryRef.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  // Takes a new reference on `p` (which may be freshly created).
  explicit Ref(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& o) : Ref(o.p_) {}
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& o) : Ref(o.Get()) {}  // NOLINT(google-explicit-constructor)
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}  // NOLINT(google-explicit-constructor)

  // Takes over a reference that `p` already counts for the caller (one
  // handed out by a library export, say) without adding one.
  [[nodiscard]] static Ref Adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Gives up this reference without releasing it: the caller now owns the
  // count (to hand it out through an export). Leaves this Ref empty.
  T* Detach() noexcept { return std::exchange(p_, nullptr); }

  Ref& operator=(Ref o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }

  T* Get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  void Reset() noexcept { *this = Ref(); }

  friend bool operator==(const Ref& a, const Ref& b) { return a.p_ == b.p_; }
  friend bool operator==(const Ref& a, std::nullptr_t) { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Creates a T and returns the first reference to it.
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>(new T(std::forward<Args>(args)...));
}

// Asks `obj` for the interface I (which declares `static constexpr Guid
// kIid` and derives from Object). Returns an empty Ref when unsupported.
template <class I, class T>
Ref<I> QueryRef(const Ref<T>& obj) {
  if (!obj) return {};
  void* p = obj->QueryInterface(I::kIid);
  return Ref<I>(static_cast<I*>(p));
}

}  // namespace automation
