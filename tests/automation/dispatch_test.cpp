// Dispatch by name and id, dual interfaces, local classes and errors raised
// through Invoke.
#include "automation/dispatch.h"

#include <gtest/gtest.h>

#include <vector>

#include "automation/registry.h"

namespace automation {
namespace {

constexpr Guid kIidCalc{
    0x6F0D2A10, 0x1C2B, 0x4D3E, {0x9A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}};
constexpr Guid kClsidCalc{
    0x6F0D2A11, 0x1C2B, 0x4D3E, {0x9A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08}};

// A dual interface: the virtual functions in declared order, plus dispatch.
class ICalc : public Dispatch {
 public:
  static constexpr Guid kIid = kIidCalc;
  virtual std::int32_t Twice(std::int32_t v) = 0;
  // Writes the old text back into `text` and returns True.
  virtual VariantBool Swap(Text& text) = 0;
  // The result loses its type on the way out, so it must be cast to ICalc first: the caller turns
  // the void pointer back into exactly the interface it asked for. Other ids go on to Dispatch.
  void* QueryInterface(const Guid& iid) noexcept override {
    if (iid == kIid) return static_cast<ICalc*>(this);
    return Dispatch::QueryInterface(iid);
  }
};

// Both ways of calling end in the same Twice and Swap: directly through the virtual functions, or
// by name and id through the table, whose entries call them on `self`.
class Calc final : public ICalc {
 public:
  std::int32_t Twice(std::int32_t v) override { return v * 2; }
  VariantBool Swap(Text& text) override {
    text = Text("was ") + text;
    return kTrue;
  }
  DispId GetIdOfName(const Text& name) override { return Table().IdOf(name); }
  // The kind of the call is not handed on, so this class makes no difference between calling a
  // method and reading a property.
  Variant Invoke(DispId id, InvokeKind, std::span<Variant> args) override {
    return Table().Call(*this, id, args);
  }

 private:
  static const DispatchTable<Calc>& Table() {
    // Built once, on the first call, and shared by all Calc objects; the object itself comes in as
    // `self`. An entry holds name, id, number of arguments and function. The number protects the
    // a[0] in the functions: a call of Twice without arguments is expected to end in
    // kErrWrongArgCount.
    static const DispatchTable<Calc> table({
        {"Twice", 0x60030000, 1,
         [](Calc& self, std::span<Variant> a) { return Variant(self.Twice(a[0].ToInt32())); }},
        {"Swap", 0x60030001, 1,
         [](Calc& self, std::span<Variant> a) {
           // Swap needs a Text to write into, but the argument is a Variant. The local copy takes
           // the change, and storing it in a[0] is what lets the caller see it.
           Text t = a[0].ToText();
           const VariantBool r = self.Swap(t);
           a[0] = Variant(t);
           return Variant::Bool(r != 0);
         }},
        {"Fail", 0x60030002, 0,
         [](Calc&, std::span<Variant>) -> Variant {
           // Number, description and source are all checked again in InvokeErrors, so a change
           // here must be made there too.
           Raise(kErrDatabase, "Invalid object name 'HY_DJ'.", "tqsqlserver");
         }},
    });
    return table;
  }
};

class CalcFactory final : public ClassFactory {
 public:
  Ref<Object> CreateInstance() override { return MakeRef<Calc>(); }
};

class LocalClassTest : public ::testing::Test {
 protected:
  // Registers the class inside this process before each test. TearDown takes it away by class id,
  // so nothing stays behind for the other tests of the program.
  void SetUp() override { RegisterLocalClass("TqTest.Calc", kClsidCalc, MakeRef<CalcFactory>()); }
  void TearDown() override { UnregisterLocalClass(kClsidCalc); }
};

TEST_F(LocalClassTest, NamesCompareWithoutCase) {
  Ref<Dispatch> calc = CreateObjectAs<Dispatch>("TqTest.Calc");
  struct Case {
    const char* name;
    DispId want;
  } cases[] = {
      {"Twice", 0x60030000},
      {"twice", 0x60030000},
      {"TWICE", 0x60030000},
      {"sWaP", 0x60030001},
  };
  for (const auto& c : cases) EXPECT_EQ(calc->GetIdOfName(c.name), c.want) << c.name;
  try {
    calc->GetIdOfName("Thrice");
    // Reached only if the call above did not raise.
    ADD_FAILURE() << "unknown name accepted";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrNoSuchMember);
    EXPECT_EQ(e.Description(), Text("Object doesn't support this property or method"));
  }
}

TEST_F(LocalClassTest, InvokeWritesInOutArgumentBack) {
  Ref<Dispatch> calc = CreateObjectAs<Dispatch>("tqtest.calc");
  // `args` is passed as a span over this vector, so what the method writes lands in args[0]: "msg"
  // becomes "was msg".
  std::vector<Variant> args{Variant("msg")};
  const Variant r = calc->Invoke(0x60030001, InvokeKind::kMethod, args);
  EXPECT_EQ(r, Variant::Bool(true));
  EXPECT_EQ(args[0], Variant("was msg"));

  std::vector<Variant> one{Variant(21)};
  EXPECT_EQ(calc->InvokeByName("twice", one), Variant(42));
}

TEST_F(LocalClassTest, DualInterfaceReachesTheSameMethods) {
  Ref<ICalc> calc = CreateObjectAs<ICalc>("TqTest.Calc");
  EXPECT_EQ(calc->Twice(4), 8);
  Text t("x");
  EXPECT_EQ(calc->Swap(t), kTrue);
  EXPECT_EQ(t, Text("was x"));
  // The same object through its Dispatch view.
  Ref<Dispatch> disp = QueryRef<Dispatch>(calc);
  ASSERT_TRUE(disp);
  std::vector<Variant> args{Variant(4)};
  EXPECT_EQ(disp->Invoke(0x60030000, InvokeKind::kMethod, args), Variant(8));
}

TEST_F(LocalClassTest, InvokeErrors) {
  Ref<Dispatch> calc = CreateObjectAs<Dispatch>("TqTest.Calc");
  // The rows cover errors raised by the member itself, by the table's lookup and argument count,
  // and by the conversion of an argument: Twice asks for ToInt32 of "x", which is a type mismatch.
  struct Case {
    const char* name;
    DispId id;
    std::vector<Variant> args;
    std::int32_t number;
    const char* description;
  } cases[] = {
      {"raised inside keeps number and text",
       0x60030002,
       {},
       kErrDatabase,
       "Invalid object name 'HY_DJ'."},
      {"wrong argument count",
       0x60030000,
       {},
       kErrWrongArgCount,
       "Wrong number of arguments or invalid property assignment"},
      {"unknown id",
       0x12345,
       {},
       kErrNoSuchMember,
       "Object doesn't support this property or method"},
      {"argument of the wrong kind", 0x60030000, {Variant("x")}, kErrTypeMismatch, "Type mismatch"},
  };
  // Not a const reference, because Invoke takes a span of Variants that it may change.
  for (auto& c : cases) {
    try {
      calc->Invoke(c.id, InvokeKind::kMethod, c.args);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), c.number) << c.name;
      EXPECT_EQ(e.Description(), Text(c.description)) << c.name;
      EXPECT_STREQ(e.what(), c.description) << c.name;
    }
  }
  try {
    calc->InvokeByName("Fail", {});
  } catch (const Error& e) {
    // The source is the third argument of Raise in the table's Fail entry and must survive the way
    // through InvokeByName.
    EXPECT_EQ(e.Source(), Text("tqsqlserver"));
  }
}

TEST_F(LocalClassTest, CreateByClassIdAndTypeMismatch) {
  Ref<Object> obj = CreateObject(kClsidCalc);
  ASSERT_TRUE(obj);
  EXPECT_TRUE(QueryRef<ICalc>(obj));
  EXPECT_EQ(ClassIdFromProgId("TQTEST.CALC"), kClsidCalc);
  try {
    // The object can be created but does not offer the interface asked for. That is reported as a
    // type mismatch, not as kErrCannotCreate.
    CreateObjectAs<ClassFactory>("TqTest.Calc");
    ADD_FAILURE() << "a Calc is no class factory";
  } catch (const Error& e) {
    EXPECT_EQ(e.Number(), kErrTypeMismatch);
  }
}

TEST_F(LocalClassTest, ObjectsAreReleasedWithTheirLastReference) {
  // Static, because a local class cannot use an ordinary local variable of the function around it.
  static int destroyed = 0;
  struct Probe : Object {
    ~Probe() override { ++destroyed; }
  };
  {
    Ref<Probe> a = MakeRef<Probe>();
    Ref<Probe> b = a;
    EXPECT_EQ(a->RefCount(), 2u);
    // Dropping one of two references destroys nothing. The second goes at the end of the block,
    // and only then may the destructor run.
    a.Reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(GuidTest, TextForm) {
  // The first three fields are written as numbers, then the eight bytes in order, split after the
  // second: 9A 01 gives "9A01" and 02 to 07 give the last group.
  const std::string text = "{6F0D2A10-1C2B-4D3E-9A01-020304050607}";
  EXPECT_EQ(kIidCalc.ToString(), text);
  // Braces may be left out and letters may be in either case. Refused are a digit too few or too
  // many, another separator, a letter beyond F, round brackets and empty text.
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"{6F0D2A10-1C2B-4D3E-9A01-020304050607}", true},
      {"6f0d2a10-1c2b-4d3e-9a01-020304050607", true},
      {"{6F0D2A10-1C2B-4D3E-9A01-02030405060}", false},
      {"{6F0D2A10-1C2B-4D3E-9A01-0203040506077}", false},
      {"{6F0D2A10+1C2B-4D3E-9A01-020304050607}", false},
      {"{6F0D2A10-1C2B-4D3E-9A01-02030405060G}", false},
      {"(6F0D2A10-1C2B-4D3E-9A01-020304050607)", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Guid g;
    ASSERT_EQ(Guid::Parse(c.text, &g), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(g, kIidCalc) << c.text;
    }
  }
}

}  // namespace
}  // namespace automation

namespace automation {
namespace {

// A class whose one member writes into both of its parameters and may
// raise afterwards: what reaches the caller is decided by the table's
// by-reference flags alone.
struct Writer {
  static const DispatchTable<Writer>& Table() {
    // This form of entry describes each parameter by name, kind, a by-reference flag and, for
    // `maybe`, a flag that makes it optional. It also gives the kind of the result and of the
    // call, against which Call checks the caller's InvokeKind.
    static const DispatchTable<Writer> table({
        {u"Write", 7,
         {{u"byRef", ArgKind::kText, true}, {u"byVal", ArgKind::kText, false},
          {u"maybe", ArgKind::kVariant, true, true}},
         ArgKind::kBoolean, InvokeKind::kMethod,
         [](Writer&, std::span<Variant> a) -> Variant {
           a[0] = Variant(u"written 0");
           a[1] = Variant(u"written 1");
           // The raise comes after both writes, so the test can see whether they reach the caller
           // in spite of the error. One row passes only two arguments and still expects success,
           // so a[2] must exist here even when the caller left it out.
           if (a[2].IsText() && a[2].AsText() == Text(u"raise")) Raise(kErrDatabase, "after");
           return Variant::Bool(true);
         }},
        {u"Count", 8, {}, ArgKind::kLong, InvokeKind::kPropertyGet,
         [](Writer&, std::span<Variant>) { return Variant(std::int32_t{3}); }},
    });
    return table;
  }
};

TEST(DispatchTableTest, ArgumentsPassAsTheTableDeclaresThem) {
  // `after` is what the caller's arguments must hold once the call is over, whether it raised or
  // not. A required argument passed as Missing gives kErrArgNotOptional, but one cut off the end
  // of the list gives kErrWrongArgCount. Only a call that reaches the member changes anything.
  struct Case {
    const char* name;
    DispId id;
    InvokeKind kind;
    std::vector<Variant> args;
    std::int32_t error;  // 0: none
    std::vector<Variant> after;
  } cases[] = {
      {"by reference written back, by value kept", 7, InvokeKind::kMethod,
       {Variant(u"a"), Variant(u"b"), Variant::Missing()}, 0,
       {Variant(u"written 0"), Variant(u"b"), Variant::Missing()}},
      {"written back also when the member raises", 7, InvokeKind::kMethod,
       {Variant(u"a"), Variant(u"b"), Variant(u"raise")}, kErrDatabase,
       {Variant(u"written 0"), Variant(u"b"), Variant(u"raise")}},
      {"a required argument left out", 7, InvokeKind::kMethod,
       {Variant(u"a"), Variant::Missing(), Variant()}, kErrArgNotOptional,
       {Variant(u"a"), Variant::Missing(), Variant()}},
      // Late binding lets a caller leave out trailing optional arguments.
      {"a trailing optional argument left out", 7, InvokeKind::kMethod,
       {Variant(u"a"), Variant(u"b")}, 0, {Variant(u"written 0"), Variant(u"b")}},
      {"too few arguments: a required one left out", 7, InvokeKind::kMethod, {Variant(u"a")},
       kErrWrongArgCount, {Variant(u"a")}},
      {"too many arguments", 7, InvokeKind::kMethod,
       {Variant(u"a"), Variant(u"b"), Variant(), Variant()}, kErrWrongArgCount,
       {Variant(u"a"), Variant(u"b"), Variant(), Variant()}},
      {"assigning a method", 7, InvokeKind::kPropertyPut,
       {Variant(u"a"), Variant(u"b"), Variant()}, kErrNoSuchMember,
       {Variant(u"a"), Variant(u"b"), Variant()}},
      {"a property read as a method", 8, InvokeKind::kMethod, {}, 0, {}},
      {"assigning a read-only property", 8, InvokeKind::kPropertyPut, {Variant(1)},
       kErrNoSuchMember, {Variant(1)}},
  };
  Writer w;
  for (auto& c : cases) {
    try {
      Writer::Table().Call(w, c.id, c.kind, c.args);
      EXPECT_EQ(c.error, 0) << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.Number(), c.error) << c.name;
    }
    // Outside the try block, so the arguments are compared after an error as well.
    EXPECT_EQ(c.args, c.after) << c.name;
  }
}

TEST(DispatchTableTest, TypeLibraryInterfaceComesFromTheTable) {
  const InterfaceRegistration iface = DescribeInterface(u"_Writer", kIidCalc, Writer::Table());
  EXPECT_EQ(iface.name, Text(u"_Writer"));
  EXPECT_EQ(iface.iid, kIidCalc);
  // Names and ids must come in the order of the table's entries.
  EXPECT_EQ(iface.members,
            (std::vector<InterfaceRegistration::Member>{{u"Write", 7}, {u"Count", 8}}));
}

}  // namespace
}  // namespace automation
