// Connection strings read into and written from a fake connection's settings
// (ConnectionStringFixture.h).
#include "provider/CRConnectionString.h"

#include <gtest/gtest.h>

#include "platform/SysUtils.h"
#include "provider/CRProps.h"
#include "tests/provider/ConnectionStringFixture.h"

namespace varnoth {
namespace {

using namespace test;

// Provider "A" whose charset key also takes "default" and "auto" for the
// default: the key is replaced in place with skip values.
class TExtASkip : public TExtA {
 public:
  using TExtA::TExtA;

 protected:
  // Calls the base first so the charset key already exists; this AddParam then replaces it in
  // place under the same code, adding "default" and "auto" as skip values that writing treats as
  // the default.
  void InitParams() override {
    TExtA::InitParams();
    AddParam(ppNormal, "Charset", {"Character Set"}, kCharset, varString, Variant(""), nullptr, {},
             VarArrayOf({Variant("default"), Variant("auto")}));
  }
};

// Returns the message StrToInt throws for text, so expected messages follow the platform's own
// wording; returns an empty string if text converts.
String IntegerError(const String& text) {
  try {
    StrToInt(text);
  } catch (const Exception& e) {
    return e.Message();
  }
  return {};
}

// Each case parses one string into a fresh connection and checks the one value stored under code.
// When two synonyms both appear, the later one wins with no duplicate error. Double quotes are
// stripped and doubled quotes inside become single. Single quotes keep ';' inside the value but
// stay in it. Spaces around names and values are trimmed.
TEST(CRConnectionStringTest, ReadsTheKeysOfAString) {
  struct Case {
    const char* text;
    Integer code;
    Variant expected;
  } cases[] = {
      {"Pooling=True;Max Pool Size=50", cpMaxPoolSize, Variant(50)},
      {"pooling=true", cpPooling, Variant(true)},
      {"Login Prompt=False;LoginPrompt=True", cpLoginPrompt, Variant(true)},  // synonyms are different names
      {"Pooling=True;;  ; Min Pool Size=2;", cpMinPoolSize, Variant(2)},
      {"Server=\"x;y=z\"", kServer, Variant("x;y=z")},
      {"Server='a;b'", kServer, Variant("'a;b'")},
      {"Server=\"say \"\"hi\"\"\"", kServer, Variant("say \"hi\"")},
      {"Host = db1 ", kServer, Variant("db1")},
      // Values keep their words and "//" as written.
      {"Server=http://db.example/x;Pooling=True", kServer, Variant("http://db.example/x")},
      {"Server=Fish and Chips or not", kServer, Variant("Fish and Chips or not")},
      {"// the pool\nPooling=True", cpPooling, Variant(true)},
      // A name without '=' has an empty value and leaves the next pair alone.
      {"Server;Pooling=True", cpPooling, Variant(true)},
      {"Server;Pooling=True", kServer, Variant("")},
      {"Protocol=SSL", kProtocol, Variant(2)},
      {"protocol=mpTCP", kProtocol, Variant(1)},
      {"Persist Security Info=True", cpPooling, Variant(false)},
  };
  for (const Case& c : cases) {
    FakeConnection conn;
    conn.builder->SetConnectionString(c.text);
    EXPECT_TRUE(VarSameValue(conn.values[c.code], c.expected)) << c.text << " gave " << VarToStr(conn.values[c.code]);
  }
}

// A bad value is reported under the key's first name whatever synonym was used, as with
// MaxPoolSize, followed by the value as written and the conversion's own message. A bare "Pooling"
// reaches the boolean conversion with an empty value.
TEST(CRConnectionStringTest, RejectsBadStringsWithTheirMessages) {
  struct Case {
    const char* text;
    String message;
  } cases[] = {
      {"=5", "Connection parameter name missing"},
      {"Pooling=True; =1", "Connection parameter name missing"},
      {"Pooling=True;POOLING=False", "Connection parameter cannot be added twice: POOLING"},
      {"Pooling=True;Database=x", "Connection parameter name is unknown: Database"},
      {"Max Pool Size=abc", "Invalid connection parameter value:\r\nMax Pool Size=abc\r\n" + IntegerError("abc")},
      {"MaxPoolSize=abc", "Invalid connection parameter value:\r\nMax Pool Size=abc\r\n" + IntegerError("abc")},
      {"Min Pool Size=-1", "Invalid connection parameter value:\r\nMin Pool Size=-1\r\nMin Pool Size must not be negative"},
      {"Protocol=Pigeon", "Invalid connection parameter value:\r\nProtocol=Pigeon\r\nCould not convert into enumeration"},
      {"Pooling", "Invalid connection parameter value:\r\nPooling=\r\n'' is not a valid boolean value"},
  };
  for (const Case& c : cases) {
    FakeConnection conn;
    // conn.Error gives the message the string fails with; a fresh connection per case keeps
    // earlier strings out of it.
    EXPECT_EQ(conn.Error(c.text), c.message) << c.text;
  }
}

// Only values that differ from their defaults are written, in the order the keys are declared
// rather than the order they were set, so Max Pool Size set first still follows Pooling. Persist
// Security Info is never written. A value containing ';' or quotes is wrapped in double quotes,
// with inner double quotes doubled.
TEST(CRConnectionStringTest, WritesWhatDiffersFromTheDefaults) {
  struct Case {
    std::vector<std::pair<Integer, Variant>> settings;
    const char* expected;
    bool readsBack = true;  // false where a skip value stands for the default
  } cases[] = {
      {{}, ""},
      {{{cpMaxPoolSize, Variant(50)}, {cpPooling, Variant(true)}}, "Pooling=True;Max Pool Size=50"},
      {{{cpPersistSecurityInfo, Variant("True")}}, ""},
      {{{kProtocol, Variant(2)}, {cpLoginPrompt, Variant(false)}}, "Protocol=SSL;Login Prompt=False"},
      {{{kServer, Variant("x;y")}}, "Server=\"x;y\""},
      {{{kServer, Variant("it's \"ok\"")}}, "Server=\"it's \"\"ok\"\"\""},
      {{{kProvider, Variant("A")}, {kPort, Variant(3307)}, {kCharset, Variant("auto")}},
       "Provider Name=A;Port=3307", false},
      {{{kProvider, Variant("A")}, {kCharset, Variant("utf8")}}, "Provider Name=A;Charset=utf8"},
  };
  for (const Case& c : cases) {
    FakeConnection conn;
    // Provider Name=A then selects TExtASkip, so "auto" for Charset counts as the default and is
    // left out.
    conn.classA = TConnectionStringBuilder::ClassOf<TExtASkip>();
    for (const auto& [code, value] : c.settings)
      conn.Set(code, value);
    const String written = conn.builder->GetConnectionString();
    EXPECT_EQ(written, c.expected);
    // What was written reads back to the same settings.
    FakeConnection copy;
    copy.classA = conn.classA;
    copy.builder->SetConnectionString(written);
    for (const auto& [code, value] : c.settings) {
      // Persist Security Info is skipped because it is never written, and skip-value cases are
      // skipped because "auto" reads back as the default.
      if (c.readsBack && code != cpPersistSecurityInfo) {
        EXPECT_TRUE(VarSameValue(copy.values[code], value)) << written;
      }
    }
  }
}

// Writing throws when a stored value cannot become the key's text: 1.5 is no ordinal, an integer 1
// is no boolean, and 7 names no enumeration value.
TEST(CRConnectionStringTest, WritingAValueWithoutTextFails) {
  struct Case {
    Integer code;
    Variant value;
    const char* message;
  } cases[] = {
      {cpMaxPoolSize, Variant(1.5), "Could not convert into ordinal value"},
      {cpPooling, Variant(1), "Could not convert into boolean value"},
      {kProtocol, Variant(7), "Could not convert into enumeration"},
  };
  for (const Case& c : cases) {
    FakeConnection conn;
    // The value is placed straight into values, so the error comes from GetConnectionString.
    conn.values[c.code] = c.value;
    try {
      conn.builder->GetConnectionString();
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

// Keys left out of a later string go back to their defaults rather than keeping earlier values:
// Pooling to false and Max Pool Size to 100.
TEST(CRConnectionStringTest, ANewStringResetsOmittedKeys) {
  FakeConnection conn;
  conn.builder->SetConnectionString("Pooling=True;Max Pool Size=7;Server=s1");
  conn.builder->SetConnectionString("Server=s2");
  EXPECT_TRUE(VarSameValue(conn.values[cpPooling], Variant(false)));
  EXPECT_TRUE(VarSameValue(conn.values[cpMaxPoolSize], Variant(100)));
  EXPECT_EQ(conn.builder->GetConnectionString(), "Server=s2");
}

TEST(CRConnectionStringTest, AKeyReadFirstSwitchesTheExtensionForTheRest) {
  FakeConnection conn;
  conn.builder->SetConnectionString("Provider=B;Compress=True");
  // Provider=B installs TExtB, whose Compress key the rest of the string then uses.
  ASSERT_TRUE(dynamic_cast<TExtB*>(conn.builder->ExtStringBuilder()));
  // The provider key has the highest priority: it is read before Port,
  // whatever their order, and Port then goes to the new extension.
  conn.builder->SetConnectionString("Port=3310;Provider Name=A");
  ASSERT_TRUE(dynamic_cast<TExtA*>(conn.builder->ExtStringBuilder()));
  EXPECT_TRUE(VarSameValue(conn.values[kPort], Variant(3310)));
  // Written output puts Provider Name first as well, so reading it back selects A before Port.
  EXPECT_EQ(conn.builder->GetConnectionString(), "Provider Name=A;Port=3310");
}

TEST(CRConnectionStringTest, AFailedStringRestoresTheOldValues) {
  FakeConnection conn;
  conn.builder->SetConnectionString("Provider=B;Compress=True;Pooling=True;Max Pool Size=7;Server=\"a;b\"");
  const String before = conn.builder->GetConnectionString();
  // The failing string switches the extension and resets every key before
  // its error; the first error is the one reported.
  EXPECT_EQ(conn.Error("Provider=A;Port=1;Max Pool Size=abc"),
            "Invalid connection parameter value:\r\nMax Pool Size=abc\r\n" + IntegerError("abc"));
  // Everything the failed string changed is undone: the extension is TExtB again, and Compress,
  // Max Pool Size and the quoted Server hold their old values.
  EXPECT_TRUE(dynamic_cast<TExtB*>(conn.builder->ExtStringBuilder()));
  EXPECT_TRUE(VarSameValue(conn.values[kCompress], Variant(true)));
  EXPECT_TRUE(VarSameValue(conn.values[cpMaxPoolSize], Variant(7)));
  EXPECT_TRUE(VarSameValue(conn.values[kServer], Variant("a;b")));
  EXPECT_EQ(conn.builder->GetConnectionString(), before);
}

// AddParam with a code already present overwrites that key at its index. The count stays the same
// and the new synonym is found case-insensitively. The old name is gone, and a lookup at ppNormal
// fails because the key now has ppLow.
TEST(CRConnectionStringTest, AddParamReplacesAKeyOfTheSameCodeInPlace) {
  FakeConnection conn;
  TConnectionStringBuilder& b = *conn.builder;
  const Integer count = b.ParamCount();
  const Integer index = b.FindParamByCode(cpPooling);
  b.AddParam(ppLow, "Use Pool", {"UsePool"}, cpPooling, varBoolean, Variant(false));
  EXPECT_EQ(b.ParamCount(), count);
  EXPECT_EQ(b.FindParamByCode(cpPooling), index);
  EXPECT_EQ(b.FindParamByName("usepool"), index);
  EXPECT_EQ(b.FindParamByName("Pooling"), -1);
  EXPECT_EQ(b.GetParamIndex(ppNormal, "Use Pool"), -1);
}

}  // namespace
}  // namespace varnoth
