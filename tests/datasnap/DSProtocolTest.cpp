#include "platform/datasnap/DSProtocol.h"

#include <gtest/gtest.h>

namespace varnoth {
namespace {

// Copies the string's characters byte for byte, so frames and parsers can be fed text literals.
TBytes Bytes(const String& s) { return TBytes(s.begin(), s.end()); }

TEST(TDSFrameDecoder, SplitsAStreamFedInPieces) {
  TBytes stream;
  // Three frames: a five-byte body, an empty body, and a 70000-byte body whose length (0x11170)
  // needs more than two of the four header bytes.
  DSAppendFrame(Bytes("first"), stream);
  DSAppendFrame(Bytes(""), stream);
  DSAppendFrame(Bytes(String(70000, 'z')), stream);
  // Piece sizes: 1 byte splits every header, 3 splits headers across feeds, 4096 splits the big
  // body, and 1<<20 is larger than the whole 70013-byte stream, so everything arrives in one Feed.
  for (std::size_t piece : {1u, 3u, 4096u, 1u << 20}) {
    TDSFrameDecoder decoder;
    std::vector<TBytes> got;
    TBytes message;
    for (std::size_t i = 0; i < stream.size(); i += piece) {
      // The last piece may be short. With piece 4096 at i = 69632, only 70013 - 69632 = 381 bytes
      // remain and are fed.
      decoder.Feed(stream.data() + i, std::min(piece, stream.size() - i));
      // One feed can complete several frames, so every ready message is drained before the next
      // feed.
      for (;;) {
        // Ready tells beforehand whether Next has a message.
        bool ready = decoder.Ready();
        bool next = decoder.Next(message);
        // Ready and Next must agree on every call, including the final call that finds no message.
        ASSERT_EQ(ready, next) << piece << " at " << i;
        if (!next) break;
        got.push_back(message);
      }
    }
    ASSERT_EQ(got.size(), 3u) << piece;
    EXPECT_EQ(got[0], Bytes("first"));
    EXPECT_TRUE(got[1].empty());
    EXPECT_EQ(got[2].size(), 70000u);
    // Nothing may stay buffered once all three frames are taken: each header and body was consumed
    // exactly.
    EXPECT_EQ(decoder.Buffered(), 0u);
  }
}

TEST(TDSFrameDecoder, RefusesALengthOverTheCapFromTheHeaderAlone) {
  // Only the four length bytes arrive: the refusal cannot depend on a body.
  for (std::uint32_t length : {std::uint32_t(DSMaxMessageSize + 1), 0xFFFFFFFFu}) {
    TDSFrameDecoder decoder;
    // The length is written most significant byte first, matching the header that DSAppendFrame
    // produces.
    Byte header[4] = {Byte(length >> 24), Byte(length >> 16), Byte(length >> 8), Byte(length)};
    decoder.Feed(header, 4);
    EXPECT_TRUE(decoder.Ready());  // nothing more to read: Next refuses
    TBytes message;
    EXPECT_THROW(decoder.Next(message), EDSProtocolError);
  }
  // A length exactly at the cap is accepted. Ready stays false because the body is still missing,
  // and Next returns false instead of throwing.
  TDSFrameDecoder atCap;
  std::uint32_t cap = std::uint32_t(DSMaxMessageSize);
  Byte header[4] = {Byte(cap >> 24), Byte(cap >> 16), Byte(cap >> 8), Byte(cap)};
  atCap.Feed(header, 4);
  EXPECT_FALSE(atCap.Ready());
  TBytes message;
  EXPECT_FALSE(atCap.Next(message));  // allowed, waits for the body
}

// A call is an object with string "class" and "method" and an optional "params" array.
TEST(DSParseCall, AcceptsCallsAndRejectsEverythingElse) {
  TDSCallRequest call;
  // The params keep their JSON types: the number 1 and the string "2" are not converted.
  String good = R"({"class":"TMethods","method":"Add","params":[1,"2"]})";
  ASSERT_TRUE(DSParseCall(reinterpret_cast<const Byte*>(good.data()), good.size(), call));
  EXPECT_EQ(call.ClassName, "TMethods");
  EXPECT_EQ(call.MethodName, "Add");
  EXPECT_EQ(call.Params, TJSONValue::parse(R"([1,"2"])"));
  // With "params" absent, Params becomes an empty array rather than staying at its previous value.
  String noParams = R"({"class":"C","method":"M"})";
  ASSERT_TRUE(DSParseCall(reinterpret_cast<const Byte*>(noParams.data()), noParams.size(), call));
  EXPECT_TRUE(call.Params.is_array() && call.Params.empty());

  // Rejected inputs: empty text, non-objects, a truncated object, a missing method, a non-string
  // class, params given as an object, nesting 1000 deep, and text after the object.
  for (const String& bad : std::vector<String>{"", "null", "[]", "{", R"({"class":"C"})", R"({"class":1,"method":"M"})",
                     R"({"class":"C","method":"M","params":{}})", String(1000, '[') + String(1000, ']'),
                     "{\"class\":\"C\",\"method\":\"M\"} trailing"}) {
    // Only the first 40 characters are printed, to keep the 2000-character nested case readable.
    EXPECT_FALSE(DSParseCall(reinterpret_cast<const Byte*>(bad.data()), bad.size(), call)) << bad.substr(0, 40);
  }
}

TEST(DSParseLogin, NeedsBothStrings) {
  TDSLoginRequest login;
  // An empty password is accepted: only the presence and string type of both members matter.
  String good = R"({"user":"u","password":""})";
  ASSERT_TRUE(DSParseLogin(reinterpret_cast<const Byte*>(good.data()), good.size(), login));
  EXPECT_EQ(login.User, "u");
  EXPECT_EQ(login.Password, "");
  // Rejected: a missing password, a non-string password, and text that is not JSON.
  for (String bad : {R"({"user":"u"})", R"({"user":"u","password":1})", "x"})
    EXPECT_FALSE(DSParseLogin(reinterpret_cast<const Byte*>(bad.data()), bad.size(), login)) << bad;
}

TEST(DSDumpJson, NeverRaisesOnInvalidUtf8) {
  // A URL parameter may decode to any bytes; replies must still serialise.
  String reply = DSErrorReply(String("bad \xFF byte"));
  // The 0xFF byte, which is not valid UTF-8, does not make serialisation throw; the checked
  // three-byte sequence appears in the reply in its place.
  EXPECT_NE(reply.find("\xEF\xBF\xBD"), String::npos);
  // A result reply wraps the value under "result", written compactly with no spaces.
  EXPECT_EQ(DSResultReply(TJSONValue::array({"a", 1})), R"({"result":["a",1]})");
}

// The first two segments name the class and method, and both must be non-empty. One trailing slash
// is dropped. Every further segment is percent-decoded on its own, so %2F stays inside its
// parameter, '+' stays literal, and empty segments become empty parameters ("Echo///" gives two).
TEST(DSParseRestPath, DecodesClassMethodAndParameters) {
  struct Case {
    const char* path;
    bool ok;
    const char* cls;
    const char* method;
    std::vector<String> params;
  } cases[] = {
      {"TMethods/ServerTime", true, "TMethods", "ServerTime", {}},
      {"TMethods/ServerTime/", true, "TMethods", "ServerTime", {}},
      {"TMethods/Echo/a%20b/c%2Fd", true, "TMethods", "Echo", {"a b", "c/d"}},
      {"TMethods/Echo//", true, "TMethods", "Echo", {""}},
      {"TMethods/Echo/a//b", true, "TMethods", "Echo", {"a", "", "b"}},
      {"TMethods/Echo/1+1", true, "TMethods", "Echo", {"1+1"}},
      {"TMethods/Echo/%E2%82%AC", true, "TMethods", "Echo", {"\xE2\x82\xAC"}},
      {"TMethods/Echo/a/", true, "TMethods", "Echo", {"a"}},
      {"TMethods/Echo///", true, "TMethods", "Echo", {"", ""}},
      {"", false, "", "", {}},
      {"/", false, "", "", {}},
      {"//", false, "", "", {}},
      {"TMethods", false, "", "", {}},
      {"TMethods/", false, "", "", {}},
      {"TMethods//", false, "", "", {}},
      {"TMethods//Echo", false, "", "", {}},
      {"/Method", false, "", "", {}},
      {"TMethods/Echo/%4", false, "", "", {}},
      {"TMethods/Echo/%zz", false, "", "", {}},
  };
  for (const auto& c : cases) {
    TDSRestPath rest;
    String error;
    // ASSERT stops at the first wrong verdict, so a failed parse is never checked for fields.
    ASSERT_EQ(DSParseRestPath(c.path, rest, error), c.ok) << c.path;
    // Every refusal must also explain itself through the error text.
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(rest.ClassName, c.cls);
    EXPECT_EQ(rest.MethodName, c.method);
    EXPECT_EQ(rest.Params, c.params) << c.path;
  }
}

// GET keeps the name; POST, PUT and DELETE add a prefix.
TEST(DSRestMethodName, MapsVerbsToMethodPrefixes) {
  EXPECT_EQ(DSRestMethodName("GET", "Item"), "Item");
  EXPECT_EQ(DSRestMethodName("POST", "Item"), "updateItem");
  EXPECT_EQ(DSRestMethodName("PUT", "Item"), "acceptItem");
  EXPECT_EQ(DSRestMethodName("DELETE", "Item"), "cancelItem");
  // Any other verb maps to an empty name.
  EXPECT_EQ(DSRestMethodName("PATCH", "Item"), "");
}

// The key is matched regardless of case and may follow other comma-separated items. Its value ends
// at the next comma, and an absent key gives an empty string.
TEST(DSPragmaSession, FindsTheSessionToken) {
  EXPECT_EQ(DSPragmaSession("dssession=abc,dssessionexpires=1200000"), "abc");
  EXPECT_EQ(DSPragmaSession("no-cache, DSSession=xyz"), "xyz");
  EXPECT_EQ(DSPragmaSession("no-cache"), "");
  EXPECT_EQ(DSPragmaSession(""), "");
}

// The scheme word is matched regardless of case. Only the first colon splits, so the password may
// itself contain colons.
TEST(DSDecodeBasicAuth, SplitsUserAndPasswordAtTheFirstColon) {
  String user, password;
  ASSERT_TRUE(DSDecodeBasicAuth("Basic " + DSBase64Encode("YrdDSserver:pa:ss"), user, password));
  EXPECT_EQ(user, "YrdDSserver");
  EXPECT_EQ(password, "pa:ss");
  // A lone colon gives an empty user and an empty password, which still counts as success.
  ASSERT_TRUE(DSDecodeBasicAuth("basic " + DSBase64Encode(":"), user, password));
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  // Refused: an empty header, another scheme, characters outside Base64, decoded text without a
  // colon, and data after the padding.
  for (const String& bad : std::vector<String>{"", "Bearer abc", "Basic !!!", "Basic " + DSBase64Encode("nocolon"), "Basic YQ==YQ"})
    EXPECT_FALSE(DSDecodeBasicAuth(bad, user, password)) << bad;
  // Padding follows the input length modulo 3: one byte gives two '=', two bytes give one, three
  // bytes give none.
  EXPECT_EQ(DSBase64Encode("a"), "YQ==");
  EXPECT_EQ(DSBase64Encode("ab"), "YWI=");
  EXPECT_EQ(DSBase64Encode("abc"), "YWJj");
}

// The value counts days from the zero day. Its fraction is the time of day, so 0.5 is
// 12:00:00.000.
TEST(DSDateTimeToText, FormatsDaysSince1899) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "1899-12-30 00:00:00.000"},
      {43000.5, "2017-09-22 12:00:00.000"},
      {-1.25, "1899-12-29 06:00:00.000"},  // whole part is the day, fraction the time
      {2.999999999, "1900-01-02 00:00:00.000"},  // rounding carries into the next day
      {36526.0 + 1.0 / 86400000.0 * 1234.4, "2000-01-01 00:00:01.234"},
      {-693593.0, "0001-01-01 00:00:00.000"},
      {2958465.5, "9999-12-31 12:00:00.000"},
  };
  // 2.999999999 falls 1e-9 day (about 0.0864 ms) short of day 3 and rounds up into it. The 1234.4
  // ms case rounds down to .234.
  for (const auto& c : cases) EXPECT_EQ(DSDateTimeToText(c.value), c.text) << c.value;
  // Values just beyond either end of the range, NaN and infinity all throw EConvertError instead
  // of producing text.
  for (double bad : {-693594.5, 2958466.0, std::nan(""), HUGE_VAL})
    EXPECT_THROW(DSDateTimeToText(bad), EConvertError) << bad;
}

// Only the length (32) and the inequality of two consecutive ids are checked.
TEST(DSNewSessionId, IsLongAndUnpredictable) {
  String a = DSNewSessionId(), b = DSNewSessionId();
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace varnoth
