// "https:" URLs travel over TLS: against a loopback TLS peer holding a
// certificate of the test CA, which records the server name each client
// asked for and the requests it read.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/CRHttp.h"
#include "net/CRHttpPool.h"
#include "tests/net/HttpTestServer.h"
#include "tests/net/NetTestSupport.h"
#include "tests/support/TestScratch.h"

namespace varnoth {
namespace {

// Each TLS connection on a thread of its own, as a server serves them: an
// idle kept-alive connection must not hold up the next. Each gets `reply`
// for every request until the client closes.
class TTlsPeer {
 public:
  TTlsPeer(const std::string& certDir, std::string reply) : FReply(std::move(reply)) {
    FCtx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(FCtx, (certDir + "/server-cert.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(FCtx, (certDir + "/server-key.pem").c_str(), SSL_FILETYPE_PEM);
    FListen = httptest::ListenLoopback(FPort);
    FThread = std::thread([this] { Run(); });
  }
  ~TTlsPeer() {
    FStop = true;
    ::shutdown(FListen, SHUT_RDWR);
    FThread.join();
    // Connections the client left open end their reads here.
    for (int fd : FOpen) ::shutdown(fd, SHUT_RDWR);
    for (auto& t : FServing) t.join();
    for (int fd : FOpen) ::close(fd);
    ::close(FListen);
    SSL_CTX_free(FCtx);
  }
  int Port() const { return FPort; }
  std::vector<std::string> Names() {
    std::lock_guard<std::mutex> lock(FLock);
    return FNames;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  int Connections() const { return FConnections; }

 private:
  // Accepts only; the accept thread alone touches FOpen and FServing until
  // the destructor has joined it.
  void Run() {
    while (!FStop) {
      pollfd p{FListen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept(FListen, nullptr, nullptr);
      if (fd < 0) continue;
      ++FConnections;
      FOpen.push_back(fd);
      FServing.emplace_back([this, fd] { Serve(fd); });
    }
  }

  void Serve(int fd) {
    // OpenSSL writes with plain write(): to a client that already left (one
    // that refused the certificate, say) that raises SIGPIPE, which would end
    // the whole test program. Blocked here, it stays with this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    timeval tv{60, 0};  // a loaded client may take seconds to load its CA store
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* ssl = SSL_new(FCtx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      {
        std::lock_guard<std::mutex> lock(FLock);
        FNames.push_back(name ? name : "");
      }
      std::string carry;
      for (;;) {
        char buf[4096];
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) break;
        carry.append(buf, size_t(n));
        size_t end;
        while ((end = carry.find("\r\n\r\n")) != std::string::npos) {
          {
            std::lock_guard<std::mutex> lock(FLock);
            FRequests.push_back(carry.substr(0, end + 4));
          }
          carry.erase(0, end + 4);
          SSL_write(ssl, FReply.data(), int(FReply.size()));
        }
      }
    }
    SSL_free(ssl);
  }

  std::string FReply;
  SSL_CTX* FCtx;
  int FListen;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FLock;
  std::vector<std::string> FNames, FRequests;
  std::vector<int> FOpen;
  std::vector<std::thread> FServing;
  std::thread FThread;
};

std::string CertDir() {
  static const std::string dir = [] {
    const std::string d = nettest::TestCerts("tls");
    EXPECT_FALSE(d.empty());
    return d;
  }();
  return dir;
}

std::string Url(const std::string& host, const TTlsPeer& peer, const std::string& path = "/") {
  return "https://" + host + ":" + std::to_string(peer.Port()) + path;
}

// The reply's body, or the error's text.
std::string Fetch(TCRHttpWebRequest& req) {
  try {
    return req.GetResponse()->ReadAsString();
  } catch (const Exception& e) {
    return std::string("error: ") + e.Message();
  }
}

TEST(CRHttpTls, HttpsIsTlsWithTheServerName) {
  TTlsPeer peer(CertDir(), "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nsecret");
  TCRHttpWebRequest req("https://localhost:" + std::to_string(peer.Port()) + "/s");
  req.SSLOptions().CA = CertDir() + "/ca.pem";
  req.SetCredentials(TCRNetworkCredential("u", "pw"));
  EXPECT_EQ(req.GetResponse()->ReadAsString(), "secret");
  EXPECT_EQ(peer.Names(), std::vector<std::string>{"localhost"});
  EXPECT_EQ(peer.Requests().at(0), "GET /s HTTP/1.1\r\nHost: localhost\r\nAuthorization: Basic dTpwdw==\r\n\r\n");
}

const std::string kVerifyFailed = "error: SSL certificate verification failed: ";

// What an https request trusts: a chain up to the given CA (a file or a
// folder of hashed certificates) or else the system's store, and a
// certificate for the host it asked for, by name or by address.
TEST(CRHttpTls, TheServerMustProveWhoItIs) {
  const std::string ours = CertDir();
  const std::string other = nettest::TestCerts("tls-other");
  const std::string elsewhere = nettest::ServerCertFor(ours, "tls-elsewhere", "DNS:elsewhere.test,IP:10.9.8.7");
  const std::string folder = nettest::HashedCAFolder(ours, "tls-ca-folder");
  ASSERT_FALSE(other.empty() || elsewhere.empty() || folder.empty());
  const std::string unknownIssuer = kVerifyFailed + "unable to get local issuer certificate";
  const struct {
    const char* what;
    std::string peerCerts, host, ca, result;
  } cases[] = {
      {"our CA, by name", ours, "localhost", ours + "/ca.pem", "ok"},
      {"our CA, by address", ours, "127.0.0.1", ours + "/ca.pem", "ok"},
      {"our CA's folder", ours, "localhost", folder, "ok"},
      {"another CA", ours, "localhost", other + "/ca.pem", unknownIssuer},
      {"the system's store", ours, "localhost", "", unknownIssuer},
      {"a certificate for another name", elsewhere, "localhost", ours + "/ca.pem", kVerifyFailed + "hostname mismatch"},
      {"a certificate for another address", elsewhere, "127.0.0.1", ours + "/ca.pem",
       kVerifyFailed + "IP address mismatch"},
      {"a CA file that is not there", ours, "localhost", ours + "/absent.pem",
       "error: SSL CA certificates could not be loaded from " + ours + "/absent.pem"},
  };
  for (const auto& c : cases) {
    TTlsPeer peer(c.peerCerts, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    TCRHttpWebRequest req(Url(c.host, peer));
    req.SSLOptions().CA = c.ca;
    req.SetCredentials(TCRNetworkCredential("u", "pw"));
    EXPECT_EQ(Fetch(req), c.result) << c.what;
    // A refused server never saw the request, credentials and all.
    EXPECT_EQ(peer.Requests().size(), c.result == "ok" ? 1u : 0u) << c.what;
  }
}

// A cipher list in which OpenSSL finds no cipher is an error, not OpenSSL's
// defaults; the request never goes out.
TEST(CRHttpTls, CipherListWithoutAKnownCipherIsAnError) {
  TTlsPeer peer(CertDir(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  TCRHttpWebRequest req(Url("localhost", peer));
  req.SSLOptions().CA = CertDir() + "/ca.pem";
  req.SSLOptions().Cipher = "NO-SUCH-CIPHER";
  EXPECT_EQ(Fetch(req), "error: SSL cipher list has no cipher OpenSSL can use: NO-SUCH-CIPHER");
  EXPECT_TRUE(peer.Requests().empty());
}

// A pooled connection was checked against the CA of the request that made
// it: a request that trusts another CA does not get it.
TEST(CRHttpTls, PooledHttpsConnectionsAreTlsToo) {
  TTlsPeer peer(CertDir(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  for (int i = 0; i < 2; ++i) {
    TCRHttpWebRequest req(Url("localhost", peer, "/p"));
    req.SetConnectionGroupName("tls-pool");
    req.SSLOptions().CA = CertDir() + "/ca.pem";
    EXPECT_EQ(req.GetResponse()->ReadAsString(), "ok");
  }
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_EQ(peer.Requests().size(), 2u);
  const std::string other = nettest::TestCerts("tls-other");
  ASSERT_FALSE(other.empty());
  TCRHttpWebRequest req(Url("localhost", peer, "/p"));
  req.SetConnectionGroupName("tls-pool");
  req.SSLOptions().CA = other + "/ca.pem";
  EXPECT_EQ(Fetch(req), kVerifyFailed + "unable to get local issuer certificate");
  EXPECT_EQ(peer.Requests().size(), 2u);
  TCRTcpConnectionPoolManager::Clear();  // closes the idle connection the peer still serves
}

// Bytes that OpenSSL decrypted but nobody read yet are data waiting, though
// the socket itself is empty.
TEST(CRHttpTls, WaitForDataCountsDecryptedBytes) {
  TTlsPeer peer(CertDir(), "HTTP/1.1 200 OK\r\n\r\n0123456789");
  ICRTcpConnectionPtr conn(new TCRTcpConnection);
  TSSLOptions ssl;
  ssl.CA = CertDir() + "/ca.pem";
  conn->SetSSLOptions(&ssl);
  conn->CreateVio("localhost", peer.Port(), ivIPv4, true, 5);
  conn->Connect();
  TCRVio* vio = conn->Vio();
  const std::string get = "GET / HTTP/1.1\r\n\r\n";
  vio->Write(get.data(), 0, Integer(get.size()));
  char buf[4];
  ASSERT_EQ(vio->ReadNoWait(buf, 0, 4), 4);
  EXPECT_TRUE(vio->WaitForData(0));
}

}  // namespace
}  // namespace varnoth
