// The MySQL database types, the type of a column from its wire description
// and the fetch converters a mapping rule finds.
#include <gtest/gtest.h>

#include "mysqldriver/MyDataTypeMapZov.h"
#include "net/MyCallZov.h"

namespace varnoth {
namespace {

// Each test runs between StartUpMyDataTypeMap and ShutDownMyDataTypeMap, so the lookups see what
// start-up registered and nothing carries over to the next test.
class MyDataTypeMap : public ::testing::Test {
 protected:
  void SetUp() override { StartUpMyDataTypeMap(); }
  void TearDown() override { ShutDownMyDataTypeMap(); }
};

TEST_F(MyDataTypeMap, TypesAreRegisteredByIdAndName) {
  // Types are found both by id and by a lower-case name under the myBase group; myLongBlob has no
  // entry, so its lookup gives null.
  ASSERT_NE(DBTypeInfos.FindTypeInfo(myBit), nullptr);
  EXPECT_EQ(DBTypeInfos.FindTypeInfo(mySet)->Name, "Set");
  EXPECT_EQ(DBTypeInfos.FindTypeInfo("tinyint unsigned", myBase)->DBType, myTinyUnsigned);
  EXPECT_TRUE(DBTypeInfos.FindTypeInfo(myDecimal)->Scale);
  EXPECT_EQ(DBTypeInfos.FindTypeInfo(myLongBlob), nullptr);
}

TEST_F(MyDataTypeMap, ColumnTypesFromTheWireDescription) {
  // Each row is a wire type, length, flags and charset with the type expected; the two VAR_STRING
  // rows differ only in charset and the BLOB rows only in length or flag, and the last row, whose
  // expected value is 0, has no mapping.
  struct Case { Byte type; Integer length; Cardinal flags; Integer charset; Word expected; } cases[] = {
      {MYSQL_TYPE_NEWDECIMAL, 12, 0, 63, myDecimal},
      {MYSQL_TYPE_TINY, 4, UNSIGNED_FLAG, 63, myTinyUnsigned},
      {MYSQL_TYPE_LONG, 10, UNSIGNED_FLAG, 63, myIntUnsigned},
      {MYSQL_TYPE_INT24, 8, UNSIGNED_FLAG, 63, myMediumUnsigned},
      {MYSQL_TYPE_LONGLONG, 20, 0, 63, myBigint},
      {MYSQL_TYPE_NULL, 0, 0, 63, myVarchar},
      {MYSQL_TYPE_VAR_STRING, 40, BINARY_FLAG, 63, myVarbinary},
      {MYSQL_TYPE_VAR_STRING, 40, BINARY_FLAG, 33, myVarchar},
      {MYSQL_TYPE_BLOB, 65535, 0, 33, myText},
      {MYSQL_TYPE_BLOB, 255, 0, 33, myTinyText},
      {MYSQL_TYPE_BLOB, 65535, BINARY_FLAG, 63, myBlob},
      {MYSQL_TYPE_STRING, 3, BINARY_FLAG, 63, myBinary},
      {MYSQL_TYPE_STRING, 3, ENUM_FLAG, 8, myEnum},
      {MYSQL_TYPE_STRING, 3, SET_FLAG, 8, mySet},
      {MYSQL_TYPE_STRING, 3, 0, 8, myChar},
      {MYSQL_TYPE_BIT, 12, UNSIGNED_FLAG, 63, myBit},
      {245, 1, 0, 63, 0},
  };
  // The wire type is printed as an int because a Byte would stream as a character.
  for (const auto& c : cases)
    EXPECT_EQ(TMyConverterManager::GetDBType(c.type, c.length, c.flags, c.charset), c.expected) << int(c.type);
}

TEST_F(MyDataTypeMap, FetchConvertersChooseTheInternalType) {
  const TMyConverterManager& m = *MyConverterManager();
  // A converter exists only for some pairs of database type and destination: DECIMAL(12,0) to
  // Int32 goes through Int64 while DECIMAL(12,2) to Int32 has none, so 0 stands for a null result.
  struct Case { Word dbType; Integer length; Integer scale; Word dest; Word internal; } cases[] = {
      {myBit, 1, 0, dtBoolean, dtUInt16},
      {myBit, 40, 0, dtInt32, dtInt64},
      {myDecimal, 12, 0, dtInt32, dtInt64},
      {myDecimal, 12, 2, dtInt32, 0},
      {myDecimal, 12, 2, dtFMTBCD, dtFMTBCD},
      {myTime, 10, 0, dtDate, dtDateTime},
      {myText, 65535, 0, dtString, dtMemo},
      {myTiny, 7, 0, dtInt32, dtInt16},
      {myBigintUnsigned, 20, 0, dtString, dtString},
      {myInt, 11, 0, dtInt64, 0},
  };
  for (const auto& c : cases) {
    TFetchConverter* fc = m.DetectFetchConverter(c.dbType, c.length, c.scale, c.dest);
    EXPECT_EQ(fc ? fc->InternalDataType : Word(0), c.internal) << c.dbType << " " << c.dest;
  }
  // The converter count and the date-time format pin the whole table, and the map rules hand out
  // this same manager.
  EXPECT_EQ(m.FetchConverters().Count(), 138);
  EXPECT_EQ(m.GetDateTimeFormat(), "YYYY-MM-DD HH:NN:SS");
  EXPECT_EQ(&TMyMapRules().GetConverterManager(), &m);
}

}  // namespace
}  // namespace varnoth
