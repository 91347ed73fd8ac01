// The host program's list of carried tables (its counts, checksums and
// progress) against the one the component registers: the same tables in
// the same order, each selecting the same rows.
#include <gtest/gtest.h>

#include <string>

#include "automation/text.h"
#include "carried_tables.h"
#include "engine/clsHY.h"

namespace tqtest {
namespace {

using automation::Text;

TEST(HostTableListTest, IsTheListTheComponentRegisters) {
  tqhyjz::clsHY engine;
  const auto& host = cli::CarriedTables();
  ASSERT_EQ(static_cast<int>(host.size()), engine.m_arrTables.UBound() + 1);
  for (int i = 0; i < static_cast<int>(host.size()); ++i) {
    const cli::CarriedTable& t = host[static_cast<std::size_t>(i)];
    SCOPED_TRACE("position " + std::to_string(i) + " (" + t.name + ")");
    EXPECT_EQ(engine.m_arrTables.At(i), Text(t.name));
    const std::string where = engine.m_arrWheres.At(i).ToUtf8();
    const std::string host_where = cli::SelectCondition(t, "DB", "r");
    switch (t.filter) {
      case cli::CarriedTable::Filter::kAll:
        EXPECT_EQ(where, "1=1");
        EXPECT_EQ(host_where, "1=1");
        break;
      case cli::CarriedTable::Filter::kInvoiceHeader:
        EXPECT_EQ(where, "cpvbbilltype=N'07'");
        EXPECT_EQ(host_where, "[r].cpvbbilltype=N'07'");
        break;
      case cli::CarriedTable::Filter::kInvoiceLines:
        EXPECT_EQ(where,
                  "pbvid in (select pbvid from purbillvouch with (nolock) where cpvbbilltype=N'07')");
        EXPECT_EQ(host_where,
                  "[r].pbvid in (select h.pbvid from [DB]..[purbillvouch] h where "
                  "h.cpvbbilltype=N'07')");
        break;
    }
  }
}

}  // namespace
}  // namespace tqtest
