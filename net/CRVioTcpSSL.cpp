// Mapping of the TLS settings onto OpenSSL 3: the library initialises with
// OPENSSL_init_ssl (the older init, algorithm and error-string calls no
// longer exist); the method is TLS_client_method, since the fixed TLS 1.0
// method is refused by current servers and by OpenSSL's default security
// level; peers are verified as the owner asks (chain and host name through
// OpenSSL's own checks); the fixed 512-bit DH group is not installed
// (OpenSSL 3 rejects it, and ECDHE suites need none). Context and connection
// are owned by the transport and released when it closes.
#include "net/CRVioTcpSSL.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>

#include "platform/CodePages.h"
#include "platform/DynLib.h"
#include "platform/SysUtils.h"

namespace varnoth {

String SSLLibraryName;
String CryptoLibraryName;

namespace {

struct SslApi {
  int (*OPENSSL_init_ssl)(uint64_t, const void*);
  const void* (*TLS_client_method)();
  void* (*SSL_CTX_new)(const void*);
  void (*SSL_CTX_free)(void*);
  int (*SSL_CTX_set_cipher_list)(void*, const char*);
  void (*SSL_CTX_set_verify)(void*, int, int (*)(int, void*));
  int (*SSL_CTX_use_certificate_file)(void*, const char*, int);
  int (*SSL_CTX_use_PrivateKey_file)(void*, const char*, int);
  int (*SSL_CTX_check_private_key)(const void*);
  int (*SSL_CTX_load_verify_locations)(void*, const char*, const char*);
  int (*SSL_CTX_set_default_verify_paths)(void*);
  void* (*SSL_new)(void*);
  void (*SSL_free)(void*);
  int (*SSL_clear)(void*);
  void* (*SSL_get_session)(const void*);
  long (*SSL_SESSION_set_timeout)(void*, long);
  int (*SSL_set_fd)(void*, int);
  void (*SSL_set_connect_state)(void*);
  int (*SSL_do_handshake)(void*);
  int (*SSL_get_error)(const void*, int);
  int (*SSL_read)(void*, void*, int);
  int (*SSL_write)(void*, const void*, int);
  int (*SSL_shutdown)(void*);
  long (*SSL_ctrl)(void*, int, long, void*);
  int (*SSL_pending)(const void*);
  long (*SSL_get_verify_result)(const void*);
  int (*SSL_set1_host)(void*, const char*);
  void* (*SSL_get0_param)(void*);
  void* (*SSL_get1_peer_certificate)(const void*);
  // From the crypto library.
  void (*X509_free)(void*);
  int (*X509_VERIFY_PARAM_set1_ip_asc)(void*, const char*);
  const char* (*X509_verify_cert_error_string)(long);
};

std::mutex SSLInitLock;
TDynLib CryptoLib;
TDynLib SslLib;
SslApi api{};
bool initialised = false;

constexpr int SSL_FILETYPE_PEM = 1;
constexpr int SSL_VERIFY_NONE = 0;
constexpr int SSL_VERIFY_PEER = 1;
constexpr long X509_V_OK = 0;
constexpr int SSL_ERROR_WANT_READ = 2;
constexpr int SSL_ERROR_WANT_WRITE = 3;
constexpr int SSL_CTRL_SET_TLSEXT_HOSTNAME = 55;
constexpr long TLSEXT_NAMETYPE_host_name = 0;

template <class F>
bool Resolve(F& fn, const char* name) {
  return SslLib.Resolve(fn, name);
}
template <class F>
bool ResolveCrypto(F& fn, const char* name) {
  return CryptoLib.Resolve(fn, name);
}

bool LoadSSLLib(bool silent) {
  if (SSLLibraryName.empty()) SSLLibraryName = "libssl.so.3";
  if (CryptoLibraryName.empty()) CryptoLibraryName = "libcrypto.so.3";
  // The TLS library resolves its crypto calls through the global scope.
  if (CryptoLib.Load(CryptoLibraryName, true)) SslLib.Load(SSLLibraryName);
  bool ok = CryptoLib.Loaded() && SslLib.Loaded();
  if (ok) {
    ok = Resolve(api.OPENSSL_init_ssl, "OPENSSL_init_ssl") && Resolve(api.TLS_client_method, "TLS_client_method") &&
         Resolve(api.SSL_CTX_new, "SSL_CTX_new") && Resolve(api.SSL_CTX_free, "SSL_CTX_free") &&
         Resolve(api.SSL_CTX_set_cipher_list, "SSL_CTX_set_cipher_list") &&
         Resolve(api.SSL_CTX_set_verify, "SSL_CTX_set_verify") &&
         Resolve(api.SSL_CTX_use_certificate_file, "SSL_CTX_use_certificate_file") &&
         Resolve(api.SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file") &&
         Resolve(api.SSL_CTX_check_private_key, "SSL_CTX_check_private_key") &&
         Resolve(api.SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations") &&
         Resolve(api.SSL_CTX_set_default_verify_paths, "SSL_CTX_set_default_verify_paths") &&
         Resolve(api.SSL_new, "SSL_new") && Resolve(api.SSL_free, "SSL_free") &&
         Resolve(api.SSL_clear, "SSL_clear") && Resolve(api.SSL_get_session, "SSL_get_session") &&
         Resolve(api.SSL_SESSION_set_timeout, "SSL_SESSION_set_timeout") &&
         Resolve(api.SSL_set_fd, "SSL_set_fd") && Resolve(api.SSL_set_connect_state, "SSL_set_connect_state") &&
         Resolve(api.SSL_do_handshake, "SSL_do_handshake") && Resolve(api.SSL_get_error, "SSL_get_error") &&
         Resolve(api.SSL_read, "SSL_read") && Resolve(api.SSL_write, "SSL_write") &&
         Resolve(api.SSL_shutdown, "SSL_shutdown") && Resolve(api.SSL_ctrl, "SSL_ctrl") &&
         Resolve(api.SSL_pending, "SSL_pending") &&
         Resolve(api.SSL_get_verify_result, "SSL_get_verify_result") &&
         Resolve(api.SSL_set1_host, "SSL_set1_host") && Resolve(api.SSL_get0_param, "SSL_get0_param") &&
         Resolve(api.SSL_get1_peer_certificate, "SSL_get1_peer_certificate") &&
         ResolveCrypto(api.X509_free, "X509_free") &&
         ResolveCrypto(api.X509_VERIFY_PARAM_set1_ip_asc, "X509_VERIFY_PARAM_set1_ip_asc") &&
         ResolveCrypto(api.X509_verify_cert_error_string, "X509_verify_cert_error_string");
  }
  if (!ok) {
    // Keep nothing half-loaded: a later attempt (perhaps with other names) starts afresh.
    SslLib.Unload();
    CryptoLib.Unload();
    if (!silent)
      throw EOSError("OpenSSL client library couldn't be loaded. Please install " + SSLLibraryName + " and " +
                     CryptoLibraryName + " (OpenSSL 3) where the dynamic loader finds them.");
  }
  return ok;
}

// An address literal, IPv4 or IPv6 (a zone after "%" left out), as OpenSSL's
// address check takes it; empty for a name.
String AddressLiteral(const String& host) {
  const String address = host.substr(0, host.find('%'));
  in6_addr buf;
  if (::inet_pton(AF_INET, address.c_str(), &buf) == 1 || ::inet_pton(AF_INET6, address.c_str(), &buf) == 1)
    return address;
  return {};
}

String VerifyFailure(long result) {
  const char* text = api.X509_verify_cert_error_string(result);
  return String("SSL certificate verification failed: ") + (text ? text : "error " + IntToStr(Integer(result)));
}

// OpenSSL writes to the socket with plain write(), which raises SIGPIPE when
// the server has gone. For the duration of a TLS call the signal is blocked
// on this thread and a SIGPIPE it caused is taken back, so a lost server is
// a short count like on a plain socket, not the end of the process.
class SigPipeGuard {
 public:
  SigPipeGuard() {
    sigemptyset(&FPipe);
    sigaddset(&FPipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    FWasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &FPipe, &FOld);
  }
  ~SigPipeGuard() {
    if (!FWasPending) {
      const timespec zero{0, 0};
      while (sigtimedwait(&FPipe, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &FOld, nullptr);
  }

 private:
  sigset_t FPipe, FOld;
  bool FWasPending;
};

}  // namespace

bool LoadedSSLLib() {
  std::lock_guard<std::mutex> lock(SSLInitLock);
  return CryptoLib.Loaded() && SslLib.Loaded();
}

bool InitSSLLib(bool silent) {
  std::lock_guard<std::mutex> lock(SSLInitLock);
  if (CryptoLib.Loaded() && SslLib.Loaded()) return true;
  return LoadSSLLib(silent);
}

TCRVioTcpSSL::TCRVioTcpSSL(const String& hostname, Integer port, const String& sslKey, const String& sslCert,
                           const String& sslCA, const String& sslCAPath, const String& sslCipher,
                           TIPVersion ipVersion)
    : TCRVioTcp(hostname, port, ipVersion),
      FSSL_key(sslKey),
      FSSL_cert(sslCert),
      FSSL_ca(sslCA),
      FSSL_capath(sslCAPath),
      FSSL_cipher(sslCipher) {
  InitSSLLib(false);
}

TCRVioTcpSSL::~TCRVioTcpSSL() {
  CloseQuietly();
  FreeTLS();
}

void TCRVioTcpSSL::FreeTLS() {
  if (Fssl_arg) api.SSL_free(Fssl_arg);
  if (FContext) api.SSL_CTX_free(FContext);
  Fssl_arg = FContext = nullptr;
  FisSecure = false;
}

bool TCRVioTcpSSL::TryConnect() {
  FreeTLS();
  return TCRVioTcp::TryConnect();
}

bool TCRVioTcpSSL::BuildContext() {
  {
    std::lock_guard<std::mutex> lock(SSLInitLock);
    if (!initialised) {
      if (api.OPENSSL_init_ssl(0, nullptr) == 0) throw Exception("SSL library initialization failed");
      initialised = true;
    }
  }
  if (FContext) api.SSL_CTX_free(FContext);
  FContext = api.SSL_CTX_new(api.TLS_client_method());
  Assert(FContext != nullptr, "SSL_CTX_new failure");
  // A list in which OpenSSL finds no cipher (misspelt, or ciphers it no
  // longer has) would leave its defaults in place, which nobody chose. The
  // list governs TLS 1.2 and below; TLS 1.3 suites are OpenSSL's own.
  if (!Trim(FSSL_cipher).empty() && api.SSL_CTX_set_cipher_list(FContext, StringToAnsi(FSSL_cipher).c_str()) != 1)
    throw Exception("SSL cipher list has no cipher OpenSSL can use: " + FSSL_cipher);
  const bool caGiven = !FSSL_ca.empty() || !FSSL_capath.empty();
  const bool verify = FVerify == svAlways || caGiven;
  // Without a callback OpenSSL ends the handshake at the first fault it finds.
  api.SSL_CTX_set_verify(FContext, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  // A certificate or key that does not load leaves the connection without one.
  if (!FSSL_cert.empty()) {
    const AnsiString cert = StringToAnsi(FSSL_cert);
    const AnsiString key = StringToAnsi(FSSL_key.empty() ? FSSL_cert : FSSL_key);
    if (api.SSL_CTX_use_certificate_file(FContext, cert.c_str(), SSL_FILETYPE_PEM) > 0 &&
        api.SSL_CTX_use_PrivateKey_file(FContext, key.c_str(), SSL_FILETYPE_PEM) > 0)
      api.SSL_CTX_check_private_key(FContext);
  }
  AnsiString ca = StringToAnsi(FSSL_ca), caPath = StringToAnsi(FSSL_capath);
  // The options have one name for a CA file or folder: a folder is taken as
  // the folder of hashed CA certificates.
  struct stat st;
  if (caPath.empty() && !ca.empty() && ::stat(ca.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) std::swap(ca, caPath);
  if (api.SSL_CTX_load_verify_locations(FContext, ca.empty() ? nullptr : ca.c_str(),
                                        caPath.empty() ? nullptr : caPath.c_str()) != 1) {
    // A CA that was asked for and cannot be read must not give way to
    // another: the system's store would trust whatever it trusts.
    if (caGiven)
      throw Exception("SSL CA certificates could not be loaded from " + (FSSL_ca.empty() ? FSSL_capath : FSSL_ca));
    Assert(api.SSL_CTX_set_default_verify_paths(FContext) == 1, "No verify locations");
  }
  return verify;
}

// A verified peer must be the host asked for, by address as by name: a CA
// signs for many hosts.
void TCRVioTcpSSL::ExpectHost() {
  const String address = AddressLiteral(FHostName);
  const bool named = address.empty()
                         ? api.SSL_set1_host(Fssl_arg, FHostName.c_str()) == 1
                         : api.X509_VERIFY_PARAM_set1_ip_asc(api.SSL_get0_param(Fssl_arg), address.c_str()) == 1;
  if (!named) throw Exception("SSL certificate check cannot take the host name " + FHostName);
}

void TCRVioTcpSSL::SetIsSecure(bool value) {
  Assert(value, "A secured stream cannot be switched back");
  TSocketCall call(FCalls, FSd);
  Assert(call.Open(), "Socket not connected");
  const bool verify = BuildContext();
  Fssl_arg = api.SSL_new(FContext);
  Assert(Fssl_arg != nullptr, "SSL_new failure");
  try {
    if (verify) ExpectHost();
    SigPipeGuard guard;
    api.SSL_clear(Fssl_arg);
    if (void* session = api.SSL_get_session(Fssl_arg)) api.SSL_SESSION_set_timeout(session, GetTimeout());
    api.SSL_set_fd(Fssl_arg, int(call.Sd()));
    api.SSL_set_connect_state(Fssl_arg);
    // Name-based servers pick their certificate by SNI; addresses carry none.
    if (!FHostName.empty() && !IsAddressIPv6(FHostName) &&
        FHostName.find_first_not_of("0123456789.") != String::npos)
      api.SSL_ctrl(Fssl_arg, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                   const_cast<char*>(FHostName.c_str()));
    const int r = api.SSL_do_handshake(Fssl_arg);
    const int e = api.SSL_get_error(Fssl_arg, r);
    if (verify) {
      if (const long result = api.SSL_get_verify_result(Fssl_arg); result != X509_V_OK)
        throw Exception(VerifyFailure(result));
    }
    if (r != 1)
      throw Exception(Format("SSL_do_handshake = %d\r\nSSL_get_error(..., r2) = %d\r\nr2 = %d", r, e, r));
    if (verify) {
      // An anonymous cipher, if a cipher list allowed one, passes the check
      // with no certificate at all.
      void* peer = api.SSL_get1_peer_certificate(Fssl_arg);
      if (!peer) throw Exception("SSL certificate verification failed: the server sent no certificate");
      api.X509_free(peer);
    }
  } catch (...) {
    api.SSL_free(Fssl_arg);
    Fssl_arg = nullptr;
    throw;
  }
  FisSecure = true;
}

Integer TCRVioTcpSSL::ReadNoWait(void* buffer, Integer offset, Integer count) {
  if (!FisSecure) return TCRVioTcp::ReadNoWait(buffer, offset, count);
  // The call keeps the descriptor from being closed (and reused) under SSL_read.
  TSocketCall call(FCalls, FSd);
  if (!call.Open()) return 0;
  SigPipeGuard guard;
  for (int i = 0; i < 10; ++i) {
    const int r = api.SSL_read(Fssl_arg, static_cast<Byte*>(buffer) + offset, count);
    if (r >= 0) return r;
    if (api.SSL_get_error(Fssl_arg, r) != SSL_ERROR_WANT_READ) break;
  }
  return 0;
}

bool TCRVioTcpSSL::WaitForData(Integer timeout) {
  // Decrypted bytes already inside OpenSSL never show up on the socket.
  if (FisSecure && Fssl_arg) {
    TSocketCall call(FCalls, FSd);
    if (call.Open() && api.SSL_pending(Fssl_arg) > 0) return true;
  }
  return TCRVioTcp::WaitForData(timeout);
}

Integer TCRVioTcpSSL::WriteNoWait(const void* buffer, Integer offset, Integer count) {
  if (!FisSecure) return TCRVioTcp::WriteNoWait(buffer, offset, count);
  TSocketCall call(FCalls, FSd);
  if (!call.Open()) return 0;
  SigPipeGuard guard;
  for (int i = 0; i < 10; ++i) {
    const int r = api.SSL_write(Fssl_arg, static_cast<const Byte*>(buffer) + offset, count);
    if (r >= 0) return r;
    if (api.SSL_get_error(Fssl_arg, r) != SSL_ERROR_WANT_WRITE) break;
  }
  return 0;
}

}  // namespace varnoth
