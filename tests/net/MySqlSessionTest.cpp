/*
 * Drives the session's login and command code over scripted server bytes. FakeServer gives the
 * session an in-memory stream holding the server's packets and splits what the client wrote back
 * into packets, so tests can check single bytes of the login. Areas covered: login fields,
 * compression negotiation, the older scramble and the authentication switch, bad greetings, status
 * handling, the out-of-sync guard, quit on close, LOCAL INFILE upload blocks and an oversized
 * field count.
 */
#include "net/MySqlSessionZov.h"

#include <gtest/gtest.h>

#include "net/MySqlErrorsZov.h"
#include "net/MySqlResultSetZov.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestDb.h"

namespace varnoth {
namespace {

using namespace nettest;

// A session over scripted server bytes; Written() are the client's packets.
struct FakeServer {
  explicit FakeServer(TBytes server) {
    auto v = std::make_unique<TMemoryVio>(std::move(server));
    vio = v.get();
    session.net.SetVio(std::move(v));
    session.protocolType = MYSQL_PROTOCOL_MEMORY;  // keeps the stream it was given
  }
  // The client's packets, split at their headers.
  std::vector<TBytes> Written() const {
    std::vector<TBytes> out;
    const TBytes& w = vio->output;
    // Each header is a 3-byte little-endian length plus a sequence byte. For example, 01 00 00 00
    // gives a one-byte payload. std::min stops at the end of a truncated last packet.
    for (size_t i = 0; i + 4 <= w.size();) {
      const size_t n = w[i] | w[i + 1] << 8 | w[i + 2] << 16;
      out.emplace_back(w.begin() + long(i + 4), w.begin() + long(std::min(w.size(), i + 4 + n)));
      i += 4 + n;
    }
    return out;
  }
  TMySqlSession session;
  TMemoryVio* vio;
};

TEST(TMySqlSession, LoginPacketOfA41Server) {
  // The greeting is packet 0, the client's login is packet 1, and the server's OK comes back as
  // packet 2.
  FakeServer f(Cat({Packet(0, Greeting(kCaps41)), Packet(2, kOk)}));
  f.session.charset = "utf8";
  f.session.Connect("", "bob", "secret", "shop", 0, "", CLIENT_MULTI_STATEMENTS);
  // An empty host and port 0 become localhost and 3306.
  EXPECT_EQ(f.session.port, 3306);
  EXPECT_EQ(f.session.host, "localhost");
  EXPECT_EQ(f.session.threadId, 42);
  EXPECT_EQ(f.session.serverVersion, "5.5.5-10.11.19-MariaDB");
  const auto packets = f.Written();
  ASSERT_EQ(packets.size(), 1u);
  const TBytes& login = packets[0];
  // The first 4 bytes are the capability flags, little-endian. CLIENT_CONNECT_WITH_DB is set
  // because a database name was given.
  const Cardinal flags = login[0] | login[1] << 8 | login[2] << 16 | Cardinal(login[3]) << 24;
  EXPECT_EQ(flags, CLIENT_CAPABILITIES | CLIENT_CONNECT_WITH_DB);
  // Byte 8 follows 4 flag bytes and 4 bytes of maximum packet size. After it come 23 filler bytes,
  // so the user name starts at 32.
  EXPECT_EQ(login[8], 33);  // utf8
  // After the user come its zero terminator, the token length 20, the 20-byte token, the database
  // name and its zero.
  const TBytes expected = Cat({Str("bob"), Bytes({0, 20}), Bytes({0xb3, 0x2b, 0xb3, 0xa5, 0x83, 0xe1, 0x34, 0x0c,
                                                               0x0a, 0x11, 0x08, 0xd5, 0x8b, 0x1b, 0xe4, 0x97,
                                                               0x81, 0xad, 0x8c, 0x2f}),
                               Str("shop"), Bytes({0})});
  EXPECT_EQ(TBytes(login.begin() + 32, login.end()), expected);
  EXPECT_FALSE(f.session.net.Compress());
}

TEST(TMySqlSession, CompressionOnlyWhenBothOfferIt) {
  FakeServer f(Cat({Packet(0, Greeting(kCaps41)), Packet(2, kOk)}));
  f.session.Connect("h", "u", "", "", 3307, "", CLIENT_COMPRESS);
  const TBytes login = f.Written().at(0);
  EXPECT_TRUE(login[0] & CLIENT_COMPRESS);
  EXPECT_EQ(login[8], 8);                                 // not "utf8"
  EXPECT_EQ(TBytes(login.begin() + 32, login.begin() + 35), Bytes({'u', 0, 0}));  // empty password: one zero
  EXPECT_TRUE(f.session.net.Compress());

  // When the greeting lacks compression, the flag is dropped from the login and the stream stays
  // uncompressed.
  FakeServer g(Cat({Packet(0, Greeting(kCaps41 & ~CLIENT_COMPRESS)), Packet(2, kOk)}));
  g.session.Connect("h", "u", "", "", 3307, "", CLIENT_COMPRESS);
  EXPECT_FALSE(g.Written().at(0)[0] & CLIENT_COMPRESS);
  EXPECT_FALSE(g.session.net.Compress());
}

TEST(TMySqlSession, OlderExchangesAndAuthenticationSwitch) {
  // The server asks for the pre-4.1 scramble with a single 0xFE.
  FakeServer old(Cat({Packet(0, Greeting(kCaps41)), Packet(2, Bytes({0xFE})), Packet(4, kOk)}));
  // The client answers the lone 0xFE as packet 3 with the old scramble of the 8-byte seed 1..8 and
  // a zero; the OK comes as packet 4.
  old.session.Connect("h", "u", "password", "", 1, "", 0);
  auto packets = old.Written();
  ASSERT_EQ(packets.size(), 2u);
  const auto expectedOld = ScrambleOld(AnsiString("password"), Bytes({1, 2, 3, 4, 5, 6, 7, 8}).data());
  EXPECT_EQ(packets[1], Cat({TBytes(expectedOld.begin(), expectedOld.end()), Bytes({0})}));

  // The server switches to the native method with a fresh seed.
  TBytes seed(20);
  // A fresh seed of bytes 100 to 119.
  for (int i = 0; i < 20; ++i) seed[size_t(i)] = Byte(100 + i);
  // The switch request is 0xFE, the method name, a zero, the seed and a zero. The reply is the
  // bare 20-byte token with no terminator.
  FakeServer sw(Cat({Packet(0, Greeting(kCaps41)),
                     Packet(2, Cat({Bytes({0xFE}), Str("mysql_native_password"), Bytes({0}), seed, Bytes({0})})),
                     Packet(4, kOk)}));
  sw.session.Connect("h", "u", "secret", "", 1, "", 0);
  packets = sw.Written();
  ASSERT_EQ(packets.size(), 2u);
  const auto token = Scramble41(AnsiString("secret"), seed.data());
  EXPECT_EQ(packets[1], TBytes(token.begin(), token.end()));

  // A method the session does not handle ends the login with a handshake error.
  FakeServer other(Cat({Packet(0, Greeting(kCaps41)),
                        Packet(2, Cat({Bytes({0xFE}), Str("client_ed25519"), Bytes({0}), seed}))}));
  try {
    other.session.Connect("h", "u", "secret", "", 1, "", 0);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_SERVER_HANDSHAKE_ERR);
  }
}

TEST(TMySqlSession, BadGreetingsGiveClientErrors) {
  // A null message means only the error code is compared.
  const struct {
    const char* what;
    TBytes server;
    int error;
    const char* message;
  } cases[] = {
      {"protocol 9", Packet(0, Greeting(kCaps41, true, 9)), CR_VERSION_ERROR,
       "Protocol mismatch. Server Version = 9 Client Version = 10"},
      {"cut after the version", Packet(0, Cat({Bytes({10}), Str("5.0")})), CR_SERVER_HANDSHAKE_ERR, nullptr},
      {"empty packet", Packet(0, {}), CR_SERVER_HANDSHAKE_ERR, nullptr},
      {"nothing at all", {}, CR_SERVER_LOST, nullptr},
      {"greeting out of order", Packet(1, Greeting(kCaps41)), ER_NET_PACKETS_OUT_OF_ORDER, nullptr},
      {"access denied", Cat({Packet(0, Greeting(kCaps41)),
                             Packet(2, Cat({Bytes({0xFF, 0x15, 0x04}), Str("#28000Access denied")}))}),
       ER_ACCESS_DENIED_ERROR, "\r\n#28000Access denied"},
  };
  for (const auto& c : cases) {
    FakeServer f(c.server);
    try {
      f.session.Connect("h", "u", "p", "", 1, "", 0);
      ADD_FAILURE() << c.what;
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), c.error) << c.what;
      if (c.message) {
        EXPECT_EQ(e.Message(), c.message) << c.what;
      }
    }
  }
}

// The greeting's status is taken as sent, also when it is 0 (autocommit off).
// The greeting's status holds until the login's closing OK brings the
// session's own (with NO_BACKSLASH_ESCAPES when the account's session starts
// in that mode).
TEST(TMySqlSession, LoginStatusFromGreetingThenClosingOk) {
  const struct {
    Byte greeting;
    TBytes ok;
    Integer expected;
  } cases[] = {{0, kOk, 2}, {3, Bytes({0, 0, 0, 0x02, 0x02, 0, 0}), 0x202}, {0x02, Bytes({0, 0, 0, 0, 0, 0, 0}), 0}};
  for (const auto& c : cases) {
    TBytes g = Greeting(kCaps41);
    // The status byte's offset: 1 protocol byte, the 22-byte version and its zero, 4 thread-id
    // bytes, 8 seed bytes, 1 filler, 2 capability bytes and 1 charset byte, which gives 40.
    const size_t at = 1 + std::string("5.5.5-10.11.19-MariaDB").size() + 1 + 4 + 8 + 1 + 2 + 1;
    ASSERT_EQ(g[at], 2);
    g[at] = c.greeting;
    FakeServer f(Cat({Packet(0, g), Packet(2, c.ok)}));
    f.session.Connect("h", "u", "", "", 1, "", 0);
    EXPECT_EQ(f.session.serverStatus, c.expected) << int(c.greeting);
  }
}

TEST(TMySqlSession, ShortGreetingOf410ServerSendsPlaceholderToken) {
  FakeServer f(Cat({Packet(0, Greeting(kCaps41, false)), Packet(2, kOk)}));
  f.session.Connect("h", "u", "p", "", 1, "", 0);
  const TBytes login = f.Written().at(0);
  // User "u" and its zero fill bytes 32 and 33, so the token starts at 34. It is eight 'x' bytes
  // followed by a zero.
  EXPECT_EQ(TBytes(login.begin() + 34, login.begin() + 43), Cat({Str("xxxxxxxx"), Bytes({0})}));
}

TEST(TMySqlSession, CommandWhileRowsPendingIsOutOfSync) {
  FakeServer f({});
  f.session.net.vio()->Connect();
  f.session.status = msGetResult;
  try {
    f.session.SimpleCommand(scQuery, Str("SELECT 1"), true);
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_COMMANDS_OUT_OF_SYNC);
  }
  EXPECT_TRUE(f.vio->output.empty());
}

TEST(TMySqlSession, CloseSendsQuitOnce) {
  FakeServer f({});
  TBytes written;
  f.vio->mirror = &written;
  f.session.net.vio()->Connect();
  f.session.Close();
  // The quit packet is length 1, sequence 0 and the command byte. The second Close writes nothing
  // and leaves no stream.
  EXPECT_EQ(written, Bytes({1, 0, 0, 0, scQuit}));
  f.session.Close();
  EXPECT_EQ(written.size(), 5u);
  EXPECT_EQ(f.session.net.vio(), nullptr);
}

TEST(TMySqlSession, LocalInfileUploadsInBlocks) {
  const std::string path = ::testing::TempDir() + "/varnoth_infile_" + std::to_string(::getpid());
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    const std::string data(20000, 'd');
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
  // The file request is 0xFB followed by the path. The client's data goes out as packets 2 to 5,
  // so the server's OK with 3 affected rows is packet 6.
  FakeServer f(Cat({Packet(1, Cat({Bytes({0xFB}), Str(path)})), Packet(6, Bytes({0, 3, 0, 2, 0, 0, 0}))}));
  TBytes written;
  f.vio->mirror = &written;
  f.session.net.vio()->Connect();
  f.session.SimpleCommand(scQuery, Str("LOAD DATA LOCAL INFILE '" + path + "' INTO TABLE t"), true);
  f.session.ReadQueryResult();
  EXPECT_EQ(f.session.affectedRows, 3);
  const auto packets = f.Written();
  // 20000 bytes split as 8192 + 8192 + 3616. Packet 0 is the query and the empty last packet ends
  // the upload.
  ASSERT_EQ(packets.size(), 5u);
  EXPECT_EQ(packets[1].size(), 8192u);
  EXPECT_EQ(packets[2].size(), 8192u);
  EXPECT_EQ(packets[3].size(), 3616u);
  EXPECT_EQ(packets[4].size(), 0u);
  std::remove(path.c_str());

  // A file that cannot be opened still ends the upload, then raises.
  FakeServer g(Cat({Packet(1, Cat({Bytes({0xFB}), Str(path + ".absent")})),
                    Packet(3, Cat({Bytes({0xFF, 0x16, 0x05}), Str("#HY000no data")}))}));
  g.session.net.vio()->Connect();
  g.session.SimpleCommand(scQuery, Str("LOAD DATA LOCAL INFILE '" + path + ".absent' INTO TABLE t"), true);
  EXPECT_THROW(g.session.ReadQueryResult(), Exception);
  EXPECT_EQ(g.Written().back(), TBytes());
}

TEST(TMySqlSession, HugeFieldCountIsRefused) {
  // 0xFE followed by 8 length bytes makes a field count of 0x7FFFFFFFFFFFFFFF, which is refused as
  // malformed.
  FakeServer f(Packet(1, Bytes({0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F})));
  f.session.net.vio()->Connect();
  f.session.SimpleCommand(scQuery, Str("SELECT"), true);
  try {
    f.session.ReadQueryResult();
    FAIL();
  } catch (const EMySqlException& e) {
    EXPECT_EQ(e.ErrorCode(), CR_MALFORMED_PACKET);
  }
}

}  // namespace
}  // namespace varnoth
