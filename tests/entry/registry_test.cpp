// The component as a registered in-process server: this program does not
// link libtqhyjz.so; it registers the library in a temporary registry file
// and reaches its classes only by their automation names.
#include "automation/registry.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "automation/dispatch.h"
#include "automation/error.h"
#include "failing_allocator.h"
#include "hy_fixture.h"

namespace tqtest {
namespace {

using automation::Ref;
using automation::Text;
using automation::Variant;

constexpr const char* kLibrary = TQHYJZ_LIBRARY;

class ServerShellTest : public testing::Test {
 protected:
  ServerShellTest() {
    PrepareProcess();
    automation::RegisterServerFromLibrary(kLibrary);
  }
  ~ServerShellTest() override {
    try {
      automation::UnregisterServerFromLibrary(kLibrary);
    } catch (const automation::Error&) {
    }
  }

  // The library's DllCanUnloadNow, from the copy the registry loaded.
  automation::HResult CanUnloadNow() {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    auto fn = reinterpret_cast<automation::DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    const automation::HResult hr = fn ? fn() : -1;
    dlclose(handle);
    return hr;
  }
};

TEST_F(ServerShellTest, RegistersBothClassesAndTheTypeLibrary) {
  std::vector<Text> names;
  for (const auto& reg : automation::ListLibraryClasses()) {
    if (!reg.prog_id.Units().starts_with(u"TQHYJZ.")) continue;
    names.push_back(reg.prog_id);
    EXPECT_TRUE(std::filesystem::equivalent(reg.library, kLibrary)) << reg.library;
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<Text>{u"TQHYJZ.clsHY", u"TQHYJZ.clsJZHY"}));

  const automation::TypeLibRegistration* lib = nullptr;
  const auto libs = automation::ListTypeLibraries();
  for (const auto& l : libs)
    if (l.name == Text(u"TQHYJZ")) lib = &l;
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->major, 2);
  EXPECT_EQ(lib->minor, 0);
  EXPECT_EQ(lib->references, (std::vector<Text>{u"V6Urave"}));
  ASSERT_EQ(lib->interfaces.size(), 2u);
  using Member = automation::InterfaceRegistration::Member;
  EXPECT_EQ(lib->interfaces[0].name, Text(u"_clsJZHY"));
  EXPECT_EQ(lib->interfaces[0].members,
            (std::vector<Member>{{u"JZHY", 0x60030000}, {u"getTransferMsg", 0x60030001}}));
  EXPECT_EQ(lib->interfaces[1].name, Text(u"_clsHY"));
  EXPECT_EQ(lib->interfaces[1].members, (std::vector<Member>{{u"HYTurnNextYear", 0x60030000}}));
}

// What the registered type library says of each interface is what the
// class's dispatch answers: a caller that reads ids from the type library
// reaches the same members as one that asks by name.
TEST_F(ServerShellTest, TypeLibraryIdsAreTheOnesDispatchAnswers) {
  const std::pair<const char16_t*, const char16_t*> classes[] = {
      {u"_clsJZHY", u"TQHYJZ.clsJZHY"}, {u"_clsHY", u"TQHYJZ.clsHY"}};
  std::vector<automation::InterfaceRegistration> interfaces;
  for (const auto& l : automation::ListTypeLibraries())
    if (l.name == Text(u"TQHYJZ")) interfaces = l.interfaces;
  ASSERT_EQ(interfaces.size(), std::size(classes));
  for (const auto& [iface, prog_id] : classes) {
    auto obj = automation::QueryRef<automation::Dispatch>(automation::CreateObject(prog_id));
    ASSERT_TRUE(obj) << Text(prog_id);
    const auto it = std::find_if(interfaces.begin(), interfaces.end(),
                                 [&](const auto& i) { return i.name == Text(iface); });
    ASSERT_NE(it, interfaces.end()) << Text(iface);
    for (const auto& m : it->members) EXPECT_EQ(obj->GetIdOfName(m.name), m.dispid) << m.name;
  }
}

TEST_F(ServerShellTest, EntryObjectIsCalledByNameAndById) {
  HyWorld world;
  world.SetHYStart("'2025-01-01'");
  world.Server().Native(kPrevDb, "insert into HY_MOMain values (3, 'MO-3');");
  Ref<automation::Object> obj = automation::CreateObject(u"TQHYJZ.clsJZHY");
  Ref<automation::Dispatch> entry = automation::QueryRef<automation::Dispatch>(obj);
  ASSERT_TRUE(entry);

  // By name, without regard to case: no login.
  std::vector<Variant> args{Variant()};
  EXPECT_EQ(entry->InvokeByName(u"jzhy", args), Variant::Bool(false));
  // By id: a committed run.
  args = {Variant(Ref<automation::Object>(world.Login()))};
  EXPECT_EQ(entry->Invoke(0x60030000, automation::InvokeKind::kMethod, args), Variant::Bool(true));
  EXPECT_EQ(world.Server().NativeQuery(kNewDb, "select id, cCode from HY_MOMain"),
            (Rows{{"3", "MO-3"}}));
  // The log comes back through the by-reference argument.
  args = {Variant()};
  EXPECT_EQ(entry->InvokeByName(u"GetTransferMsg", args), Variant::Bool(false));
  EXPECT_EQ(args[0], Variant(UiText(u"N6.SCM.TQGXLJZ.clsjzsn.00514", u"en-US") +
                             UiText(u"N6.SCM.TQGXLJZ.jzsn.00311", u"zh-CN")));
}

TEST_F(ServerShellTest, LibraryCannotUnloadWhileAnObjectLives) {
  struct Case {
    const char16_t* prog_id;
  };
  const Case cases[] = {{u"TQHYJZ.clsJZHY"}, {u"TQHYJZ.clsHY"}};
  for (const Case& c : cases) {
    Ref<automation::Object> obj = automation::CreateObject(c.prog_id);
    EXPECT_EQ(CanUnloadNow(), automation::kS_FALSE) << Text(c.prog_id);
    obj.Reset();
    EXPECT_EQ(CanUnloadNow(), automation::kS_OK) << Text(c.prog_id);
  }
  // The engine answers its one member by name.
  auto engine =
      automation::QueryRef<automation::Dispatch>(automation::CreateObject(u"TQHYJZ.clsHY"));
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->GetIdOfName(u"hyturnnextyear"), 0x60030000);
}

// Every allocation the exports make may fail: each answers with
// E_OUTOFMEMORY, no exception crosses into the caller, and the registry
// keeps the records of other libraries.
TEST_F(ServerShellTest, ExportsAnswerAFailedAllocationWithOutOfMemory) {
  const automation::ClassRegistration other{u"Other.Class",
                                            {0x0DDBA11, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}},
                                            "/nonexistent/libother.so"};
  automation::RegisterLibraryClass(other);
  const auto other_kept = [&] {
    for (const auto& reg : automation::ListLibraryClasses())
      if (reg.clsid == other.clsid) return true;
    return false;
  };
  void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(handle, nullptr);
  const auto get_class_object =
      reinterpret_cast<automation::DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
  const auto register_server =
      reinterpret_cast<automation::DllRegisterServerFn>(dlsym(handle, "DllRegisterServer"));
  const auto unregister_server =
      reinterpret_cast<automation::DllUnregisterServerFn>(dlsym(handle, "DllUnregisterServer"));
  ASSERT_TRUE(get_class_object && register_server && unregister_server);
  automation::Guid clsid{};
  for (const auto& reg : automation::ListLibraryClasses())
    if (reg.prog_id == Text(u"TQHYJZ.clsJZHY")) clsid = reg.clsid;

  struct Case {
    const char* name;
    std::function<automation::HResult()> call;
  };
  const Case cases[] = {
      {"DllGetClassObject",
       [&] {
         void* factory = nullptr;
         const automation::HResult hr =
             get_class_object(&clsid, &automation::kIidClassFactory, &factory);
         if (factory) static_cast<automation::ClassFactory*>(factory)->Release();
         return hr;
       }},
      {"DllUnregisterServer", [&] { return unregister_server(); }},
      {"DllRegisterServer", [&] { return register_server(); }},
  };
  for (const Case& c : cases) {
    for (std::int64_t n = 1;; ++n) {
      FailNthAllocation(n);
      const automation::HResult hr = c.call();
      const bool failed = AllocationFailed();
      FailNthAllocation(0);
      if (!failed) {
        EXPECT_EQ(hr, automation::kS_OK) << c.name;
        break;
      }
      EXPECT_EQ(hr, automation::kE_OUTOFMEMORY) << c.name << ", allocation " << n << " failed";
      ASSERT_TRUE(other_kept()) << c.name << ", allocation " << n << " failed";
    }
  }
  automation::UnregisterLibraryClass(other.clsid);
  dlclose(handle);
}

TEST_F(ServerShellTest, UnregisteredClassesCannotBeCreated) {
  automation::UnregisterServerFromLibrary(kLibrary);
  // Unregistering again is no failure.
  EXPECT_NO_THROW(automation::UnregisterServerFromLibrary(kLibrary));
  for (const auto& l : automation::ListTypeLibraries()) EXPECT_NE(l.name, Text(u"TQHYJZ"));
  try {
    automation::CreateObject(u"TQHYJZ.clsJZHY");
    ADD_FAILURE() << "created an unregistered class";
  } catch (const automation::Error& e) {
    EXPECT_EQ(e.Number(), automation::kErrCannotCreate);
    EXPECT_NE(e.Description().Find(u"TQHYJZ.clsJZHY"), std::u16string::npos) << e.Description();
  }
}

}  // namespace
}  // namespace tqtest
