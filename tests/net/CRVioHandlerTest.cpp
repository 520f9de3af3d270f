#include <gtest/gtest.h>

#include "net/CRVio.h"
#include "net/MySqlSessionZov.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using nettest::TMemoryVio;

// A handler whose connections are memory streams serving `server`; it
// records what the stream asked of it.
class RecordingHandler : public TCRIOHandler {
 public:
  RecordingHandler() : TCRIOHandler(nullptr) {}
  const char* ClassName() const override { return "TRecordingHandler"; }
  TObject* Connect(const String& server, Integer port, const THttpOptions*, const TSSLOptions* ssl,
                   const TSSHOptions*) override {
    ++connects;
    lastServer = server + ":" + std::to_string(port);
    sslCA = ssl->CA;
    conn = std::make_unique<TMemoryVio>(server_bytes, chunk);
    conn->Connect();
    return conn.get();
  }
  void Disconnect(TObject* handle) override {
    EXPECT_EQ(handle, conn.get());
    ++disconnects;
  }
  Integer ReadNoWait(TObject*, void* buffer, Integer offset, Integer count) override {
    ++reads;
    return conn->ReadNoWait(buffer, offset, count);
  }
  Integer Write(TObject*, const void* buffer, Integer offset, Integer count) override {
    return conn->Write(buffer, offset, count);
  }
  bool WaitForData(TObject*, Integer) override { return true; }
  Integer GetTimeout(TObject*) override { return timeout; }
  void SetTimeout(TObject*, Integer value) override {
    timeout = value;
    ++timeoutCalls;
  }
  void SetIsSecure(TObject*, bool value) override { secure = value; }
  bool GetIsSecure(TObject*) override { return secure; }

  TBytes server_bytes;
  size_t chunk = SIZE_MAX;  // most bytes one read delivers
  std::unique_ptr<TMemoryVio> conn;
  String lastServer, sslCA;
  int connects = 0, disconnects = 0, reads = 0, timeoutCalls = 0;
  Integer timeout = 0;
  bool secure = false;
};

TEST(TCRVioHandler, ForwardsToTheHandlerOnlyWhileConnected) {
  RecordingHandler h;
  h.server_bytes = {1, 2, 3};
  TSSLOptions ssl;
  ssl.CA = "ca.pem";
  TCRVioHandler vio("db", 3306, &h, nullptr, &ssl, nullptr, ivIPv4);
  Byte buf[3];
  EXPECT_EQ(vio.Read(buf, 0, 3), 0);
  EXPECT_EQ(h.reads, 0);
  vio.SetTimeout(0);
  vio.Connect();
  EXPECT_EQ(h.timeoutCalls, 0);  // only a positive time-out reaches the handler
  EXPECT_EQ(h.lastServer, "db:3306");
  EXPECT_EQ(h.sslCA, "ca.pem");
  EXPECT_EQ(vio.Read(buf, 0, 3), 3);
  vio.SetIsSecure(true);
  EXPECT_TRUE(vio.GetIsSecure());
  vio.Close();
  vio.Close();
  EXPECT_EQ(h.disconnects, 1);
  vio.SetTimeout(7);
  vio.Connect();
  EXPECT_EQ(h.timeout, 7);
  EXPECT_THROW(vio.WriteNoWait(buf, 0, 1), EAssertionFailed);
}

TEST(TCRVioHandler, SessionConnectsThroughTheHandler) {
  RecordingHandler h;
  const TBytes greeting = nettest::Cat(
      {nettest::Bytes({10}), nettest::Str("10.11.19-MariaDB"),
       nettest::Bytes({0, 7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x00, 0x82, 45, 2, 0}), TBytes(13, 0),
       nettest::Bytes({9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0})});
  h.server_bytes = nettest::Cat({nettest::Packet(0, greeting), nettest::Packet(2, nettest::Bytes({0, 0, 0, 2, 0}))});
  TMySqlSession s;
  s.SetIOHandler(&h);
  // Enabled after the options were handed over: the session reads them at connect.
  TSSLOptions ssl;
  s.SetSSLOptions(&ssl);
  ssl.Enabled = true;
  s.connectTimeout = 5;
  s.Connect("db", "u", "p", "", 3306, "", 0);
  EXPECT_EQ(s.hostInfo, "db via TRecordingHandler");
  EXPECT_EQ(s.threadId, 7);
  EXPECT_EQ(h.timeout, 5);
}

// Bytes that arrive with the greeting were sent before the switch to TLS:
// taken as part of the secured exchange, they would let anyone on the path
// answer the login. Only a server that sent nothing more may switch.
TEST(TCRVioHandler, PlainBytesBeforeTheTlsSwitchAreRefused) {
  const TBytes greeting = nettest::Packet(
      0, nettest::Cat({nettest::Bytes({10}), nettest::Str("10.11.19-MariaDB"),
                       nettest::Bytes({0, 7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x00, 0x8A, 45, 2, 0}),
                       TBytes(13, 0), nettest::Bytes({9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0})}));
  const TBytes ok = nettest::Packet(3, nettest::Bytes({0, 0, 0, 2, 0}));
  for (bool together : {false, true}) {
    RecordingHandler h;
    h.server_bytes = nettest::Cat({greeting, ok});
    if (!together) h.chunk = greeting.size();  // the reply comes after the login
    TMySqlSession s;
    s.SetIOHandler(&h);
    TSSLOptions ssl;
    ssl.Enabled = true;
    s.SetSSLOptions(&ssl);
    s.protocolType = MYSQL_PROTOCOL_SSL;
    if (together) {
      try {
        s.Connect("db", "u", "p", "", 3306, "", 0);
        ADD_FAILURE() << "connected";
      } catch (const EMySqlException& e) {
        EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR);
      }
      EXPECT_FALSE(h.secure);
      EXPECT_TRUE(h.conn->output.empty());  // not even the TLS request went out
    } else {
      s.Connect("db", "u", "p", "", 3306, "", 0);
      EXPECT_TRUE(h.secure);
      EXPECT_TRUE(s.ClientFlag() & CLIENT_SSL);
    }
  }
}

// The greeting is not authenticated: anyone on the path can clear its TLS
// bit. A session asked for TLS then stops, CA or not, and sends nothing
// more, neither the TLS request nor the quit of its close.
TEST(TCRVioHandler, SessionAskedForTlsStopsAtAGreetingWithoutIt) {
  const TBytes greeting = nettest::Packet(
      0, nettest::Cat({nettest::Bytes({10}), nettest::Str("10.11.19-MariaDB"),
                       nettest::Bytes({0, 7, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0x00, 0x82, 45, 2, 0}),
                       TBytes(13, 0), nettest::Bytes({9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0})}));
  for (const char* ca : {"", "ca.pem"}) {
    SCOPED_TRACE(*ca ? "with a CA" : "without a CA");
    RecordingHandler h;
    h.server_bytes = nettest::Cat({greeting, nettest::Packet(2, nettest::Bytes({0, 0, 0, 2, 0}))});
    TMySqlSession s;
    s.SetIOHandler(&h);
    TSSLOptions ssl;
    ssl.Enabled = true;
    ssl.CA = ca;
    s.SetSSLOptions(&ssl);
    s.protocolType = MYSQL_PROTOCOL_SSL;
    try {
      s.Connect("db", "u", "p", "", 3306, "", 0);
      ADD_FAILURE() << "connected";
    } catch (const EMySqlException& e) {
      EXPECT_EQ(e.ErrorCode(), CR_SSL_CONNECTION_ERROR);
      EXPECT_EQ(e.Message(), "SSL connection error\r\nThe server does not offer TLS");
    }
    s.Close();  // not even the goodbye of a failed connect
    EXPECT_FALSE(h.secure);
    EXPECT_TRUE(h.conn->output.empty());
  }
}

}  // namespace
}  // namespace varnoth
