// The TCP transport that can switch an open connection to TLS. OpenSSL 3
// is loaded at run time by name (libssl.so.3, libcrypto.so.3), so a program
// without TLS needs no OpenSSL at all; a missing library fails at construction.
// The peer's certificate is checked as its owner asks (TSSLVerify).
#pragma once

#include "net/CRVioTcp.h"

namespace varnoth {

// File names of the TLS and crypto libraries; set before first use to override.
extern String SSLLibraryName;
extern String CryptoLibraryName;

// Loads both libraries once per process; false (or EOSError unless silent)
// when either or an entry point the transport needs is missing.
bool InitSSLLib(bool silent);
bool LoadedSSLLib();

// Whom a TLS stream trusts.
enum TSSLVerify {
  // The chain against the given CA file or folder, else the system's trust
  // store; and the host: a name against the certificate's names, an address
  // against its IP entries. What an https client does.
  svAlways,
  // Only when a CA file or folder is given: the chain, and the host as
  // above. Without one the stream is encrypted but the peer is not
  // authenticated (a MySQL session's TLS without a CA).
  svWhenCAGiven,
};

class TCRVioTcpSSL : public TCRVioTcp {
 public:
  TCRVioTcpSSL(const String& hostname, Integer port, const String& sslKey, const String& sslCert,
               const String& sslCA, const String& sslCAPath, const String& sslCipher,
               TIPVersion ipVersion = ivIPv4);
  ~TCRVioTcpSSL() override;

  // Read at the next secure switch; svAlways unless set.
  void SetVerify(TSSLVerify value) { FVerify = value; }
  TSSLVerify Verify() const { return FVerify; }

  // True performs the TLS client handshake on the open socket. A peer that
  // fails the check raises "SSL certificate verification failed: " and
  // OpenSSL's text of the reason.
  void SetIsSecure(bool value);
  bool IsSecure() const { return FisSecure; }

  bool TryConnect() override;
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  // Also true while OpenSSL holds decrypted bytes that the socket no longer shows.
  bool WaitForData(Integer timeout) override;

 private:
  // True when the peer is to be checked.
  bool BuildContext();
  // Names the host the certificate must be for.
  void ExpectHost();
  void FreeTLS();

  bool FisSecure = false;
  TSSLVerify FVerify = svAlways;
  String FSSL_key, FSSL_cert, FSSL_ca, FSSL_capath, FSSL_cipher;
  void* FContext = nullptr;  // SSL_CTX, owned
  void* Fssl_arg = nullptr;  // SSL, owned
};

}  // namespace varnoth
