// HTTP value types and text helpers: version, credentials, proxy, cache
// policy, status table, URL splitting, default ports and HTTP dates.
#include <cstring>

#include "net/CRHttp.h"
#include "platform/SysUtils.h"

namespace varnoth {

// Indexed by TCRRequestMethod, so the order must match the enumeration: rmPOST (3) gives "POST".
const char* const SRequestMethod[8] = {"GET", "HEAD", "OPTIONS", "POST", "PUT", "DELETE", "TRACE", "CONNECT"};

// Entry i is the number of the TCRHttpStatusCode enumerator at position i. Some numbers repeat
// (301 at scMoved and scMovedPermanently), and ConvertToStatusCode returns the first match. The
// final 0 belongs to scUnknown.
const Integer Http_Status_Code[kHttpStatusCodeCount] = {
    202, 300, 502, 400, 409, 100, 201, 417, 403, 302, 504, 410, 505, 500, 411, 405,
    301, 301, 300, 204, 203, 406, 404, 501, 304, 200, 206, 402, 412, 407, 302, 307,
    303, 416, 413, 408, 414, 205, 303, 503, 101, 307, 401, 415, 306, 426, 305, 0};

namespace {

// Starts on Sunday; DateTimeToHttpStr indexes it with (wd + 6) % 7, so wd 1 gives "Sun" and wd 7
// gives "Sat".
const char* const kWkDay[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct PortRow {
  const char* scheme;
  const char* port;
};
// Schemes keep their colon, as ParseURL leaves them, so DefaultPort can compare the Scheme part
// directly.
const PortRow kPorts[16] = {{"http:", "80"},    {"https:", "443"},  {"ftp:", "21"},    {"telnet:", "23"},
                            {"smtp:", "25"},    {"whois:", "43"},   {"whois++:", "63"}, {"gopher:", "70"},
                            {"pop3:", "110"},   {"nntp:", "119"},   {"news:", "119"},  {"imap2:", "143"},
                            {"irc:", "194"},    {"wais:", "210"},   {"imap3:", "220"}, {"ldap:", "389"}};

[[noreturn]] void InvalidVersion() { throw EConvertError("Invalid version format"); }
[[noreturn]] void InvalidDate() { throw EConvertError("Invalid date format"); }

// Removes and answers the text of s from the first `c` on; `keep` keeps `c`
// at the front of the answer.
String CutFrom(String& s, char c, bool keep) {
  const size_t p = s.find(c);
  // When c is absent, s stays whole and the answer is empty, so callers get an empty part rather
  // than an error.
  if (p == String::npos) return {};
  String r = s.substr(keep ? p : p + 1);
  s.erase(p);
  return r;
}

bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

}  // namespace

// ---- TCRVersion ----------------------------------------------------------------

String TCRVersion::ToString() const {
  String s = IntToStr(FMajor) + "." + IntToStr(FMinor);
  if (FBuild >= 0) s += "." + IntToStr(FBuild);
  if (FRevision >= 0) s += "." + IntToStr(FRevision);
  return s;
}

// A virtual '.' after the last character lets the final number be stored by the same branch as the
// others. For "1.1" this gives {1, 1, -1, -1}. An empty piece ("1..2", "1.", ""), a fifth number
// or a value above 0x7FFFFFFF raises. The members change only after the whole text passed.
void TCRVersion::Parse(const String& text) {
  Integer parts[4] = {0, 0, -1, -1};
  int index = 0;
  Int64 value = 0;
  bool digits = false;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 0x7FFFFFFF) InvalidVersion();
      digits = true;
    } else if (c == '.') {
      if (!digits || index == 4) InvalidVersion();
      parts[index++] = Integer(value);
      value = 0;
      digits = false;
    } else {
      InvalidVersion();
    }
  }
  // A single number such as "1" leaves index at 1 and is refused.
  if (index < 2) InvalidVersion();
  FMajor = parts[0];
  FMinor = parts[1];
  FBuild = parts[2];
  FRevision = parts[3];
}

bool TCRVersion::IsEqual(const TCRVersion& other) const {
  return FMajor == other.FMajor && FMinor == other.FMinor && FBuild == other.FBuild &&
         FRevision == other.FRevision;
}

// Copies only into another TCRVersion; any other target goes to the base class.
void TCRVersion::AssignTo(TPersistent* dest) const {
  if (auto* d = dynamic_cast<TCRVersion*>(dest)) {
    d->FMajor = FMajor;
    d->FMinor = FMinor;
    d->FBuild = FBuild;
    d->FRevision = FRevision;
    return;
  }
  TPersistent::AssignTo(dest);
}

void TCRNetworkCredential::AssignTo(TPersistent* dest) const {
  if (auto* d = dynamic_cast<TCRNetworkCredential*>(dest)) {
    d->FDomain = FDomain;
    d->FPassword = FPassword;
    d->FUserName = FUserName;
    return;
  }
  TPersistent::AssignTo(dest);
}

void TCRWebProxy::AssignTo(TPersistent* dest) const {
  if (auto* d = dynamic_cast<TCRWebProxy*>(dest)) {
    d->FAddress = FAddress;
    d->FPort = FPort;
    // Nested Assign copies the credentials field by field instead of sharing them.
    d->FCredentials.Assign(&FCredentials);
    return;
  }
  TPersistent::AssignTo(dest);
}

void TCRRequestCachePolicy::AssignTo(TPersistent* dest) const {
  if (auto* d = dynamic_cast<TCRRequestCachePolicy*>(dest)) {
    d->FLevel = FLevel;
    return;
  }
  TPersistent::AssignTo(dest);
}

// ---- tables -----------------------------------------------------------------------

TCRHttpStatusCode ConvertToStatusCode(Integer code) {
  // A linear scan where the first match wins, so 300 gives scAmbiguous, not scMultipleChoices.
  for (int i = 0; i < kHttpStatusCodeCount; ++i)
    if (Http_Status_Code[i] == code) return TCRHttpStatusCode(i);
  return scUnknown;
}

String DefaultPort(const String& scheme) {
  for (const auto& row : kPorts)
    if (SameText(scheme, row.scheme)) return row.port;
  return "80";
}

// ---- URL -----------------------------------------------------------------------------

TCRUrlParts ParseURL(const String& url) {
  TCRUrlParts r;
  String s = url;
  r.Fragment = CutFrom(s, '#', true);

  r.Scheme = "http:";
  if (s.size() > 2) {
    size_t i = 0;
    while (i + 1 < s.size() && IsSchemeChar(s[i])) ++i;
    // A scheme needs ':' followed by '/', so "localhost:8080/x" keeps the default "http:" and its
    // port is found later.
    if (s[i] == ':' && i + 1 < s.size() && s[i + 1] == '/') {
      r.Scheme = s.substr(0, i + 1);
      s.erase(0, i + 1);
    }
  }

  if (s.compare(0, 2, "//") == 0) {
    const size_t p = s.find('/', 2);
    r.NetworkLocation = s.substr(2, p == String::npos ? String::npos : p - 2);
    s.erase(0, p == String::npos ? s.size() : p);
  } else if (!s.empty() && s[0] == '/') {
    // no network location
  } else {
    const size_t p = s.find('/');
    r.NetworkLocation = s.substr(0, p);
    s.erase(0, p == String::npos ? s.size() : p);
  }

  r.Query = CutFrom(s, '?', true);
  r.Parameters = CutFrom(s, ';', true);
  const size_t slash = s.rfind('/');
  // A dot anywhere in what remains makes the text after the last slash the Resource and leaves the
  // Path ending in '/'.
  if (s.find('.') != String::npos && slash != String::npos) {
    r.Resource = s.substr(slash + 1);
    s.erase(slash + 1);
  }
  r.Path = s.empty() ? String("/") : s;

  if (!r.NetworkLocation.empty()) {
    const size_t at = r.NetworkLocation.find('@');
    if (at != String::npos) {
      String user = r.NetworkLocation.substr(0, at);
      r.NetworkLocation.erase(0, at + 1);
      r.Password = CutFrom(user, ':', false);
      r.User = user;
    }
    // A bracketed IPv6 literal keeps its colons; the port starts after "]".
    size_t from = 0;
    if (!r.NetworkLocation.empty() && r.NetworkLocation[0] == '[') {
      const size_t close = r.NetworkLocation.find(']');
      // "[::1]:8080" finds "]" at 4, so the port search starts there and gives Port ":8080".
      // Without a closing bracket, no port is split off.
      from = close == String::npos ? r.NetworkLocation.size() : close;
    }
    const size_t colon = r.NetworkLocation.find(':', from);
    if (colon != String::npos) {
      r.Port = r.NetworkLocation.substr(colon);
      r.NetworkLocation.erase(colon);
    }
  }
  return r;
}

// ---- dates --------------------------------------------------------------------------

String DateTimeToHttpStr(TDateTime value) {
  Word y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  const Word wd = DayOfWeek(value);
  // Pads to two digits ("6" becomes "06"); the year is not padded.
  auto two = [](Word v) { return (v < 10 ? String("0") : String()) + IntToStr(v); };
  // A month outside 1..12 gives an empty month name instead of reading past the table.
  return String(kWkDay[(wd + 6) % 7]) + ", " + two(d) + " " + (mo >= 1 && mo <= 12 ? kMonthNames[mo - 1] : "") +
         " " + IntToStr(y) + " " + two(h) + ":" + two(mi) + ":" + two(s) + " GMT";
}

// Words are counted from 1: NthWord("a b c", " ", 2) gives "b". The answer is empty for n < 1, an
// empty text, or fewer than n words. With an empty delimiter, n = 1 gives the whole text.
String NthWord(const String& text, const String& delimiter, Integer n) {
  if (text.empty() || n < 1) return {};
  size_t start = 0;
  for (Integer i = 1; i < n; ++i) {
    const size_t p = delimiter.empty() ? String::npos : text.find(delimiter, start);
    if (p == String::npos) return {};
    start = p + delimiter.size();
  }
  const size_t p = delimiter.empty() ? String::npos : text.find(delimiter, start);
  return text.substr(start, p == String::npos ? String::npos : p - start);
}

Integer GetMonthByName(const String& name) {
  for (int i = 0; i < 12; ++i)
    if (SameText(name, kMonthNames[i])) return i + 1;
  return 0;
}

TDateTime HttpStrToDateTime(const String& text) {
  // 1-based positions as the three formats are described; every digit checked.
  auto digit = [&](size_t pos) -> Word {
    const char c = text[pos - 1];
    if (c < '0' || c > '9') InvalidDate();
    return Word(c - '0');
  };
  auto num = [&](size_t pos, size_t len) {
    Word v = 0;
    for (size_t i = 0; i < len; ++i) v = Word(v * 10 + digit(pos + i));
    return v;
  };
  auto month = [&](size_t pos) { return Word(GetMonthByName(text.substr(pos - 1, 3))); };

  const size_t n = text.size();
  Word year, mon, day, hour, min, sec;
  // Without a "GMT" suffix only asctime fits. In "Sun Nov  6 08:49:37 1994", a space at position 9
  // means a one-digit day at position 10. Every length is checked before any index, so each
  // position read lies inside the text.
  if (n < 3 || text.compare(n - 3, 3, "GMT") != 0) {
    if (n != 24) InvalidDate();
    day = text[8] == ' ' ? digit(10) : num(9, 2);
    mon = month(5);
    hour = num(12, 2);
    min = num(15, 2);
    sec = num(18, 2);
    year = num(21, 4);
  } else if (n >= 4 && text[3] == ',') {
    // "Sun, 06 Nov 1994 08:49:37 GMT" is exactly 29 characters.
    if (n != 29) InvalidDate();
    day = num(6, 2);
    mon = month(9);
    year = num(13, 4);
    hour = num(18, 2);
    min = num(21, 2);
    sec = num(24, 2);
  } else {
    // RFC 850, e.g. "Sunday, 06-Nov-94 08:49:37 GMT". The comma at 6 makes p 7, and the length
    // must be p + 23 = 30.
    const size_t comma = text.find(',');
    const size_t p = comma == String::npos ? 0 : comma + 1;
    if (n != p + 23) InvalidDate();
    day = num(p + 2, 2);
    mon = month(p + 5);
    const Word yy = num(p + 9, 2);
    // Two-digit years pivot at 52: "51" becomes 2051 and "52" becomes 1952.
    year = Word(yy < 52 ? 2000 + yy : 1900 + yy);
    hour = num(p + 12, 2);
    min = num(p + 15, 2);
    sec = num(p + 18, 2);
  }
  // An unknown month name gives 0, which is left to EncodeDate to refuse.
  const TDateTime date = EncodeDate(year, mon, day);
  const TDateTime time = EncodeTime(hour, min, sec, 0);
  // Before day zero the value is negative and the time fraction counts away from zero, so -1 with
  // 0.25 gives -1.25.
  return date < 0 ? date - time : date + time;
}

}  // namespace varnoth
