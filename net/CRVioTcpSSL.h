// The TCP transport that can switch an open connection to TLS. OpenSSL 3
// is loaded at run time by name (libssl.so.3, libcrypto.so.3), so a program
// without TLS needs no OpenSSL at all; a missing library fails at construction.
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

class TCRVioTcpSSL : public TCRVioTcp {
 public:
  TCRVioTcpSSL(const String& hostname, Integer port, const String& sslKey, const String& sslCert,
               const String& sslCA, const String& sslCAPath, const String& sslCipher,
               TIPVersion ipVersion = ivIPv4);
  ~TCRVioTcpSSL() override;

  // True performs the TLS client handshake on the open socket.
  void SetIsSecure(bool value);
  bool IsSecure() const { return FisSecure; }

  bool TryConnect() override;
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override;
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override;
  // Also true while OpenSSL holds decrypted bytes that the socket no longer shows.
  bool WaitForData(Integer timeout) override;

 private:
  void BuildContext();
  void FreeTLS();

  bool FisSecure = false;
  String FSSL_key, FSSL_cert, FSSL_ca, FSSL_capath, FSSL_cipher;
  void* FContext = nullptr;  // SSL_CTX, owned
  void* Fssl_arg = nullptr;  // SSL, owned
};

}  // namespace varnoth
