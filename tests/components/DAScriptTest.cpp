// The script component with the common splitter over the base SQL lexer:
// how a text is cut into statements, what runs (on the scripted test
// provider), error actions, batching, encodings of a script stream.
#include <gtest/gtest.h>

#include <memory>

#include "SQLCommandFixture.h"
#include "components/DAScript.h"
#include "core/CRTimer.h"
#include "platform/Streams.h"
#include "tests/support/RaisedMessage.h"

namespace varnoth::test {
namespace {

// Processor that gives the script the base SQL lexer's factory, so literals, comments and
// delimiters are recognised by the base dialect's rules when a text is split.
class TSQLScriptProcessor : public TDAScriptProcessor {
 public:
  using TDAScriptProcessor::TDAScriptProcessor;
  TSQLParserClass GetParserClass() override { return &TSQLParser::Create; }
};

class TBaseTestScript : public TDAScript {
 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() override {
    // Each call builds a new TSQLScriptProcessor for the script that asks for it.
    return [](TDAScript* Owner) -> TDAScriptProcessor* { return new TSQLScriptProcessor(Owner); };
  }
};

// One expected statement: its text as stored, its type, and the zero-based line and byte offset
// where it starts in the script.
struct Stmt {
  const char* SQL;
  Integer Type;
  Integer StartLine;
  Integer StartOffset;
};

// One splitting case: a trace name, the raw script, the statements it must yield in order, and the
// delimiter in force for it.
struct SplitCase {
  const char* Name;
  const char* Script;
  std::vector<Stmt> Expected;
  const char* Delimiter;
};

// Fixture whose script runs on the fixture's connection c; as the expected strings show, every
// text sent appears in Log() as "execute ..." and entries are joined with "|".
class DAScriptTest : public SQLCommandFixture {
 protected:
  DAScriptTest() {
    script = NewObject<TBaseTestScript>(nullptr);
    script->SetConnection(c);
  }
  // The script was created without an owner, so the fixture frees it itself.
  ~DAScriptTest() override { FreeAndNil(script); }

  TBaseTestScript* script = nullptr;
};

TEST_F(DAScriptTest, SplitsIntoStatementsWithPositions) {
  // The stored text uses \r\n line breaks, which is why expected statements show \r\n where the
  // script had \n. In "two", "SELECT 1;" plus a blank is 10 bytes, so the second statement starts
  // at offset 10; in "positions in bytes" the same prefix is 13 bytes because ä takes two. A slash
  // ends a statement only when it stands alone in the first column, and an unterminated literal or
  // comment runs to the end of the text.
  const SplitCase cases[] = {
      {"two", "SELECT 1; SELECT 2", {{"SELECT 1", ST_UNKNOWN, 0, 0}, {"SELECT 2", ST_UNKNOWN, 0, 10}}, ";"},
      {"only delimiters", ";;; ;\n;", {}, ";"},
      {"leading blanks dropped", "  \n  SELECT 1;", {{"SELECT 1", ST_UNKNOWN, 1, 2}}, ";"},
      {"comment kept, comment-only typed",
       "-- only a note\n;\n/* lead */ SELECT 1",
       {{"-- only a note\r\n", ST_COMMENT, 0, 0}, {"/* lead */ SELECT 1", ST_UNKNOWN, 2, 0}}, ";"},
      {"delimiter in literals and comments",
       "SELECT ';', \"a;b\" FROM t /* ; */ -- ;\n; SELECT 2",
       {{"SELECT ';', \"a;b\" FROM t /* ; */ -- ;\r\n", ST_UNKNOWN, 0, 0}, {"SELECT 2", ST_UNKNOWN, 1, 2}}, ";"},
      {"slash alone on a line",
       "SELECT 4/2 FROM t\n/\nSELECT 3\n/",
       {{"SELECT 4/2 FROM t\r\n", ST_UNKNOWN, 0, 0}, {"SELECT 3\r\n", ST_UNKNOWN, 2, 0}}, ";"},
      {"slash not in the first column", "SELECT 1\n  /\nSELECT 2",
       {{"SELECT 1\r\n  /\r\nSELECT 2", ST_UNKNOWN, 0, 0}}, ";"},
      {"slash followed by more on its line", "SELECT 1\n/ 2;", {{"SELECT 1\r\n/ 2", ST_UNKNOWN, 0, 0}}, ";"},
      {"two-lexem delimiter", "SELECT 1//SELECT 2 //\nSELECT 3",
       {{"SELECT 1", ST_UNKNOWN, 0, 0}, {"SELECT 2 ", ST_UNKNOWN, 0, 10}, {"SELECT 3", ST_UNKNOWN, 1, 0}},
       "//"},
      // Positions count bytes of the UTF-8 text: "ä" takes two.
      {"positions in bytes", "SELECT 'ä'; SELECT 2", {{"SELECT 'ä'", ST_UNKNOWN, 0, 0}, {"SELECT 2", ST_UNKNOWN, 0, 13}}, ";"},
      {"unterminated literal", "SELECT 1; SELECT 'a;", {{"SELECT 1", ST_UNKNOWN, 0, 0}, {"SELECT 'a;", ST_UNKNOWN, 0, 10}}, ";"},
      {"unterminated comment", "SELECT 1; /* a;", {{"SELECT 1", ST_UNKNOWN, 0, 0}, {"/* a;", ST_COMMENT, 0, 10}}, ";"},
  };
  for (const SplitCase& k : cases) {
    SCOPED_TRACE(k.Name);
    // Delimiter and text are both set per case, so no case depends on the one before.
    script->SetDelimiter(k.Delimiter);
    script->SetSQLText(k.Script);
    TDAStatements& statements = script->Statements();
    ASSERT_EQ(statements.Count(), Integer(k.Expected.size()));
    // StartPos and EndPos index this stored text and EndPos is inclusive, hence the +1 in the
    // length.
    const String text = script->SQL().Text();
    for (Integer i = 0; i < statements.Count(); ++i) {
      const TDAStatement& s = *statements[i];
      const Stmt& e = k.Expected[size_t(i)];
      EXPECT_EQ(s.SQL(), e.SQL) << i;
      EXPECT_EQ(s.StatementType(), e.Type) << i;
      EXPECT_EQ(s.StartLine(), e.StartLine) << i;
      EXPECT_EQ(s.StartOffset(), e.StartOffset) << i;
      // A freshly split statement is not marked to be skipped.
      EXPECT_FALSE(s.Omit()) << i;
      EXPECT_EQ(text.substr(size_t(s.StartPos()), size_t(s.EndPos() - s.StartPos() + 1)), e.SQL) << i;
    }
  }
  // A text change drops the collection.
  script->SetSQLText("SELECT 9");
  EXPECT_EQ(script->Statements().Count(), 1);
}

TEST_F(DAScriptTest, RunsStatementsWithMacrosAndSumsRows) {
  // The comment-only statement between the two semicolons reaches BeforeExecute but is never sent,
  // and &col is replaced by the macro's value before sending.
  script->SetSQLText("SELECT &col FROM t;\n  -- nothing but a note\n;\n  UPDATE t SET a = 1");
  script->MacroByName("col")->SetValue("a");
  std::vector<String> before, after;
  script->SetBeforeExecute([&](TObject*, String& SQL, bool&) { before.push_back(SQL); });
  script->SetAfterExecute([&](TObject*, const String& SQL) { after.push_back(SQL); });
  script->Execute();
  EXPECT_EQ(Log(), "execute SELECT a FROM t|execute UPDATE t SET a = 1");
  // RowsAffected is the total over every statement run, as reported by the test provider.
  EXPECT_EQ(script->RowsAffected(), 6);
  // The comment-only statement is seen but not run.
  EXPECT_EQ(before.size(), 3u);
  EXPECT_EQ(after, (std::vector<String>{"SELECT a FROM t", "UPDATE t SET a = 1"}));

  // A BeforeExecute that omits or rewrites.
  Script.Server.Log.clear();
  // Omit keeps the UPDATE from being sent even though its text was extended too; only the SELECT
  // goes out with the suffix.
  script->SetBeforeExecute([](TObject*, String& SQL, bool& Omit) {
    if (SQL.find("UPDATE") != String::npos) Omit = true;
    SQL += " LIMIT 1";
  });
  script->Execute();
  EXPECT_EQ(Log(), "execute SELECT a FROM t LIMIT 1");
}

// ExecuteNext runs the statement after the last one it ran and returns false once none is left; a
// new text resets it to the first statement.
TEST_F(DAScriptTest, ExecuteNextRunsOneStatementPerCall) {
  script->SetSQLText("SELECT 1; SELECT 2; SELECT 3");
  EXPECT_TRUE(script->ExecuteNext());
  EXPECT_TRUE(script->ExecuteNext());
  EXPECT_EQ(Log(), "execute SELECT 1|execute SELECT 2");
  // A text change starts over.
  script->SetSQLText("SELECT 4; SELECT 5");
  EXPECT_TRUE(script->ExecuteNext());
  EXPECT_TRUE(script->ExecuteNext());
  EXPECT_FALSE(script->ExecuteNext());
  EXPECT_EQ(Log(), "execute SELECT 1|execute SELECT 2|execute SELECT 4|execute SELECT 5");
}

TEST_F(DAScriptTest, RunsFromTheStatementCollectionOnceRead) {
  script->SetSQLText("SELECT 1; SELECT 2; SELECT 3");
  // Reading Statements() builds the collection; Execute then runs from it, so this omit flag is
  // honoured, and one statement's own Execute sends only that statement.
  script->Statements()[1]->SetOmit(true);
  script->Execute();
  EXPECT_EQ(Log(), "execute SELECT 1|execute SELECT 3");
  Script.Server.Log.clear();
  script->Statements()[2]->Execute();
  EXPECT_EQ(Log(), "execute SELECT 3");
}

// A statement whose colons lie in strings or comments is sent as written;
// one with a marker, or one an event gave a marker, has its parameters.
TEST_F(DAScriptTest, ParametersAreScannedWhereTheStatementCanHoldThem) {
  // The first statement has colons only inside a literal and a comment and goes out untouched; the
  // second sends :p as ? with its parameter list shown as []; the third gains :q from the event
  // and is scanned after that change.
  script->SetSQLText(
      "INSERT INTO t VALUES ('10:30', 1) /* :x */;\n"
      "INSERT INTO t VALUES (:p);\n"
      "SELECT a FROM t");
  script->SetBeforeExecute([](TObject*, String& SQL, bool&) {
    if (SQL.rfind("SELECT", 0) == 0) SQL += " WHERE b = :q";
  });
  script->Execute();
  EXPECT_EQ(Log(),
            "execute INSERT INTO t VALUES ('10:30', 1) /* :x */|execute INSERT INTO t VALUES (?) []|"
            "execute SELECT a FROM t WHERE b = ? []");
}

TEST_F(DAScriptTest, ErrorActions) {
  // Only the statement naming bad fails, with this message; every other one returns an empty
  // result.
  Script.Server.Responder = [](const String& SQL, const std::vector<Variant>&) -> TestResult {
    if (SQL.find("bad") != String::npos) throw EDatabaseError("no such table bad");
    return {};
  };
  const String text = "SELECT 1;\nSELECT * FROM bad;\nSELECT 3";
  struct Case {
    TErrorAction Action;
    bool Handler;  // the program installed its own application handler
    bool Raises;
    const char* Log;
  } cases[] = {
      {eaAbort, false, false, "execute SELECT 1|execute SELECT * FROM bad"},
      {eaFail, false, true, "execute SELECT 1|execute SELECT * FROM bad"},
      {eaContinue, false, false, "execute SELECT 1|execute SELECT * FROM bad|execute SELECT 3"},
      // The default handler only prints: the error must reach the caller.
      {eaException, false, true, "execute SELECT 1|execute SELECT * FROM bad"},
      {eaException, true, false, "execute SELECT 1|execute SELECT * FROM bad|execute SELECT 3"},
  };
  // The global handler is restored right after each run and before any expectation, so a failing
  // case cannot leave the test's handler installed.
  const TApplicationExceptionHandler saved = ApplicationHandleException;
  for (const Case& k : cases) {
    // Trace key: the action times ten, plus one when a handler is installed, so the two
    // eaException rows differ.
    SCOPED_TRACE(Integer(k.Action) * 10 + k.Handler);
    Script.Server.Log.clear();
    String handled, seenSQL;
    // -1 shows whether OnError ran at all.
    Int64 offset = -1;
    if (k.Handler)
      ApplicationHandleException = [&](TObject*, std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const Exception& x) {
          handled = x.Message();
        }
      };
    // eaAbort stops the run silently, eaFail stops and raises, eaContinue runs on, and eaException
    // raises with the default handler but lets the run go on when the program's own handler takes
    // the error.
    script->SetOnError([&](TObject*, const Exception&, const String& SQL, TErrorAction& Action) {
      seenSQL = SQL;
      offset = script->ErrorOffset();
      Action = k.Action;
    });
    script->SetSQLText(text);
    const String raised = RaisedMessage([&] { script->Execute(); });
    ApplicationHandleException = saved;
    EXPECT_EQ(raised, k.Raises ? "no such table bad" : "");
    EXPECT_EQ(Log(), k.Log);
    EXPECT_EQ(seenSQL, "SELECT * FROM bad");
    EXPECT_EQ(handled, k.Handler ? "no such table bad" : "");
    // The stored text has \r\n after "SELECT 1;", so 9 + 2 bytes come first and the failing
    // statement starts at byte 11.
    EXPECT_EQ(offset, 11) << "the failing statement's byte offset";
  }
  // Without a handler of OnError the error propagates.
  script->SetOnError(nullptr);
  EXPECT_EQ(RaisedMessage([&] { script->Execute(); }), "no such table bad");
}

TEST_F(DAScriptTest, BatchesJoinedByTheDelimiter) {
  // With optimization, consecutive statements are sent as one text joined by the delimiter and
  // \r\n.
  script->SetUseOptimization(true);
  script->SetSQLText("SELECT 1; SELECT 2;\nSELECT 3");
  script->Execute();
  EXPECT_EQ(Log(), "execute SELECT 1;\r\nSELECT 2;\r\nSELECT 3");
  // A batch stays below 65535 characters.
  Script.Server.Log.clear();
  // Each big statement is 8 + 40000 + 1 = 40009 characters, so two cannot share a batch below
  // 65535: the first goes alone and the second takes SELECT 1 with it (40009 + 3 + 8 = 40020).
  const String big = "SELECT '" + String(40000, 'x') + "'";
  script->SetSQLText(big + ";" + big + ";SELECT 1");
  script->Execute();
  ASSERT_EQ(Script.Server.Log.size(), 2u);
  EXPECT_EQ(Script.Server.Log[0], "execute " + big);
  EXPECT_EQ(Script.Server.Log[1], "execute " + big + ";\r\nSELECT 1");
}

TEST_F(DAScriptTest, StreamEncodingByByteOrderMark) {
  // The same two statements as UTF-8 after a BOM, as UTF-16LE after a BOM (2 BOM bytes plus 20
  // two-byte characters makes 42), and as single bytes without a BOM; each must reach the server
  // as the same UTF-8 text.
  struct Case {
    const char* Name;
    std::string Bytes;
  } cases[] = {
      {"UTF-8 with BOM", "\xEF\xBB\xBFSELECT '\xC3\xA4'; SELECT 2"},
      {"UTF-16LE with BOM", std::string("\xFF\xFES\0E\0L\0E\0C\0T\0 \0'\0\xE4\0'\0;\0 \0S\0E\0L\0E\0C\0T\0 \0" "2\0", 42)},
      {"8-bit without BOM", "SELECT '\xE4'; SELECT 2"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    Script.Server.Log.clear();
    TMemoryStream stream;
    stream.Write(k.Bytes.data(), Integer(k.Bytes.size()));
    script->ExecuteStream(&stream);
    EXPECT_EQ(Log(), "execute SELECT '\xC3\xA4'|execute SELECT 2");
  }
}

// Splitting needs only the text, while running needs a connection and raises EDatabaseError with
// this message.
TEST_F(DAScriptTest, ConnectionIsRequiredToRunButNotToSplit) {
  // Unlike the fixture's script, this one is never given a connection.
  auto* lone = NewObject<TBaseTestScript>(nullptr);
  lone->SetSQLText("SELECT 1; SELECT 2");
  EXPECT_EQ(lone->Statements().Count(), 2);
  EXPECT_EQ(RaisedMessage([&] { lone->Execute(); }), "Connection is not defined");
  EXPECT_THROW(lone->Execute(), EDatabaseError);
  FreeAndNil(lone);
}

TEST_F(DAScriptTest, BreakFromAnEventEndsTheRun) {
  script->SetSQLText("SELECT 1; SELECT 2; SELECT 3");
  script->SetAfterExecute([&](TObject*, const String& SQL) {
    // BreakExec from AfterExecute lets the current statement finish and stops the rest of the run.
    if (SQL == "SELECT 2") script->BreakExec();
  });
  script->Execute();
  EXPECT_EQ(Log(), "execute SELECT 1|execute SELECT 2");
  // The next run starts at the beginning again.
  Script.Server.Log.clear();
  script->SetAfterExecute(nullptr);
  script->Execute();
  EXPECT_EQ(Log(), "execute SELECT 1|execute SELECT 2|execute SELECT 3");
}

}  // namespace
}  // namespace varnoth::test
