// Transact-SQL to SQLite, on tokens.
//
// The statement is cut into tokens once (quoted texts, N'...' texts,
// [bracketed] and "quoted" names, numbers, comments), then one pass over the
// tokens writes the SQLite text. Every construct the pass does not know is
// refused with "unsupported Transact-SQL: <construct>" rather than passed on
// with a meaning SQLite would read differently. The work is linear in the
// number of tokens.

#include "sqlserver/translate.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ado/sql_types.h"
#include "automation/conversion.h"
#include "automation/error.h"
#include "automation/variant.h"
#include "confinement.h"
#include "functions.h"
#include "sql_quoting.h"
#include "sqlserver/server.h"
#include "tsql_tokens.h"

namespace sqlserver {
namespace {

using automation::LowerAscii;
using internal::IsDigit;
using internal::IsNameToken;
using internal::IsPunct;
using internal::IsWord;
using internal::QuoteName;
using internal::QuoteString;
using internal::RefuseInexactNumber;
using internal::Tok;
using internal::Token;
using internal::Tokenize;
using internal::Unsupported;

using automation::Text;

// The words that SQLite reads as keywords and that Transact-SQL reserves as
// well, each between blanks: since Transact-SQL never takes one of them bare
// as a name, a bare one is the same keyword in both dialects. Every other
// word that SQLite reads as a keyword (limit, using, isnull, cast, ...) is a
// name to Transact-SQL wherever its grammar expects a name.
constexpr std::string_view kSharedKeywords =
    " add all alter and as asc begin between by cascade case check collate column commit"
    " constraint create cross current current_date current_time current_timestamp database"
    " default delete desc distinct drop else end escape except exists for foreign from full"
    " group having if in index inner insert intersect into is join key left like not null of"
    " on or order outer over plan primary references restrict right rollback select set table"
    " then to transaction trigger union unique update values view when where with ";

// The words of a window ("over (partition by ... rows between unbounded
// preceding and current row)") that Transact-SQL does not reserve.
constexpr std::string_view kWindowWords =
    " partition rows range unbounded preceding following row ";

// Functions SQLite has and Transact-SQL has not (or has by another name
// with other rules: substr, instr, ifnull): refused as SQL Server refuses
// a function it does not know.
constexpr std::string_view kEngineOnlyFunctions =
    " length substr instr ifnull printf format group_concat total glob hex quote random randomblob zeroblob likelihood likely unlikely typeof"
    " changes total_changes last_insert_rowid julianday strftime unixepoch ";

bool IsOneOf(std::string_view word, std::string_view list) {
  return list.find(" " + LowerAscii(word) + " ") != std::string_view::npos;
}

bool IsSqliteKeyword(std::string_view word) {
  return sqlite3_keyword_check(word.data(), static_cast<int>(word.size())) != 0;
}

// The parameters a statement may name (TranslationParameters).
thread_local const std::vector<std::string>* t_parameters = nullptr;

// A variable that names a bound parameter, as SQLite's named parameter.
std::optional<std::string> ParameterText(const std::string& word) {
  if (t_parameters == nullptr) return std::nullopt;
  const std::string lower = LowerAscii(word);
  for (const std::string& name : *t_parameters) {
    if (name == lower) return lower;
  }
  return std::nullopt;
}

// A bare word as SQLite must read it. A word with '@', '#' or '$' inside is
// quoted (SQLite would read a parameter or stop the name); one that begins
// with them means something else to the server and is refused. As a name
// (`name`), a word that SQLite reads as a keyword is quoted too; otherwise
// it is written as it stands.
std::string WordText(const Token& t, bool name) {
  const std::string& w = t.text;
  if (w[0] == '@') {
    if (auto parameter = ParameterText(w)) return *parameter;
    Unsupported("variable " + w);
  }
  if (w[0] == '#') Unsupported("temporary table " + w);
  if (w[0] == '$') Unsupported("money literal " + w);
  for (char c : w) {
    if (c == '@' || c == '#' || c == '$') return QuoteName(w);
  }
  if (name && IsSqliteKeyword(w)) return QuoteName(w);
  return w;
}

// A token in a place where the grammar expects a name.
std::string NameText(const Token& t) {
  return t.kind == Tok::kName ? QuoteName(t.text) : WordText(t, true);
}

// One pass over the tokens of a select, insert, update, delete or create,
// writing the SQLite text and collecting the databases the statement names.
class Rewriter {
 public:
  Rewriter(std::vector<Token> tokens, const Text& main_database, Translation* out)
      : t_(std::move(tokens)), main_(main_database), out_(out) {}

  // The generic pass over a select, insert, update or delete.
  void RewriteDml() {
    const std::string first = LowerAscii(t_[0].text);
    if (first == "insert") {
      out_->is_insert = true;
      Emit("insert");
      ++i_;
      if (IsWord(Cur(), "top")) Unsupported("insert top");
      if (IsWord(Cur(), "into")) ++i_;
      Emit("into", true);
      if (!IsNameToken(Cur())) Unsupported("insert without a table name");
      NameRef target = ReadNameChain();
      QualifyTable(&target);
      name_space_ = true;
      out_->insert_table = target.table;
      out_->insert_database = target.database;
      EmitName(target);
      if (IsPunct(Cur(), "(")) {
        // Column list: names only.
        out_->insert_has_column_list = true;
        EmitTok(Cur());
        ++i_;
        while (!IsPunct(Cur(), ")")) {
          if (!IsNameToken(Cur())) Unsupported("insert column list");
          out_->insert_columns.push_back(Text(Cur().text));
          EmitIdentifier(Cur());
          ++i_;
          if (IsPunct(Cur(), ",")) {
            EmitTok(Cur());
            ++i_;
          } else if (!IsPunct(Cur(), ")")) {
            Unsupported("insert column list");
          }
        }
        EmitTok(Cur());
        ++i_;
      }
    } else if (first == "delete") {
      Emit("delete");
      ++i_;
      if (IsWord(Cur(), "top")) Unsupported("delete top");
      if (IsWord(Cur(), "from")) ++i_;
      Emit("from", true);
      expect_table_ = true;
    } else if (first == "update") {
      EmitTok(Cur());
      ++i_;
      if (IsWord(Cur(), "top")) Unsupported("update top");
      expect_table_ = true;
    }
    RewriteRest();
  }

  // create table / create index.
  void RewriteCreate() {
    Emit("create");
    ++i_;
    if (IsWord(Cur(), "table")) {
      Emit("table", true);
      ++i_;
      CreateTable();
      return;
    }
    bool unique = false;
    if (IsWord(Cur(), "unique")) {
      unique = true;
      ++i_;
    }
    if (IsWord(Cur(), "clustered") || IsWord(Cur(), "nonclustered")) ++i_;
    if (!IsWord(Cur(), "index")) Unsupported("create " + Cur().text);
    ++i_;
    CreateIndex(unique);
  }

  std::string Take() { return std::move(sql_); }

 private:
  struct NameRef {
    Text database;        // as written; empty for the connection's own database
    Text table;           // last part as written
    std::string schema;   // SQLite schema ("main" or a quoted name), or empty
    std::string object;   // the rest: table, alias.column, ...
    bool dotted = false;  // object has two parts (alias.column or schema.table)
    std::string Sqlite() const { return schema.empty() ? object : schema + "." + object; }
  };

  const Token& Cur() const { return t_[i_]; }
  const Token& Peek(std::size_t k) const { return t_[i_ + k < t_.size() ? i_ + k : t_.size() - 1]; }

  // Appends `text`, preceded by a blank when the source had one or when
  // `force_space` asks for it (after a dropped construct, say).
  void Emit(std::string_view text, bool force_space = false) {
    if (!sql_.empty() && (force_space || pending_space_)) sql_ += ' ';
    pending_space_ = false;
    sql_ += text;
  }
  void EmitTok(const Token& t) { EmitAt(t, TokenText(t)); }
  void EmitAt(const Token& t, std::string_view text) { Emit(text, t.space); }
  void EmitIdentifier(const Token& t) { EmitAt(t, NameText(t)); }

  // A bare word where an expression or a clause may stand: a keyword both
  // dialects share, a function's name before its "(" (cast, replace), a word
  // of a window, or else a name.
  std::string BareWordText(const Token& t) const {
    const Token& next = *(&t + 1);  // the end token follows the last word
    const bool keyword = IsOneOf(t.text, kSharedKeywords) || IsPunct(next, "(") ||
                         (in_window_ && IsOneOf(t.text, kWindowWords));
    return WordText(t, !keyword);
  }

  std::string TokenText(const Token& t) {
    switch (t.kind) {
      case Tok::kWord:
        return BareWordText(t);
      case Tok::kName:
        return QuoteName(t.text);
      case Tok::kString:
      case Tok::kNString:
        return QuoteString(t.text);
      case Tok::kHex:
        return "X'" + std::string(t.text.size() % 2 ? "0" : "") + t.text + "'";
      default:
        return t.text;
    }
  }

  // The SQLite schema for a database named in the statement.
  std::string Schema(const Token& db_token, Text* database) {
    const Text name(db_token.text);
    if (name.IsEmpty()) Unsupported("empty database name");
    if (name.EqualsNoCase(main_)) return "main";
    if (name.EqualsNoCase(Text("main")) || name.EqualsNoCase(Text("temp"))) {
      Unsupported("database name " + db_token.text);
    }
    *database = name;
    bool seen = false;
    for (const Text& d : out_->databases) seen = seen || d.EqualsNoCase(name);
    if (!seen) out_->databases.push_back(name);
    return QuoteName(db_token.text);
  }

  // Reads name ('.' name?)* at the current token. Handles db..t, db.dbo.t,
  // dbo.t, and leaves other two-part names (alias.column) as they are.
  NameRef ReadNameChain() {
    std::vector<const Token*> parts{&Cur()};
    bool star = false;
    ++i_;
    while (IsPunct(Cur(), ".") && !Cur().space) {
      ++i_;
      if (IsPunct(Cur(), ".")) {
        parts.push_back(nullptr);  // empty part of db..t
        continue;
      }
      if (IsNameToken(Cur()) && !Cur().space) {
        parts.push_back(&Cur());
        ++i_;
      } else if (IsPunct(Cur(), "*")) {
        star = true;
        ++i_;
        break;
      } else {
        Unsupported("name ending in '.'");
      }
    }
    auto ident = [&](const Token* t) { return NameText(*t); };
    auto is_dbo = [](const Token* t) { return t == nullptr || LowerAscii(t->text) == "dbo"; };
    NameRef ref;
    ref.table = parts.back() ? Text(parts.back()->text) : Text();
    std::string tail = star ? ".*" : "";
    if (parts.size() == 1) {
      ref.object = ident(parts[0]) + tail;
    } else if (parts.size() == 2) {
      if (parts[0] == nullptr || parts[1] == nullptr) Unsupported("empty name part");
      ref.dotted = !is_dbo(parts[0]);
      ref.object = is_dbo(parts[0]) ? ident(parts[1]) + tail
                                    : ident(parts[0]) + "." + ident(parts[1]) + tail;
    } else if (parts.size() == 3) {
      if (parts[0] == nullptr || parts[2] == nullptr) Unsupported("empty name part");
      if (is_dbo(parts[1])) {
        ref.schema = Schema(*parts[0], &ref.database);
        ref.object = ident(parts[2]) + tail;
      } else if (is_dbo(parts[0])) {
        ref.dotted = true;
        ref.object = ident(parts[1]) + "." + ident(parts[2]) + tail;
      } else {
        Unsupported("schema " + parts[1]->text);
      }
    } else {
      Unsupported("four-part name");
    }
    return ref;
  }

  void EmitName(const NameRef& ref) { Emit(ref.Sqlite(), name_space_); }

  // A table reference without a database names a table of the connection's
  // own database. SQLite would also look through the attached databases, so
  // the name is written as main.<table>.
  static void QualifyTable(NameRef* ref) {
    if (!ref->schema.empty()) return;
    if (ref->dotted) Unsupported("schema of " + ref->object);
    ref->schema = "main";
  }

  // A name chain at the current token, qualified when it is a table
  // reference.
  void EmitNameAt(bool table) {
    name_space_ = Cur().space;
    NameRef ref = ReadNameChain();
    if (table) {
      QualifyTable(&ref);
      expect_table_ = false;
    }
    EmitName(ref);
  }

  // A table hint list after "with" or directly after a table name: only
  // nolock (and its synonym readuncommitted) is known, and it is dropped,
  // since SQLite readers never block on row locks.
  bool TryDropHint() {
    std::size_t k = 0;
    if (IsWord(Cur(), "with") && IsPunct(Peek(1), "(")) {
      k = 2;
    } else if (IsPunct(Cur(), "(") && prev_was_table_ &&
               (IsWord(Peek(1), "nolock") || IsWord(Peek(1), "readuncommitted"))) {
      k = 1;
    } else {
      return false;
    }
    while (true) {
      const Token& h = Peek(k);
      if (!(IsWord(h, "nolock") || IsWord(h, "readuncommitted"))) {
        Unsupported("table hint " + (h.kind == Tok::kEnd ? std::string("list") : h.text));
      }
      ++k;
      if (IsPunct(Peek(k), ",")) {
        ++k;
        continue;
      }
      if (!IsPunct(Peek(k), ")")) Unsupported("table hint list");
      i_ += k + 1;
      pending_space_ = true;
      return true;
    }
  }

  // One entry per open parenthesis (and one for the statement): a pending
  // "limit N" of a select top at that level, and whether the level has a
  // set operator (top with union cannot be written as one limit).
  struct Level {
    std::string limit;
    bool set_op = false;
    bool from_list = false;  // inside "from a, b join c": ',' starts a table
    bool window = false;     // the parentheses after "over"
    bool cast = false;       // the parentheses after "cast"
    bool ordered = false;    // an "order by" came at this level
  };

  // Rewrites tokens to the end of the statement.
  void RewriteRest() {
    std::vector<Level> levels(1);
    bool after_select = false;
    bool after_over = false;
    bool after_cast = false;
    prev_was_table_ = false;
    while (Cur().kind != Tok::kEnd) {
      const Token& t = Cur();
      if (TryDropHint()) {
        prev_was_table_ = false;
        continue;
      }
      if (IsWord(t, "with")) Unsupported("with");
      const bool was_select = after_select;
      after_select = false;
      const bool was_over = after_over;
      after_over = IsWord(t, "over");
      const bool was_cast = after_cast;
      after_cast = IsWord(t, "cast");
      if (pending_open_) {
        // The '(' of a convert, emitted with its type.
        pending_open_ = false;
        levels.emplace_back();
      }
      bool table_name = false;
      if (t.kind == Tok::kPunct) {
        if (RewritePunct(t, &levels, was_over, was_cast)) continue;
      } else if (t.kind == Tok::kWord) {
        table_name = RewriteWord(t, &levels.back(), was_select, &after_select);
      } else if (t.kind == Tok::kName) {
        EmitNameAt(expect_table_);
        table_name = true;
      } else {
        RewriteLiteral(t);
      }
      prev_text_ = t.kind == Tok::kString || t.kind == Tok::kNString;
      prev_was_table_ = table_name;
    }
    if (levels.size() != 1) Unsupported("unbalanced '('");
    if (!levels.back().limit.empty()) Emit("limit " + levels.back().limit, true);
  }

  // Punctuation `t` in RewriteRest's pass: parentheses open and close
  // `levels`, and the operators of SQLite alone are refused. True when the
  // token was written in a form of its own, which no later step of the pass
  // looks at.
  bool RewritePunct(const Token& t, std::vector<Level>* levels, bool was_over, bool was_cast) {
    if (t.text == "(") {
      expect_table_ = false;
      levels->emplace_back();
      levels->back().window = was_over;
      levels->back().cast = was_cast;
    } else if (t.text == ")") {
      if (levels->size() == 1) Unsupported("unbalanced ')'");
      if (!levels->back().limit.empty()) Emit("limit " + levels->back().limit, true);
      levels->pop_back();
    } else if (t.text == "+") {
      const Token& next = Peek(1);
      if (prev_text_ || next.kind == Tok::kString || next.kind == Tok::kNString) {
        Unsupported("'+' on text");
      }
    } else if (t.text == ";") {
      Unsupported("';'");
    } else if ((t.text == "|" || t.text == "=") && IsPunct(Peek(1), t.text) &&
               !Peek(1).space) {
      // SQLite's concatenation and equality; Transact-SQL has neither.
      Unsupported("'" + t.text + t.text + "'");
    } else if ((t.text == "<" || t.text == ">") && IsPunct(Peek(1), t.text) &&
               !Peek(1).space) {
      // SQLite's shifts; Transact-SQL has none.
      Unsupported("'" + t.text + t.text + "'");
    }
    in_window_ = levels->back().window;
    if (t.text == "!<" || t.text == "!>") {
      // Not less, not greater: SQLite has neither operator.
      EmitAt(t, t.text == "!<" ? ">=" : "<=");
      ++i_;
      return true;
    }
    EmitTok(t);
    ++i_;
    if (t.text == "," && levels->back().from_list) expect_table_ = true;
    return false;
  }

  // Word `t` in RewriteRest's pass at `level`: a clause word, or else a
  // function or a name (RewriteFunctionOrName). True when it was written as
  // a name, which the pass remembers for the token after it.
  bool RewriteWord(const Token& t, Level* level, bool was_select, bool* after_select) {
    const std::string w = LowerAscii(t.text);
    if (w == "select") {
      EmitTok(t);
      ++i_;
      if (IsWord(Cur(), "distinct") || IsWord(Cur(), "all")) {
        EmitTok(Cur());
        ++i_;
      }
      *after_select = true;
      if (IsWord(Cur(), "top")) ReadTop(&level->limit, level->set_op);
      return false;
    }
    if (w == "top") Unsupported(was_select ? "top" : "top outside select");
    if (w == "order") level->ordered = true;
    // "offset" before a number is the clause; elsewhere it is a name.
    if (w == "offset" && Peek(1).kind == Tok::kNumber) {
      OffsetFetch(*level);
      return false;
    }
    if (w == "union" || w == "except" || w == "intersect") {
      if (!level->limit.empty()) Unsupported("top with " + w);
      level->set_op = true;
    }
    if (w == "into" && out_->kind == StatementKind::kQuery) Unsupported("select into");
    if (w == "from" || w == "join") {
      level->from_list = true;
      EmitTok(t);
      ++i_;
      expect_table_ = true;
      return false;
    }
    if (w == "where" || w == "group" || w == "order" || w == "having" || w == "union" ||
        w == "except" || w == "intersect" || w == "on" || w == "set" || w == "values") {
      level->from_list = false;
      expect_table_ = false;
    }
    if (w == "as" && level->cast && Peek(1).kind == Tok::kWord) {
      CastType();
      return false;
    }
    if (IsPunct(Peek(1), "(") && IsOneOf(w, kEngineOnlyFunctions)) {
      automation::Raise(automation::kErrDatabase, Text(internal::UnknownFunctionName(t.text)));
    }
    if (TrySessionWord(t, w)) return false;
    return RewriteFunctionOrName(t, w);
  }

  // Word `t` (`w` in lower case) that is no clause word: a function SQLite
  // knows by another name or form, or a name. True when it was written as a
  // name.
  bool RewriteFunctionOrName(const Token& t, const std::string& w) {
    if ((w == "left" || w == "right") && IsPunct(Peek(1), "(")) {
      // The functions, which SQLite knows only as join words.
      EmitAt(t, QuoteName(w));
      ++i_;
    } else if ((w == "datepart" || w == "datediff" || w == "dateadd") &&
               IsPunct(Peek(1), "(") && Peek(2).kind == Tok::kWord && IsPunct(Peek(3), ",")) {
      // The date part is a word, given to the function as a text.
      t_[i_ + 2] = Token{Tok::kString, Peek(2).text, Peek(2).space};
      EmitAt(t, w);
      ++i_;
    } else if (w == "sysdatetime" && IsPunct(Peek(1), "(") && IsPunct(Peek(2), ")")) {
      EmitAt(t, "(strftime('%Y-%m-%d %H:%M:%f','now','localtime'))");
      i_ += 3;
    } else if (w == "isnull" && IsPunct(Peek(1), "(")) {
      EmitAt(t, "ifnull");
      ++i_;
    } else if (w == "getdate" && IsPunct(Peek(1), "(") && IsPunct(Peek(2), ")")) {
      EmitAt(t, "(datetime('now','localtime'))");
      i_ += 3;
    } else if (expect_table_ || (IsPunct(Peek(1), ".") && !Peek(1).space)) {
      EmitNameAt(expect_table_);
      return true;
    } else {
      EmitTok(t);
      ++i_;
      return true;
    }
    return false;
  }

  // A text, a number or another literal in RewriteRest's pass.
  void RewriteLiteral(const Token& t) {
    if ((t.kind == Tok::kString || t.kind == Tok::kNString) && ComparedWithNumber()) {
      // SQLite orders every number before every text ('5' > 9); SQL
      // Server converts the text to the number's type.
      EmitAt(t, NumberOfText(t.text));
      ++i_;
    } else if ((t.kind == Tok::kString || t.kind == Tok::kNString) && ComparedWithoutColumn()) {
      EmitAt(t, QuoteString(t.text) + " COLLATE NOCASE");
      ++i_;
    } else {
      EmitTok(t);
      ++i_;
    }
  }

  // "as <type>" inside cast(...): the Transact-SQL type as a SQLite type of
  // the same kind. SQLite takes a cast's type by its name's letters, so
  // varbinary would become a number, and it reads no "(max)".
  static bool IsComparison(const Token& op) {
    static constexpr std::string_view kOps[] = {"=", "<>", "!=", "<", ">", "<=", ">=", "!<", "!>"};
    return op.kind == Tok::kPunct &&
           std::find(std::begin(kOps), std::end(kOps), op.text) != std::end(kOps);
  }

  // Whether the text literal at the current token is compared with a
  // number literal ('10' > 9, 5 = ' 5').
  bool ComparedWithNumber() const {
    if (i_ >= 2 && IsComparison(t_[i_ - 1]) && t_[i_ - 2].kind == Tok::kNumber) return true;
    if (!IsComparison(Peek(1))) return false;
    return Peek(2).kind == Tok::kNumber || (IsPunct(Peek(2), "-") && Peek(3).kind == Tok::kNumber);
  }

  // A text compared with a number, as the number SQL Server converts it
  // to; one that is no number fails as its conversion does.
  static std::string NumberOfText(const std::string& text) {
    std::size_t b = text.find_first_not_of(' ');
    std::size_t e = text.find_last_not_of(' ');
    const std::string n = b == std::string::npos ? "0" : text.substr(b, e - b + 1);
    std::size_t k = (n[0] == '-' || n[0] == '+') ? 1 : 0;
    bool digits = k < n.size();
    bool point = false;
    for (std::size_t j = k; j < n.size(); ++j) {
      if (n[j] == '.' && !point) {
        point = true;
      } else if (!IsDigit(n[j])) {
        digits = false;
      }
    }
    if (!digits || n == "." || n.substr(k) == ".") {
      automation::Raise(automation::kErrDatabase,
                        Text("Conversion failed when converting the varchar value '" + text +
                             "' to data type int."));
    }
    RefuseInexactNumber(n.substr(k), n[0] == '-');
    return "(" + n + ")";
  }

  // Whether the text literal at the current token is compared with
  // something that is no column ('a' = 'a  ', upper(x) = 'A'): the
  // comparison then takes the server's collation (case and trailing blanks
  // ignored), which SQLite gives only to the columns it declares; compared
  // with a column, the column's collation holds, as in Transact-SQL.
  bool ComparedWithoutColumn() const {
    auto column_word = [](const Token& w) {
      return w.kind == Tok::kName || (w.kind == Tok::kWord && !IsOneOf(w.text, kSharedKeywords) &&
                                      w.text[0] != '@');
    };
    if (i_ >= 2 && IsComparison(t_[i_ - 1])) {
      const Token& left = t_[i_ - 2];
      if (!column_word(left)) return true;
    }
    if (IsComparison(Peek(1))) {
      const Token& right = Peek(2);
      if (!column_word(right) || IsPunct(Peek(3), "(")) return true;
    }
    return false;
  }

  // The session's conversion, tq_cast(x, 'type'), converts as SQL Server
  // does (SQLite's cast reads 'abc' as the number 0).
  void CastType() {
    ++i_;  // as
    Emit(",");
    Emit(QuoteString(ReadConversionType("cast as")), true);
  }

  // A target type of CAST or CONVERT at the current word, with its size
  // arguments ("varchar(20)", "decimal(12,4)", "nvarchar(max)"), as the
  // text the conversion function reads; a type the server does not have is
  // refused.
  std::string ReadConversionType(const char* construct) {
    const std::string written = Cur().text;
    const std::string type = LowerAscii(written);
    std::string args;
    ++i_;
    if (IsPunct(Cur(), "(")) args = ReadArgs();
    for (char c : args) {
      if (!IsDigit(c) && c != '(' && c != ')' && c != ',' && LowerAscii(args) != "(max)")
        Unsupported(std::string(construct) + " " + written + args);
    }
    // Any type of the server's type table but the row version, which no
    // value converts to.
    ado::ColumnInfo described;
    if (!ado::DescribeSqlType(type, 0, 0, 0, true, &described) ||
        ado::IsRowVersionTypeName(type)) {
      Unsupported(std::string(construct) + " " + written + args);
    }
    return type + args;
  }

  // The words of the session's own values and conversions: @@ROWCOUNT,
  // @@TRANCOUNT and @@IDENTITY become calls of the session's functions,
  // CAST(x AS t) becomes tq_cast(x, 't') and CONVERT(t, x[, style])
  // tq_convert('t', x[, style]). False for any other word.
  bool TrySessionWord(const Token& t, const std::string& w) {
    const char* call = w == "@@rowcount"    ? internal::kRowCountFunction
                       : w == "@@trancount" ? internal::kTranCountFunction
                       : w == "@@identity"  ? internal::kIdentityFunction
                                            : nullptr;
    if (call != nullptr) {
      EmitAt(t, std::string(call) + "()");
      ++i_;
      return true;
    }
    if (w == "cast" && IsPunct(Peek(1), "(")) {
      EmitAt(t, internal::kCastFunction);
      ++i_;
      return true;
    }
    if (w == "convert" && IsPunct(Peek(1), "(")) {
      EmitAt(t, internal::kConvertFunction);
      Emit("(");
      i_ += 2;
      if (!IsNameToken(Cur())) Unsupported("convert without a type");
      Emit(QuoteString(ReadConversionType("convert to")));
      if (!IsPunct(Cur(), ",")) Unsupported("convert without a value");
      // The '(' was taken here: the level it opens is closed by its ')'.
      pending_open_ = true;
      return true;
    }
    return false;
  }

  // "offset N rows [fetch next|first M rows only]" after an order by:
  // SQLite's "limit M offset N" (a limit of -1 has none).
  void OffsetFetch(const Level& level) {
    if (!level.ordered) Unsupported("offset without order by");
    if (!level.limit.empty()) Unsupported("top with offset");
    ++i_;  // offset
    auto count = [&](const char* clause) {
      if (Cur().kind != Tok::kNumber) Unsupported(std::string(clause) + " without a number");
      for (char c : Cur().text) {
        if (!IsDigit(c)) Unsupported(std::string(clause) + " " + Cur().text);
      }
      std::string n = Cur().text;
      ++i_;
      if (!IsWord(Cur(), "rows") && !IsWord(Cur(), "row")) Unsupported(std::string(clause) + " without rows");
      ++i_;
      return n;
    };
    const std::string offset = count("offset");
    std::string fetch = "-1";
    if (IsWord(Cur(), "fetch")) {
      ++i_;
      if (!IsWord(Cur(), "next") && !IsWord(Cur(), "first")) Unsupported("fetch without next");
      ++i_;
      fetch = count("fetch");
      if (!IsWord(Cur(), "only")) Unsupported("fetch without only");
      ++i_;
    }
    Emit("limit " + fetch + " offset " + offset, true);
  }

  // "top N" or "top (N)" right after select; N becomes a limit.
  void ReadTop(std::string* limit, bool set_op) {
    ++i_;  // top
    std::string n;
    if (Cur().kind == Tok::kNumber) {
      n = Cur().text;
      ++i_;
    } else if (IsPunct(Cur(), "(") && Peek(1).kind == Tok::kNumber && IsPunct(Peek(2), ")")) {
      n = Peek(1).text;
      i_ += 3;
    } else {
      Unsupported("top without a number");
    }
    for (char c : n) {
      if (!IsDigit(c)) Unsupported("top " + n);
    }
    if (IsWord(Cur(), "percent")) Unsupported("top percent");
    if (IsWord(Cur(), "with") && IsWord(Peek(1), "ties")) Unsupported("top with ties");
    if (set_op) Unsupported("top with union");
    *limit = n;
    pending_space_ = true;
  }

  // Skips a balanced "( ... )" starting at the current '(' and returns its
  // tokens' texts joined without separators.
  std::string ReadArgs() {
    std::string args;
    int depth = 0;
    do {
      if (Cur().kind == Tok::kEnd) Unsupported("unbalanced '('");
      if (IsPunct(Cur(), "(")) ++depth;
      if (IsPunct(Cur(), ")")) --depth;
      args += Cur().text;
      ++i_;
    } while (depth > 0);
    return args;
  }

  void CreateTable() {
    if (!IsNameToken(Cur())) Unsupported("create table without a name");
    name_space_ = true;
    EmitName(ReadNameChain());
    if (!IsPunct(Cur(), "(")) Unsupported("create table without columns");
    EmitTok(Cur());
    ++i_;
    bool first = true;
    while (true) {
      if (!first) {
        if (IsPunct(Cur(), ")")) break;
        if (!IsPunct(Cur(), ",")) Unsupported("create table: " + Cur().text);
        EmitTok(Cur());
        ++i_;
      }
      first = false;
      if (IsWord(Cur(), "constraint") || IsWord(Cur(), "primary") || IsWord(Cur(), "unique") ||
          IsWord(Cur(), "check") || IsWord(Cur(), "foreign")) {
        Constraints(false);
      } else {
        ColumnDefinition();
      }
    }
    EmitTok(Cur());  // ')'
    ++i_;
    // Filegroup clauses mean nothing to SQLite.
    while (IsWord(Cur(), "on") || IsWord(Cur(), "textimage_on")) {
      ++i_;
      if (!IsNameToken(Cur())) Unsupported("create table ... on");
      ++i_;
    }
    if (Cur().kind != Tok::kEnd) Unsupported("create table ... " + Cur().text);
  }

  void ColumnDefinition() {
    if (!IsNameToken(Cur())) Unsupported("create table: column definition");
    EmitIdentifier(Cur());
    ++i_;
    if (!IsNameToken(Cur())) Unsupported("create table: column without a type");
    const std::string type = LowerAscii(Cur().text);
    std::string declared = Cur().text;
    ++i_;
    if (IsPunct(Cur(), "(")) {
      const std::string args = ReadArgs();
      // (max) is no size SQLite can read; the type name alone says enough.
      if (LowerAscii(args) != "(max)") declared += args;
    }
    for (char c : declared) {
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) ||
                         c == '_' || c == '(' || c == ')' || c == ',';
      if (!plain) {
        Unsupported("type " + declared);
      }
    }
    Emit(declared, true);
    const bool chars = ado::IsCharacterTypeName(type);
    const bool row_version = ado::IsRowVersionTypeName(type);
    bool collated = Constraints(true);
    if (chars && !collated) Emit("COLLATE NOCASE", true);
    if (row_version) Emit("DEFAULT (randomblob(8))", true);
  }

  // Column or table constraints up to the next ',' or ')' at this level.
  // Returns true when a collation was given.
  bool Constraints(bool column) {
    bool collated = false;
    while (!IsPunct(Cur(), ",") && !IsPunct(Cur(), ")")) {
      const Token& t = Cur();
      if (t.kind == Tok::kEnd) Unsupported("create table: unclosed column list");
      if (IsWord(t, "identity")) Unsupported("identity");
      if (IsWord(t, "clustered") || IsWord(t, "nonclustered") || IsWord(t, "rowguidcol")) {
        ++i_;
        pending_space_ = true;
        continue;
      }
      if (column && IsWord(t, "collate")) {
        ++i_;
        if (!IsNameToken(Cur())) Unsupported("collate");
        const std::string coll = LowerAscii(Cur().text);
        ++i_;
        Emit(coll.find("_cs") != std::string::npos || coll.find("_bin") != std::string::npos
                 ? "COLLATE BINARY"
                 : "COLLATE NOCASE",
             true);
        collated = true;
        continue;
      }
      if (IsPunct(t, "(")) {
        // A parenthesized part (check, default, key columns) is an
        // expression or a name list: rewrite it token by token.
        RewriteBalanced();
        continue;
      }
      if (IsWord(t, "getdate") && IsPunct(Peek(1), "(") && IsPunct(Peek(2), ")")) {
        EmitAt(t, "(datetime('now','localtime'))");
        i_ += 3;
        continue;
      }
      if (t.kind == Tok::kWord) {
        // Outside parentheses the words are the grammar's ("not null",
        // "on delete no action"), except the name that follows
        // "constraint" or "references" and the parts of a dotted name.
        const Token& prev = t_[i_ - 1];
        const bool name = IsWord(prev, "constraint") || IsWord(prev, "references") ||
                          IsPunct(prev, ".") || IsPunct(Peek(1), ".");
        EmitAt(t, WordText(t, name));
      } else {
        EmitTok(t);
      }
      ++i_;
    }
    return collated;
  }

  void RewriteBalanced() {
    int depth = 0;
    do {
      const Token& t = Cur();
      if (t.kind == Tok::kEnd) Unsupported("unbalanced '('");
      if (IsPunct(t, "(")) ++depth;
      if (IsPunct(t, ")")) --depth;
      if (IsWord(t, "getdate") && IsPunct(Peek(1), "(") && IsPunct(Peek(2), ")")) {
        EmitAt(t, "(datetime('now','localtime'))");
        i_ += 3;
        continue;
      }
      if (t.kind == Tok::kWord && t.text[0] == '@') {
        if (auto parameter = ParameterText(t.text)) {
          EmitAt(t, *parameter);
          ++i_;
          continue;
        }
        Unsupported("variable " + t.text);
      }
      EmitTok(t);
      ++i_;
    } while (depth > 0);
  }

  void CreateIndex(bool unique) {
    if (unique) Emit("unique", true);
    Emit("index", true);
    if (!IsNameToken(Cur())) Unsupported("create index without a name");
    const Token& index_name = Cur();
    ++i_;
    if (!IsWord(Cur(), "on")) Unsupported("create index without on");
    ++i_;
    if (!IsNameToken(Cur())) Unsupported("create index without a table");
    NameRef table = ReadNameChain();
    // SQLite puts the schema on the index name and takes the table bare.
    const std::string name = NameText(index_name);
    Emit(table.schema.empty() ? name : table.schema + "." + name, true);
    Emit("on", true);
    Emit(table.object, true);
    if (!IsPunct(Cur(), "(")) Unsupported("create index without columns");
    RewriteBalanced();
    while (IsWord(Cur(), "on")) {
      ++i_;
      if (!IsNameToken(Cur())) Unsupported("create index ... on");
      ++i_;
    }
    if (Cur().kind != Tok::kEnd) Unsupported("create index ... " + Cur().text);
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
  Text main_;
  Translation* out_;
  std::string sql_;
  bool pending_space_ = false;
  bool name_space_ = false;
  bool prev_text_ = false;
  bool prev_was_table_ = false;
  bool expect_table_ = false;  // the next name is a table reference
  bool in_window_ = false;     // the words are those of a window's parentheses
  bool pending_open_ = false;  // a convert's '(' was written: its level is still to open
};

// SET CONCAT_NULL_YIELDS_NULL ON|OFF.
void TranslateSet(const std::vector<Token>& t, Translation* out) {
  if (t.size() == 4 && IsWord(t[1], "concat_null_yields_null") &&
      (IsWord(t[2], "on") || IsWord(t[2], "off"))) {
    out->kind = StatementKind::kSetOption;
    out->option_on = IsWord(t[2], "on");
    return;
  }
  Unsupported("SET " + (t.size() > 1 ? t[1].text : std::string()));
}

// Rewrites each binary '+' of a select, insert, update or delete as a call
// of the session's '+' function, which adds numbers and concatenates texts
// as SQL Server does (SQLite's '+' takes two texts as numbers). A chain
// "a - b + c" keeps Transact-SQL's order, left to right: tq_plus((a - b), c).
// Operands are read on tokens: literals, names, calls, parentheses, case ...
// end, each with its unary signs and its '*', '/' and '%'.
class PlusRewriter {
 public:
  explicit PlusRewriter(std::vector<Token> t) : t_(std::move(t)) {}

  std::vector<Token> Run() {
    std::vector<Token> out;
    Sequence(&out, false);
    out.push_back(t_.back());  // the end token
    return out;
  }

 private:
  const Token& Cur() const { return t_[i_]; }
  bool AtEnd() const { return Cur().kind == Tok::kEnd; }

  // Tokens up to the end, or up to the ')' that closes the current level.
  void Sequence(std::vector<Token>* out, bool in_parens) {
    while (!AtEnd() && !(in_parens && IsPunct(Cur(), ")"))) Element(out);
  }

  // One operand chain, or one token that starts none.
  void Element(std::vector<Token>* out) {
    if (StartsPrimary(Cur())) {
      Chain(out);
      return;
    }
    out->push_back(Cur());
    ++i_;
  }

  bool StartsPrimary(const Token& t) const {
    return StartsOperand(t) || IsPunct(t, "(") || IsPunct(t, "-") || IsPunct(t, "+") ||
           IsPunct(t, "~");
  }

  bool StartsOperand() const { return StartsOperand(Cur()); }

  bool StartsOperand(const Token& t) const {
    switch (t.kind) {
      case Tok::kName:
      case Tok::kString:
      case Tok::kNString:
      case Tok::kNumber:
      case Tok::kHex:
        return true;
      case Tok::kWord:
        return !IsOneOf(t.text, kSharedKeywords) || IsWord(t, "null") || IsWord(t, "case") ||
               ((IsWord(t, "left") || IsWord(t, "right")) && IsPunct(*(&t + 1), "("));
      default:
        return false;
    }
  }

  // "( ... )" copied, with the chains inside rewritten.
  void Group(std::vector<Token>* out) {
    out->push_back(Cur());
    ++i_;
    Sequence(out, true);
    if (AtEnd()) Unsupported("unbalanced '('");
    out->push_back(Cur());
    ++i_;
  }

  // term (('+' | '-') term)*; the terms' tokens are gathered first, so that
  // a chain with a '+' can be written as nested calls.
  void Chain(std::vector<Token>* out) {
    std::vector<std::vector<Token>> terms(1);
    std::vector<Token> ops;
    Term(&terms[0]);
    bool plus = false;
    std::vector<Token> dangling;  // an operator before no operand
    while (IsPunct(Cur(), "+") || IsPunct(Cur(), "-")) {
      const Token op = Cur();
      ++i_;
      std::vector<Token> right;
      if (!TryTerm(&right)) {
        // Left to SQLite's reading and its errors, unless it is a '+'.
        if (op.text == "+") Unsupported("'+' before " + (AtEnd() ? "the end" : Cur().text));
        dangling.push_back(op);
        break;
      }
      plus = plus || op.text == "+";
      ops.push_back(op);
      terms.push_back(std::move(right));
    }
    std::vector<Token> acc = std::move(terms[0]);
    for (std::size_t k = 0; k < ops.size(); ++k) {
      std::vector<Token>& right = terms[k + 1];
      if (!plus) {
        acc.push_back(ops[k]);
        acc.insert(acc.end(), right.begin(), right.end());
        continue;
      }
      acc = Joined(std::move(acc), ops[k].text == "+" ? internal::kPlusFunction : nullptr, ops[k],
                   right);
    }
    acc.insert(acc.end(), dangling.begin(), dangling.end());
    // '&', '|' and '^' share the level of '+' in Transact-SQL and bind
    // less tightly in SQLite: next to a '+' they are refused.
    if (plus && (IsPunct(Cur(), "&") || IsPunct(Cur(), "|") || IsPunct(Cur(), "^") ||
                 (!out->empty() && (IsPunct(out->back(), "&") || IsPunct(out->back(), "|") ||
                                    IsPunct(out->back(), "^"))))) {
      Unsupported("'+' next to a bitwise operator without parentheses");
    }
    out->insert(out->end(), acc.begin(), acc.end());
  }

  void Term(std::vector<Token>* out) {
    if (!TryTerm(out)) Unsupported("operand " + Cur().text);
  }

  // primary (('*' | '/' | '%') primary)*. With a '/' or '%' the term is
  // written as nested calls of the session's division functions, which fail
  // on a zero divisor as SQL Server does (SQLite answers NULL).
  bool TryTerm(std::vector<Token>* out) {
    std::vector<Token> acc;
    if (!TryPrimary(&acc)) return false;
    std::vector<std::vector<Token>> factors;
    std::vector<Token> ops;
    // A '*' before no operand ("select top 1 * from") is no product.
    while ((IsPunct(Cur(), "*") || IsPunct(Cur(), "/") || IsPunct(Cur(), "%")) &&
           StartsPrimary(t_[i_ + 1])) {
      ops.push_back(Cur());
      ++i_;
      factors.emplace_back();
      if (!TryPrimary(&factors.back())) Unsupported("operand " + Cur().text);
    }
    const bool divides = std::any_of(ops.begin(), ops.end(),
                                     [](const Token& op) { return op.text != "*"; });
    for (std::size_t k = 0; k < ops.size(); ++k) {
      if (!divides) {
        acc.push_back(ops[k]);
        acc.insert(acc.end(), factors[k].begin(), factors[k].end());
        continue;
      }
      const char* name = ops[k].text == "/"   ? internal::kDivideFunction
                         : ops[k].text == "%" ? internal::kModuloFunction
                                              : nullptr;
      acc = Joined(std::move(acc), name, ops[k], factors[k]);
    }
    out->insert(out->end(), acc.begin(), acc.end());
    return true;
  }

  // "name(left, right)", or "(left op right)" without a name.
  static std::vector<Token> Joined(std::vector<Token> left, const char* name, const Token& op,
                                   const std::vector<Token>& right) {
    const bool space = left.front().space;
    left.front().space = false;
    std::vector<Token> joined;
    if (name != nullptr) {
      joined.push_back(Token{Tok::kWord, name, space});
      joined.push_back(Token{Tok::kPunct, "(", false});
      joined.insert(joined.end(), left.begin(), left.end());
      joined.push_back(Token{Tok::kPunct, ",", false});
    } else {
      joined.push_back(Token{Tok::kPunct, "(", space});
      joined.insert(joined.end(), left.begin(), left.end());
      joined.push_back(op);
    }
    joined.insert(joined.end(), right.begin(), right.end());
    joined.push_back(Token{Tok::kPunct, ")", false});
    return joined;
  }

  bool TryPrimary(std::vector<Token>* out) {
    const std::size_t start = out->size();
    while (IsPunct(Cur(), "-") || IsPunct(Cur(), "+") || IsPunct(Cur(), "~")) {
      out->push_back(Cur());
      ++i_;
    }
    if (IsPunct(Cur(), "(")) {
      Group(out);
      return true;
    }
    if (!StartsOperand()) {
      if (out->size() != start) Unsupported("operand " + Cur().text);
      return false;
    }
    if (IsWord(Cur(), "case")) {
      out->push_back(Cur());
      ++i_;
      while (!IsWord(Cur(), "end")) {
        if (AtEnd()) Unsupported("case without end");
        Element(out);
      }
      out->push_back(Cur());
      ++i_;
      return true;
    }
    const bool name = Cur().kind == Tok::kWord || Cur().kind == Tok::kName;
    out->push_back(Cur());
    ++i_;
    if (!name) return true;
    // A dotted name (db..t.c, alias.*), then a call's arguments and a
    // window.
    while (IsPunct(Cur(), ".") && !Cur().space) {
      out->push_back(Cur());
      ++i_;
      if ((IsNameToken(Cur()) || IsPunct(Cur(), "*")) && !Cur().space) {
        out->push_back(Cur());
        ++i_;
      }
    }
    if (IsPunct(Cur(), "(")) Group(out);
    if (IsWord(Cur(), "over") && IsPunct(t_[i_ + 1], "(")) {
      out->push_back(Cur());
      ++i_;
      Group(out);
    }
    return true;
  }

  std::vector<Token> t_;
  std::size_t i_ = 0;
};

// alter table T disable|enable trigger all, on a table of the connection's
// own database.
void TranslateAlter(const std::vector<Token>& tokens, const Text& main_database, Translation* out) {
  // Past the end, every index reads the end token.
  struct Safe {
    const std::vector<Token>& v;
    const Token& operator[](std::size_t k) const { return v[k < v.size() ? k : v.size() - 1]; }
  } t{tokens};
  if (!IsWord(t[1], "table")) Unsupported("alter " + t[1].text);
  std::size_t i = 2;
  std::vector<const Token*> parts;
  while (true) {
    if (IsPunct(t[i], ".")) {
      parts.push_back(nullptr);
      ++i;
      continue;
    }
    if (!IsNameToken(t[i])) Unsupported("alter table without a name");
    parts.push_back(&t[i]);
    ++i;
    if (!IsPunct(t[i], ".")) break;
    ++i;
  }
  const Token* table = parts.back();
  if (table == nullptr) Unsupported("alter table without a name");
  if (parts.size() == 2 && !(parts[0] && LowerAscii(parts[0]->text) == "dbo")) {
    Unsupported("alter table of schema " + (parts[0] ? parts[0]->text : std::string()));
  }
  if (parts.size() == 3) {
    if (!parts[0] || !Text(parts[0]->text).EqualsNoCase(main_database)) {
      Unsupported("alter table of another database");
    }
    if (parts[1] && LowerAscii(parts[1]->text) != "dbo") {
      Unsupported("alter table of schema " + parts[1]->text);
    }
  }
  if (parts.size() > 3) Unsupported("alter table: four-part name");
  i = i < tokens.size() ? i : tokens.size() - 1;
  const bool disable = IsWord(t[i], "disable");
  if (!(disable || IsWord(t[i], "enable")) || !IsWord(t[i + 1], "trigger")) {
    Unsupported("alter table ... " + t[i].text);
  }
  if (!IsWord(t[i + 2], "all")) Unsupported("alter table ... trigger " + t[i + 2].text);
  if (t[i + 3].kind != Tok::kEnd) Unsupported("alter table ... " + t[i + 3].text);
  out->kind = disable ? StatementKind::kDisableTriggers : StatementKind::kEnableTriggers;
  out->table = Text(table->text);
}

// Refuses every name of the engine's own (its tables, table-valued and
// other functions, the trigger store) wherever it stands, as SQL Server
// refuses a name it does not know: a name before '(' as a function, any
// other as an object, with the parts before it as written ("db..name").
void RefuseEngineNames(const std::vector<Token>& t) {
  for (std::size_t k = 0; k < t.size(); ++k) {
    if (!IsNameToken(t[k])) continue;
    const std::string& name = t[k].text;
    if (IsPunct(t[k + 1], "(") && internal::IsEngineFunctionName(name)) {
      automation::Raise(automation::kErrDatabase, Text(internal::UnknownFunctionName(name)));
    }
    if (!internal::IsEngineObjectName(name)) continue;
    std::string written = name;
    for (std::size_t j = k; j > 0 && IsPunct(t[j - 1], ".") && !t[j].space;) {
      written = "." + written;
      --j;
      if (j > 0 && IsNameToken(t[j - 1]) && !t[j].space) {
        written = t[j - 1].text + written;
        --j;
      }
    }
    automation::Raise(automation::kErrDatabase, Text(internal::InvalidObjectName(written)));
  }
}

}  // namespace

TranslationParameters::TranslationParameters(const std::vector<std::string>& names) : previous_(t_parameters) {
  t_parameters = &names;
}
TranslationParameters::~TranslationParameters() { t_parameters = previous_; }

Translation Translate(const Text& tsql, const Text& main_database) {
  std::vector<Token> tokens = Tokenize(tsql.ToUtf8());
  // One statement; a final ';' is allowed.
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
    if (IsPunct(tokens[k], ";")) {
      if (tokens[k + 1].kind != Tok::kEnd) Unsupported("more than one statement");
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(k));
      break;
    }
  }
  if (tokens[0].kind == Tok::kEnd) Unsupported("empty statement");
  RefuseEngineNames(tokens);
  Translation out;
  if (tokens[0].kind != Tok::kWord) Unsupported(tokens[0].text);
  const std::string first = LowerAscii(tokens[0].text);
  if (first == "set") {
    TranslateSet(tokens, &out);
    return out;
  }
  if (first == "alter") {
    TranslateAlter(tokens, main_database, &out);
    return out;
  }
  if (first == "select") {
    out.kind = StatementKind::kQuery;
  } else if (first == "insert" || first == "update" || first == "delete") {
    out.kind = StatementKind::kModify;
  } else if (first == "create") {
    out.kind = StatementKind::kDefinition;
  } else {
    Unsupported(tokens[0].text);
  }
  // Only '+', '/' and '%' are rewritten: a statement without them (as a
  // rule, a long one of comparisons) is read once less.
  if (out.kind != StatementKind::kDefinition &&
      std::any_of(tokens.begin(), tokens.end(), [](const Token& t) {
        return IsPunct(t, "+") || IsPunct(t, "/") || IsPunct(t, "%");
      })) {
    tokens = PlusRewriter(std::move(tokens)).Run();
  }
  Rewriter rewriter(std::move(tokens), main_database, &out);
  if (out.kind == StatementKind::kDefinition) {
    rewriter.RewriteCreate();
  } else {
    rewriter.RewriteDml();
  }
  out.sqlite = rewriter.Take();
  return out;
}

}  // namespace sqlserver
