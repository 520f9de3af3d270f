/*
 * Tests the base stream's read-ahead, short reads and write retries against an in-memory
 * transport, then the option classes. Small reads trigger one large receive whose rest stays
 * buffered; large reads bypass the buffer, and ReadAvailable drains the buffer before one further
 * receive. The option tests check copying across classes, equality rules, and how the registered
 * factory maps property codes onto the fields the transports read.
 */
#include "net/CRVio.h"

#include <gtest/gtest.h>

#include <chrono>

#include "provider/CRProps.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using nettest::TMemoryVio;

// A 4-byte read must still pull all 100 bytes in a single receive, so the following 96-byte read
// needs no second receive.
TEST(TCRVio, SmallReadIsServedFromOneLargeReceive) {
  TMemoryVio vio(TBytes(100, 7));
  vio.Connect();
  Byte buf[100];
  EXPECT_EQ(vio.Read(buf, 0, 4), 4);
  EXPECT_EQ(vio.reads, 1);
  EXPECT_EQ(vio.pos, 100u);  // the other 96 wait in the read-ahead buffer
  EXPECT_EQ(vio.Read(buf, 4, 96), 96);
  EXPECT_EQ(vio.reads, 1);
}

TEST(TCRVio, LargeReadGoesStraightToTheCaller) {
  TBytes data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = Byte(i);
  // The counts below agree with 1500 bytes per receive: 5000 bytes arrive as 1500, 1500, 1500 and
  // 500, four receives in all.
  TMemoryVio vio(data, 1500);
  vio.Connect();
  TBytes buf(5000);
  EXPECT_EQ(vio.Read(buf.data(), 0, 5000), 5000);
  EXPECT_EQ(buf, data);
  EXPECT_EQ(vio.reads, 4);
}

// What is in the read-ahead comes first, then one receive of what arrived,
// never a wait for the whole count.
TEST(TCRVio, ReadAvailableTakesWhatIsThere) {
  TBytes data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = Byte(i);
  TMemoryVio vio(data, 40);
  vio.Connect();
  Byte buf[100];
  EXPECT_EQ(vio.Read(buf, 0, 4), 4);  // 36 more wait in the read-ahead
  // The 36 bytes left from the first 40-byte receive come back alone, with no new receive; buf[0]
  // being 4 confirms they follow the first four bytes.
  EXPECT_EQ(vio.ReadAvailable(buf, 0, 100), 36);
  EXPECT_EQ(buf[0], 4);
  // A second receive brings bytes 40 to 79, so buf[0] is 40 and the receive count becomes two.
  EXPECT_EQ(vio.ReadAvailable(buf, 0, 100), 40);
  EXPECT_EQ(buf[0], 40);
  EXPECT_EQ(vio.reads, 2);
  // Of the last 20 bytes, a 10-byte request gets 10, the next gets the other 10, and only then
  // does the closed peer give 0.
  EXPECT_EQ(vio.ReadAvailable(buf, 0, 10), 10);
  EXPECT_EQ(vio.ReadAvailable(buf, 0, 100), 10);
  EXPECT_EQ(vio.ReadAvailable(buf, 0, 100), 0);  // the peer closed
}

TEST(TCRVio, ReadShortWhenThePeerCloses) {
  TMemoryVio vio(TBytes(60, 1));
  vio.Connect();
  Byte buf[100];
  // Only 60 bytes exist, so the 100-byte read ends short without setting an error code.
  EXPECT_EQ(vio.Read(buf, 0, 100), 60);
  EXPECT_EQ(vio.LastErrorCode(), 0);
  EXPECT_EQ(vio.Read(buf, 0, 4), 0);
}

TEST(TCRVio, ReopenedStreamStartsWithEmptyReadAhead) {
  TMemoryVio vio(TBytes(10, 1));
  vio.Connect();
  Byte buf[10];
  vio.Read(buf, 0, 2);
  vio.Close();
  vio.Connect();
  // Eight bytes were left unread before the close; buf[0] being 9 shows none of them survived the
  // reopen.
  vio.input.assign(3, 9);
  vio.pos = 0;
  EXPECT_EQ(vio.Read(buf, 0, 10), 3);
  EXPECT_EQ(buf[0], 9);
}

TEST(TCRVio, WriteGivesUpAfterThreeEmptyAttempts) {
  TMemoryVio vio;
  vio.Connect();
  vio.acceptNothing = true;
  const Byte data[3] = {1, 2, 3};
  const auto t0 = std::chrono::steady_clock::now();
  // With every write accepting nothing, three attempts are made, taking at least 20 ms together,
  // before the write returns 0.
  EXPECT_EQ(vio.Write(data, 0, 3), 0);
  EXPECT_EQ(vio.writes, 3);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

TEST(TCRVio, CloseTwiceIsHarmless) {
  TMemoryVio vio;
  vio.Connect();
  vio.Close();
  vio.Close();
  EXPECT_FALSE(vio.Connected());
}

TEST(TSSLOptions, AssignCopiesSameClassAndRefusesOthers) {
  TSSLOptions a;
  a.Enabled = true;
  a.CA = "ca.pem";
  a.Cert = "c.pem";
  a.Key = "k.pem";
  a.Cipher = "HIGH";
  TSSLOptions b;
  b.Assign(a);
  EXPECT_TRUE(b.Enabled);
  EXPECT_EQ(b.CA + b.Cert + b.Key + b.Cipher, "ca.pemc.pemk.pemHIGH");
  TSSHOptions ssh;
  try {
    ssh.Assign(a);
    FAIL();
  } catch (const EConvertError& e) {
    // Assigning across option classes raises EConvertError naming both the source and the target
    // class.
    EXPECT_EQ(e.Message(), "Cannot assign a TSSLOptions to a TSSHOptions");
  }
}

TEST(THttpOptions, EqualsIgnoresEnabledButNotCase) {
  THttpOptions a, b;
  a.Url = b.Url = "http://h/t.php";
  a.ProxyOptions().Username = b.ProxyOptions().Username = "Proxy";
  a.Enabled = true;
  // Enabled differs between the two yet they compare equal, while a change in the proxy username's
  // case alone makes them unequal.
  EXPECT_TRUE(a.Equals(&b));
  EXPECT_FALSE(a.Equals(nullptr));
  b.ProxyOptions().Username = "proxy";
  EXPECT_FALSE(a.Equals(&b));
  THttpOptions c;
  c.Assign(a);
  EXPECT_TRUE(c.Equals(&a));
  EXPECT_EQ(c.ProxyOptions().Username, "Proxy");
}

// Provider connections get their option objects from the factory this
// library registers; codes reach the same fields the transports read.
TEST(ConnectionOptions, RegisteredFactoryServesTheOptionClasses) {
  const auto& factory = GetConnectionOptionsFactory();
  ASSERT_TRUE(factory.CreateHttpOptions && factory.CreateSSLOptions);
  auto ssl = factory.CreateSSLOptions();
  auto* tls = dynamic_cast<TSSLOptions*>(ssl.get());
  ASSERT_NE(tls, nullptr);
  // Each row pairs a property code with a value and the member it must reach; the loop checks both
  // the field and GetOption.
  const struct {
    Integer prop;
    Variant value;
    String TSSLOptions::*field;
  } sslCases[] = {{prSSLCA, "ca.pem", &TSSLOptions::CA},
                  {prSSLCert, "c.pem", &TSSLOptions::Cert},
                  {prSSLKey, "k.pem", &TSSLOptions::Key},
                  {prSSLCipher, "HIGH", &TSSLOptions::Cipher}};
  for (const auto& c : sslCases) {
    ssl->SetOption(c.prop, c.value);
    EXPECT_EQ(tls->*c.field, VarToStr(c.value)) << c.prop;
    EXPECT_EQ(VarToStr(ssl->GetOption(c.prop)), VarToStr(c.value)) << c.prop;
  }
  ssl->SetOption(prUseSSL, true);
  EXPECT_TRUE(tls->Enabled);
  auto copy = factory.CreateSSLOptions();
  copy->Assign(*ssl);
  EXPECT_EQ(VarToStr(copy->GetOption(prSSLCipher)), "HIGH");
  EXPECT_TRUE(VarToBool(copy->GetOption(prUseSSL)));

  auto a = factory.CreateHttpOptions(), b = factory.CreateHttpOptions();
  auto* http = dynamic_cast<THttpOptions*>(a.get());
  ASSERT_NE(http, nullptr);
  a->SetOption(prHttpUrl, "http://h/t.php");
  a->SetOption(prProxyHostname, "proxy");
  a->SetOption(prProxyPort, 8080);
  a->SetOption(prProxyUsername, "Proxy");
  EXPECT_EQ(http->ProxyOptions().Port, 8080);
  EXPECT_EQ(http->ProxyOptions().Username, "Proxy");
  b->Assign(*a);
  b->SetOption(prUseHttp, true);  // not part of the pool key
  EXPECT_TRUE(a->Equals(*b));
  b->SetOption(prProxyUsername, "proxy");
  EXPECT_FALSE(a->Equals(*b));
}

}  // namespace
}  // namespace varnoth
