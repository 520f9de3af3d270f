// The MySQL dataset service and updater: date and default texts, number
// ranges, the row lock and the row-version check against another session,
// identity, and cached updates in batches that apply whole or not at all.

#include <gtest/gtest.h>

#include <cmath>

#include "components/DBAccessDataSetOptions.h"
#include "platform/DateTime.h"
#include "platform/Fields.h"
#include "tests/mysql/MyDataSetFixture.h"

namespace varnoth {
namespace {

// ---- texts -------------------------------------------------------------------------------------

TEST(MyServicesText, DateTimeFromStr) {
  struct Case {
    const char* text;
    Byte type;
    Integer length, scale;
    bool ok;
    double value;  // days from 1899-12-30
  };
  const double d2024 = EncodeDate(2024, 2, 29), d2069 = EncodeDate(2069, 1, 1), d1970 = EncodeDate(1970, 1, 1);
  const double t1230 = (12 * 3600 + 30 * 60 + 15) / 86400.0;
  const Case cases[] = {
      {"2024-02-29", 10, 10, 0, true, d2024},
      {"2024-02-29 12:30:15", 12, 19, 0, true, d2024 + t1230},
      {"2024-02-30", 10, 10, 0, false, 0},
      {"0000-00-00 00:00:00", 12, 19, 0, false, 0},
      {"-12:30:00", 11, 10, 0, true, -(12 * 3600 + 30 * 60) / 86400.0},
      {"838:59:59", 11, 10, 0, true, (838 * 3600 + 59 * 60 + 59) / 86400.0},
      {"20240229123015", 7, 14, 0, true, d2024 + t1230},
      {"690101", 7, 6, 0, true, d2069},
      {"700101", 7, 6, 0, true, d1970},
      {"2024-02-29 12:30:15.5", 7, 21, 1, true, d2024 + t1230 + 0.5 / 86400},
      {"2024-02-29 12:30:15.123456", 7, 26, 6, true, d2024 + t1230 + 0.123 / 86400},
      // Short or non-digit text has no value (nothing is read past its end).
      {"2024-02", 10, 10, 0, false, 0},
      {"", 12, 19, 0, false, 0},
      {"2024-0x-29", 10, 10, 0, false, 0},
      {"12:3", 11, 10, 0, false, 0},
      {"abc", 11, 10, 0, false, 0},
      {"2024", 7, 14, 0, false, 0},
      {"2024-02-29 12:30", 7, 19, 0, false, 0},
  };
  for (const Case& c : cases) {
    TDateTime value = -1;
    EXPECT_EQ(DateTimeFromStr(c.text, c.type, c.length, c.scale, "f", value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_NEAR(double(value), c.value, 1e-9) << c.text;
    }
  }
  TDateTime value;
  EXPECT_THROW(DateTimeFromStr("1", 7, 3, 0, "f", value), Exception);
  try {
    DateTimeFromStr("12345:00:00", 11, 10, 0, "span", value);
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "Wrong time format at field span");
  }
}

TEST(MyServicesText, ColumnDefaults) {
  struct Case {
    const char* server;  // COLUMN_DEFAULT as given
    bool sql;            // the server writes it as SQL
    bool has;
    const char* plain;
  };
  const Case cases[] = {
      {"'abc'", true, true, "abc"},
      {"'it''s'", true, true, "it's"},
      {"''", true, true, ""},
      {"NULL", true, false, ""},
      {"current_timestamp()", true, true, "CURRENT_TIMESTAMP"},
      {"current_timestamp(3)", true, true, "CURRENT_TIMESTAMP"},
      {"5", true, true, "5"},
      {"abc", false, true, "abc"},
      {"NULL", false, true, "NULL"},
  };
  for (const Case& c : cases) {
    String plain;
    EXPECT_EQ(ColumnDefaultValue(c.server, c.sql, plain), c.has) << c.server;
    if (c.has) {
      EXPECT_EQ(plain, c.plain) << c.server;
    }
  }
  EXPECT_TRUE(ColumnDefaultIsSQL("10.11.19-MariaDB"));
  EXPECT_TRUE(ColumnDefaultIsSQL("5.5.5-10.11.19-MariaDB-log"));
  EXPECT_FALSE(ColumnDefaultIsSQL("5.5.5-10.2.6-MariaDB"));
  EXPECT_TRUE(ColumnDefaultIsSQL("10.2.7-MariaDB-log"));
  EXPECT_FALSE(ColumnDefaultIsSQL("10.2.6-MariaDB"));
  EXPECT_FALSE(ColumnDefaultIsSQL("8.0.36"));

  TMySQLFieldDesc datetime(nullptr);
  datetime.FMySQLType = 12;
  datetime.SetLength(19);
  EXPECT_EQ(DefaultExpressionOf("CURRENT_TIMESTAMP", &datetime, ftDateTime), "CURRENT_TIMESTAMP");
  EXPECT_EQ(DefaultExpressionOf("0000-00-00 00:00:00", &datetime, ftDateTime), "");
  EXPECT_EQ(DefaultExpressionOf("2024-01-02 03:04:05", &datetime, ftDateTime), "'2024-01-02 03:04:05'");
  EXPECT_EQ(DefaultExpressionOf("it's", nullptr, ftString), "'it''s'");
}

// ---- on the server -----------------------------------------------------------------------------

using MyServicesServer = test::MyDataSetFixture;

TEST_F(MyServicesServer, LockComparisonToleratesSubSeconds) {
  DataSet->SQL().SetText("SELECT 1");
  TCustomMyDataSetUpdater& updater = *DataSet->Service().MyUpdater();
  const double day = EncodeDate(2024, 5, 1);
  auto at = [&](int h, int m, int s, int ms) { return Variant::FromDate(day + EncodeTime(h, m, s, ms)); };
  EXPECT_TRUE(updater.LockCompare(at(12, 0, 0, 400), at(12, 0, 1, 300)));
  EXPECT_FALSE(updater.LockCompare(at(12, 0, 59, 900), at(12, 1, 0, 0)));
  EXPECT_FALSE(updater.LockCompare(at(12, 0, 0, 0), at(12, 0, 1, 0)));
  EXPECT_TRUE(updater.LockCompare(Variant(Integer(3)), Variant(Integer(3))));
}

TEST_F(MyServicesServer, NumberRangesFollowTheColumnTypes) {
  const String t = Table(
      "id INT PRIMARY KEY, y YEAR, i INT, u INT UNSIGNED, ti TINYINT, tu TINYINT UNSIGNED, s SMALLINT, m MEDIUMINT",
      "(1, 2155, 1, 1, 1, 1, 1, 1)");
  DataSet->SQL().SetText("SELECT * FROM " + t);
  DataSet->Options().SetNumberRange(true);
  DataSet->Open();
  struct Case {
    const char* field;
    Int64 min, max;
  };
  const Case cases[] = {{"y", 0, 2155},   {"i", -2147483647, 2147483647}, {"u", 0, 0},
                        {"ti", -128, 127}, {"tu", 0, 255},               {"s", -32768, 32767},
                        {"m", -8388608, 8388607}};
  for (const Case& c : cases) {
    auto* field = dynamic_cast<TIntegerField*>(DataSet->FieldByName(c.field));
    ASSERT_NE(field, nullptr) << c.field;
    EXPECT_EQ(field->MinValue(), c.min) << c.field;
    EXPECT_EQ(field->MaxValue(), c.max) << c.field;
  }
  // A year the column holds can be written back.
  DataSet->Edit();
  DataSet->FieldByName("y")->SetAsInteger(2100);
  DataSet->Post();
  EXPECT_EQ(Scalar("SELECT y FROM " + t), "2100");
}

TEST_F(MyServicesServer, AutoIncrementFieldsAndIdentity) {
  const String t = Table("id INT AUTO_INCREMENT PRIMARY KEY, v VARCHAR(10)", "(7, 'a')");
  DataSet->SQL().SetText("SELECT id, v FROM " + t);
  DataSet->Options().SetSetFieldsReadOnly(true);
  DataSet->Open();
  EXPECT_TRUE(DataSet->FieldByName("id")->ReadOnly());
  EXPECT_EQ(DataSet->FieldByName("id")->AutoGenerateValue(), arAutoInc);
  DataSet->Close();
  // The provider turns the read-only rule off.
  DataSet->Service().SetProp(prAutoIncrementReadOnly, false);
  DataSet->Open();
  EXPECT_FALSE(DataSet->FieldByName("id")->ReadOnly());
  DataSet->Append();
  DataSet->FieldByName("v")->SetAsString("b");
  DataSet->Post();
  EXPECT_EQ(DataSet->FieldByName("id")->AsString(), Scalar("SELECT id FROM " + t + " WHERE v = 'b'"));
  EXPECT_EQ(DataSet->FieldByName("id")->AsInteger(), 8);
}

// A computed column has no table: it takes no part in the WHERE of a
// table without a key.
TEST_F(MyServicesServer, ComputedColumnAddsNoCondition) {
  const String t = Table("a INT, v VARCHAR(10)", "(1, 'x'), (2, 'y')");
  DataSet->SQL().SetText("SELECT a, v, CONCAT(v, '!') AS c FROM " + t + " ORDER BY a");
  DataSet->Open();
  DataSet->Edit();
  DataSet->FieldByName("v")->SetAsString("z");
  DataSet->Post();
  EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(v ORDER BY a) FROM " + t), "z,y");
}

// The row lock holds the row against another session: exclusive for
// FOR UPDATE, shared (readable with a share lock, not writable) otherwise.
TEST_F(MyServicesServer, PessimisticLockHoldsTheRow) {
  const String t = Table("id INT PRIMARY KEY, v VARCHAR(10)", "(1, 'a'), (2, 'b')");
  Other.Query("SET SESSION innodb_lock_wait_timeout = 1");
  auto errorOf = [&](const String& SQL) {
    try {
      Other.Query(SQL);
    } catch (const EDAError& E) {
      return E.ErrorCode();
    }
    return 0;
  };
  for (Integer kind : {0, 1}) {
    SCOPED_TRACE(kind);
    DataSet->SQL().SetText("SELECT id, v FROM " + t + " ORDER BY id");
    DataSet->SetLockMode(lmPessimistic);
    DataSet->Service().SetProp(prLockRecordType, kind);
    DataSet->Open();
    DataSet->Edit();
    EXPECT_EQ(errorOf("UPDATE " + t + " SET v = 'o' WHERE id = 1"), 1205);
    EXPECT_EQ(errorOf("SELECT v FROM " + t + " WHERE id = 1 LOCK IN SHARE MODE"), kind == 0 ? 1205 : 0);
    EXPECT_EQ(errorOf("UPDATE " + t + " SET v = 'o' WHERE id = 2"), 0);
    DataSet->FieldByName("v")->SetAsString("mine");
    DataSet->Post();
    DataSet->Close();
    EXPECT_EQ(Scalar("SELECT v FROM " + t + " WHERE id = 1"), "mine");
  }
}

// With CheckRowVersion the WHERE compares the key and the TIMESTAMP only:
// another session's change of the row version makes the post fail.
TEST_F(MyServicesServer, RowVersionCheckSeesAnotherSessionsChange) {
  const String t = Table("id INT PRIMARY KEY, v VARCHAR(10), n INT,"
                         " ts TIMESTAMP NOT NULL DEFAULT '2024-01-01 00:00:00'",
                         "(1, 'a', 1, '2024-01-01 00:00:00'), (2, 'b', 2, '2024-01-01 00:00:00')");
  DataSet->SQL().SetText("SELECT id, v, n, ts FROM " + t + " ORDER BY id");
  DataSet->Service().SetProp(prCheckRowVersion, true);
  DataSet->Open();
  // Another session changes a data column only: the row version is the same, the post goes through.
  Other.Query("UPDATE " + t + " SET n = 10 WHERE id = 1");
  DataSet->Edit();
  DataSet->FieldByName("v")->SetAsString("mine");
  DataSet->Post();
  EXPECT_EQ(Scalar("SELECT CONCAT(v, n) FROM " + t + " WHERE id = 1"), "mine10");
  // Now the row version changes under the dataset.
  DataSet->Next();
  Other.Query("UPDATE " + t + " SET ts = '2024-01-02 00:00:00' WHERE id = 2");
  DataSet->Edit();
  DataSet->FieldByName("v")->SetAsString("late");
  EXPECT_THROW(DataSet->Post(), EDatabaseError);
  DataSet->Cancel();
  EXPECT_EQ(Scalar("SELECT v FROM " + t + " WHERE id = 2"), "b");
}

// The generator counts each marker inside its own part of the statement;
// the command gets them as places in the whole text.
TEST_F(MyServicesServer, UpdateCommandGetsPlacesInTheWholeStatement) {
  const String t = Table("id INT PRIMARY KEY, v VARCHAR(10), w VARCHAR(10)", "(1, 'a', 'b')");
  DataSet->SQL().SetText("SELECT id, v, w FROM " + t);
  DataSet->Open();
  DataSet->Edit();
  DataSet->FieldByName("v")->SetAsString("what?");
  DataSet->FieldByName("w")->SetAsString("'?'");
  DataSet->Post();
  EXPECT_EQ(Scalar("SELECT CONCAT(v, '|', w) FROM " + t), "what?|'?'");
  auto* update = dynamic_cast<TCustomDADataSet*>(DataSet->Service().MyUpdater()->UpdateComponent(stUpdate));
  ASSERT_NE(update, nullptr);
  const TDAParamsInfo& places = update->ICommand()->ParamsInfo();
  const String& sql = update->ICommand()->SQL();
  ASSERT_EQ(places.Count(), 3) << sql;
  for (Integer i = 0; i < places.Count(); ++i) {
    const TDAParamInfo* place = places.Items(i);
    ASSERT_GT(place->StartPosition, 0);
    ASSERT_LE(size_t(place->EndPosition - 1), sql.size());
    EXPECT_EQ(sql.substr(size_t(place->StartPosition - 1), size_t(place->EndPosition - place->StartPosition)), "?")
        << sql;
  }
}

// A closed dataset is simply opened; an open one that fetches all rows
// cannot switch to a next result and stays open.
TEST_F(MyServicesServer, OpenNextOpensOrRefuses) {
  DataSet->SQL().SetText("SELECT 1 AS a");
  DataSet->SetFetchAll(true);
  TCustomMyDataSetService& service = DataSet->Service();
  EXPECT_TRUE(service.OpenNext());
  ASSERT_TRUE(DataSet->Active());
  EXPECT_EQ(DataSet->FieldByName("a")->AsInteger(), 1);
  try {
    service.OpenNext();
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& E) {
    EXPECT_STREQ(E.what(), "OpenNext is not compatible with FetchAll = True");
  }
  EXPECT_TRUE(DataSet->Active());
}

// Column defaults read through the provider's metadata: literals quoted,
// CURRENT_TIMESTAMP kept, columns without a default left unset.
TEST_F(MyServicesServer, DefaultValuesComeFromTheColumns) {
  const String t = Table(
      "id INT PRIMARY KEY, v VARCHAR(10) DEFAULT 'it''s', n INT DEFAULT 5, d DATE DEFAULT '2024-02-29', "
      "ts TIMESTAMP NULL DEFAULT CURRENT_TIMESTAMP, plain VARCHAR(5)",
      "(1, 'a', 1, NULL, NULL, NULL)");
  DataSet->SQL().SetText("SELECT id, v, n, d, ts, plain FROM " + t);
  DataSet->Options().SetDefaultValues(true);
  DataSet->Open();
  const std::pair<const char*, const char*> expected[] = {
      {"id", ""}, {"v", "'it''s'"}, {"n", "'5'"}, {"d", "'2024-02-29'"}, {"ts", "CURRENT_TIMESTAMP"}, {"plain", ""},
  };
  for (const auto& [name, expression] : expected)
    EXPECT_EQ(DataSet->FieldByName(name)->DefaultExpression(), expression) << name;
}

// The service's key list reads the first index of SHOW INDEX (the primary
// key when there is one), its columns in key order, with or without a schema.
TEST_F(MyServicesServer, DBKeyListIsTheFirstIndexInKeyOrder) {
  struct Case {
    const char* columns;
    const char* keys;
  };
  const Case cases[] = {
      {"a INT, b INT, c INT, UNIQUE KEY u (b), PRIMARY KEY (c, a)", "c;a"},
      {"a INT, b INT NOT NULL, UNIQUE KEY u (b, a)", "b;a"},
      {"a INT, b INT, KEY k (a)", "a"},
      {"a INT", ""},
  };
  DataSet->SQL().SetText("SELECT 1 AS x");
  DataSet->Open();
  for (const Case& c : cases) {
    const String t = Table(c.columns);
    EXPECT_EQ(DataSet->Service().GetDBKeyList(t, ""), c.keys) << c.columns;
    EXPECT_EQ(DataSet->Service().GetDBKeyList(Db.database + "." + t, ""), c.keys) << c.columns;
  }
}

// Batches of 3, 3 and 1 with a duplicate key in the second: the first
// batch stays, nothing of the second does and the third never runs; the
// records of the failed batch stay pending, so applying again after the
// fix writes each row exactly once.
TEST_F(MyServicesServer, FailedBatchLeavesNothingAndStaysPending) {
  const String t = Table("id INT PRIMARY KEY, v VARCHAR(10)", "(5, 'old')");
  for (bool inTransaction : {false, true}) {
    SCOPED_TRACE(inTransaction);
    Other.Query("DELETE FROM " + t + " WHERE id <> 5");
    DataSet->SQL().SetText("SELECT id, v FROM " + t + " ORDER BY id");
    DataSet->SetCachedUpdates(true);
    DataSet->Options().SetUpdateBatchSize(3);
    DataSet->Open();
    if (inTransaction) Connection->StartTransaction();
    for (int id : {1, 2, 3, 4, 5, 6, 7}) {
      DataSet->Append();
      DataSet->FieldByName("id")->SetAsInteger(id);
      DataSet->FieldByName("v")->SetAsString("n" + std::to_string(id));
      DataSet->Post();
    }
    EXPECT_THROW(DataSet->ApplyUpdates(), EDatabaseError);
    if (inTransaction) Connection->Commit();
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + t), "1,2,3,5");
    ASSERT_TRUE(DataSet->Locate("v", Variant(String("n5")), {}));
    DataSet->Edit();
    DataSet->FieldByName("id")->SetAsInteger(50);
    DataSet->Post();
    DataSet->ApplyUpdates();
    DataSet->CommitUpdates();
    EXPECT_EQ(Scalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM " + t), "1,2,3,4,5,6,7,50");
    DataSet->Close();
  }
}

}  // namespace
}  // namespace varnoth
