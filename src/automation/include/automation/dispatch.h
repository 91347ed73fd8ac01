// Late-bound calls: member ids by name and invoke by id.
//
// A dual interface is a C++ interface that derives from Dispatch (singly,
// without virtual inheritance, so that QueryInterface can hand out a plain
// static_cast of the object): callable
// through its virtual function table in declared order, while Dispatch
// reaches the same methods by name or by member id. Arguments
// are passed by reference: Invoke may write back into `args` (in/out
// parameters). Errors raised inside a member pass through Invoke unchanged,
// as the automation Error with its number and description.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "automation/error.h"
#include "automation/object.h"
#include "automation/variant.h"

namespace automation {

using DispId = std::int32_t;

// IDispatch's interface id.
inline constexpr Guid kIidDispatch{
    0x00020400, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

enum class InvokeKind { kMethod, kPropertyGet, kPropertyPut };

class Dispatch : public Object {
 public:
  static constexpr Guid kIid = kIidDispatch;

  // The member id of `name`, compared without regard to case. Raises 438
  // (Object doesn't support this property or method) for an unknown name.
  virtual DispId GetIdOfName(const Text& name) = 0;
  // Calls member `id`. `args` are in declaration order and passed by
  // reference. Raises 438 for an unknown id, 450 for a wrong argument count.
  virtual Variant Invoke(DispId id, InvokeKind kind, std::span<Variant> args) = 0;

  // Convenience: GetIdOfName then Invoke.
  Variant InvokeByName(const Text& name, std::span<Variant> args,
                       InvokeKind kind = InvokeKind::kMethod) {
    return Invoke(GetIdOfName(name), kind, args);
  }

  void* QueryInterface(const Guid& iid) noexcept override {
    if (iid == kIidDispatch) return static_cast<Dispatch*>(this);
    return Object::QueryInterface(iid);
  }
};

// A table of members for implementing Dispatch on a class T: each entry has
// a name, an id, the number of parameters and a thunk that calls the method
// on T with the by-reference arguments.
template <class T>
class DispatchTable {
 public:
  struct Member {
    Text name;
    DispId id;
    std::size_t arg_count;
    std::function<Variant(T&, std::span<Variant>)> call;
  };
  explicit DispatchTable(std::vector<Member> members) : members_(std::move(members)) {}

  DispId IdOf(const Text& name) const {
    for (const auto& m : members_)
      if (m.name.EqualsNoCase(name)) return m.id;
    Raise(kErrNoSuchMember);
  }
  Variant Call(T& self, DispId id, std::span<Variant> args) const {
    for (const auto& m : members_) {
      if (m.id != id) continue;
      if (args.size() != m.arg_count) Raise(kErrWrongArgCount);
      return m.call(self, args);
    }
    Raise(kErrNoSuchMember);
  }
  const std::vector<Member>& Members() const { return members_; }

 private:
  std::vector<Member> members_;
};

}  // namespace automation
