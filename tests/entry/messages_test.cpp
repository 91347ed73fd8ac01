// Messages and resource texts through the suite's real text components.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "automation/error.h"
#include "entry_fixture.h"

namespace tqtest {
namespace {

using automation::Text;

class MessagesTest : public EntryFixture {};

TEST_F(MessagesTest, EmptyTitleBecomesTheDefaultTitle) {
  struct Case {
    const char* name;
    const char16_t* title;
    Text shown;
  };
  const Case cases[] = {
      {"empty title", u"", CatalogText(u"N6.HY.TQHYJZ.00003")},
      {"own title", u"Own title", Text(u"Own title")},
  };
  for (const Case& c : cases) {
    timeline_.Clear();
    Text title = c.title;
    EXPECT_EQ(tqhyjz::ShowMsg(u"text", 64, title), 1) << c.name;
    ASSERT_EQ(timeline_.Boxes().size(), 1u) << c.name;
    EXPECT_EQ(timeline_.Boxes()[0].title, c.shown.ToUtf8()) << c.name;
    EXPECT_EQ(timeline_.Boxes()[0].style, 64) << c.name;
    // The title is passed by reference: the caller sees the replacement.
    EXPECT_EQ(title, c.shown) << c.name;
  }
}

TEST_F(MessagesTest, MessagesAreLoggedOneAfterTheOtherWithNothingBetween) {
  Text title;
  tqhyjz::ShowMsg(u"first.", 0, title);
  title = {};
  tqhyjz::ShowMsg(u"第二条", 16, title);
  EXPECT_EQ(tqhyjz::g_strMsgLog, Text(u"first.第二条"));
}

TEST_F(MessagesTest, ResourceStringsUseTheSessionLanguage) {
  struct Case {
    const char16_t* language;
    const char16_t* looked_up_in;
  };
  const Case cases[] = {{u"", u"zh-CN"}, {u"en-US", u"en-US"}};
  for (const Case& c : cases) {
    tqhyjz::g_strLanguage = c.language;
    EXPECT_EQ(tqhyjz::GetResString(u"N6.SCM.TQGXLJZ.jzsn.00311"),
              UiText(u"N6.SCM.TQGXLJZ.jzsn.00311", c.looked_up_in))
        << Text(c.language);
    // An empty language is set once and kept.
    EXPECT_EQ(tqhyjz::g_strLanguage, Text(c.looked_up_in)) << Text(c.language);
  }
}

TEST_F(MessagesTest, FailedTitleLookupShowsAndLogsNothing) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("tqhyjz-bad-catalog-" + std::to_string(getpid()) + ".json");
  std::ofstream(path) << "[1, 2";
  const char* old = getenv("TQ_RESOURCE_CATALOG");
  const std::string saved = old ? old : "";
  setenv("TQ_RESOURCE_CATALOG", path.c_str(), 1);

  Text title;
  EXPECT_THROW(tqhyjz::ShowMsg(u"never shown", 0, title), automation::Error);

  if (old) {
    setenv("TQ_RESOURCE_CATALOG", saved.c_str(), 1);
  } else {
    unsetenv("TQ_RESOURCE_CATALOG");
  }
  std::filesystem::remove(path);
  EXPECT_TRUE(timeline_.Boxes().empty());
  EXPECT_TRUE(tqhyjz::g_strMsgLog.IsEmpty());
}

}  // namespace
}  // namespace tqtest
