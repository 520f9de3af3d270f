// Mapping rules and converters chosen per field, values read through a
// converter, and encrypted columns decrypted after each block.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakeProvider.h"
#include "platform/SysUtils.h"
#include "provider/CRAccess.h"
#include "provider/CREncryption.h"
#include "tests/support/TestProvider.h"

namespace varnoth {
namespace {

using test::TestResult;
using test::TestServer;
using testing::HasSubstr;

// Database type codes for the fixture's columns, registered with DBTypeInfos under their names in
// SetUp.
constexpr Word kVarChar = 8811, kInt = 8812;

class MappingTest : public testing::Test {
 protected:
  void SetUp() override {
    DBTypeInfos.Add(kVarChar, "MT_VARCHAR", true, false);
    DBTypeInfos.Add(kInt, "MT_INT", false, false);
    // Every statement gets the same single row: id 42 and code 7 typed kInt, and name "abc"
    // (length 10) typed kVarChar.
    Server.Responder = [](const String&, const std::vector<Variant>&) {
      TestResult r;
      r.Columns = {{.Name = "id", .DataType = dtInt32, .DBType = kInt},
                   {.Name = "name", .DataType = dtString, .Length = 10, .DBType = kVarChar, .DBLength = 10},
                   {.Name = "code", .DataType = dtInt32, .DBType = kInt}};
      r.Rows = {{Variant(42), Variant(String("abc")), Variant(7)}};
      return r;
    };
  }
  void Open() {
    // The connection is attached before Open so that its own data type map takes part in rule
    // lookup.
    RS->SetConnection(Conn.get());
    RS->Open();
  }
  // Field descriptors here are TCRFieldDesc, and the cast reaches their mapping members.
  TCRFieldDesc* Field(Integer i) { return static_cast<TCRFieldDesc*>(RS->Fields().Items(i)); }

  TestServer Server;
  TObjectPtr<test::TTestRecordSet> RS{test::NewTestRecordSet(Server, "SELECT")};
  TObjectPtr<fake::TFakeConnection> Conn{NewObject<fake::TFakeConnection>()};
};

TEST_F(MappingTest, RulesPickConverterAndMappedLength) {
  TCRMapRules& own = *RS->DataTypeMap();
  TCRMapRules& conn = *Conn->FDataTypeMap;
  // Own by name beats the connection's by name, which beats own by type.
  own.AddRule("id", 0, -1, -1, -1, -1, dtString, 12, -1, false, "");
  // This connection rule for id loses to the own rule by name, so field 0 gets own.Items(0).
  conn.AddRule("id", 0, -1, -1, -1, -1, dtFloat, -1, -1, false, "");
  // Code has no own rule by name, so this connection rule (conn.Items(1)) beats the own rule by
  // type below.
  conn.AddRule("code", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  // A rule by database type alone. It would match id and code, but both are taken by rules by
  // name.
  own.AddRule("", kInt, -1, -1, -1, -1, dtInt64, -1, -1, false, "");
  // The field's own type without a length: nothing to convert.
  own.AddRule("name", 0, -1, -1, -1, -1, dtString, -1, -1, false, "");
  Open();

  EXPECT_EQ(Field(0)->FMapRule, own.Items(0));
  ASSERT_NE(Field(0)->FOnDemandConverter, nullptr);
  EXPECT_EQ(Field(0)->GetMappedDataType(), dtString);
  // With the rule's length 12 given, it becomes the mapped length as is.
  EXPECT_EQ(Field(0)->FMapLength, 12);  // the rule's length

  EXPECT_EQ(Field(2)->FMapRule, conn.Items(1));
  ASSERT_NE(Field(2)->FOnDemandConverter, nullptr);
  const TOnDemandConverter* c = Field(2)->FOnDemandConverter;
  // No rule length: the converter's length function, else 20 for text.
  EXPECT_EQ(Field(2)->FMapLength, c->CalcLength ? c->CalcLength(Field(2)->FLength) : 20);

  EXPECT_EQ(Field(1)->FMapRule, nullptr);
  // Name maps to its own type with no length, so it keeps neither rule nor converter.
  EXPECT_EQ(Field(1)->FOnDemandConverter, nullptr);
  // A converter on any of the fields checked (id and code) already rules out plain field reads.
  EXPECT_FALSE(RS->PlainFieldReadsSafe());

  // Reading through the converter gives the mapped text.
  RS->SetToBegin();
  RS->GetNextRecord(nullptr);
  Word type;
  Integer length;
  bool hasParent, fixed, blank, native;
  // GetMappedFieldBuf returns a freshly allocated buffer holding the converted value, flagged not
  // native, with the mapped type and length.
  void* buf = RS->GetMappedFieldBuf(TBlockManager::GetRecordPtr(RS->GetCurrentItem()), Field(0), type, length,
                                    hasParent, fixed, blank, native);
  ASSERT_NE(buf, nullptr);
  EXPECT_FALSE(native);
  EXPECT_EQ(type, dtString);
  EXPECT_EQ(length, 12);
  // The int 42 comes back as the text "42", so the caller must free the buffer.
  EXPECT_STREQ(static_cast<const char*>(buf), "42");
  std::free(buf);
}

TEST_F(MappingTest, EncryptedFieldGetsNoFetchConverter) {
  // A fetch converter from kVarChar to int32 plus a rule for name makes the lookup below succeed
  // before encryption is set.
  RS->DataTypeMap()->GetConverterManager().AddFetchConverter(kVarChar, dtInt32);
  RS->DataTypeMap()->AddRule("name", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  EXPECT_NE(RS->GetMapFetchConverter("name", kVarChar, 10, 0), nullptr);
  TCREncryptor encryptor(nullptr);
  encryptor.SetPassword(u"pw");
  RS->SetEncryptor(&encryptor);
  // Fields are listed separated by semicolon and space here, and by commas in the tests below.
  RS->SetProp(prEncryptedFields, String("id; name"));
  // Once name is listed as encrypted with an encryptor set, no fetch converter is given for it.
  EXPECT_EQ(RS->GetMapFetchConverter("name", kVarChar, 10, 0), nullptr);
  // A field with no rule gets no converter either, encrypted or not.
  EXPECT_EQ(RS->GetMapFetchConverter("other", kVarChar, 10, 0), nullptr);  // no rule
}

TEST_F(MappingTest, ConversionErrorNamesFieldAndValue) {
  RS->DataTypeMap()->AddRule("name", 0, -1, -1, -1, -1, dtInt32, -1, -1, false, "");
  Open();
  ASSERT_NE(Field(1)->FOnDemandConverter, nullptr);
  RS->SetToBegin();
  RS->GetNextRecord(nullptr);
  Byte* rec = TBlockManager::GetRecordPtr(RS->GetCurrentItem());
  Integer out = 0;
  try {
    // Converting "abc" to int32 fails. The EDataMappingError names the field on a line of its own
    // and quotes the value.
    RS->GetFieldData(Field(1), RS->FieldPtr(rec, Field(1)), &out, true);
    FAIL();
  } catch (const EDataMappingError& e) {
    EXPECT_THAT(e.Message(), HasSubstr("Field: name\r\n"));
    EXPECT_THAT(e.Message(), HasSubstr("abc"));
  }
  // Ignored errors leave the converter's result and raise nothing.
  Field(1)->FMapRule->IgnoreErrors = true;
  EXPECT_NO_THROW(RS->GetFieldData(Field(1), RS->FieldPtr(rec, Field(1)), &out, true));
}

// ---- decryption ---------------------------------------------------------------------------

TEST(RecordSetDecryption, ValuesComeBackDecryptedWithTheirFlags) {
  TCREncryptor encryptor(nullptr);
  encryptor.SetPassword(u"secret");
  // Size is a byte count passed by reference and may be changed by Encrypt, so it is reset before
  // each call: 5 for "hello", 3 raw bytes with a zero inside, 8 for four UTF-16 units.
  Cardinal size = 5;
  const String hex = VarToStr(encryptor.Encrypt("hello", dtString, size));
  size = 3;
  const Byte raw[3] = {1, 0, 2};
  const Variant bytes = encryptor.Encrypt(raw, dtBytes, size);
  size = 8;  // bytes of the UTF-16 text
  const WideString wide = u"wide";
  const Variant wideHex = encryptor.Encrypt(wide.data(), dtWideString, size);

  TestServer server;
  server.Responder = [&](const String&, const std::vector<Variant>&) {
    TestResult r;
    r.Columns = {{.Name = "s", .DataType = dtString, .Length = 200},
                 {.Name = "b", .DataType = dtVarBytes, .Length = 200},
                 {.Name = "w", .DataType = dtWideString, .Length = 200},
                 {.Name = "p", .DataType = dtString, .Length = 20},
                 {.Name = "e", .DataType = dtString, .Length = 20},
                 {.Name = "n", .DataType = dtString, .Length = 20}};
    // Encrypted values sit in s, b and w, plain text in p, an empty string in e and null in n. All
    // six columns are listed as encrypted.
    r.Rows = {{Variant(hex), bytes, wideHex, Variant(String("plain")), Variant(String("")), Variant()}};
    return r;
  };
  auto rs = test::NewTestRecordSet(server, "SELECT");
  rs->SetEncryptor(&encryptor);
  rs->SetProp(prEncryptedFields, String("s,b,w,p,e,n"));
  rs->Open();
  rs->SetToBegin();
  rs->GetNextRecord(nullptr);
  Byte* rec = TBlockManager::GetRecordPtr(rs->GetCurrentItem());
  auto value = [&](Integer i) {
    Variant v;
    rs->GetFieldAsVariant(rs->Fields().Items(i), rec, v);
    return v;
  };
  auto encrypted = [&](Integer i) { return rs->GetEncrypted(rs->Fields().Items(i), rec); };
  EXPECT_EQ(VarToStr(value(0)), "hello");
  EXPECT_TRUE(encrypted(0));
  // The raw bytes, including the zero in the middle, come back whole.
  const TBytes got = value(1).Bytes();
  EXPECT_EQ(got, TBytes(raw, raw + 3));
  EXPECT_TRUE(encrypted(1));
  EXPECT_EQ(VarToWideStr(value(2)), wide);
  EXPECT_TRUE(encrypted(2));
  // Plain text stays as it is, not marked encrypted.
  EXPECT_EQ(VarToStr(value(3)), "plain");
  EXPECT_FALSE(encrypted(3));
  // An empty stored text the decryptor refuses becomes null.
  EXPECT_TRUE(rs->GetNull(rs->Fields().Items(4), rec));
  EXPECT_FALSE(encrypted(4));
  // A null stored value stays null after decryption.
  EXPECT_TRUE(rs->GetNull(rs->Fields().Items(5), rec));

  // Writing a value marks it encrypted; making it null clears the mark.
  rs->SetNull(rs->Fields().Items(3), rec, false);
  EXPECT_TRUE(encrypted(3));
  rs->SetNull(rs->Fields().Items(3), rec, true);
  EXPECT_FALSE(encrypted(3));
}

TEST(RecordSetDecryption, TypesThatCannotBeEncryptedAreRefused) {
  TCREncryptor encryptor(nullptr);
  encryptor.SetPassword(u"secret");
  TestServer server;
  server.Responder = [](const String&, const std::vector<Variant>&) {
    TestResult r;
    r.Columns = {{.Name = "i", .DataType = dtInt32}, {.Name = "f", .DataType = dtBytes, .Length = 4}};
    return r;
  };
  // Each field gets its own record set, so every Open attempt starts fresh. The message ends with
  // the field's type code.
  for (const char* name : {"i", "f"}) {
    auto rs = test::NewTestRecordSet(server, "SELECT");
    rs->SetEncryptor(&encryptor);
    rs->SetProp(prEncryptedFields, String(name));
    try {
      rs->Open();
      FAIL() << name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), String("Data type cannot be encrypted: ") + (name[0] == 'i' ? "9" : "27"));
    }
  }
}

TEST(RecordSetDecryption, EncryptStateBitsAreLaidOutPerEncryptedField) {
  TCREncryptor encryptor(nullptr);
  encryptor.SetPassword(u"secret");
  TestServer server;
  server.Responder = [](const String&, const std::vector<Variant>&) {
    TestResult r;
    for (Integer i = 0; i < 10; ++i)
      r.Columns.push_back({.Name = "c" + IntToStr(i), .DataType = dtString, .Length = 8});
    return r;
  };
  auto rs = test::NewTestRecordSet(server, "SELECT");
  rs->SetEncryptor(&encryptor);
  // Column c2 is left out and c0 is listed last. The field order, not the list order, sets k.
  rs->SetProp(prEncryptedFields, String("c1,c3,c4,c5,c6,c7,c8,c9,c0"));
  rs->Open();
  // The k-th encrypted field: (k div 8) * 256 + (1 shl (k mod 8)).
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields().Items(0))->FEncryptState, 1);
  // c1 is the second encrypted field, k=1, giving 1 shl 1 = 2. Unencrypted c2 holds -1.
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields().Items(1))->FEncryptState, 2);
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields().Items(2))->FEncryptState, -1);
  // c9 is the ninth encrypted field, k=8, giving 1*256 + (1 shl 0) = 257.
  EXPECT_EQ(static_cast<TCRFieldDesc*>(rs->Fields().Items(9))->FEncryptState, 256 + 1);
  // Nine encrypted fields span two groups of eight, so the state size is 2.
  EXPECT_EQ(rs->GetEncryptStateSize(), 2);
  // Clearing the encryptor clears the delegates.
  rs->SetEncryptor(nullptr);
  EXPECT_FALSE(static_cast<TCRFieldDesc*>(rs->Fields().Items(0))->FDecryptor);
}

}  // namespace
}  // namespace varnoth
