// HTTP value types and text helpers: URL splitting, dates, versions, the
// status table and default ports, each as a table of cases.
#include <gtest/gtest.h>

#include "net/CRHttp.h"

namespace varnoth {
namespace {

// Pairs a URL with its expected parts, in TCRUrlParts field order.
struct UrlCase {
  const char* url;
  TCRUrlParts want;
};

TEST(CRHttpMessages, ParseURL) {
  // A missing scheme becomes "http:" and a missing path becomes "/". The scheme keeps its case and
  // colon, and the port keeps its colon. The password keeps everything after the user's first
  // colon. "/a/b" stays whole, while "/a.b/c" and "/dir/file.php" split off the last segment as
  // the resource.
  const UrlCase cases[] = {
      {"http://user:pw:x@host:8080/dir/file.php;p=1?q=2#frag",
       {"http:", "user", "pw:x", "host", ":8080", "/dir/", "file.php", ";p=1", "?q=2", "#frag"}},
      {"host", {"http:", "", "", "host", "", "/", "", "", "", ""}},
      {"http://h/a/b", {"http:", "", "", "h", "", "/a/b", "", "", "", ""}},
      {"http://h/a.b/c", {"http:", "", "", "h", "", "/a.b/", "c", "", "", ""}},
      {"HTTPS://h:443", {"HTTPS:", "", "", "h", ":443", "/", "", "", "", ""}},
      {"u:p@h:1/x", {"http:", "u", "p", "h", ":1", "/x", "", "", "", ""}},
      {"/only/path.txt?x", {"http:", "", "", "", "", "/only/", "path.txt", "", "?x", ""}},
      // A bracketed IPv6 literal keeps its colons; the port follows the bracket.
      {"http://[::1]:8080/t", {"http:", "", "", "[::1]", ":8080", "/t", "", "", "", ""}},
      {"https://[fe80::1]/", {"https:", "", "", "[fe80::1]", "", "/", "", "", "", ""}},
      {"", {"http:", "", "", "", "", "/", "", "", "", ""}},
  };
  for (const auto& c : cases) {
    // Each field is compared on its own so a failure names the part that differs.
    SCOPED_TRACE(c.url);
    const TCRUrlParts p = ParseURL(c.url);
    EXPECT_EQ(p.Scheme, c.want.Scheme);
    EXPECT_EQ(p.User, c.want.User);
    EXPECT_EQ(p.Password, c.want.Password);
    EXPECT_EQ(p.NetworkLocation, c.want.NetworkLocation);
    EXPECT_EQ(p.Port, c.want.Port);
    EXPECT_EQ(p.Path, c.want.Path);
    EXPECT_EQ(p.Resource, c.want.Resource);
    EXPECT_EQ(p.Parameters, c.want.Parameters);
    EXPECT_EQ(p.Query, c.want.Query);
    EXPECT_EQ(p.Fragment, c.want.Fragment);
  }
}

TEST(CRHttpMessages, DefaultPortAndNthWordAndMonths) {
  // Scheme lookup ignores case and includes the trailing colon. An empty scheme falls back to 80.
  EXPECT_EQ(DefaultPort("HTTPS:"), "443");
  EXPECT_EQ(DefaultPort(""), "80");
  EXPECT_EQ(DefaultPort("ldap:"), "389");
  EXPECT_EQ(DefaultPort("gopher"), "80");  // without its colon it matches no row
  // Words count from 1, and the empty text between doubled separators is a word. A number past the
  // last word gives empty. Text without a separator is word 1.
  EXPECT_EQ(NthWord("a,b,,d", ",", 1), "a");
  EXPECT_EQ(NthWord("a,b,,d", ",", 3), "");
  EXPECT_EQ(NthWord("a,b,,d", ",", 4), "d");
  EXPECT_EQ(NthWord("abc", ",", 1), "abc");
  EXPECT_EQ(NthWord("abc", ",", 2), "");
  // Only the English three-letter names match, in any case. Anything else gives 0.
  EXPECT_EQ(GetMonthByName("dEc"), 12);
  EXPECT_EQ(GetMonthByName("Dez"), 0);
}

TEST(CRHttpMessages, HttpDatesInAllThreeForms) {
  // The same instant is written in RFC 1123, RFC 850 and asctime forms.
  const TDateTime want = EncodeDate(1994, 11, 6) + EncodeTime(8, 49, 37, 0);
  struct Case {
    const char* text;
    TDateTime want;
  } const cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", want},
      {"Sunday, 06-Nov-94 08:49:37 GMT", want},
      {"Sun Nov  6 08:49:37 1994", want},
      {"Sun Nov 16 08:49:37 1994", want + 10},
      {"Thursday, 01-Jan-51 00:00:00 GMT", EncodeDate(2051, 1, 1)},
      {"Thursday, 01-Jan-52 00:00:00 GMT", EncodeDate(1952, 1, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(HttpStrToDateTime(c.text), c.want);
  }
  // Output is always the RFC 1123 form with zero-padded fields.
  EXPECT_EQ(DateTimeToHttpStr(want), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(DateTimeToHttpStr(EncodeDate(2026, 1, 3) + EncodeTime(1, 2, 3, 0)), "Sat, 03 Jan 2026 01:02:03 GMT");
}

TEST(CRHttpMessages, BadHttpDatesRaiseConversionErrors) {
  // Each of these fails the shape checks (length, digit positions, the GMT suffix) and raises the
  // parser's own message rather than a date error.
  const char* const badFormat[] = {
      "",
      "GMT",
      "Sun, 06 Nov 1994 08:49:37 GM",   // not GMT: asctime of the wrong length
      "Sun, 06 Nov 1994 08:49:37  GMT",  // RFC 1123 one too long
      "Sun, 0x Nov 1994 08:49:37 GMT",  // a non-digit where a digit belongs
      "Sun Nov  6 08:4:;37 1994",
      "Sunday, 06-Nov-9- 08:49:37 GMT",
      "x,GMT",
  };
  for (const char* s : badFormat) {
    SCOPED_TRACE(s);
    try {
      HttpStrToDateTime(s);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid date format");
    }
  }
  // A month name that matches nothing and day 31 of a short month are the
  // platform's own date errors.
  EXPECT_THROW(HttpStrToDateTime("Sun, 06 Foo 1994 08:49:37 GMT"), EConvertError);
  EXPECT_THROW(HttpStrToDateTime("Sun, 31 Nov 1994 08:49:37 GMT"), EConvertError);
  // Hour 25 has the right shape and fails only when the time is encoded.
  EXPECT_THROW(HttpStrToDateTime("Sun, 06 Nov 1994 25:49:37 GMT"), EConvertError);
}

TEST(CRHttpMessages, Versions) {
  EXPECT_EQ(TCRVersion(1, 1).ToString(), "1.1");
  // Parts equal to -1 are left out, so a missing build with revision 5 prints as "1.1.5".
  EXPECT_EQ(TCRVersion(1, 1, -1, 5).ToString(), "1.1.5");
  EXPECT_EQ(TCRVersion(2, 0, 7).ToString(), "2.0.7");
  struct Good {
    const char* text;
    Integer major, minor, build, revision;
  } const good[] = {{"1.0", 1, 0, -1, -1}, {"1.2.3.4", 1, 2, 3, 4}, {"10.20.30", 10, 20, 30, -1}};
  for (const auto& g : good) {
    SCOPED_TRACE(g.text);
    TCRVersion v;
    v.Parse(g.text);
    EXPECT_TRUE(v.IsEqual(TCRVersion(g.major, g.minor, g.build, g.revision)));
  }
  // Rejected with one message: fewer than two or more than four parts, empty parts, non-digits (a
  // trailing space, a minus sign), and a number too large for Integer.
  for (const char* bad : {"", "1", "1.2.3.4.5", "1.", ".1", "1..2", "1.a", "1.2 ", "-1.2", "99999999999.1"}) {
    SCOPED_TRACE(bad);
    TCRVersion v;
    try {
      v.Parse(bad);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), "Invalid version format");
    }
  }
}

TEST(CRHttpMessages, StatusTableFindsTheFirstName) {
  // Numbers without a row, such as 0 and 999, give scUnknown.
  const std::pair<Integer, TCRHttpStatusCode> cases[] = {
      {300, scAmbiguous}, {301, scMoved},   {302, scFound},         {303, scRedirectMethod}, {307, scRedirectKeepVerb},
      {200, scOK},        {0, scUnknown},   {999, scUnknown},       {503, scServiceUnavailable}, {426, scUpgradeRequired}};
  for (const auto& [code, want] : cases) EXPECT_EQ(ConvertToStatusCode(code), want) << code;
  // Every name reads back as a name with the same number.
  for (int i = 0; i < kHttpStatusCodeCount; ++i)
    EXPECT_EQ(Http_Status_Code[ConvertToStatusCode(Http_Status_Code[i])], Http_Status_Code[i]);
}

TEST(CRHttpMessages, ValueObjectsCopyOnlyOntoTheirOwnClass) {
  TCRWebProxy proxy;
  proxy.SetAddress("p");
  proxy.SetPort(3128);
  proxy.SetCredentials(TCRNetworkCredential("u", "pw", "d"));
  TCRWebProxy copy;
  // Copies the address, the port and the whole credential, domain included.
  copy.Assign(&proxy);
  EXPECT_EQ(copy.Address(), "p");
  EXPECT_EQ(copy.Port(), 3128);
  EXPECT_EQ(copy.Credentials().Password(), "pw");
  EXPECT_EQ(copy.Credentials().Domain(), "d");
  TCRVersion v;
  // Assigning a proxy to a version raises EConvertError instead of copying.
  EXPECT_THROW(v.Assign(&proxy), EConvertError);
}

}  // namespace
}  // namespace varnoth
