// Fixtures shared by the network tests: a byte stream over memory for the
// tests of streams and of what a session writes, packet and frame builders,
// and a private short-lived database server for the tests that must stop it
// or switch on TLS.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/CRVio.h"
#include "net/MyCallZov.h"
#include "platform/Types.h"
#include "provider/CRAccess.h"
#include "tests/support/TestDb.h"
#include "tests/support/TestScratch.h"

namespace varnoth::nettest {

// Serves `input` in pieces of at most `chunk` bytes; a read past the end
// answers 0 like a peer that closed. Everything written lands in `output`.
class TMemoryVio : public TCRVio {
 public:
  explicit TMemoryVio(TBytes in = {}, size_t chunk = SIZE_MAX) : input(std::move(in)), chunk(chunk) {}
  void Connect() override { TryConnect(); }
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override {
    ++reads;
    const size_t n = std::min({size_t(count), input.size() - pos, chunk});
    if (n) std::memcpy(static_cast<Byte*>(buffer) + offset, input.data() + pos, n);
    pos += n;
    return Integer(n);
  }
  Integer WriteNoWait(const void* buffer, Integer offset, Integer count) override {
    ++writes;
    if (acceptNothing) return 0;
    const auto* p = static_cast<const Byte*>(buffer) + offset;
    output.insert(output.end(), p, p + count);
    if (mirror) mirror->insert(mirror->end(), p, p + count);
    return count;
  }
  bool WaitForData(Integer) override { return pos < input.size(); }
  void Feed(const TBytes& more) { input.insert(input.end(), more.begin(), more.end()); }

  TBytes input;
  size_t pos = 0;
  size_t chunk;
  TBytes output;
  TBytes* mirror = nullptr;  // also receives the writes; outlives a stream its owner frees
  int reads = 0;
  int writes = 0;
  bool acceptNothing = false;
};

inline TBytes Bytes(std::initializer_list<int> list) {
  TBytes b;
  for (int v : list) b.push_back(Byte(v));
  return b;
}

inline TBytes Str(const std::string& s) { return TBytes(s.begin(), s.end()); }

inline TBytes Cat(std::initializer_list<TBytes> parts) {
  TBytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// One plain packet: 3-byte length, sequence number, payload.
inline TBytes Packet(Byte seq, const TBytes& payload) {
  const size_t n = payload.size();
  // Sized and copied rather than grown by insert: g++ 12 at -O3 misreads
  // such inserts as writing out of bounds.
  TBytes p(4 + n);
  p[0] = Byte(n), p[1] = Byte(n >> 8), p[2] = Byte(n >> 16), p[3] = seq;
  if (n) std::memcpy(p.data() + 4, payload.data(), n);
  return p;
}

// A payload of the given size with a mark every 4093 bytes.
// The greeting of a 4.1 server with the given capabilities and scramble 1..20.
inline TBytes Greeting(Word caps, bool longScramble = true, Byte protocol = 10) {
  TBytes g = Cat({Bytes({protocol}), Str("5.5.5-10.11.19-MariaDB"), Bytes({0, 42, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0,
                                                                           caps & 0xFF, caps >> 8, 45, 2, 0, 0, 0,
                                                                           21}),
                  TBytes(10, 0)});
  if (longScramble) g = Cat({g, Bytes({9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 0})});
  return g;
}

inline const TBytes kOk = Bytes({0, 0, 0, 2, 0, 0, 0});
inline constexpr Word kCaps41 = Word(CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB |
                              CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION | CLIENT_COMPRESS);

inline TBytes Marked(size_t size) {
  TBytes payload(size);
  for (size_t i = 0; i < size; i += 4093) payload[i] = Byte(i);
  return payload;
}

// The packets that carry a payload: parts of 0xFFFFFF bytes and a shorter
// last one, empty when the size is a multiple of the part size.
inline TBytes Parts(const TBytes& payload, Byte seq = 0) {
  TBytes stream;
  size_t at = 0, n;
  do {
    n = std::min<size_t>(0xFFFFFF, payload.size() - at);
    const TBytes part(payload.begin() + long(at), payload.begin() + long(at + n));
    stream = Cat({stream, Packet(seq++, part)});
    at += n;
  } while (n == 0xFFFFFF);
  return stream;
}

// A parameter of a provider command with a type and a value.
inline TParamDesc* Param(TParamDescs& list, Word type, const Variant& value, TParamDirection dir = pdInput) {
  auto* p = new TParamDesc();
  p->SetDataType(type);
  p->SetParamType(dir);
  p->SetValue(value);
  list.Add(p);
  return p;
}

// One compressed frame: 3-byte length, sequence number, 3-byte uncompressed
// length (0 when stored), then the inner bytes deflated or as they are.
inline TBytes CompFrame(Byte seq, const TBytes& inner, bool deflate) {
  TBytes payload = inner;
  size_t ulen = 0;
  if (deflate) {
    uLongf n = compressBound(inner.size());
    payload.resize(n);
    ::compress(payload.data(), &n, inner.data(), inner.size());
    payload.resize(n);
    ulen = inner.size();
  }
  const size_t n = payload.size();
  TBytes f(7 + n);
  f[0] = Byte(n), f[1] = Byte(n >> 8), f[2] = Byte(n >> 16), f[3] = seq;
  f[4] = Byte(ulen), f[5] = Byte(ulen >> 8), f[6] = Byte(ulen >> 16);
  if (n) std::memcpy(f.data() + 7, payload.data(), n);
  return f;
}

// A length-encoded string.
inline TBytes LenStr(const std::string& s) {
  TBytes b;
  b.reserve(3 + s.size());
  if (s.size() < 251) {
    b.push_back(Byte(s.size()));
  } else {
    b.push_back(0xFC);
    b.push_back(Byte(s.size()));
    b.push_back(Byte(s.size() >> 8));
  }
  b.insert(b.end(), s.begin(), s.end());
  return b;
}

// A column description packet of the 4.1 format.
inline TBytes ColumnDef41(const std::string& name, Byte type, Cardinal length, Word flags, Byte decimals) {
  return Cat({LenStr("def"), LenStr("db"), LenStr("t"), LenStr("tbl"), LenStr(name), LenStr(name + "_org"),
              TBytes{12, 33, 0, Byte(length), Byte(length >> 8), Byte(length >> 16), Byte(length >> 24), type,
                     Byte(flags), Byte(flags >> 8), decimals, 0, 0}});
}

// ---- a private server ----------------------------------------------------------

// The source tree: from this header's path when the compiler gave it whole,
// else the nearest folder above the test program that holds the scripts (a
// build that rewrites paths relative to its own folder gives a relative one).
inline std::string RepoRoot() {
  namespace fs = std::filesystem;
  const fs::path here(__FILE__);
  if (here.is_absolute()) return here.parent_path().parent_path().parent_path().string();
  std::error_code ec;
  for (fs::path p = fs::read_symlink("/proc/self/exe", ec).parent_path(); !p.empty() && p != p.root_path();
       p = p.parent_path())
    if (fs::exists(p / "scripts" / "mariadb-tls-certs.sh", ec)) return p.string();
  return (fs::current_path(ec) / here).parent_path().parent_path().parent_path().string();
}

inline int FreeLoopbackPort() { return varnoth::testing::ReservePort(); }

// ---- test certificates -------------------------------------------------------------

// A set of the project's throw-away certificates (a CA of its own, a server
// certificate for localhost, 127.0.0.1 and ::1, a client certificate) in the
// process's scratch folder under `name`; empty when it could not be made.
// Each name is another CA.
inline std::string TestCerts(const std::string& name) {
  const std::string dir = varnoth::testing::ScratchDir() + name;
  const std::string cmd = RepoRoot() + "/scripts/mariadb-tls-certs.sh " + dir + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0 ? dir : std::string();
}

// A folder `name` in the scratch folder with a server certificate and key
// for the names of `san` (a subjectAltName value), signed by the CA of
// `caDir`, and that CA; empty when it could not be made.
inline std::string ServerCertFor(const std::string& caDir, const std::string& name, const std::string& san) {
  const std::string dir = varnoth::testing::ScratchDir() + name;
  if (std::filesystem::exists(dir + "/server-cert.pem")) return dir;
  const std::string cmd =
      "set -e; mkdir -p '" + dir + "'; cd '" + dir +
      "'; openssl req -newkey rsa:2048 -nodes -subj '/O=varnoth-test/CN=varnoth other host' -keyout server-key.pem "
      "-out req.pem; printf 'subjectAltName=" + san + "\\n' >ext; cp '" + caDir +
      "/ca.pem' ca.pem; openssl x509 -req -in req.pem -days 30 -CA ca.pem -CAkey '" + caDir +
      "/ca-key.pem' -set_serial 0x$(openssl rand -hex 8) -extfile ext -out cert.tmp; rm req.pem ext; "
      "mv cert.tmp server-cert.pem";
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0 ? dir : std::string();
}

// A folder `name` in the scratch folder of hashed CA certificates (what a CA
// path names) holding the CA of `caDir`; empty when it could not be made.
inline std::string HashedCAFolder(const std::string& caDir, const std::string& name) {
  const std::string dir = varnoth::testing::ScratchDir() + name;
  const std::string cmd = "set -e; mkdir -p '" + dir + "'; cp '" + caDir + "/ca.pem' '" + dir +
                          "/'$(openssl x509 -hash -noout -in '" + caDir + "/ca.pem').0";
  return std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0 ? dir : std::string();
}

// A database server of its own in a temporary folder, listening on
// 127.0.0.1 and ::1 and a socket; root logs in without a password. Every
// wait is bounded; the destructor always stops it and removes the folder.
class PrivateServer {
 public:
  PrivateServer() = default;
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;
  ~PrivateServer() { Stop(); }

  // False with the reason when the server programs are missing or it did not start.
  // With TLS the server takes ca.pem, server-cert.pem and server-key.pem of
  // `certs`, or of a new set of the project's test certificates.
  bool Start(bool tls, std::string& why, const std::string& certs = "") {
    char tmpl[] = "/tmp/varnoth-net-XXXXXX";
    if (!::mkdtemp(tmpl)) return why = "mkdtemp failed", false;
    dir = tmpl;
    socket = dir + "/s.sock";
    certDir = certs.empty() ? dir + "/certs" : certs;
    if (tls && certs.empty()) {
      const std::string cmd = RepoRoot() + "/scripts/mariadb-tls-certs.sh " + certDir + " >/dev/null 2>&1";
      if (std::system(cmd.c_str()) != 0) return why = "certificates could not be made", false;
    }
    const std::string install = "timeout 120 mariadb-install-db --no-defaults --datadir=" + dir +
                                "/data --tmpdir=" + dir + " --user=root --auth-root-authentication-method=normal --skip-test-db >" +
                                dir + "/install.log 2>&1";
    // One retry: under a heavily parallel test run a first attempt has been seen to fail.
    if (std::system(install.c_str()) != 0) {
      std::filesystem::remove_all(dir + "/data");
      if (std::system(install.c_str()) != 0) return why = "mariadb-install-db failed: " + Tail(dir + "/install.log"), false;
    }
    port = FreeLoopbackPort();
    std::vector<std::string> args = {"mariadbd", "--no-defaults", "--datadir=" + dir + "/data", "--user=root",
                                     "--bind-address=127.0.0.1,::1", "--port=" + std::to_string(port),
                                     "--socket=" + socket, "--pid-file=" + dir + "/p.pid", "--tmpdir=" + dir,
                                     "--log-error=" + dir + "/error.log", "--skip-name-resolve",
                                     "--innodb-buffer-pool-size=16M", "--innodb-log-file-size=8M",
                                     // A loaded machine's TLS handshake may take longer than the default 10 s.
                                     "--connect-timeout=120"};
    if (tls) {
      args.push_back("--ssl-ca=" + certDir + "/ca.pem");
      args.push_back("--ssl-cert=" + certDir + "/server-cert.pem");
      args.push_back("--ssl-key=" + certDir + "/server-key.pem");
    }
    pid = ::fork();
    if (pid == 0) {
      // The server's own chatter stays in its error log, out of the test output.
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp("mariadbd", argv.data());
      ::execv("/usr/sbin/mariadbd", argv.data());
      ::_exit(127);
    }
    if (pid < 0) return why = "fork failed", false;
    for (int i = 0; i < 600; ++i) {  // at most 60 s
      int st;
      if (::waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return why = "mariadbd exited", false;
      }
      if (Answers()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return why = "mariadbd did not answer in time", false;
  }

  void Kill() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

  void Stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      for (int i = 0; i < 300; ++i) {  // 30 s, then no more patience
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
          pid = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      Kill();
    }
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      dir.clear();
    }
  }

  std::string dir, socket, certDir;
  int port = 0;
  pid_t pid = -1;

 private:
  static std::string Tail(const std::string& file) {
    std::FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return "(no log)";
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
  }

  bool Answers() const {
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }
};

}  // namespace varnoth::nettest

// Declares `var`, a private server started with TLS or without; one that
// does not start fails the test where the database is required, else skips it.
#define VARNOTH_START_PRIVATE(var, tls)                                                 \
  ::varnoth::nettest::PrivateServer var;                                                \
  if (std::string var##_why; !var.Start(tls, var##_why)) {                              \
    if (::varnoth::testing::TestDbRequired()) FAIL() << "private server: " << var##_why; \
    GTEST_SKIP() << "private server: " << var##_why;                                    \
  }
