// The registry file, library loading and the server exports, against a real
// file in a temporary directory and a real shared library.
#include "automation/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/dispatch.h"
#include "scratch_dir.h"

namespace automation {
namespace {

namespace fs = std::filesystem;

constexpr Guid kClsidA{
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01}};
constexpr Guid kClsidB{
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x02}};
constexpr Guid kClsidCounter{
    0x2B1F7C11, 0x0D3A, 0x4C55, {0x8E, 0x21, 0x6A, 0x77, 0x10, 0x3C, 0x9D, 0x01}};

// Points the registry at a file in a fresh temporary directory.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "sub" / "registry").string();  // the directory is created on demand
    if (const char* old = std::getenv("TQ_AUTOMATION_REGISTRY")) saved_ = old;
    ::setenv("TQ_AUTOMATION_REGISTRY", path_.c_str(), 1);
  }
  void TearDown() override {
    FreeUnusedLibraries();
    if (saved_)
      ::setenv("TQ_AUTOMATION_REGISTRY", saved_->c_str(), 1);
    else
      ::unsetenv("TQ_AUTOMATION_REGISTRY");
  }
  std::string FileText() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static Error Caught(const std::function<void()>& f) {
    try {
      f();
    } catch (const Error& e) {
      return e;
    }
    ADD_FAILURE() << "no error raised";
    return Error(0, "");
  }

  tqtest::ScratchDir scratch_;
  const fs::path dir_ = scratch_.Path();
  std::string path_;
  std::optional<std::string> saved_;
};

TEST_F(RegistryTest, PathComesFromTheEnvironment) {
  EXPECT_EQ(RegistryFilePath(), path_);
  ::unsetenv("TQ_AUTOMATION_REGISTRY");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved_xdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(RegistryFilePath(), "/cfg/tqhyjz/registry");
  ::unsetenv("XDG_CONFIG_HOME");
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
  EXPECT_EQ(RegistryFilePath(), home + "/.config/tqhyjz/registry");
  if (saved_xdg) ::setenv("XDG_CONFIG_HOME", saved_xdg->c_str(), 1);
}

TEST_F(RegistryTest, RegisteringTwiceLeavesOneRecord) {
  RegisterLibraryClass({"Tq.A", kClsidA, "/opt/one.so"});
  RegisterLibraryClass({"Tq.B", kClsidB, "/opt/b.so"});
  struct Case {
    const char* name;
    ClassRegistration reg;
  } cases[] = {
      {"same class id, new library", {"Tq.A", kClsidA, "/opt/two.so"}},
      {"same prog id in other case, new class id", {"TQ.a", kClsidA, "/opt/three.so"}},
  };
  for (const auto& c : cases) {
    RegisterLibraryClass(c.reg);
    const auto all = ListLibraryClasses();
    ASSERT_EQ(all.size(), 2u) << c.name;
    EXPECT_EQ(all[0].prog_id, c.reg.prog_id) << c.name;
    EXPECT_EQ(all[0].library, c.reg.library) << c.name;
    EXPECT_EQ(all[1].prog_id, Text("Tq.B")) << c.name;
  }
  EXPECT_EQ(ClassIdFromProgId("tq.b"), kClsidB);
  EXPECT_EQ(ClassIdFromProgId("Tq.None"), std::nullopt);
}

TEST_F(RegistryTest, ConcurrentWritersLoseNoRecord) {
  constexpr int kWriters = 8;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < kEach; ++i) {
        const auto n = static_cast<std::uint32_t>(w * kEach + i + 1);
        RegisterLibraryClass({Text("Tq.C" + std::to_string(n)), Guid{n, 0, 0, {}}, "/opt/c.so"});
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ListLibraryClasses().size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(RegistryTest, UnregisterReportsWhetherSomethingWasThere) {
  EXPECT_FALSE(UnregisterLibraryClass(kClsidA));  // no file at all
  RegisterLibraryClass({"Tq.A", kClsidA, "/opt/a.so"});
  EXPECT_FALSE(UnregisterLibraryClass(kClsidB));
  EXPECT_TRUE(UnregisterLibraryClass(kClsidA));
  EXPECT_FALSE(UnregisterLibraryClass(kClsidA));
  EXPECT_TRUE(ListLibraryClasses().empty());
}

TEST_F(RegistryTest, FileFormatIsDocumentedLinesAndKeepsForeignLines) {
  RegisterLibraryClass({"Tq.A", kClsidA, "relative/a.so"});
  const std::string abs = (fs::current_path() / "relative/a.so").string();
  EXPECT_NE(FileText().find("class\tTq.A\t{11111111-2222-3333-4444-555555555501}\t" + abs + "\n"),
            std::string::npos)
      << FileText();
  {
    std::ofstream out(path_, std::ios::app);
    out << "future\tsomething\n";
  }
  RegisterLibraryClass({"Tq.B", kClsidB, "/b.so"});
  EXPECT_NE(FileText().find("future\tsomething\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(path_ + ".tmp." + std::to_string(::getpid())));
}

TEST_F(RegistryTest, MalformedRecordNamesFileAndLine) {
  fs::create_directories(fs::path(path_).parent_path());
  struct Case {
    const char* name;
    const char* text;
  } cases[] = {
      {"bad class id", "# comment\nclass\tTq.A\t{nope}\t/a.so\n"},
      {"missing field", "# comment\nclass\tTq.A\t{11111111-2222-3333-4444-555555555501}\n"},
      {"bad version", "# c\ntypelib\tT\t{11111111-2222-3333-4444-555555555501}\tx\t/a\t\n"},
      {"bad member",
       "# c\ninterface\t{11111111-2222-3333-4444-555555555501}\tI\t"
       "{11111111-2222-3333-4444-555555555502}\tJZHY=zz\n"},
  };
  for (const auto& c : cases) {
    std::ofstream(path_) << c.text;
    const Error e = Caught([] { ListLibraryClasses(); });
    EXPECT_EQ(e.Number(), kErrInvalidCall) << c.name;
    EXPECT_NE(e.Description().ToUtf8().find(path_ + " line 2"), std::string::npos)
        << c.name << ": " << e.what();
  }
}

TEST_F(RegistryTest, FieldsThatWouldBreakTheFileAreRefused) {
  EXPECT_EQ(Caught([] {
              RegisterLibraryClass({"Tq\tA", kClsidA, "/a.so"});
            }).Number(),
            kErrInvalidCall);
  EXPECT_EQ(Caught([] {
              RegisterLibraryClass({"Tq.A", kClsidA, "/a\n.so"});
            }).Number(),
            kErrInvalidCall);
  EXPECT_EQ(Caught([] { RegisterLibraryClass({"", kClsidA, "/a.so"}); }).Number(), kErrInvalidCall);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(RegistryTest, CannotCreateNamesTheClass) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "garbage.so") << "not a shared library";
  RegisterLibraryClass({"Tq.Garbage", kClsidA, (dir_ / "garbage.so").string()});
  RegisterLibraryClass({"Tq.Gone", kClsidB, (dir_ / "missing.so").string()});
  // The test library does not serve this class id.
  constexpr Guid kOther{0x99, 0, 0, {}};
  RegisterLibraryClass({"Tq.Other", kOther, TQ_TEST_SERVER_MODULE});
  struct Case {
    const char* prog_id;
    std::vector<std::string> parts;  // what the description must contain
  } cases[] = {
      {"Nope.Class", {"ActiveX component can't create object: Nope.Class"}},
      {"Tq.Garbage",
       {"ActiveX component can't create object: Tq.Garbage", "garbage.so", "file too short"}},
      {"Tq.Gone",
       {"ActiveX component can't create object: Tq.Gone", "missing.so",
        "No such file or directory"}},
      {"Tq.Other", {"ActiveX component can't create object: Tq.Other", "0x80040111"}},
  };
  for (const auto& c : cases) {
    const Error e = Caught([&] { CreateObject(Text(c.prog_id)); });
    EXPECT_EQ(e.Number(), kErrCannotCreate) << c.prog_id;
    for (const auto& part : c.parts)
      EXPECT_NE(e.Description().ToUtf8().find(part), std::string::npos)
          << c.prog_id << ": " << e.what() << " lacks " << part;
  }
  EXPECT_EQ(Caught([] { CreateObject(Guid{0x77, 0, 0, {}}); }).Number(), kErrCannotCreate);
}

TEST_F(RegistryTest, LibraryRegistersItselfAndIsLoadedOnce) {
  RegisterServerFromLibrary(TQ_TEST_SERVER_MODULE);
  const auto all = ListLibraryClasses();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].prog_id, Text("TqTest.Counter"));
  EXPECT_EQ(all[0].clsid, kClsidCounter);
  EXPECT_EQ(fs::path(all[0].library), fs::canonical(TQ_TEST_SERVER_MODULE));

  Ref<Dispatch> a = CreateObjectAs<Dispatch>("tqtest.COUNTER");
  Ref<Dispatch> b = QueryRef<Dispatch>(CreateObject(kClsidCounter));
  ASSERT_TRUE(b);
  std::vector<Variant> args{Variant(5)};
  EXPECT_EQ(a->InvokeByName("add", args), Variant(5));
  EXPECT_EQ(a->InvokeByName("Add", args), Variant(10));
  // Both objects count in the one loaded copy of the library.
  EXPECT_EQ(b->InvokeByName("Live", {}), Variant(2));

  EXPECT_EQ(FreeUnusedLibraries(), 0);  // objects still live
  a.Reset();
  b.Reset();
  EXPECT_EQ(FreeUnusedLibraries(), 1);
  // Loaded again on demand.
  Ref<Dispatch> c = CreateObjectAs<Dispatch>("TqTest.Counter");
  EXPECT_EQ(c->InvokeByName("Live", {}), Variant(1));
  c.Reset();

  UnregisterServerFromLibrary(TQ_TEST_SERVER_MODULE);
  EXPECT_TRUE(ListLibraryClasses().empty());
}

TEST_F(RegistryTest, RegisterServerErrors) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "garbage.so") << "x";
  // The runtime itself exports no DllRegisterServer.
  const std::string runtime = LibraryPathOf(reinterpret_cast<const void*>(&RegistryFilePath));
  struct Case {
    const char* name;
    std::string path;
    std::int32_t number;
    std::string part;
  } cases[] = {
      {"no such file", (dir_ / "none.so").string(), kErrFileNotFound, "none.so"},
      {"not a library", (dir_ / "garbage.so").string(), kErrCannotCreate, "garbage.so"},
      {"no export", runtime, kErrNoSuchMember, "DllRegisterServer"},
  };
  for (const auto& c : cases) {
    const Error e = Caught([&] { RegisterServerFromLibrary(c.path); });
    EXPECT_EQ(e.Number(), c.number) << c.name;
    EXPECT_NE(e.Description().ToUtf8().find(c.part), std::string::npos)
        << c.name << ": " << e.what();
  }
  EXPECT_NE(runtime.find("libtqautomation"), std::string::npos) << runtime;
}

TEST_F(RegistryTest, LocalClassComesBeforeTheFile) {
  struct Local final : Object {};
  struct Factory final : ClassFactory {
    Ref<Object> CreateInstance() override { return MakeRef<Local>(); }
  };
  RegisterLibraryClass({"Tq.Shadow", kClsidA, (dir_ / "missing.so").string()});
  RegisterLocalClass("tq.shadow", kClsidB, MakeRef<Factory>());
  EXPECT_TRUE(CreateObject("Tq.Shadow"));
  EXPECT_EQ(ClassIdFromProgId("Tq.Shadow"), kClsidB);
  UnregisterLocalClass(kClsidB);
  EXPECT_EQ(Caught([] { CreateObject("Tq.Shadow"); }).Number(), kErrCannotCreate);
}

TEST_F(RegistryTest, TypeLibraries) {
  constexpr Guid kLib{0xA1, 0, 0, {1}};
  constexpr Guid kIid1{0xA2, 0, 0, {1}};
  constexpr Guid kIid2{0xA3, 0, 0, {1}};
  TypeLibRegistration lib{
      "TQHYJZ",
      kLib,
      2,
      0,
      "/opt/libtqhyjz.so",
      {"V6Urave"},
      {{"_clsJZHY", kIid1, {{"JZHY", 0x60030000}, {"getTransferMsg", 0x60030001}}},
       {"_clsHY", kIid2, {{"HYTurnNextYear", 0x60030000}}}}};
  RegisterLibraryClass({"Tq.A", kClsidA, "/opt/a.so"});
  RegisterTypeLibrary(lib);
  RegisterTypeLibrary(lib);  // twice: still one record and two interfaces
  auto libs = ListTypeLibraries();
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_EQ(libs[0], lib);
  EXPECT_NE(FileText().find("JZHY=0x60030000,getTransferMsg=0x60030001"), std::string::npos)
      << FileText();

  // Same name and version under a new id replaces the old record.
  TypeLibRegistration moved = lib;
  moved.libid = Guid{0xB1, 0, 0, {1}};
  moved.interfaces.pop_back();
  RegisterTypeLibrary(moved);
  libs = ListTypeLibraries();
  ASSERT_EQ(libs.size(), 1u);
  EXPECT_EQ(libs[0], moved);

  EXPECT_FALSE(UnregisterTypeLibrary(kLib));
  EXPECT_TRUE(UnregisterTypeLibrary(moved.libid));
  EXPECT_TRUE(ListTypeLibraries().empty());
  EXPECT_EQ(ListLibraryClasses().size(), 1u);  // classes untouched

  TypeLibRegistration bad = lib;
  bad.references = {"V6,Urave"};
  EXPECT_EQ(Caught([&] { RegisterTypeLibrary(bad); }).Number(), kErrInvalidCall);
}

}  // namespace
}  // namespace automation
