// Text: UTF-16 lengths, UTF-8 edges and the code-unit operations.
#include "automation/text.h"

#include <gtest/gtest.h>

#include <string>

namespace automation {
namespace {

TEST(TextTest, Utf8RoundTripCountsUtf16Units) {
  struct Case {
    const char* name;
    std::string utf8;
    std::size_t units;
  } cases[] = {
      {"empty", "", 0},
      {"ascii", "HY2025", 6},
      {"chinese", "采购发票主表", 6},
      {"two-byte", "Grüße", 5},
      {"surrogate pair", "\xF0\x9D\x84\x9E", 2},  // U+1D11E
      {"mixed", "年a\xF0\x9F\x98\x80z", 5},       // 年 a U+1F600 z
  };
  for (const auto& c : cases) {
    const Text t(c.utf8);
    EXPECT_EQ(t.Length(), c.units) << c.name;
    EXPECT_EQ(t.ToUtf8(), c.utf8) << c.name;
  }
}

TEST(TextTest, SurrogatePairIsTwoUnits) {
  const Text t("\xF0\x9D\x84\x9E");
  ASSERT_EQ(t.Length(), 2u);
  EXPECT_EQ(t.Units()[0], 0xD834);
  EXPECT_EQ(t.Units()[1], 0xDD1E);
}

TEST(TextTest, InvalidUtf8BecomesReplacementWithoutTruncating) {
  struct Case {
    const char* name;
    std::string utf8;
    std::u16string units;
  } cases[] = {
      {"stray byte",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"lone continuation", "\x80x", u"\uFFFDx"},
      {"truncated at end", "a\xE4\xB8", u"a\uFFFD"},
      {"truncated before ascii", "\xE4\xB8x", u"\uFFFDx"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.utf8).Units(), c.units) << c.name;
}

TEST(TextTest, UnpairedSurrogateEncodesAsReplacement) {
  EXPECT_EQ(Text(std::u16string{u'a', char16_t(0xD800), u'b'}).ToUtf8(),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(Text(std::u16string{char16_t(0xDC00)}).ToUtf8(), "\xEF\xBF\xBD");
}

TEST(TextTest, LeftRightMidCountCodeUnits) {
  const Text t(
      "ab\xF0\x9D\x84\x9E"
      "年");  // a b <pair> 年: 5 units
  struct Case {
    const char* name;
    Text got;
    std::u16string want;
  } cases[] = {
      {"Left 2", t.Left(2), u"ab"},
      {"Left past end", t.Left(99), t.Units()},
      {"Left 0", t.Left(0), u""},
      {"Right 1", t.Right(1), u"年"},
      {"Right 3", t.Right(3), std::u16string{0xD834, 0xDD1E, u'年'}},
      {"Right past end", t.Right(99), t.Units()},
      {"Mid 1,1", t.Mid(1, 1), u"b"},
      {"Mid to end", t.Mid(4), u"年"},
      {"Mid past end", t.Mid(9, 2), u""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got.Units(), c.want) << c.name;
}

TEST(TextTest, ReplaceAndFind) {
  struct Case {
    const char* name;
    Text in, find, with, want;
  } cases[] = {
      {"left to right, no overlap", "aaa", "aa", "b", "ba"},
      {"grows without rescanning", "a.a", "a", "aa", "aa.aa"},
      {"empty find", "abc", "", "x", "abc"},
      {"to empty", "2024 2024", "2024", "", " "},
      {"binary compare", "Abc", "a", "x", "Abc"},
      {"chinese", "单据2024年", "2024", "2025", "单据2025年"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.in.Replace(c.find, c.with), c.want) << c.name;

  const Text t("HY2024HY");
  EXPECT_EQ(t.Find("HY"), 0u);
  EXPECT_EQ(t.Find("HY", 1), 6u);
  EXPECT_EQ(t.Find("xx"), std::u16string::npos);
  EXPECT_EQ(t.Find("HY", 99), std::u16string::npos);
}

TEST(TextTest, NoCaseComparesOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"PURBILLVOUCH", "PurBillVouch", true},
      {"tqsystem", "TQSYSTEM", true},
      {"Ä", "ä", false},
      {"ab", "abc", false},
      {"[a]", "[A]", true},
      {"@", "`", false},  // neighbours of the letter ranges
  };
  for (const auto& c : cases)
    EXPECT_EQ(Text(c.a).EqualsNoCase(c.b), c.equal) << c.a << " vs " << c.b;
  EXPECT_EQ(Text("AbÄ").ToLowerAscii(), Text("abÄ"));
}

// The one ASCII lower-casing of every layer: only A-Z change, in a code
// unit, a byte and a byte string alike; the neighbours of the letter
// ranges and UTF-8's bytes stay.
TEST(TextTest, LowerAsciiChangesOnlyAToZ) {
  const struct {
    char16_t in;
    char16_t out;
  } units[] = {{u'A', u'a'}, {u'Z', u'z'}, {u'a', u'a'}, {u'@', u'@'}, {u'[', u'['},
               {u'`', u'`'}, {u'{', u'{'}, {u'Ä', u'Ä'}, {u'\xFF21', u'\xFF21'}};  // fullwidth A
  for (const auto& c : units) {
    EXPECT_EQ(LowerAscii(c.in), c.out) << static_cast<int>(c.in);
    if (c.in < 0x80) {
      EXPECT_EQ(LowerAscii(static_cast<char>(c.in)), static_cast<char>(c.out));
    }
  }
  EXPECT_EQ(LowerAscii(std::string_view("PurBillVouch[@Z]")), "purbillvouch[@z]");
  EXPECT_EQ(LowerAscii(std::string_view("\xC3\x84" "BC")), "\xC3\x84" "bc");  // "ÄBC" in UTF-8
  EXPECT_EQ(LowerAscii(std::string_view("")), "");
}

}  // namespace
}  // namespace automation
