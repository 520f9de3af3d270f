// The program as a process: it is linked into a scratch directory beside a
// deployment file written by the test, started on free ports, and stopped
// with a signal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "tests/server/ServerTestSupport.h"

#ifndef VARNOTH_SERVER_PROGRAM
#error "server/CMakeLists.txt passes the program's path to these tests"
#endif

namespace varnoth {
namespace {

using namespace dstest;
using namespace servertest;
namespace fs = std::filesystem;

// Written into the [Encipherment] Table key of every deployment file these tests produce; the
// bad-table case alters only its first character.
const char* const TestTable = "/+9876543210=zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONMLKJIHGFEDCBA";

// One server process per instance: a scratch directory holding the program and its deployment
// file, the child's pid, the read end of its standard output and all text read from it so far.
// Destruction kills a child still running and removes the directory.
class TProgram {
 public:
  TProgram() {
    // mkdtemp replaces the six X characters in place, so the name must be a writable array rather
    // than a pointer to a literal.
    char dir[] = "/tmp/varnoth-program-XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    Dir = dir;
    // A hard link keeps /proc/self/exe in the scratch directory; a copy
    // when the two are on different file systems.
    std::error_code ec;
    fs::create_hard_link(VARNOTH_SERVER_PROGRAM, Dir + "/varnoth-datasnap", ec);
    if (ec) fs::copy_file(VARNOTH_SERVER_PROGRAM, Dir + "/varnoth-datasnap");
  }
  ~TProgram() {
    // Kills a child left running by a test that failed before stopping it; when the child was
    // already reaped, Stop returns at once.
    Stop(SIGKILL);
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  void WriteDeployment(const String& text) {
    // The file sits beside the linked program under its name; the temporary stream closes at the
    // end of the statement, so the text is on disk before chmod and before Start.
    std::ofstream(Dir + "/varnoth-datasnap.ini") << text;
    ::chmod((Dir + "/varnoth-datasnap.ini").c_str(), 0600);
  }
  // Tests remove, alter or insert lines in this text to build the bad cases, so they search for
  // the section headers and key names written here.
  String Deployment(int tcp, int http) const {
    return "[Transport]\nTcpKey=" + Secrets.TcpKey + "\nHttpKey=" + Secrets.HttpKey + "\n[Account]\nPassword=" +
           Secrets.Password + "\n[Encipherment]\nTable=" + TestTable + "\nClientKey=5\nStorageKey=9\n[Ports]\nTCP=" +
           std::to_string(tcp) + "\nHTTP=" + std::to_string(http) + "\n[Log]\nFile=server.log\n";
  }

  void Start() {
    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the started program; dup2 makes descriptor 1 without
    // that flag, so only the child's standard output survives exec.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // Standard error goes to a file rather than the pipe so it can still be read after the process
    // has ended.
    String errFile = Dir + "/stderr";
    Pid = ::fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      ::dup2(out[1], 1);
      // O_TRUNC makes each start begin with an empty error file.
      int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(err, 2);
      // The copy in the scratch directory is started, not VARNOTH_SERVER_PROGRAM, so the
      // deployment file and the log are found beside it.
      String exe = Dir + "/varnoth-datasnap";
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end was closed just before this; otherwise read would never see end of
    // file when the child exits.
    Out = out[0];
  }

  // Lines of standard output until `count` arrived or it closed.
  std::vector<String> ReadLines(std::size_t count, int timeoutMs = 20000) {
    // Polls in 100 ms slices so the deadline is checked while the child is silent; a read of 0 or
    // an error ends the loop early.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Lines().size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{Out, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(Out, buf, sizeof buf);
      if (n <= 0) break;
      Buffer.append(buf, std::size_t(n));
    }
    return Lines();
  }
  // Splits Buffer on '\n' only; text after the last newline is left out, so a line still being
  // written is never counted.
  std::vector<String> Lines() const {
    std::vector<String> lines;
    std::size_t pos = 0, nl;
    while ((nl = Buffer.find('\n', pos)) != String::npos) {
      lines.push_back(Buffer.substr(pos, nl - pos));
      pos = nl + 1;
    }
    return lines;
  }

  // The exit status after `signal` (or of a process that ends by itself).
  int Stop(int signal = 0, int timeoutMs = 20000) {
    // Pid <= 0 means never started, fork failed, or already reaped; the cached Status is returned,
    // -1 when no process ever ended.
    if (Pid <= 0) return Status;
    // A signal of 0 only waits, for a process expected to exit by itself.
    if (signal) ::kill(Pid, signal);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // Waits up to timeoutMs in 10 ms steps; past the deadline the child is killed and reaped with
    // a blocking wait.
    while (::waitpid(Pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(Pid, SIGKILL);
        ::waitpid(Pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Pid = -1;
    if (Out >= 0) {
      // Drains what the child wrote before exiting, with a 200 ms limit, so Lines shows everything
      // it printed.
      ReadLines(1000, 200);
      ::close(Out);
      Out = -1;
    }
    // A death by signal becomes 128 plus its number, as a shell reports it: SIGKILL gives 137, so
    // 0 only when the program exited with status 0.
    Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return Status;
  }

  String Stderr() const {
    std::ifstream in(Dir + "/stderr");
    return String(std::istreambuf_iterator<char>(in), {});
  }

  TSecrets Secrets;
  String Dir;
  pid_t Pid = -1;
  int Out = -1;
  int Status = -1;
  String Buffer;
};

// For each signal a fresh process must print four lines, answer one authenticated REST call and
// one TCP login, then exit with status 0 on the signal.
TEST(VarnothDataSnapThreads, PrintsTheFourLinesServesAndStopsOnASignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    TProgram program;
    int tcp = FreePort(), http = FreePort();
    program.WriteDeployment(program.Deployment(tcp, http));
    program.Start();
    auto lines = program.ReadLines(4);
    ASSERT_EQ(lines.size(), 4u) << program.Stderr();
    EXPECT_EQ(lines[0], "Varnoth Servidor de Comunicaciones DataSnap");
    EXPECT_EQ(lines[1], "DSTCPServerTransport1 Port:" + std::to_string(tcp));
    EXPECT_EQ(lines[2], "DSHTTPService1 Port:" + std::to_string(tcp));
    EXPECT_EQ(lines[3], "Ver. 2017.1");

    THttpClient rest;
    ASSERT_TRUE(rest.Connect(http));
    auto reply = rest.Request("GET", "/datasnap/rest/TSrvMethodsActivities/NewId10",
                              {{"Authorization", BasicAuth("YrdDSserver", program.Secrets.Password)}});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Status, 200) << reply->Body;
    TTcpClient tcpClient(ProgramFilters(program.Secrets.TcpKey));
    ASSERT_TRUE(tcpClient.Connect(tcp));
    auto login = tcpClient.Login("YrdDSserver", program.Secrets.Password);
    ASSERT_TRUE(login);
    EXPECT_EQ((*login)["result"], TJSONValue::array({true}));

    // Stop has drained the pipe, so the size check below proves nothing more was printed at
    // shutdown.
    EXPECT_EQ(program.Stop(signal), 0) << program.Stderr();
    EXPECT_EQ(program.Lines().size(), 4u);
    EXPECT_TRUE(tcpClient.WaitClosed());
    // The login went to the log file named in the deployment file.
    auto log = servertest::ReadLines(program.Dir + "/server.log");
    // One log line per request, HTTP first, then TCP, in the order they were made above.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find("Protocolo: http Context:datasnap/rest"), String::npos) << log[0];
    EXPECT_NE(log[1].find("Protocolo: tcp/ip Context:datasnap/tcp"), String::npos) << log[1];
  }
}

// Each case must end the program with a non-zero status, name the problem on standard error
// without showing the TCP key or password, and print no line on standard output.
TEST(VarnothDataSnapThreads, RefusesToStartWithoutAGoodDeploymentFile) {
  struct Case {
    const char* name;
    std::function<String(const TProgram&)> file;  // empty text: no file at all
    const char* message;
  } cases[] = {
      {"missing", [](const TProgram&) { return String(); }, "does not exist"},
      {"no password",
       [](const TProgram& p) {
         String text = p.Deployment(FreePort(), FreePort());
         auto at = text.find("Password=");
         // Erases from "Password=" up to but not including its newline, leaving an empty line in
         // the [Account] section.
         return text.erase(at, text.find('\n', at) - at);
       },
       "[Account] Password is missing"},
      {"bad table",
       [](const TProgram& p) {
         String text = p.Deployment(FreePort(), FreePort());
         // Adding 6 skips "Table=", so only the table's first character is replaced.
         return text.replace(text.find("Table=") + 6, 1, "A");
       },
       "[Encipherment] Table must hold"},
      {"bad address",
       [](const TProgram& p) {
         String text = p.Deployment(FreePort(), FreePort());
         // Adding 8 skips "[Ports]\n", so the key becomes the first line of that section.
         return text.insert(text.find("[Ports]\n") + 8, "Address=no_such host\n");
       },
       "[Ports] Address must be an IPv4 or IPv6 address or a host name"},
  };
  for (const auto& c : cases) {
    TProgram program;
    String text = c.file(program);
    // For the missing case no file is written at all.
    if (!text.empty()) program.WriteDeployment(text);
    program.Start();
    EXPECT_NE(program.Stop(0), 0) << c.name;
    String err = program.Stderr();
    EXPECT_NE(err.find(c.message), String::npos) << c.name << ": " << err;
    EXPECT_EQ(err.find(program.Secrets.TcpKey), String::npos) << err;
    EXPECT_EQ(err.find(program.Secrets.Password), String::npos) << err;
    EXPECT_TRUE(program.Lines().empty()) << c.name;
  }
}

// True when a TCP connection to `ip`:`port` is accepted.
bool Accepts(const char* ip, int port) {
  // Errors are not checked; any failure to connect counts as not accepting.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(port));
  ::inet_pton(AF_INET, ip, &addr.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

TEST(VarnothDataSnapThreads, ListensOnTheAddressOfTheDeploymentFileOnly) {
  // 127.0.0.2 is another loopback address: a server bound to every interface
  // answers there, one bound to 127.0.0.1 does not.
  struct Case {
    const char* address;  // nullptr: no Address key
    bool otherAnswers;
  } cases[] = {{nullptr, true}, {"127.0.0.1", false}, {"localhost", false}};
  for (const auto& c : cases) {
    TProgram program;
    int tcp = FreePort(), http = FreePort();
    String text = program.Deployment(tcp, http);
    if (c.address) text.insert(text.find("[Ports]\n") + 8, String("Address=") + c.address + "\n");
    program.WriteDeployment(text);
    program.Start();
    // Waiting for the four lines puts both listeners up before probing.
    ASSERT_EQ(program.ReadLines(4).size(), 4u) << program.Stderr();
    const char* name = c.address ? c.address : "every interface";
    EXPECT_TRUE(Accepts("127.0.0.1", tcp)) << name;
    EXPECT_TRUE(Accepts("127.0.0.1", http)) << name;
    EXPECT_EQ(Accepts("127.0.0.2", tcp), c.otherAnswers) << name;
    EXPECT_EQ(Accepts("127.0.0.2", http), c.otherAnswers) << name;
    EXPECT_EQ(program.Stop(SIGTERM), 0) << program.Stderr();
  }
}

TEST(VarnothDataSnapThreads, APortInUseEndsTheStartWithAMessage) {
  // Hold a port the way another server would.
  int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 from the zeroed address lets bind pick a free port, read back by getsockname below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
  int busy = ntohs(addr.sin_port);

  TProgram program;
  program.WriteDeployment(program.Deployment(busy, FreePort()));
  program.Start();
  EXPECT_NE(program.Stop(0), 0);
  String err = program.Stderr();
  // The busy number sits in the message, e.g. "port 40123" for 40123.
  EXPECT_NE(err.find("port " + std::to_string(busy)), String::npos) << err;
  ::close(holder);
}

}  // namespace
}  // namespace varnoth
