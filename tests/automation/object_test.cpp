// References to automation objects: which conversions compile, and the
// adoption of a reference that is already counted.
#include "automation/object.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace automation {
namespace {

struct Base : Object {};
struct Derived : Base {};
struct Unrelated : Object {};

// An upcast is implicit; a downcast or a sideways cast would be a silent
// bad cast and must go through QueryRef instead.
static_assert(std::is_convertible_v<Ref<Derived>, Ref<Base>>);
static_assert(std::is_convertible_v<Ref<Derived>, Ref<Object>>);
static_assert(std::is_convertible_v<Ref<Derived>&&, Ref<Object>>);
static_assert(!std::is_constructible_v<Ref<Derived>, Ref<Base>>);
static_assert(!std::is_constructible_v<Ref<Derived>, Ref<Object>>);
static_assert(!std::is_constructible_v<Ref<Unrelated>, Ref<Derived>>);
static_assert(!std::is_convertible_v<Ref<Base>, Ref<Derived>>);
static_assert(!std::is_constructible_v<Ref<Base>, Ref<Unrelated>&&>);
// A raw pointer is taken only on purpose.
static_assert(!std::is_convertible_v<Derived*, Ref<Derived>>);

TEST(RefTest, AdoptTakesOverACountedReferenceAndDetachHandsItOut) {
  Ref<Derived> made = MakeRef<Derived>();
  Derived* raw = made.Get();
  // What an export does: hand its reference to the caller...
  Ref<Derived> lent = made;
  Derived* handed = lent.Detach();
  EXPECT_FALSE(lent);
  EXPECT_EQ(raw->RefCount(), 2u);
  // ...which adopts it without counting it again.
  {
    Ref<Base> adopted = Ref<Base>::Adopt(handed);
    EXPECT_EQ(raw->RefCount(), 2u);
    Ref<Object> moved = std::move(adopted);  // an upcast moves the count along
    EXPECT_FALSE(adopted);
    EXPECT_EQ(raw->RefCount(), 2u);
  }
  EXPECT_EQ(raw->RefCount(), 1u);
  EXPECT_FALSE(Ref<Base>::Adopt(nullptr));
}

}  // namespace
}  // namespace automation
