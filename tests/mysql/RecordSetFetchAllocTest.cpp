// What a fetch into the record set costs in heap allocations per row, text
// and prepared: a TEXT value costs its blob and nothing more, other columns
// nothing but their share of the record blocks. Counted, not timed.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "core/CRFunctions.h"
#include "core/MemDataBlob.h"
#include "mysqldriver/MyClassesZov.h"
#include "provider/CRProps.h"
#include "tests/mysql/MySqlFixture.h"
#include "tests/support/AllocCounter.h"

namespace varnoth::test {
namespace {

TObjectPtr<TMySQLRecordSet> NewRecordSet(TMySQLConnection& Connection, const String& SQL, bool Prepared,
                                         const TProps& Props = {}) {
  TObjectPtr<TMySQLRecordSet> rs(NewObject<TMySQLRecordSet>());
  rs->SetConnection(&Connection);
  rs->SetSQL(SQL);
  rs->SetProp(prFetchAll, true);
  for (const auto& [prop, value] : Props) rs->SetProp(prop, value);
  if (Prepared) rs->Prepare();
  return rs;
}

// Allocations of opening (and so fetching every row of) the statement.
long long OpenAllocs(TMySQLConnection& Connection, const std::string& SQL, bool Prepared) {
  auto rs = NewRecordSet(Connection, SQL, Prepared);
  const TAllocWindow window;
  rs->Open();
  return window.Allocs();
}

std::string AsText(const TBytes& b) { return std::string(b.begin(), b.end()); }

struct TPerRowCase {
  const char* name;
  const char* columns;
  double most;  // allocations per row
};

TEST(RecordSetFetchAlloc, PerRowTextAndPrepared) {
  VARNOTH_REQUIRE_DB(db);
  auto connection = NewMyConnection(db, {{prCharset, String("latin1")}});
  RawQuery(*connection,
           std::string("CREATE TEMPORARY TABLE fetch_alloc (i INT, b BIGINT, v VARCHAR(50), d DATETIME,"
                       " m DECIMAL(12,2), t TEXT, e TEXT, n TEXT) CHARSET latin1"));
  RawQuery(*connection, std::string("INSERT INTO fetch_alloc SELECT seq, seq * 1000003, CONCAT('name ', seq),"
                                    " '2020-01-01' + INTERVAL seq SECOND, seq / 100,"
                                    " RPAD(CONCAT('note ', seq, ' '), 100, 'abcdefghij'), '', NULL"
                                    " FROM seq_1_to_3000"));
  // Fixed costs cancel out in the difference of two row counts; what is left
  // is the row's own share, its part of the record blocks included. A blob
  // value costs its blob and one data object holding the bytes.
  const TPerRowCase cases[] = {
      {"numbers, dates, strings", "i, b, v, d, m", 0.2},
      {"TEXT", "i, t", 2.2},
      {"empty TEXT", "i, e", 2.2},
      {"NULL TEXT", "i, n", 2.2},
  };
  for (const TPerRowCase& c : cases) {
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (prepared ? ", prepared" : ", text"));
      const std::string select = std::string("SELECT ") + c.columns + " FROM fetch_alloc ORDER BY i LIMIT ";
      const long long few = OpenAllocs(*connection, select + "1000", prepared);
      const long long many = OpenAllocs(*connection, select + "3000", prepared);
      EXPECT_LE(double(many - few) / 2000, c.most);
    }
  }
}

// A fetched value is not an edit: no rollback copy, whatever its size or form.
TEST(RecordSetFetchAlloc, FetchedBlobsHoldTheValueAndNoRollbackCopy) {
  VARNOTH_REQUIRE_DB(db);
  struct TRow {
    const char* value;  // SQL
    std::string latin1, utf8;
  };
  const std::string big(70000, 'q');  // beyond one piece
  const TRow rows[] = {
      {"REPEAT('a', 100)", std::string(100, 'a'), std::string(100, 'a')},
      {"''", "", ""},
      {"REPEAT('q', 70000)", big, big},
      {"REPEAT(_utf8mb4 x'C3A9', 3)", "\xE9\xE9\xE9", "\xC3\xA9\xC3\xA9\xC3\xA9"},
  };
  struct TMode {
    const char* name;
    TProps connectionProps, props;
  };
  const TMode modes[] = {
      {"latin1", {{prCharset, String("latin1")}}, {}},
      {"UTF-16", {{prUseUnicode, true}}, {}},
      {"compressed in memory", {{prCharset, String("latin1")}}, {{prCompressBlobMode, Integer(cbClient)}}},
  };
  for (const TMode& mode : modes) {
    auto connection = NewMyConnection(db, mode.connectionProps);
    RawQuery(*connection, std::string("CREATE TEMPORARY TABLE fetch_blobs (k INT, t MEDIUMTEXT) CHARSET utf8mb4"));
    for (size_t k = 0; k < std::size(rows); ++k)
      RawQuery(*connection, "INSERT INTO fetch_blobs VALUES (" + std::to_string(k) + ", " + rows[k].value + ")");
    for (const bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(mode.name) + (prepared ? ", prepared" : ", text"));
      auto rs = NewRecordSet(*connection, "SELECT t FROM fetch_blobs ORDER BY k", prepared, mode.props);
      rs->Open();
      TFieldDesc* f = rs->Fields()[0];
      ASSERT_TRUE(f->FDataType == dtMemo || f->FDataType == dtWideMemo);
      void* rec = nullptr;
      rs->AllocRecBuf(rec);
      rs->SetToBegin();
      size_t k = 0;
      for (rs->GetNextRecord(rec); !rs->Eof() && k < std::size(rows); rs->GetNextRecord(rec), ++k) {
        TBlob* blob = rs->GetBlob(f, rec);
        EXPECT_FALSE(blob->CanRollback()) << k;
        EXPECT_TRUE(blob->FNeedRollback) << k;
        if (f->FDataType == dtWideMemo)
          EXPECT_EQ(Utf8Encode(blob->GetAsWideString()), rows[k].utf8) << k;
        else
          EXPECT_EQ(AsText(blob->GetAsBytes()), rows[k].latin1) << k;
      }
      EXPECT_EQ(k, std::size(rows));
      rs->FreeRecBuf(rec);
    }
  }
}

}  // namespace
}  // namespace varnoth::test
