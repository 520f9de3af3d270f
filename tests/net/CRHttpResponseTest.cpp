// The response parser over a memory stream served in small pieces: status
// lines, headers, the three body framings, bounds and the errors' texts.
#include <gtest/gtest.h>

#include "net/CRHttp.h"
#include "tests/net/NetTestSupport.h"

namespace varnoth {
namespace {

using nettest::Str;
using nettest::TMemoryVio;

// A connection over a memory stream.
class TMemConnection : public TCRTcpConnection {
 public:
  // The connection keeps the memory stream in its FVio holder, so from here on the stream is
  // reached only through the connection.
  explicit TMemConnection(TMemoryVio* vio) { FVio.reset(vio); }
};

// A response whose head has been read from `text`, served `piece` bytes a read.
std::unique_ptr<TCRHttpWebResponse> Parse(const std::string& text, size_t piece = 1) {
  // Only the head is read here. Head errors are thrown by Parse itself, and body errors come from
  // later reads. The default piece of 1 serves the head one byte per read.
  auto r = std::make_unique<TCRHttpWebResponse>(ICRTcpConnectionPtr(new TMemConnection(new TMemoryVio(Str(text), piece))));
  r->RetrieveHeaders();
  return r;
}

// Fails the test when f returns. When f throws E, it compares what() with text exactly. An
// exception of any other type is not caught, so gtest reports it as an error of the test.
template <class E>
void ExpectError(const std::function<void()>& f, const char* text) {
  try {
    f();
    ADD_FAILURE() << "no error, expected " << text;
  } catch (const E& e) {
    EXPECT_STREQ(e.what(), text);
  }
}

// A code that isn't digits, as in "abc", or a line with no code at all gives 0 rather than an
// error. The reason phrase is whatever follows the code. The lowercase "http" case shows the
// protocol name is matched without regard to case.
TEST(CRHttpResponse, StatusLines) {
  struct Case {
    const char* line;
    Integer code;
    const char* description;
  } const cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"http/1.0 404 Not Found Here", 404, "Not Found Here"},
      // The digits are the code, also without a reason phrase.
      {"HTTP/1.1 503", 503, ""},
      {"HTTP/1.1 abc Weird", 0, "Weird"},
      {"HTTP/1.1", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = Parse(std::string(c.line) + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(r->StatusCodeValue(), c.code);
    EXPECT_EQ(r->StatusDescription(), c.description);
  }
  EXPECT_EQ(Parse("HTTP/1.0 200 OK\r\n\r\n")->ProtocolVersion().ToString(), "1.0");
  // An unknown protocol name and a bad version number fail with different exception types, which
  // is why ExpectError takes the type.
  ExpectError<HttpException>([] { Parse("FTP/1.0 200 OK\r\n\r\n"); }, "Unknown protocol");
  ExpectError<EConvertError>([] { Parse("HTTP/x.1 200 OK\r\n\r\n"); }, "Invalid version format");
}

TEST(CRHttpResponse, HeadersKeepOrderAndRepeats) {
  auto r = Parse(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=1; Path=/\r\nServer: peer\r\nNoColonHere\r\nset-cookie: b=2;x\r\n"
      "Content-Type: text/plain\r\nLocation:  /x \r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "Content-Length: 0\r\n\r\n");
  // Cookies gives the last Set-Cookie cut at its first ';', so "b=2;x" becomes "b=2".
  EXPECT_EQ(r->Cookies(), "b=2");
  EXPECT_EQ(r->Server(), "peer");
  EXPECT_EQ(r->ContentType(), "text/plain");
  EXPECT_EQ(r->Location(), "/x");
  EXPECT_DOUBLE_EQ(r->LastModified(), EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0));
  // GetResponseHeader matches names without regard to case and returns the first match whole,
  // attributes included.
  EXPECT_EQ(r->GetResponseHeader("SET-COOKIE"), "a=1; Path=/");
  // All eight lines are kept in arrival order. The colon-less line sits at index 2 as a name with
  // an empty value.
  EXPECT_EQ(r->Headers().Count(), 8);
  EXPECT_EQ(r->Headers().Names(2), "NoColonHere");
  EXPECT_EQ(r->Headers().ValueFromIndex(2), "");
  ExpectError<Exception>([&] { r->GetResponseHeader("Missing"); }, "Header name is not found");
}

TEST(CRHttpResponse, BodyFramings) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Integer> reads;  // the counts of successive reads with a large buffer
    std::string body;
  } const cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", {5, 0}, "hello"},
      {"non-numeric length is 0", "HTTP/1.1 200 OK\r\nContent-Length: five\r\n\r\nhello", {0}, ""},
      {"close-delimited", "HTTP/1.1 200 OK\r\n\r\nuntil the end", {13, 0}, "until the end"},
      // One chunk per read; extensions ignored; trailers join the headers.
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nT: v\r\n\r\n",
       {3, 2, 0},
       "abcde"},
      {"any transfer-encoding is chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: identity\r\n\r\nA\r\n0123456789\r\n0\r\n\r\n",
       {10, 0},
       "0123456789"},
  };
  for (const auto& c : cases) {
    // The pieces are one byte per read, seven bytes per read that split lines mid-way, and the
    // whole text at once. Bodies and read counts must not depend on how the stream is cut.
    for (size_t piece : {size_t(1), size_t(7), SIZE_MAX}) {
      SCOPED_TRACE(std::string(c.name) + " piece " + std::to_string(piece));
      auto r = Parse(c.text, piece);
      std::string body;
      std::vector<Integer> reads;
      for (;;) {
        // 40000 bytes is larger than any body here, so read counts follow the framing rather than
        // the buffer: a chunked body gives one read per chunk, {3, 2, 0}.
        char buf[40000];
        const Integer n = r->Read(buf, 0, sizeof buf);
        reads.push_back(n);
        if (n <= 0) break;
        body.append(buf, size_t(n));
      }
      EXPECT_EQ(body, c.body);
      EXPECT_EQ(reads, c.reads);
      EXPECT_TRUE(r->BodyEnded());
    }
  }
  // A first chunk of size 0 gives an empty body, and its trailer line joins the headers once the
  // body has been read.
  auto r = Parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-Sum: 1\r\n\r\n");
  EXPECT_EQ(r->ReadAsString(), "");
  EXPECT_EQ(r->GetResponseHeader("X-Sum"), "1");
}

// The stream is served 2 bytes per read and the buffer holds 3. The 5-byte chunk therefore comes
// out as "hel" then "lo", and the end gives S_OK with 0 bytes.
TEST(CRHttpResponse, SequentialStreamAndSmallReads) {
  auto r = Parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 2);
  char buf[3];
  Cardinal got = 0;
  EXPECT_EQ(r->GetResponseStream()->Read(buf, 3, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "hel");
  EXPECT_EQ(r->GetResponseStream()->Read(buf, 3, &got), S_OK);
  EXPECT_EQ(std::string(buf, got), "lo");
  EXPECT_EQ(r->GetResponseStream()->Read(buf, 3, &got), S_OK);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(r->GetResponseStream()->Write("x", 1, &got), S_FALSE);
  EXPECT_EQ(got, 0u);
}

// Each text is served one byte per read and fails only when the body is read. Data shorter than
// its stated size, or a size field too long, gives the length error. A missing line end gives the
// general one.
TEST(CRHttpResponse, BrokenBodiesGiveTheProtocolErrors) {
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  } const cases[] = {
      {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\nabc", "Protocol error: message length is invalid"},
      {"no CR LF after a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n",
       "Protocol error: message is invalid"},
      {"stream ends after a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r",
       "Protocol error: message is invalid"},
      {"size line never ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3", "Protocol error: message is invalid"},
      {"trailer never ends", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: 1\r\n", "Protocol error: message is invalid"},
      {"sixteen hex digits", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0000000000000001\r\nx\r\n0\r\n\r\n",
       "Protocol error: message length is invalid"},
      {"counted body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "Protocol error: message length is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectError<HttpException>(
        [&] {
          auto r = Parse(c.text, 1);
          r->ReadAsString();
        },
        c.error);
  }
  // A size line that isn't hex fails in the integer conversion, quoting the size, rather than as a
  // protocol error.
  ExpectError<EConvertError>(
      [] { Parse("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")->ReadAsString(); },
      "'zz' is not a valid integer value");
}

// Served whole, a 70000-byte header line is refused, and so is a head over 1,100,000 bytes made of
// 1000-byte lines. A 60000-byte line passes, so the line bound lies between those two sizes.
TEST(CRHttpResponse, HeadBoundsRefuseEndlessLinesAndHeads) {
  const std::string longLine = "HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'a') + "\r\n\r\n";
  ExpectError<HttpException>([&] { Parse(longLine, SIZE_MAX); }, "Protocol error: message is invalid");
  std::string bigHead = "HTTP/1.1 200 OK\r\n";
  while (bigHead.size() < 1100000) bigHead += "X-Filler: " + std::string(1000, 'b') + "\r\n";
  ExpectError<HttpException>([&] { Parse(bigHead + "\r\n", SIZE_MAX); }, "Protocol error: message is invalid");
  // Just inside both bounds is fine.
  const std::string fits = "HTTP/1.1 200 OK\r\nX: " + std::string(60000, 'a') + "\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(Parse(fits, SIZE_MAX)->GetResponseHeader("X").size(), 60000u);
}

// WaitForData(0) is true while body bytes remain. Once SkipAll has consumed both bytes it is false
// and the body has ended.
TEST(CRHttpResponse, WaitForDataFollowsTheBody) {
  auto r = Parse("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", 1);
  EXPECT_TRUE(r->WaitForData(0));
  r->SkipAll();
  EXPECT_FALSE(r->WaitForData(0));
  EXPECT_TRUE(r->BodyEnded());
}

}  // namespace
}  // namespace varnoth
