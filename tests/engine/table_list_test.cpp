// The carried table list: registration, its failure path and the class's
// automation surface.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "automation/error.h"
#include "automation/registry.h"
#include "engine/clsHY.h"
#include "engine_fixture.h"
#include "failing_allocator.h"
#include "module/objects.h"

namespace tqtest {
namespace {

using automation::Text;
using tqhyjz::clsHY;

struct Entry {
  const char* table;
  const char* where;
  const char* desc;  // UTF-8, decoded by Text
};

// The list as the engine must register it, position 0 first.
const Entry kEntries[] = {
    {"hyoperationprice", "1=1", "委外工序价格表"},
    {"HY_MOMain", "1=1", "委外加工单表头"},
    {"HY_MODetails", "1=1", "委外加工单表体"},
    {"hy_scrapreport", "1=1", "不良品报告单表头"},
    {"hy_scrapreports", "1=1", "不良品报告单表体"},
    {"hy_issue", "1=1", "发料单表头"},
    {"hy_issuedetail", "1=1", "发料单表体"},
    {"hy_recieve", "1=1", "收料单表头"},
    {"hy_recievedetail", "1=1", "收料单表体"},
    {"HY_UsedVouch", "1=1", "挂账单表头"},
    {"HY_UsedVouchs", "1=1", "挂账单表体"},
    {"purbillvouch", "cpvbbilltype=N'07'", "加工费发票表头"},
    {"purbillvouchs",
     "pbvid in (select pbvid from purbillvouch with (nolock) where cpvbbilltype=N'07')",
     "加工费发票表体"},
    {"HY_LISTREPORT", "1=1", "工序委外明细账"},
};

TEST(TableListTest, ConstructionRegistersTheFourteenTablesInOrder) {
  clsHY engine;
  EXPECT_EQ(engine.m_bInitOK, automation::kTrue);
  for (const tqhyjz::TextArray* array :
       {&engine.m_arrTables, &engine.m_arrDescs, &engine.m_arrWheres}) {
    EXPECT_EQ(array->LBound(), 0);
    EXPECT_EQ(array->UBound(), 13);
  }
  EXPECT_TRUE(engine.m_strSourcePrefix.IsEmpty());
  for (int i = 0; i < 14; ++i) {
    SCOPED_TRACE("position " + std::to_string(i) + " (" + kEntries[i].table + ")");
    EXPECT_EQ(engine.m_arrTables.At(i), Text(kEntries[i].table));
    EXPECT_EQ(engine.m_arrWheres.At(i), Text(kEntries[i].where));
    EXPECT_EQ(engine.m_arrDescs.At(i), Text(kEntries[i].desc));
    // The description is UTF-16 and comes back to the same UTF-8.
    EXPECT_EQ(engine.m_arrDescs.At(i).ToUtf8(), kEntries[i].desc);
  }
}

TEST(TableListTest, AddTableCreatesMissingArraysAtPositionZeroThenAppends) {
  clsHY engine;
  engine.ReleaseTables();
  EXPECT_THROW(engine.m_arrTables.UBound(), automation::Error) << "released arrays still exist";

  Text table("t_first"), desc("第一"), where("a=1");
  engine.AddTable(table, desc, where);
  EXPECT_EQ(engine.m_arrTables.UBound(), 0);
  EXPECT_EQ(engine.m_arrDescs.UBound(), 0);
  EXPECT_EQ(engine.m_arrWheres.UBound(), 0);
  EXPECT_EQ(engine.m_arrTables.At(0), Text("t_first"));
  EXPECT_EQ(engine.m_arrDescs.At(0), Text("第一"));
  EXPECT_EQ(engine.m_arrWheres.At(0), Text("a=1"));

  Text table2("t_second"), desc2("第二"), where2("");
  engine.AddTable(table2, desc2, where2);
  EXPECT_EQ(engine.m_arrTables.UBound(), 1);
  EXPECT_EQ(engine.m_arrTables.At(0), Text("t_first"));
  EXPECT_EQ(engine.m_arrTables.At(1), Text("t_second"));
  EXPECT_EQ(engine.m_arrWheres.At(1), Text(""));
  // AddTable's arguments are references that it leaves unchanged.
  EXPECT_EQ(table2, Text("t_second"));
}

// Entries 0..k-1 of `engine` hold the first k rows; beyond them each array
// ends at position k at the latest, holding there the row's value or an
// empty text (the entry that was being stored when memory ran out).
int CheckRegisteredPrefix(const clsHY& engine, const std::string& row) {
  const tqhyjz::TextArray* arrays[] = {&engine.m_arrTables, &engine.m_arrDescs,
                                       &engine.m_arrWheres};
  auto expected = [](int array, int i) {
    return Text(array == 0 ? kEntries[i].table : array == 1 ? kEntries[i].desc : kEntries[i].where);
  };
  int complete = 0;
  while (complete < 14) {
    bool all = true;
    for (int a = 0; a < 3; ++a)
      all = all && arrays[a]->Exists() && arrays[a]->UBound() >= complete &&
            arrays[a]->At(complete) == expected(a, complete);
    if (!all) break;
    ++complete;
  }
  for (int a = 0; a < 3; ++a) {
    if (!arrays[a]->Exists()) {
      EXPECT_EQ(complete, 0) << row << ": array " << a << " missing after registrations";
      continue;
    }
    EXPECT_LE(arrays[a]->UBound(), complete) << row << ": array " << a << " grew too far";
    if (arrays[a]->UBound() == complete && complete < 14) {
      const Text& partial = arrays[a]->At(complete);
      EXPECT_TRUE(partial.IsEmpty() || partial == expected(a, complete))
          << row << ": array " << a << " holds a foreign value at " << complete;
    }
  }
  return complete;
}

TEST(TableListTest, MemoryRunningOutAtAnyRegistrationLeavesAFailedEngineWithItsPrefix) {
  // Fail each allocation of the construction in turn, once, until a
  // construction runs through without meeting the failure.
  std::vector<bool> failed_at(14, false);
  for (std::int64_t n = 1;; ++n) {
    const std::string row = "allocation " + std::to_string(n);
    std::optional<clsHY> engine;
    FailNthAllocation(n);
    engine.emplace();  // construction never raises
    const bool hit = AllocationFailed();
    FailNthAllocation(0);
    if (!hit) {
      EXPECT_EQ(engine->m_bInitOK, automation::kTrue) << row;
      break;
    }
    const int complete = CheckRegisteredPrefix(*engine, row);
    if (engine->m_bInitOK != automation::kFalse) {
      // The failure met only a diagnostic text, and was absorbed where it
      // happened: the registration went on and completed.
      EXPECT_EQ(complete, 14) << row << ": an engine that reports success lacks entries";
      continue;
    }
    ASSERT_LT(complete, 14) << row << ": a failed registration left the whole list";
    failed_at[complete] = true;
    // A failed engine refuses to work, without touching a connection (there
    // is none here: any statement would raise, and still give -1).
    EXPECT_EQ(engine->HYTurnNextYear(), -1) << row;
    engine.reset();  // releases whatever was registered
    ASSERT_LT(n, 100000) << "construction never completed";
  }
  for (int k = 0; k < 14; ++k)
    EXPECT_TRUE(failed_at[k]) << "no allocation failure met registration " << k + 1;
}

TEST(TableListTest, DestroyingAnEngineFreesAllItsConstructionAllocated) {
  // Whatever lazily built state construction and its error path set up once
  // (error descriptions, ...) is built here, outside the counted windows.
  for (std::int64_t n : {1, 0}) {
    FailNthAllocation(n);
    { clsHY warm_up; }
    FailNthAllocation(0);
  }
  // A completed registration, then a failure at each allocation in turn:
  // after the destruction, no block that the construction took is left.
  bool completed_checked = false;
  for (std::int64_t n = 0;; ++n) {
    const std::string row = n == 0 ? "registration completed" : "allocation " + std::to_string(n);
    const std::int64_t live_before = LiveBlocks();
    bool hit = false;
    std::int64_t live_with_engine = 0;
    {
      FailNthAllocation(n);
      clsHY engine;
      hit = AllocationFailed();
      FailNthAllocation(0);
      live_with_engine = LiveBlocks();
      if (n == 0) {
        ASSERT_EQ(engine.m_bInitOK, automation::kTrue);
        // The arrays do hold blocks: the count would see them leak.
        EXPECT_GT(live_with_engine, live_before) << row;
        completed_checked = true;
      }
    }
    EXPECT_EQ(LiveBlocks(), live_before)
        << row << ": " << LiveBlocks() - live_before << " blocks of the construction outlive "
        << "the engine (" << live_with_engine - live_before << " while it lived)";
    if (n > 0 && !hit) break;
    ASSERT_LT(n, 100000) << "construction never completed";
  }
  EXPECT_TRUE(completed_checked);
}

class FailedEngineTest : public EngineTest {};

TEST_F(FailedEngineTest, FailedConstructionRunsNoStatementOnEitherConnection) {
  BuildWorld();
  // The first allocation of the construction fails: nothing is registered.
  FailNthAllocation(1);
  clsHY engine;
  FailNthAllocation(0);
  ASSERT_EQ(engine.m_bInitOK, automation::kFalse);
  spy_->Clear();
  EXPECT_EQ(engine.HYTurnNextYear(), -1);
  EXPECT_TRUE(spy_->Events().empty()) << spy_->Events().size() << " operations ran";
}

TEST(ClsHYAutomationTest, FactoryObjectAnswersItsInterfaceAndDispatch) {
  const std::int64_t live_before = tqhyjz::LiveObjects();
  {
    auto factory = tqhyjz::NewClsHYFactory();
    auto object = factory->CreateInstance();
    EXPECT_GE(tqhyjz::LiveObjects(), live_before + 2);
    auto engine = automation::QueryRef<tqhyjz::_clsHY>(object);
    ASSERT_TRUE(engine);
    auto dispatch = automation::QueryRef<automation::Dispatch>(object);
    ASSERT_TRUE(dispatch);

    EXPECT_EQ(dispatch->GetIdOfName(Text("hyturnnextyear")), 0x60030000);
    EXPECT_THROW(dispatch->GetIdOfName(Text("JzOneObject")), automation::Error);
    // No connection: the year turn fails, and says so only by its result.
    automation::Variant result = dispatch->Invoke(0x60030000, automation::InvokeKind::kMethod, {});
    EXPECT_EQ(result.Type(), automation::VarType::kLong);
    EXPECT_EQ(result.ToInt32(), -1);
    automation::Variant extra[] = {automation::Variant(1)};
    try {
      dispatch->Invoke(0x60030000, automation::InvokeKind::kMethod, extra);
      ADD_FAILURE() << "an argument too many was accepted";
    } catch (const automation::Error& e) {
      EXPECT_EQ(e.Number(), automation::kErrWrongArgCount);
    }
  }
  EXPECT_EQ(tqhyjz::LiveObjects(), live_before);
}

}  // namespace
}  // namespace tqtest
