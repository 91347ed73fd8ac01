// The general date recognition (see conversion.h for the accepted forms).

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "automation/conversion.h"

namespace automation {
namespace {

enum class Kind {
  kNumber,
  kWord,
  kSep,
  kYear,
  kMonthMark,
  kDayMark,
  kHourMark,
  kMinuteMark,
  kSecondMark
};

struct Token {
  explicit Token(Kind k) : kind(k) {}
  Kind kind;
  std::int64_t number = 0;  // kNumber
  int digits = 0;           // kNumber: how many digits were written
  std::string word;         // kWord: lower case
  char sep = 0;             // kSep: one of - / . : ,
};

// Splits the text into numbers, words, separators and the zh-CN date and
// time marks. Blanks only separate tokens. Fails on any other character.
bool Tokenize(const Text& text, std::vector<Token>* out) {
  const std::u16string& u = text.Units();
  std::size_t i = 0;
  while (i < u.size()) {
    const char16_t c = u[i];
    if (Text::IsBlank(c)) {
      ++i;
    } else if (c >= u'0' && c <= u'9') {
      Token t(Kind::kNumber);
      while (i < u.size() && u[i] >= u'0' && u[i] <= u'9') {
        if (t.digits < 9) t.number = t.number * 10 + (u[i] - u'0');
        ++t.digits;
        ++i;
      }
      if (t.digits > 9) return false;
      out->push_back(t);
    } else if ((c | 0x20) >= u'a' && (c | 0x20) <= u'z') {
      Token t(Kind::kWord);
      while (i < u.size() && (u[i] | 0x20) >= u'a' && (u[i] | 0x20) <= u'z')
        t.word.push_back(static_cast<char>(u[i++] | 0x20));
      out->push_back(t);
    } else if (c == u'-' || c == u'/' || c == u'.' || c == u':' || c == u',') {
      Token t(Kind::kSep);
      t.sep = static_cast<char>(c);
      out->push_back(t);
      ++i;
    } else {
      Kind k;
      switch (c) {
        case u'年':
          k = Kind::kYear;
          break;
        case u'月':
          k = Kind::kMonthMark;
          break;
        case u'日':
          k = Kind::kDayMark;
          break;
        case u'时':
          k = Kind::kHourMark;
          break;
        case u'分':
          k = Kind::kMinuteMark;
          break;
        case u'秒':
          k = Kind::kSecondMark;
          break;
        default:
          return false;
      }
      out->emplace_back(k);
      ++i;
    }
  }
  return true;
}

int MonthFromWord(const std::string& w) {
  static const char* const kNames[] = {"january",   "february", "march",    "april",
                                       "may",       "june",     "july",     "august",
                                       "september", "october",  "november", "december"};
  for (int m = 0; m < 12; ++m) {
    const std::string name = kNames[m];
    if (w == name || w == name.substr(0, 3)) return m + 1;
  }
  if (w == "sept") return 9;
  return 0;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

  bool Parse(Date* out) {
    int y = 1899, mo = 12, d = 30;
    const bool has_date = ParseDatePart(&y, &mo, &d);
    if (has_date && AtEnd()) return Build(y, mo, d, 0, out);
    if (has_date && IsWord("t")) ++p_;
    std::int64_t secs = 0;
    if (!ParseTime(&secs) || !AtEnd()) return false;
    return Build(y, mo, d, secs, out);
  }

 private:
  bool AtEnd() const { return p_ == t_.size(); }
  const Token* Peek(std::size_t ahead = 0) const {
    return p_ + ahead < t_.size() ? &t_[p_ + ahead] : nullptr;
  }
  bool IsKind(Kind k, std::size_t ahead = 0) const {
    const Token* t = Peek(ahead);
    return t && t->kind == k;
  }
  bool IsSep(char s, std::size_t ahead = 0) const {
    const Token* t = Peek(ahead);
    return t && t->kind == Kind::kSep && t->sep == s;
  }
  bool IsWord(const char* w) const {
    const Token* t = Peek();
    return t && t->kind == Kind::kWord && t->word == w;
  }
  bool IsNumber(std::size_t ahead, int min_digits, int max_digits) const {
    const Token* t = Peek(ahead);
    return t && t->kind == Kind::kNumber && t->digits >= min_digits && t->digits <= max_digits;
  }
  std::int64_t Num(std::size_t ahead) const { return t_[p_ + ahead].number; }
  int MonthAt(std::size_t ahead) const {
    const Token* t = Peek(ahead);
    return t && t->kind == Kind::kWord ? MonthFromWord(t->word) : 0;
  }
  // Skips the optional separators allowed between the parts of a date written
  // with a month name: a comma, a period, a dash or a slash.
  void SkipNameSeps() {
    while (IsSep(',') || IsSep('.') || IsSep('-') || IsSep('/')) ++p_;
  }

  // Reads the date at the current position, or leaves the position alone and
  // returns false when none starts there.
  bool ParseDatePart(int* y, int* mo, int* d) {
    const std::size_t start = p_;
    // yyyy-mm-dd, yyyy/mm/dd, yyyy.mm.dd (one separator throughout).
    if (IsNumber(0, 4, 4) && IsKind(Kind::kSep, 1) && IsNumber(2, 1, 2) && IsKind(Kind::kSep, 3) &&
        IsNumber(4, 1, 2)) {
      const char s = t_[p_ + 1].sep;
      if ((s == '-' || s == '/' || s == '.') && t_[p_ + 3].sep == s) {
        *y = static_cast<int>(Num(0));
        *mo = static_cast<int>(Num(2));
        *d = static_cast<int>(Num(4));
        p_ += 5;
        return true;
      }
    }
    // m/d/yyyy and m-d-yyyy.
    if (IsNumber(0, 1, 2) && IsKind(Kind::kSep, 1) && IsNumber(2, 1, 2) && IsKind(Kind::kSep, 3) &&
        IsNumber(4, 4, 4)) {
      const char s = t_[p_ + 1].sep;
      if ((s == '-' || s == '/') && t_[p_ + 3].sep == s) {
        *mo = static_cast<int>(Num(0));
        *d = static_cast<int>(Num(2));
        *y = static_cast<int>(Num(4));
        p_ += 5;
        return true;
      }
    }
    // yyyy年m月d日
    if (IsNumber(0, 4, 4) && IsKind(Kind::kYear, 1) && IsNumber(2, 1, 2) &&
        IsKind(Kind::kMonthMark, 3) && IsNumber(4, 1, 2) && IsKind(Kind::kDayMark, 5)) {
      *y = static_cast<int>(Num(0));
      *mo = static_cast<int>(Num(2));
      *d = static_cast<int>(Num(4));
      p_ += 6;
      return true;
    }
    // Month name first: Jan 5 2025, January 5, 2025.
    if (int m = MonthAt(0); m != 0) {
      ++p_;
      SkipNameSeps();
      if (IsNumber(0, 1, 2)) {
        const int day = static_cast<int>(Num(0));
        ++p_;
        SkipNameSeps();
        if (IsNumber(0, 4, 4)) {
          *mo = m;
          *d = day;
          *y = static_cast<int>(Num(0));
          ++p_;
          return true;
        }
      }
      p_ = start;
      return false;
    }
    // Day first: 5 January 2025, 5-Jan-2025.
    if (IsNumber(0, 1, 2)) {
      ++p_;
      SkipNameSeps();
      if (int m = MonthAt(0); m != 0) {
        ++p_;
        SkipNameSeps();
        if (IsNumber(0, 4, 4)) {
          *d = static_cast<int>(t_[start].number);
          *mo = m;
          *y = static_cast<int>(Num(0));
          ++p_;
          return true;
        }
      }
      p_ = start;
    }
    return false;
  }

  // Reads a time of day to the seconds since midnight.
  bool ParseTime(std::int64_t* secs) {
    if (!IsNumber(0, 1, 2)) return false;
    std::int64_t h = Num(0), m = 0, s = 0;
    double frac = 0;
    ++p_;
    if (IsKind(Kind::kHourMark)) {
      // 8时30分[0秒]
      ++p_;
      if (!IsNumber(0, 1, 2) || !IsKind(Kind::kMinuteMark, 1)) return false;
      m = Num(0);
      p_ += 2;
      if (IsNumber(0, 1, 2) && IsKind(Kind::kSecondMark, 1)) {
        s = Num(0);
        p_ += 2;
      }
    } else if (IsSep(':')) {
      ++p_;
      if (!IsNumber(0, 2, 2)) return false;
      m = Num(0);
      ++p_;
      if (IsSep(':')) {
        ++p_;
        if (!IsNumber(0, 2, 2)) return false;
        s = Num(0);
        ++p_;
        if (IsSep('.') && IsNumber(1, 1, 9)) {
          const Token& f = t_[p_ + 1];
          frac = static_cast<double>(f.number) / std::pow(10.0, f.digits);
          p_ += 2;
        }
      }
    } else if (!(IsWord("am") || IsWord("pm"))) {
      return false;
    }
    if (IsWord("am") || IsWord("pm")) {
      const bool pm = IsWord("pm");
      ++p_;
      if (h < 1 || h > 12) return false;
      h = (h % 12) + (pm ? 12 : 0);
    }
    if (h > 23 || m > 59 || s > 59) return false;
    *secs = h * 3600 + m * 60 + s + static_cast<std::int64_t>(std::llround(frac));
    return true;
  }

  static bool Build(int y, int mo, int d, std::int64_t secs, Date* out) {
    Date day;
    // The platform's own recognition begins at the year 100, as its Date
    // does; the earlier years of the calendar come only from SQL's types.
    if (y < 100 || !DateFromCivil(y, mo, d, 0, 0, 0, &day)) return false;
    const double time = static_cast<double>(secs) / 86400.0;
    if (out) out->serial = day.serial >= 0 ? day.serial + time : day.serial - time;
    return true;
  }

  std::vector<Token> t_;
  std::size_t p_ = 0;
};

}  // namespace

bool ParseDate(const Text& text, Date* out) {
  std::vector<Token> tokens;
  if (!Tokenize(text, &tokens) || tokens.empty()) return false;
  return Parser(std::move(tokens)).Parse(out);
}

bool IsDate(const Variant& value) {
  if (value.IsDate()) return true;
  if (value.IsText()) return ParseDate(value.AsText(), nullptr);
  return false;
}

}  // namespace automation
