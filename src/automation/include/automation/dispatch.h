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
#include "automation/export.h"
#include "automation/object.h"
#include "automation/variant.h"

namespace automation TQ_API {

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

// The kind of a parameter or a result as a member table declares it: the
// type a type library states for it. Invoke does not convert by it; the
// member's thunk converts (and raises 13 for a value it cannot take).
enum class ArgKind : std::uint8_t {
  kVoid,     // no result
  kVariant,  // any value
  kBoolean,
  kLong,  // 32-bit integer
  kText,
  kObject,  // an automation object (IDispatch)
};

// One parameter of a member.
struct Param {
  Text name;
  ArgKind kind = ArgKind::kVariant;
  // By reference: the member sees the caller's own Variant and what it
  // writes there is the caller's. By value: it sees a copy, and the caller's
  // argument stays as it was whatever the member does.
  bool by_ref = true;
  // May be left out (passed Missing); a required parameter that arrives
  // Missing raises 449 (Argument not optional) before the member runs.
  bool optional = false;
  friend bool operator==(const Param&, const Param&) = default;
};

// A table of members for implementing Dispatch on a class T: each entry has
// a name, an id, its parameters (kind, by reference or by value, optional),
// its result kind and a thunk that calls the method on T. The one table of
// an automation class is what its GetIdOfName and Invoke answer from, and
// what its type library is made of, so that names, ids and parameters are
// written once.
template <class T>
class DispatchTable {
 public:
  using Thunk = std::function<Variant(T&, std::span<Variant>)>;
  struct Member {
    Text name;
    DispId id;
    std::vector<Param> params;
    ArgKind result = ArgKind::kVariant;
    // kMethod for a method, kPropertyGet for a property read; a caller may
    // use either kind of call for both (the platform's late binding asks for
    // either). kPropertyPut for a property assignment, whose last parameter
    // is the value: an entry of its own under the same name and id as the
    // property's read. A member without such an entry cannot be assigned.
    InvokeKind kind = InvokeKind::kMethod;
    Thunk call;

    Member(Text n, DispId i, std::vector<Param> p, ArgKind r, InvokeKind k, Thunk c)
        : name(std::move(n)), id(i), params(std::move(p)), result(r), kind(k), call(std::move(c)) {}
    // `arg_count` required Variant parameters, each by reference.
    Member(Text n, DispId i, std::size_t arg_count, Thunk c)
        : Member(std::move(n), i, std::vector<Param>(arg_count, Param{}), ArgKind::kVariant,
                 InvokeKind::kMethod, std::move(c)) {}
  };
  explicit DispatchTable(std::vector<Member> members) : members_(std::move(members)) {}

  // The id of `name`, without regard to case; raises 438 for none.
  DispId IdOf(const Text& name) const {
    for (const auto& m : members_)
      if (m.name.EqualsNoCase(name)) return m.id;
    Raise(kErrNoSuchMember);
  }
  // Calls member `id`: 438 for an unknown id or an assignment to a member
  // that has no put entry, 450 for more arguments than parameters or for
  // fewer where a required one is left out, 449 for a required argument
  // that is Missing. A caller may leave out trailing optional arguments, as
  // late binding allows (`conn.Open "..."` in a script): they are passed as
  // Missing. By value arguments are passed as copies.
  Variant Call(T& self, DispId id, InvokeKind kind, std::span<Variant> args) const {
    const Member& m = Find(id, kind == InvokeKind::kPropertyPut);
    if (args.size() < m.params.size() && kind != InvokeKind::kPropertyPut) {
      for (std::size_t i = args.size(); i < m.params.size(); ++i)
        if (!m.params[i].optional) Raise(kErrWrongArgCount);
      std::vector<Variant> full(m.params.size(), Variant::Missing());
      std::move(args.begin(), args.end(), full.begin());
      struct GiveBack {
        std::span<Variant> args;
        std::vector<Variant>& full;
        ~GiveBack() { std::move(full.begin(), full.begin() + args.size(), args.begin()); }
      } give_back{args, full};
      return Call(self, id, kind, std::span<Variant>(full));
    }
    if (args.size() != m.params.size()) Raise(kErrWrongArgCount);
    bool copies = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i].IsMissing() && !m.params[i].optional) Raise(kErrArgNotOptional);
      copies = copies || !m.params[i].by_ref;
    }
    if (!copies) return m.call(self, args);
    std::vector<Variant> passed(args.begin(), args.end());
    for (std::size_t i = 0; i < args.size(); ++i)
      if (m.params[i].by_ref) passed[i] = std::move(args[i]);
    // The by-reference ones go back to the caller, also when the member
    // raises after writing them.
    struct WriteBack {
      std::span<Variant> args;
      std::vector<Variant>& passed;
      const Member& m;
      ~WriteBack() {
        for (std::size_t i = 0; i < args.size(); ++i)
          if (m.params[i].by_ref) args[i] = std::move(passed[i]);
      }
    } write_back{args, passed, m};
    return m.call(self, std::span<Variant>(passed));
  }
  // As above for a method call.
  Variant Call(T& self, DispId id, std::span<Variant> args) const {
    return Call(self, id, InvokeKind::kMethod, args);
  }
  const std::vector<Member>& Members() const { return members_; }

 private:
  const Member& Find(DispId id, bool put) const {
    for (const auto& m : members_)
      if (m.id == id && (m.kind == InvokeKind::kPropertyPut) == put) return m;
    Raise(kErrNoSuchMember);
  }

  std::vector<Member> members_;
};

}  // namespace automation
