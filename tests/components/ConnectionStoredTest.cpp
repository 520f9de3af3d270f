// Connection: the stored password, connection-string parameters and
// copying one connection's settings into another.
#include <gtest/gtest.h>

#include "platform/Filer.h"
#include "provider/CRProps.h"
#include "support/TestConnection.h"

namespace varnoth {
namespace {

using test::TTestDAConnection;

struct StoredFixture : ::testing::Test {
  TTestDAConnection* c = NewObject<TTestDAConnection>(nullptr);
  ~StoredFixture() override { FreeAndNil(c); }
};

// Each row is checked in both directions, so encoding and decoding must be exact inverses for
// these inputs, the empty password included.
TEST_F(StoredFixture, EncodedPasswordForm) {
  struct Case {
    const char* Password;
    const char* Hex;
  };
  const Case cases[] = {
      {"", ""},
      // 'A' is the UTF-16 unit 0x0041: bytes 41 00, complemented BE FF.
      {"A", "BEFF"},
      {"ab1", "9EFF9DFFCEFF"},
      // U+00E9 and U+20AC: low byte first, each complemented.
      {"\xC3\xA9\xE2\x82\xAC", "16FF53DF"},
  };
  for (const Case& k : cases) {
    // The streamed text names the row whose password failed, and the next line names the row whose
    // hex text failed.
    EXPECT_EQ(c->EncryptToHex(k.Password), k.Hex) << k.Password;
    EXPECT_EQ(c->DecryptFromHex(k.Hex), k.Password) << k.Hex;
  }
}

// Damaged hex text never throws here; decoding returns the characters built before the first
// fault, so a caller gets a shorter password rather than an error.
TEST_F(StoredFixture, DamagedEncodedPasswordDecodesItsValidLead) {
  struct Case {
    const char* What;
    const char* Hex;
    const char* Password;
  };
  // Digits are taken in pairs and two bytes make one character, so a trailing byte or digit that
  // cannot complete a character is left out; the row text says which damage each hex string
  // carries.
  const Case cases[] = {
      {"lower-case digits", "beff9dff", "Ab"},
      {"a blank stops at its pair", "BEFF9D FCEFF", "A"},
      {"a character above 'f' stops", "BEFFgg", "A"},
      // ':' (0x3A) is inside the window and counts as 0: BE F0 -> 41 0F, U+0F41.
      {"inside the window, a non-digit counts as 0", "BEF:", "\xE0\xBD\x81"},
      {"an odd last byte is dropped", "BEFF9D", "A"},
      {"an odd last digit is not read", "BEFF9", "A"},
      {"a non-ASCII byte stops", "BEFF\xC3\xA9" "FF", "A"},
  };
  for (const Case& k : cases) EXPECT_EQ(c->DecryptFromHex(k.Hex), k.Password) << k.What;
}

// The password goes through a property bag, the stored form of the component's settings, and is
// read back by a second connection.
TEST_F(StoredFixture, StoredPasswordRoundTrip) {
  TPropertyBag bag;
  WriteComponentProperties(*c, bag);
  // An empty password leaves the bag without any entry, not with an empty one.
  EXPECT_EQ(bag.Count(), 0) << "an empty password writes nothing";

  c->SetPassword("se\xC3\xA7ret");
  WriteComponentProperties(*c, bag);
  ASSERT_EQ(bag.Count(), 1);
  EXPECT_EQ(bag.Names(0), "EncryptedPassword");
  // The stored text is exactly EncryptToHex of the password, so the bag holds the same hex form
  // tested above.
  EXPECT_EQ(std::get<String>(*bag.Find("EncryptedPassword")), c->EncryptToHex("se\xC3\xA7ret"));

  // A fresh connection reads the bag, so the password comes only from the stored entry.
  auto* read = NewObject<TTestDAConnection>(nullptr);
  ReadComponentProperties(*read, bag);
  EXPECT_EQ(read->Password(), "se\xC3\xA7ret");
  FreeAndNil(read);

  // An older writer's plain entry is read, and written back encoded only.
  TPropertyBag old;
  // The plain entry uses the key "Password", not the encoded key.
  old.Put("Password", String("plain"));
  read = NewObject<TTestDAConnection>(nullptr);
  ReadComponentProperties(*read, old);
  EXPECT_EQ(read->Password(), "plain");
  // The bag already holds one encoded entry; after the write it still has one entry named
  // EncryptedPassword, so no plain "Password" entry is written.
  WriteComponentProperties(*read, bag);
  ASSERT_EQ(bag.Count(), 1);
  EXPECT_EQ(bag.Names(0), "EncryptedPassword");
  FreeAndNil(read);

  // Neither entry: the password stays empty.
  read = NewObject<TTestDAConnection>(nullptr);
  ReadComponentProperties(*read, TPropertyBag());
  EXPECT_EQ(read->Password(), "");
  FreeAndNil(read);
}

// A value of the wrong kind throws, while damaged hex text of the right kind is read as far as it
// is valid.
TEST_F(StoredFixture, BadStoredDataIsRefusedOrReadAsFarAsValid) {
  TPropertyBag wrongKind;
  // A number where text is expected.
  wrongKind.Put("EncryptedPassword", Int64(12));
  auto* read = NewObject<TTestDAConnection>(nullptr);
  try {
    ReadComponentProperties(*read, wrongKind);
    ADD_FAILURE() << "a number is no password";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Invalid property value");
  }
  // The loading flags are cleared even though the read threw, so the same object can read the next
  // bag.
  EXPECT_FALSE(read->HasState(csLoading | csReading)) << "loading ends also after a failure";
  TPropertyBag damaged;
  damaged.Put("EncryptedPassword", String("BEFFzz9DFF"));
  ReadComponentProperties(*read, damaged);
  // Decoding stops at "zz", which follows the first character's digits, so only that character is
  // kept and no exception is raised.
  EXPECT_EQ(read->Password(), "A");
  FreeAndNil(read);
}

// Each parameter is set by its code and then read back two ways: through its own getter and
// through the generic getter.
TEST_F(StoredFixture, ConnectionStringParameters) {
  struct Case {
    Integer Code;
    Variant Value;
    std::function<Variant()> Read;
  };
  const Case cases[] = {
      {cpLoginPrompt, false, [&] { return Variant(c->LoginPrompt()); }},
      {cpPooling, true, [&] { return Variant(c->Pooling()); }},
      {cpConnectionLifetime, Integer(60), [&] { return Variant(c->PoolingOptions()->ConnectionLifetime()); }},
      {cpMaxPoolSize, Integer(5), [&] { return Variant(c->PoolingOptions()->MaxPoolSize()); }},
      {cpMinPoolSize, Integer(2), [&] { return Variant(c->PoolingOptions()->MinPoolSize()); }},
      {cpValidateConnection, true, [&] { return Variant(c->PoolingOptions()->Validate()); }},
  };
  for (const Case& k : cases) {
    c->SetConnectionStringParam(k.Code, k.Value);
    // Values are compared as text because the getter's variant may differ in type from the one
    // that was set.
    EXPECT_EQ(VarToStr(k.Read()), VarToStr(k.Value)) << k.Code;
    EXPECT_EQ(VarToStr(c->GetConnectionStringParam(k.Code)), VarToStr(k.Value)) << k.Code;
  }
  // Integers come back as 32-bit integer variants; text converts on the way in.
  EXPECT_EQ(VarType(c->GetConnectionStringParam(cpMaxPoolSize)), varInteger);
  // A text value is converted to an integer when it is set.
  c->SetConnectionStringParam(cpMaxPoolSize, String("9"));
  EXPECT_EQ(c->PoolingOptions()->MaxPoolSize(), 9);

  // Codes that this connection does not handle raise the same message on both get and set: a named
  // code, a negative number and a small positive one.
  for (Integer unknown : {cpPersistSecurityInfo, Integer(-8), Integer(1)}) {
    for (bool reading : {true, false}) {
      try {
        if (reading)
          c->GetConnectionStringParam(unknown);
        else
          c->SetConnectionStringParam(unknown, true);
        // Reached only if the call did not throw.
        ADD_FAILURE() << unknown;
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Connection parameter is unknown") << unknown;
      }
    }
  }
}

// Keys in the connect string reach the pooling options, and the text read back contains them
// again.
TEST_F(StoredFixture, ConnectStringReachesThePoolingOptions) {
  c->SetConnectString("Pooling=True;Max Pool Size=5;Validate Connection=True");
  EXPECT_TRUE(c->Pooling());
  EXPECT_EQ(c->PoolingOptions()->MaxPoolSize(), 5);
  EXPECT_TRUE(c->PoolingOptions()->Validate());
  const String text = c->ConnectString();
  EXPECT_NE(text.find("Max Pool Size=5"), String::npos) << text;
  EXPECT_NE(text.find("Pooling=True"), String::npos) << text;

  // A connect string passed at creation is applied at once.
  auto* made = TCustomDAConnection::Create<TTestDAConnection>(nullptr, "Min Pool Size=3");
  EXPECT_EQ(made->PoolingOptions()->MinPoolSize(), 3);
  FreeAndNil(made);
  // A connect string entry with an empty key is refused.
  EXPECT_THROW(TCustomDAConnection::Create<TTestDAConnection>(nullptr, "=x"), Exception);
}

// Changing a pool size leaves an open connection open, but changing Pooling itself disconnects and
// frees the provider connection.
TEST_F(StoredFixture, PoolingParameterClosesAnOpenConnectionPoolSizeDoesNot) {
  c->SetLoginPrompt(false);
  c->Connect();
  c->SetConnectionStringParam(cpMaxPoolSize, Integer(3));
  EXPECT_TRUE(c->Connected());
  // Cleared so that the trace holds only what the Pooling change caused.
  c->Trace->clear();
  c->SetConnectionStringParam(cpPooling, true);
  EXPECT_FALSE(c->Connected());
  EXPECT_EQ(c->IConnection(), nullptr);
  // The provider disconnects first and is freed afterwards.
  EXPECT_EQ(test::JoinTrace(*c->Trace), "provider disconnect; provider freed");
}

// Assign copies the credentials, flags, options, pooling options and the AfterConnect handler, but
// not Debug or OnConnectionLost, as the checks below show.
TEST_F(StoredFixture, AssignCopiesSettingsButNotTheRest) {
  c->SetUsername("u");
  c->SetPassword("p");
  c->SetServer("s");
  c->SetLoginPrompt(false);
  c->PoolingOptions()->SetMaxPoolSize(9);
  c->SetPooling(true);
  c->SetConvertEOL(true);
  c->SetAutoCommit(false);
  c->SetDebug(true);
  c->Options()->SetLocalFailover(true);
  int connects = 0;
  c->SetAfterConnect([&](TObject*) { ++connects; });
  c->SetOnConnectionLost([](TObject*, TComponent*, TConnLostCause, TRetryMode&) {});

  auto* dest = NewObject<TTestDAConnection>(nullptr);
  dest->Assign(c);
  EXPECT_EQ(dest->Username(), "u");
  EXPECT_EQ(dest->Password(), "p");
  EXPECT_EQ(dest->Server(), "s");
  EXPECT_FALSE(dest->LoginPrompt());
  EXPECT_EQ(dest->PoolingOptions()->MaxPoolSize(), 9);
  EXPECT_TRUE(dest->Pooling());
  EXPECT_TRUE(dest->ConvertEOL());
  EXPECT_FALSE(dest->AutoCommit());
  EXPECT_TRUE(dest->Options()->LocalFailover());
  // The handler is copied as a callable object.
  ASSERT_TRUE(bool(dest->AfterConnect()));
  EXPECT_FALSE(dest->Debug());
  EXPECT_FALSE(bool(dest->OnConnectionLost()));

  // Assigning to a plain component is refused with an EConvertError that names both classes.
  TComponent other(nullptr);
  try {
    c->AssignTo(&other);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TTestDAConnection to a TComponent");
  }
  FreeAndNil(dest);
}

}  // namespace
}  // namespace varnoth
