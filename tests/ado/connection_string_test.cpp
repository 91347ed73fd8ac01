// Connection strings: braced values, the quoting of a value, the masking of
// passwords in braced values, and the check of every key against what the
// real embedded provider takes.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ado/provider_interface.h"
#include "automation/error.h"
#include "raised_by.h"
#include "sqlserver/server.h"

namespace {

using automation::Text;
using tqtest::RaisedBy;

// Runs connection strings through the ado functions that parse, quote, mask, rejoin and check
// them. Each test loops over a table of cases, and most start with ConnectionString::Parse, whose
// result then feeds Get, Password, SetPassword, ToText or CheckConnectionString. A refusal comes
// as a raised automation::Error, which RaisedBy catches so that its number and description can be
// compared. The tests share no data, but the last one must register the SQLite provider before it
// checks any keys against it.
TEST(ConnectionStringTest, BracedValuesAreOneValueAndMustBeClosed) {
  struct Case {
    const char16_t* text;
    const char16_t* source;  // the Data Source it gives; nullptr: refused
    const char* why;         // in the refusal
  };
  // Inside braces a doubled `}}` stands for one `}`, so `{a}}b}` gives `a}b`, while `;` and `=`
  // are plain text. Blanks around the braces are dropped, but other text after the closing brace
  // is refused.
  const Case cases[] = {
      {u"Data Source={h,1433};Initial Catalog=x", u"h,1433", nullptr},
      {u"Data Source={a;b=c}", u"a;b=c", nullptr},
      {u"Data Source={a}}b}", u"a}b", nullptr},
      {u"Data Source= {a} ;x=1", u"a", nullptr},
      {u"Data Source={h,1433;Initial Catalog=x", nullptr, "'Data Source' has no closing brace"},
      {u"Data Source={a}b", nullptr, "text after the quoted value of 'Data Source'"},
      {u"Data Source=\"a", nullptr, "'Data Source' has no closing quote"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.text).ToUtf8());
    if (c.source != nullptr) {
      EXPECT_EQ(ado::ConnectionString::Parse(Text(c.text)).Get(u"Data Source"), Text(c.source));
    } else {
      const automation::Error e = RaisedBy([&] { ado::ConnectionString::Parse(Text(c.text)); });
      // Only a fragment is looked for, so the rest of the message can change. Every row without a
      // source needs a `why`, because find() cannot take a null pointer.
      EXPECT_NE(e.Description().ToUtf8().find(c.why), std::string::npos)
          << e.Description().ToUtf8();
    }
  }
}

TEST(ConnectionStringTest, AQuotedValueParsesBackToItself) {
  struct Case {
    const char16_t* value;
    const char16_t* quoted;
  };
  // A value is quoted only where it would be misread bare: for a `;`, a leading blank or an
  // opening brace. An `=` needs no quotes, since the first one has already ended the key. A value
  // holding double quotes goes into single quotes with its own single quotes doubled, so `"q";'`
  // becomes `'"q";'''`.
  const Case cases[] = {
      {u"plain", u"plain"},
      {u"O'Brien", u"O'Brien"},
      {u"a=b", u"a=b"},
      {u"a;b", u"\"a;b\""},
      {u" lead", u"\" lead\""},
      {u"{braced}", u"\"{braced}\""},
      {u"\"q\";'", u"'\"q\";'''"},
      {u"", u""},
  };
  for (const Case& c : cases) {
    const Text quoted = ado::QuoteConnectionValue(Text(c.value));
    EXPECT_EQ(quoted, Text(c.quoted)) << Text(c.value).ToUtf8();
    // The `-` stands in for a missing key and equals no value in the table, so the empty value
    // must come back as present and empty, not as absent.
    EXPECT_EQ(ado::ConnectionString::Parse(Text(u"k=") + quoted).Get(u"k").value_or(Text(u"-")),
              Text(c.value))
        << quoted.ToUtf8();
  }
}

TEST(ConnectionStringTest, PasswordsAreMaskedWhateverEnclosesThem) {
  struct Case {
    const char16_t* text;
    const char16_t* masked;
  };
  // The mask replaces a value together with its enclosing characters. Stopping at the first `;` of
  // `{se;cr}}et}` would leave `cr}}et}` readable.
  const Case cases[] = {
      {u"User ID=sa;PWD={se;cr}}et};x=1", u"User ID=sa;PWD=***;x=1"},
      {u"PWD={se;cret;x=1", u"PWD=***"},  // unclosed: masked to the end
      {u"Password='se;cret';x=1", u"Password=***;x=1"},
      {u"pwd=secret", u"pwd=***"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ado::MaskSecrets(Text(c.text)), Text(c.masked)) << Text(c.text).ToUtf8();
  // Free text has no key to search for, so the secret itself is passed in and replaced where it
  // occurs.
  EXPECT_EQ(ado::MaskSecrets(Text(u"login as sa with hunter2 failed"), Text(u"hunter2")),
            Text(u"login as sa with *** failed"));
}

TEST(ConnectionStringTest, EverySecretKeyIsFoundMaskedAndReadTheSameWay) {
  // Each spelling of a secret key, quoted and braced values holding ';' and
  // '}', repeated keys: the text masking, the re-joined masking and the
  // password a provider logs in with all see the same keys and values.
  struct Case {
    const char16_t* text;
    const char16_t* masked;    // by MaskSecrets
    const char16_t* password;  // Password(); nullptr: none
  };
  // When a key is repeated, the last one counts: `PWD=s3first;pwd=s3cr` gives `s3cr`. Password
  // goes before PWD in either order, even when it is empty. Keys that merely contain or resemble a
  // secret key, such as MyPwd, keep their values.
  const Case cases[] = {
      {u"Password=s3cr;x=1", u"Password=***;x=1", u"s3cr"},
      {u"Data Source=a;PWD=s3cr", u"Data Source=a;PWD=***", u"s3cr"},
      {u"pwd=s3cr", u"pwd=***", u"s3cr"},
      {u"PASSWORD = s3cr ;x=1", u"PASSWORD =***;x=1", u"s3cr"},
      {u"PassWord=\"s3;cr\";x=1", u"PassWord=***;x=1", u"s3;cr"},
      {u"Pwd={s3;c}}r};x=1", u"Pwd=***;x=1", u"s3;c}r"},
      {u"pWd='s3''c;r}';x=1", u"pWd=***;x=1", u"s3'c;r}"},
      {u"PWD=s3first;pwd=s3cr", u"PWD=***;pwd=***", u"s3cr"},
      {u"PWD=s3other;Password=s3cr", u"PWD=***;Password=***", u"s3cr"},
      {u"Password=;PWD=s3cr", u"Password=***;PWD=***", u""},
      {u"MyPwd=keep;PWDs=keep;Pass=keep;User ID=sa", u"MyPwd=keep;PWDs=keep;Pass=keep;User ID=sa",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Text(c.text).ToUtf8());
    EXPECT_EQ(ado::MaskSecrets(Text(c.text)), Text(c.masked));
    const ado::ConnectionString props = ado::ConnectionString::Parse(Text(c.text));
    // An empty password and no password are different results: `Password=` gives empty text, a
    // string without a secret key gives nullopt.
    EXPECT_EQ(props.Password(), c.password ? std::optional<Text>(Text(c.password)) : std::nullopt);
    const Text rejoined = props.ToText(true);
    EXPECT_EQ(rejoined, ado::MaskSecrets(props.ToText(false)));
    // Each non-empty password in the table starts with `s3`, so one search finds a leak from any
    // row. A new row must keep to this, or the check proves nothing for it.
    EXPECT_EQ(rejoined.ToUtf8().find("s3"), std::string::npos) << rejoined.ToUtf8();
  }
}

TEST(ConnectionStringTest, APasswordIsSetUnderTheKeyItIsReadFrom) {
  struct Case {
    const char16_t* text;
    const char16_t* after;  // with SetPassword("new")
  };
  // Without a secret key, PWD is appended at the end. An existing key keeps its spelling and
  // place. With both present only `password` changes, because that is the one Password() reads;
  // changing PWD alone would leave the old password in effect.
  const Case cases[] = {
      {u"User ID=sa", u"User ID=sa;PWD=new"},
      {u"pwd=old;User ID=sa", u"pwd=new;User ID=sa"},
      {u"PWD=old;password=old", u"PWD=old;password=new"},
  };
  for (const Case& c : cases) {
    ado::ConnectionString props = ado::ConnectionString::Parse(Text(c.text));
    props.SetPassword(Text(u"new"));
    EXPECT_EQ(props.ToText(false), Text(c.after)) << Text(c.text).ToUtf8();
    EXPECT_EQ(props.Password(), Text(u"new")) << Text(c.text).ToUtf8();
  }
}

TEST(ConnectionStringTest, EveryKeyIsCheckedAgainstTheProvidersOwn) {
  sqlserver::RegisterProvider();
  // The base is acceptable by itself, so a refusal below comes from the key or value that a row
  // adds.
  const std::u16string base = u"Provider=SQLite;Data Source=/nowhere;Initial Catalog=x";
  struct Case {
    const char16_t* extra;
    const char* says;  // nullptr: taken
  };
  // Near misses such as `Lcok Timeout` get a suggestion, while `PW` and `Frobnicate` get none: in
  // their messages a `;` follows the name directly. Lock Timeout may be left empty, but 86401 is
  // one above its limit and 1.5 is not whole.
  const Case cases[] = {
      {u";lock timeout=5;Application Name=a;Persist Security Info=True;PWD=p", nullptr},
      {u";Lock Timeout=", nullptr},
      {u";Inital Catalog=y", "unknown connection-string key 'Inital Catalog' (did you mean "
                             "'Initial Catalog'?); the SQLite provider takes: Provider, Data "
                             "Source, Initial Catalog, Lock Timeout"},
      {u";DataSource=y", "(did you mean 'Data Source'?)"},
      {u";Lcok Timeout=5", "(did you mean 'Lock Timeout'?)"},
      {u";PW=x", "unknown connection-string key 'PW'; the SQLite"},
      {u";Frobnicate=1", "unknown connection-string key 'Frobnicate'; the SQLite"},
      {u";Lock Timeout=86401", "Lock Timeout must be a whole number of seconds from 0 to 86400"},
      {u";Lock Timeout=1.5", "not '1.5'"},
      {u";Persist Security Info=sometimes", "Persist Security Info must be true or false"},
  };
  for (const Case& c : cases) {
    const Text text = Text(base + c.extra);
    SCOPED_TRACE(text.ToUtf8());
    const ado::ConnectionString props = ado::ConnectionString::Parse(text);
    if (c.says == nullptr) {
      EXPECT_NE(ado::CheckConnectionString(props), nullptr);
      continue;
    }
    const automation::Error e = RaisedBy([&] { ado::CheckConnectionString(props); });
    EXPECT_EQ(e.Number(), automation::kErrAdoArgs);
    EXPECT_NE(e.Description().ToUtf8().find(c.says), std::string::npos)
        << e.Description().ToUtf8();
  }
  // An unknown provider has an error number of its own, which tells it apart from a bad key or
  // value.
  const automation::Error none = RaisedBy(
      [&] { ado::CheckConnectionString(ado::ConnectionString::Parse(Text(u"Provider=Nope"))); });
  EXPECT_EQ(none.Number(), automation::kErrAdoProviderNotFound);
}

}  // namespace
