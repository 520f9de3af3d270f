/*
 * Tests ParseDeploymentSettings on INI text with required [Transport], [Account] and
 * [Encipherment] sections and optional [Ports], [Log], [Monitor] and [Limits] sections. Each
 * rejected text throws EDeploymentError with a message naming the file, section and key but not
 * the rejected value. Text assembles such a text, and the Good constants pass every check, so each
 * case changes exactly one thing. The tests also cover the bind address rules, the name lookup in
 * BindAddressLiteral, and ReadDeploymentSettings on a missing file, a real file and a directory.
 */
#include "server/DeploymentSettings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace varnoth {
namespace {

// A value the Table key accepts; ReadsEveryKey expects it back unchanged in Base64Table.
const char* const TestTable = "/+9876543210=zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA";

String Text(const String& transport, const String& account, const String& encipherment, const String& extra = "") {
  // The sections always come in this order with the extra text last. An empty argument still
  // leaves its section header, which is how the missing-key cases are built.
  return "[Transport]\n" + transport + "\n[Account]\n" + account + "\n[Encipherment]\n" + encipherment + "\n" + extra;
}
const String GoodTransport = "TcpKey=Tcp!Key012345678\nHttpKey=Http!Key01234567";
const String GoodAccount = "Password=Pa55word!xyz";
const String GoodEncipherment = String("Table=") + TestTable + "\nClientKey=7\nStorageKey=64";

TEST(DeploymentSettings, ReadsEveryKey) {
  auto s = ParseDeploymentSettings(
      Text(GoodTransport, GoodAccount, GoodEncipherment, "[Ports]\nTCP=2120\nHTTP=8000\n[Log]\nFile=server.log\n[Monitor]\nEnabled=1\n"),
      "/srv/app/varnoth-datasnap.ini");
  EXPECT_EQ(s.TcpKey, "Tcp!Key012345678");
  EXPECT_EQ(s.HttpKey, "Http!Key01234567");
  EXPECT_EQ(s.Password, "Pa55word!xyz");
  EXPECT_EQ(s.Base64Table, TestTable);
  EXPECT_EQ(s.ClientKey, 7);
  EXPECT_EQ(s.StorageKey, 64);
  EXPECT_EQ(s.TcpPort, 2120);
  EXPECT_EQ(s.HttpPort, 8000);
  // A relative log file name is placed in the directory of the settings file, so server.log next
  // to /srv/app/varnoth-datasnap.ini becomes /srv/app/server.log.
  EXPECT_EQ(s.LogFile, "/srv/app/server.log");
  EXPECT_TRUE(s.MonitorEnabled);

  auto defaults = ParseDeploymentSettings(Text(GoodTransport, GoodAccount, GoodEncipherment), "x.ini");
  EXPECT_EQ(defaults.TcpPort, 212);
  EXPECT_EQ(defaults.HttpPort, 8881);
  EXPECT_EQ(defaults.LogFile, "");
  EXPECT_FALSE(defaults.MonitorEnabled) << "the outside monitor is off unless asked for";
  EXPECT_EQ(defaults.Limits.LoginTimeout, std::chrono::seconds(10));
  EXPECT_EQ(defaults.Limits.MaxSessions, 10000u);
  EXPECT_EQ(defaults.Limits.MaxConnections, 0u);
}

TEST(DeploymentSettings, ReadsTheLimits) {
  // All ten [Limits] keys get different numbers, so a key read into the wrong field fails an
  // expectation.
  auto s = ParseDeploymentSettings(
      Text(GoodTransport, GoodAccount, GoodEncipherment,
           "[Limits]\nLoginTimeout=5\nHeadTimeout=6\nStallTimeout=7\nIdleTimeout=120\nFirstRequestLife=30\n"
           "MaxLoginDelay=2\nLoginMessageSize=32768\nMaxConnections=500\nMaxSessions=2000\nFreeLoginFailures=3\n"),
      "x.ini");
  using std::chrono::seconds;
  EXPECT_EQ(s.Limits.LoginTimeout, seconds(5));
  EXPECT_EQ(s.Limits.HeadTimeout, seconds(6));
  EXPECT_EQ(s.Limits.StallTimeout, seconds(7));
  EXPECT_EQ(s.Limits.IdleTimeout, seconds(120));
  EXPECT_EQ(s.Limits.FirstRequestLife, seconds(30));
  EXPECT_EQ(s.Limits.MaxLoginDelay, seconds(2));
  EXPECT_EQ(s.Limits.LoginMessageSize, 32768u);
  EXPECT_EQ(s.Limits.MaxConnections, 500u);
  EXPECT_EQ(s.Limits.MaxSessions, 2000u);
  EXPECT_EQ(s.Limits.FreeLoginFailures, 3);
}

TEST(DeploymentSettings, NamesTheMissingOrMalformedKeyButNeverItsValue) {
  struct Case {
    String text;
    // Messages are compared in full, as file, then [Section] Key, then the rule. For example,
    // Short!Key has 9 characters against the required 16, and twelve chars has the right length
    // but a blank. StorageKey=0x10 is refused because only plain decimal counts. TCP=8881 collides
    // with the default HTTP port.
    const char* message;
  } cases[] = {
      {Text("HttpKey=Http!Key01234567", GoodAccount, GoodEncipherment), "f.ini: [Transport] TcpKey is missing"},
      {Text("TcpKey=\nHttpKey=Http!Key01234567", GoodAccount, GoodEncipherment), "f.ini: [Transport] TcpKey is empty"},
      {Text("TcpKey=Short!Key\nHttpKey=Http!Key01234567", GoodAccount, GoodEncipherment),
       "f.ini: [Transport] TcpKey must be 16 letters, digits or '!'"},
      {Text("TcpKey=Tcp?Key012345678\nHttpKey=Http!Key01234567", GoodAccount, GoodEncipherment),
       "f.ini: [Transport] TcpKey must be 16 letters, digits or '!'"},
      {Text("TcpKey=SameKey!SameKey!\nHttpKey=SameKey!SameKey!", GoodAccount, GoodEncipherment),
       "f.ini: [Transport] HttpKey must differ from TcpKey"},
      {Text(GoodTransport, "", GoodEncipherment), "f.ini: [Account] Password is missing"},
      {Text(GoodTransport, "Password=elevenchars", GoodEncipherment),
       "f.ini: [Account] Password must be 12 printable ASCII characters without blanks"},
      {Text(GoodTransport, "Password=twelve chars", GoodEncipherment),
       "f.ini: [Account] Password must be 12 printable ASCII characters without blanks"},
      {Text(GoodTransport, GoodAccount, "Table=ABC\nClientKey=7\nStorageKey=64"),
       "f.ini: [Encipherment] Table must hold each of the 65 symbols A-Z a-z = 0-9 + / exactly once"},
      {Text(GoodTransport, GoodAccount, String("Table=") + TestTable + "\nStorageKey=64"),
       "f.ini: [Encipherment] ClientKey is missing"},
      {Text(GoodTransport, GoodAccount, String("Table=") + TestTable + "\nClientKey=0\nStorageKey=64"),
       "f.ini: [Encipherment] ClientKey must be a whole number from 1 to 64"},
      {Text(GoodTransport, GoodAccount, String("Table=") + TestTable + "\nClientKey=7\nStorageKey=65"),
       "f.ini: [Encipherment] StorageKey must be a whole number from 1 to 64"},
      {Text(GoodTransport, GoodAccount, String("Table=") + TestTable + "\nClientKey=7\nStorageKey=0x10"),
       "f.ini: [Encipherment] StorageKey must be a whole number from 1 to 64"},
      {Text(GoodTransport, GoodAccount, String("Table=") + TestTable + "\nClientKey=7\nStorageKey=7"),
       "f.ini: [Encipherment] StorageKey must differ from ClientKey"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Ports]\nTCP=70000\n"),
       "f.ini: [Ports] TCP must be a whole number from 1 to 65535"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Ports]\nHTTP=-1\n"),
       "f.ini: [Ports] HTTP must be a whole number from 1 to 65535"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Ports]\nTCP=8881\n"),
       "f.ini: [Ports] HTTP must differ from the TCP port"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Ports]\nAddress=\n"), "f.ini: [Ports] Address is empty"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Log]\nFile=\n"), "f.ini: [Log] File is empty"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Limits]\nLoginTimeout=0\n"),
       "f.ini: [Limits] LoginTimeout must be a whole number from 1 to 3600"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Limits]\nMaxSessions=many\n"),
       "f.ini: [Limits] MaxSessions must be a whole number from 1 to 999999"},
      {Text(GoodTransport, GoodAccount, GoodEncipherment, "[Limits]\nLoginMessageSize=100\n"),
       "f.ini: [Limits] LoginMessageSize must be a whole number from 1024 to 67108864"},
  };
  for (const auto& c : cases) {
    try {
      ParseDeploymentSettings(c.text, "f.ini");
      // Reaching this line means the broken text was accepted; the case's message tells which one.
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const EDeploymentError& e) {
      // Only EDeploymentError is caught, so any other exception type fails the test.
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST(DeploymentSettings, BindAddressTakesLiteralsAndHostNamesOnly) {
  struct Case {
    const char* address;
    // Accepted addresses must come back verbatim in BindAddress, and every refused one gives the
    // same message. The long case's first label is 64 characters, one more than a DNS label may
    // hold.
    bool accepted;
  } cases[] = {
      {"127.0.0.1", true},
      {"0.0.0.0", true},
      {"::1", true},
      {"2001:db8::7", true},
      {"::ffff:10.0.0.1", true},
      {"localhost", true},
      {"app-server.example.org", true},
      {"host.example.", true},
      {"a1.b2", true},
      {"127.0.0.256", false},  // no address, and no name either: the last label is all digits
      {"10.1", false},         // the resolver would read it as 10.0.0.1
      {"[::1]", false},
      {"::1%lo", false},
      {"2001:db8::7::1", false},
      {"-bad.example", false},
      {"bad-.example", false},
      {"a..b", false},
      {".", false},
      {"host name", false},
      {"host_name", false},
      {"host;rm", false},
      {"0123456789012345678901234567890123456789012345678901234567890123.example", false},
  };
  for (const auto& c : cases) {
    const String text = Text(GoodTransport, GoodAccount, GoodEncipherment, String("[Ports]\nAddress=") + c.address + "\n");
    if (c.accepted) {
      EXPECT_EQ(ParseDeploymentSettings(text, "f.ini").BindAddress, c.address);
      continue;
    }
    try {
      ParseDeploymentSettings(text, "f.ini");
      ADD_FAILURE() << "accepted " << c.address;
    } catch (const EDeploymentError& e) {
      EXPECT_EQ(e.Message(), "f.ini: [Ports] Address must be an IPv4 or IPv6 address or a host name") << c.address;
    }
  }
  EXPECT_EQ(ParseDeploymentSettings(Text(GoodTransport, GoodAccount, GoodEncipherment), "f.ini").BindAddress, "")
      << "absent: every interface";
}

TEST(DeploymentSettings, BindAddressLiteralResolvesNamesOnly) {
  EXPECT_EQ(BindAddressLiteral("", "f.ini"), "");
  EXPECT_EQ(BindAddressLiteral("127.0.0.1", "f.ini"), "127.0.0.1");
  EXPECT_EQ(BindAddressLiteral("::1", "f.ini"), "::1");
  // localhost may resolve to either family, so both loopback literals are accepted.
  const String local = BindAddressLiteral("localhost", "f.ini");
  EXPECT_TRUE(local == "127.0.0.1" || local == "::1") << local;
}

TEST(DeploymentSettings, ReadsTheFileAndRefusesAMissingOne) {
  // mkdtemp makes a new empty directory, so the settings file inside it cannot exist yet.
  char dir[] = "/tmp/varnoth-deploy-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  String file = String(dir) + "/" + DeploymentFileName;
  try {
    ReadDeploymentSettings(file);
    ADD_FAILURE();
  } catch (const EDeploymentError& e) {
    EXPECT_NE(e.Message().find("does not exist"), String::npos) << e.Message();
  }
  // The temporary ofstream is flushed and closed at the end of this statement, before the read
  // below.
  std::ofstream(file) << Text(GoodTransport, GoodAccount, GoodEncipherment);
  EXPECT_EQ(ReadDeploymentSettings(file).Password, "Pa55word!xyz");
  EXPECT_THROW(ReadDeploymentSettings(dir), EDeploymentError);  // a directory is no file
  std::remove(file.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace varnoth
