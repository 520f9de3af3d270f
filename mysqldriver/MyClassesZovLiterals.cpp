// SQL literals of parameter values for text execution, and the escaping of
// quoted strings by the session's character set and SQL mode.
//
// A value never reaches the statement as SQL of its own: numbers are
// converted (a text that is no number raises the conversion error), every
// other value is a quoted, escaped string. The escaping follows the server's
// lexer: in a multi-byte character set a valid character is copied whole (its
// second byte may be a quote or a backslash), a lead byte without a valid
// trail is escaped on its own.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/MemDataBlob.h"
#include "core/MemDataTypes.h"
#include "mysqldriver/MyClassesZov.h"
#include "mysqldriver/MyConstsZov.h"
#include "platform/Bcd.h"
#include "platform/CodePages.h"
#include "platform/DateTime.h"
#include "platform/SysUtils.h"

namespace varnoth {

// ---- multi-byte character sets -------------------------------------------------------

MyMultiByteRule MultiByteRuleOf(const String& Charset) {
  // Exact, case-sensitive comparison; cp932 shares the Sjis rule, and every charset not listed
  // maps to None.
  if (Charset == "gbk") return MyMultiByteRule::Gbk;
  if (Charset == "big5") return MyMultiByteRule::Big5;
  if (Charset == "sjis" || Charset == "cp932") return MyMultiByteRule::Sjis;
  if (Charset == "euckr") return MyMultiByteRule::EucKr;
  if (Charset == "gb2312") return MyMultiByteRule::Gb2312;
  return MyMultiByteRule::None;
}

// Returns 2 when p starts a valid two-byte character under the rule, else 0; with fewer than two
// bytes left the result is 0, so a lead byte at the very end is handled as a single byte.
Integer MultiByteCharLength(MyMultiByteRule Rule, const Byte* p, const Byte* end) {
  if (end - p < 2) return 0;
  const Byte lead = p[0];
  const Byte trail = p[1];
  auto in = [](Byte b, Byte lo, Byte hi) { return b >= lo && b <= hi; };
  bool valid = false;
  switch (Rule) {
    case MyMultiByteRule::None: return 0;
    case MyMultiByteRule::Gbk: valid = in(lead, 0x81, 0xFE) && (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFE)); break;
    case MyMultiByteRule::Big5: valid = in(lead, 0xA1, 0xF9) && (in(trail, 0x40, 0x7E) || in(trail, 0xA1, 0xFE)); break;
    case MyMultiByteRule::Sjis:
      valid = (in(lead, 0x81, 0x9F) || in(lead, 0xE0, 0xFC)) && (in(trail, 0x40, 0x7E) || in(trail, 0x80, 0xFC));
      break;
    case MyMultiByteRule::EucKr:
      valid = in(lead, 0x81, 0xFE) && (in(trail, 0x41, 0x5A) || in(trail, 0x61, 0x7A) || in(trail, 0x81, 0xFE));
      break;
    case MyMultiByteRule::Gb2312: valid = in(lead, 0xA1, 0xF7) && in(trail, 0xA1, 0xFE); break;
  }
  return valid ? 2 : 0;
}

// The lead ranges match the lead tests in MultiByteCharLength, so a byte that passes here after
// failing there is a lead whose trail is invalid.
bool IsMultiByteLead(MyMultiByteRule Rule, Byte b) {
  switch (Rule) {
    case MyMultiByteRule::None: return false;
    case MyMultiByteRule::Gbk:
    case MyMultiByteRule::EucKr: return b >= 0x81 && b <= 0xFE;
    case MyMultiByteRule::Big5: return b >= 0xA1 && b <= 0xF9;
    case MyMultiByteRule::Sjis: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case MyMultiByteRule::Gb2312: return b >= 0xA1 && b <= 0xF7;
  }
  return false;
}

namespace {

// The escape letter of each byte that needs a backslash, else 0.
constexpr std::array<char, 256> EscapeLetters() {
  // Every other entry stays 0, meaning the byte is copied unchanged.
  std::array<char, 256> t{};
  t[0] = '0';
  t[Byte('\n')] = 'n';
  t[Byte('\r')] = 'r';
  t[26] = 'Z';
  t[Byte('"')] = '"';
  t[Byte('\'')] = '\'';
  t[Byte('\\')] = '\\';
  return t;
}
constexpr std::array<char, 256> kEscapeLetters = EscapeLetters();

}  // namespace

// Writes the quoted literal to Dest and returns its length; Dest needs 2 * Len + 2 bytes, the case
// where every byte is escaped plus both quotes. Without backslashes only quotes are doubled.
size_t EscapeMySQLString(const Byte* p, size_t Len, Byte* Dest, bool Backslashes, MyMultiByteRule Rule) {
  Byte* out = Dest;
  *out++ = '\'';
  const Byte* end = p + Len;
  // This table path matches the switch below byte for byte; it is taken only when no multi-byte
  // rule applies, because a single table lookup cannot see a trail byte.
  if (Backslashes && Rule == MyMultiByteRule::None) {
    // Runs of bytes that stay as they are, copied at once: most of a text.
    while (p < end) {
      const Byte* run = p;
      while (p < end && !kEscapeLetters[*p]) ++p;
      std::memcpy(out, run, size_t(p - run));
      out += p - run;
      // Leaves when the run reaches the end, so the closing quote follows the copied bytes
      // directly.
      if (p == end) break;
      *out++ = '\\';
      *out++ = Byte(kEscapeLetters[*p++]);
    }
    *out++ = '\'';
    return size_t(out - Dest);
  }
  while (p < end) {
    const Byte b = *p;
    if (!Backslashes) {
      // Only the quote ends a string then; it is never a trail byte.
      if (b == '\'') *out++ = '\'';
      *out++ = b;
      ++p;
      continue;
    }
    // Tested before the escapes: in Sjis, lead 0x81 with trail 0x5C (a backslash) is copied as two
    // bytes, whereas escaping the 0x5C would split the character.
    if (const Integer n = MultiByteCharLength(Rule, p, end); n > 0) {
      std::memcpy(out, p, size_t(n));
      out += n;
      p += n;
      continue;
    }
    if (IsMultiByteLead(Rule, b)) {
      // The lexer takes the byte after a backslash alone, so the next byte
      // cannot join it into a character.
      *out++ = '\\';
      *out++ = b;
      ++p;
      continue;
    }
    // The same escapes as kEscapeLetters; any other byte, including a high byte that is no lead
    // under the rule, is copied.
    switch (b) {
      case 0: *out++ = '\\', *out++ = '0'; break;
      case '\n': *out++ = '\\', *out++ = 'n'; break;
      case '\r': *out++ = '\\', *out++ = 'r'; break;
      case 26: *out++ = '\\', *out++ = 'Z'; break;
      case '"': *out++ = '\\', *out++ = '"'; break;
      case '\'': *out++ = '\\', *out++ = '\''; break;
      case '\\': *out++ = '\\', *out++ = '\\'; break;
      default: *out++ = b;
    }
    ++p;
  }
  *out++ = '\'';
  return size_t(out - Dest);
}

// The UTF-16 form needs no multi-byte rule, because each code unit is tested on its own and
// surrogate units never equal an escaped ASCII character; the reserve covers the case where every
// unit is escaped.
WideString EscapeMySQLWideString(const WideChar* p, size_t Len, bool Backslashes) {
  WideString out;
  out.reserve(2 * Len + 2);
  out += u'\'';
  for (size_t i = 0; i < Len; ++i) {
    const WideChar c = p[i];
    if (!Backslashes) {
      if (c == u'\'') out += u'\'';
      out += c;
      continue;
    }
    switch (c) {
      case 0: out += u"\\0"; break;
      case u'\n': out += u"\\n"; break;
      case u'\r': out += u"\\r"; break;
      case 26: out += u"\\Z"; break;
      case u'"': out += u"\\\""; break;
      case u'\'': out += u"\\'"; break;
      case u'\\': out += u"\\\\"; break;
      default: out += c;
    }
  }
  out += u'\'';
  return out;
}

namespace {

// ---- numbers without the locale ------------------------------------------------------

[[noreturn]] void NotANumber(const String& Text, const char* Kind) {
  throw EConvertError(Format("'%s' is not a valid %s", Text, Kind));
}

String Trimmed(const String& Text) { return Trim(Text); }

// from_chars takes neither a leading '+' nor whitespace, hence the trim and the skip; it ignores
// the locale, so "1,5" fails and "1.5e3" gives 1500.
double ParseDouble(const String& Text) {
  const String s = Trimmed(Text);
  double value = 0;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  const auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // Empty text, out-of-range values and trailing characters all raise EConvertError quoting the
  // untrimmed text.
  if (s.empty() || ec != std::errc() || ptr != last) NotANumber(Text, "floating point value");
  return value;
}

// The shortest text that reads back as the same double.
String DoubleText(double Value) {
  // Infinity and NaN have no SQL literal, so they raise before any text is built.
  if (!std::isfinite(Value)) throw EConvertError("Invalid floating point value for SQL: " + FloatToStr(Value));
  char buf[64];
  // to_chars without a format gives the shortest text that reads back the same: 0.1 gives "0.1"
  // and 1e20 gives "1e+20"; 64 bytes is more than any double needs.
  const auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, Value);
  (void)ec;
  return String(buf, ptr);
}

String CurrencyText(Currency Value) {
  const Int64 raw = Value.Raw();
  // Negating in unsigned arithmetic keeps the result defined even for the lowest Int64.
  UInt64 magnitude = raw < 0 ? UInt64(0) - UInt64(raw) : UInt64(raw);
  String text = raw < 0 ? "-" : "";
  text += UIntToStr(magnitude / 10000);
  // Raw counts ten-thousandths: raw -12345 gives "-1" plus fraction 2345, so "-1.2345"; raw 15000
  // gives "1.5" once trailing zeros are dropped; raw 20000 gives "2".
  if (const UInt64 frac = magnitude % 10000; frac != 0) {
    char digits[5];
    std::snprintf(digits, sizeof digits, "%04u", unsigned(frac));
    String f(digits);
    while (f.back() == '0') f.pop_back();
    text += "." + f;
  }
  return text;
}

// An integer parameter's text: integers as they are, other numbers rounded
// as the variant conversion rounds them, texts parsed whole.
String IntegerText(const Variant& Value, Word DataType) {
  // Only dtUInt64 parses text as unsigned, so "-1" is rejected there but accepted for the signed
  // types; the narrower types are not range-checked here.
  const bool isUnsigned = DataType == dtUInt64;
  if (VarIsStr(Value)) {
    const String s = Trimmed(VarToStr(Value));
    const char* first = s.data();
    const char* last = s.data() + s.size();
    if (first != last && *first == '+') ++first;
    if (isUnsigned) {
      UInt64 v = 0;
      const auto [ptr, ec] = std::from_chars(first, last, v);
      if (s.empty() || ec != std::errc() || ptr != last) NotANumber(VarToStr(Value), "integer value");
      return UIntToStr(v);
    }
    Int64 v = 0;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (s.empty() || ec != std::errc() || ptr != last) NotANumber(VarToStr(Value), "integer value");
    return IntToStr(v);
  }
  // A varUInt64 always keeps its unsigned text; under dtUInt64 any variant other than Int64 is
  // also read as unsigned, while an Int64 keeps its sign.
  if (Value.VType() == varUInt64 || (isUnsigned && Value.VType() != varInt64)) return UIntToStr(Value.AsUInt64());
  return IntToStr(Value.AsInt64());
}

// A float parameter: a currency keeps its four decimals, texts are parsed
// with "." whatever the locale says.
String FloatText(const Variant& Value) {
  // Currency and FMTBcd are caught before the generic double path, which would otherwise convert
  // them through AsDouble.
  if (Value.VType() == varCurrency) return CurrencyText(Value.AsCurrency());
  if (Value.VType() == varFMTBcd) return DoubleText(BcdToDouble(Value.AsBcd()));
  if (VarIsStr(Value)) return DoubleText(ParseDouble(VarToStr(Value)));
  return DoubleText(Value.AsDouble());
}

String BcdText(const Variant& Value) {
  if (Value.VType() == varFMTBcd) {
    // Both branches format with '.', so the literal does not depend on the user's locale; a text
    // is parsed as BCD first, so anything that is no number raises here.
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = '.';
    return BcdToStr(Value.AsBcd(), settings);
  }
  if (VarIsStr(Value)) {
    const String s = Trimmed(VarToStr(Value));
    TFormatSettings settings = TFormatSettings::Invariant();
    settings.DecimalSeparator = '.';
    TBcd bcd;
    if (!TryStrToBcd(s, bcd, settings)) NotANumber(VarToStr(Value), "BCD value");
    return BcdToStr(bcd, settings);
  }
  // Any other variant, such as an integer or a double, goes through the float path.
  return FloatText(Value);
}

// Keeps only the last two digits (123 gives "23"), enough for months, days and clock parts.
String TwoDigits(unsigned v) { return String(1, char('0' + v / 10 % 10)) + char('0' + v % 10); }

// Pads up to width but never cuts: 12 with width 4 gives "0012", while 12345 keeps all five
// digits.
String Digits(unsigned v, int width) {
  String s = UIntToStr(v);
  while (Integer(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

String DateText(TDateTime Value) {
  Word y, m, d;
  DecodeDate(Value, y, m, d);
  return Digits(y, 4) + "-" + TwoDigits(m) + "-" + TwoDigits(d);
}

String DateTimeText(TDateTime Value) {
  Word y, m, d, h, n, s, ms;
  DecodeDateTime(Value, y, m, d, h, n, s, ms);
  String text = Digits(y, 4) + "-" + TwoDigits(m) + "-" + TwoDigits(d) + " " + TwoDigits(h) + ":" + TwoDigits(n) +
                ":" + TwoDigits(s);
  // Milliseconds appear only when non-zero, as three digits: 5 ms gives ".005".
  if (ms > 0) text += "." + Digits(ms, 3);
  return text;
}

String TimeText(TDateTime Value) {
  // The day fraction is rounded to whole milliseconds and hours do not wrap at 24, so 1.5 days
  // gives "36:00:00" and -0.25 gives "-6:00:00".
  const double total = std::round(double(Value) * 86400000.0);
  // The 9.0e15 bound keeps the conversion to Int64 in range; NaN and infinities raise as well.
  if (!std::isfinite(total) || std::fabs(total) > 9.0e15) throw EConvertError("Invalid time value for SQL");
  const Int64 signedMs = Int64(total);
  UInt64 ms = signedMs < 0 ? UInt64(-signedMs) : UInt64(signedMs);
  String text = signedMs < 0 ? "-" : "";
  const UInt64 hours = ms / 3600000;
  ms %= 3600000;
  text += UIntToStr(hours) + ":" + TwoDigits(unsigned(ms / 60000)) + ":" + TwoDigits(unsigned(ms / 1000 % 60));
  if (ms % 1000 != 0) text += "." + Digits(unsigned(ms % 1000), 3);
  return text;
}

// The bytes a blob holds as stored: a compressed blob's compressed form.
AnsiString BlobStoredBytes(TBlob* Blob) {
  // Only the first piece is read, after Defrag; an absent or empty first piece gives an empty
  // string.
  Blob->Defrag();
  TPieceHeader* piece = Blob->FirstPiece();
  if (!piece || piece->Used <= 0) return AnsiString();
  return AnsiString(reinterpret_cast<const char*>(PieceData(piece)), size_t(piece->Used));
}

// ---- the two builders ----------------------------------------------------------------

// Literal bytes into an 8-bit builder as they are; into a wide builder each
// byte widened through the ANSI code page, so that narrowing the statement
// with that code page gives the bytes back.
void AppendBytes(AnsiStringBuilder* Ansi, WideStringBuilder* Wide, AnsiStringView Bytes) {
  // Exactly one of Ansi and Wide is non-null, as AppendValue sets them up.
  if (Ansi) {
    Ansi->Append(Bytes);
    return;
  }
  WideString widened;
  widened.reserve(Bytes.size());
  for (char c : Bytes) {
    const WideString w = AnsiToWide(AnsiStringView(&c, 1));
    // Each byte is converted alone; when the code page yields no single character for it, the byte
    // value itself becomes the code unit, so no byte is lost.
    widened += (w.size() == 1 && w[0] != 0xFFFD) ? w[0] : WideChar(Byte(c));
  }
  Wide->Append(std::u16string_view(widened));
}

void AppendText(AnsiStringBuilder* Ansi, WideStringBuilder* Wide, const String& Text) {
  // Unlike AppendBytes, plain text is converted as a whole: to the ANSI code page for an 8-bit
  // builder, from UTF-8 for a wide one.
  if (Ansi)
    Ansi->Append(AnsiStringView(StringToAnsi(Text)));
  else
    Wide->Append(std::u16string_view(UTF8ToWide(Text)));
}

}  // namespace

// ---- public routines -----------------------------------------------------------------

String ChangeDecimalSeparator(const Variant& Value) { return FloatText(Value); }

bool TMySQLConnection::NeedBackslashes() {
  // The server reports the mode with every reply, so a mode switched by the
  // application's own SQL is seen at once.
  if (FMySQL) return (FMySQLAPI->mysql_server_status(FMySQL) & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
  // Without a handle, the value kept in FNeedBackslashes decides.
  return FNeedBackslashes;
}

String TMySQLConnection::SessionCharset() {
  // In Unicode mode the answer is utf8mb4 when that charset was requested or characters take four
  // bytes, otherwise utf8.
  if (FUseUnicode) return FCharset == "utf8mb4" || FDBCharLength == 4 ? "utf8mb4" : "utf8";
  if (!FCharset.empty()) return FCharset;
  // With neither a charset setting nor a handle the result is empty, which MultiByteRuleOf maps to
  // None.
  return FMySQL ? LowerCase(FMySQLAPI->mysql_character_set_name(FMySQL)) : String();
}

AnsiString TMySQLConnection::EscapeAndQuoteStr(const char* p, Integer Len) {
  if (Len < 0) Len = 0;
  // 2 * Len + 2 is the size EscapeMySQLString needs; the buffer is cut to the written length
  // afterwards. A negative Len counts as empty and yields ''.
  AnsiString out(2 * size_t(Len) + 2, '\0');
  // Unicode sessions get no multi-byte rule: UTF-8 trail bytes are all 0x80 or above, so none can
  // be read as a quote or a backslash.
  const MyMultiByteRule rule = FUseUnicode ? MyMultiByteRule::None : MultiByteRuleOf(SessionCharset());
  const size_t n = EscapeMySQLString(reinterpret_cast<const Byte*>(p), size_t(Len),
                                     reinterpret_cast<Byte*>(out.data()), NeedBackslashes(), rule);
  out.resize(n);
  return out;
}

AnsiString TMySQLConnection::EscapeAndQuoteStr(AnsiStringView Value) {
  return EscapeAndQuoteStr(Value.data(), Integer(Value.size()));
}

WideString TMySQLConnection::EscapeAndQuoteWideStr(const WideChar* p, Integer Len) {
  return EscapeMySQLWideString(p, Len < 0 ? 0 : size_t(Len), NeedBackslashes());
}

WideString TMySQLConnection::EscapeAndQuoteWideStr(std::u16string_view Value) {
  return EscapeAndQuoteWideStr(Value.data(), Integer(Value.size()));
}

namespace {

// UTF-16 literal text as the UTF-8 bytes the session reads.
AnsiString WideLiteralToUtf8(const WideString& Literal) {
  const String utf8 = WideToUTF8(Literal);
  return AnsiString(utf8.data(), utf8.size());
}

// 8-bit literal bytes of the ANSI code page as UTF-8 bytes.
AnsiString AnsiLiteralToUtf8(const AnsiString& Literal) {
  const String utf8 = WideToUTF8(AnsiToWide(Literal));
  return AnsiString(utf8.data(), utf8.size());
}

}  // namespace

// Every result is 8-bit bytes: UTF-8 when UseUnicode is set, otherwise bytes escaped under the
// session's own charset. sendAsIs sends a blob's stored bytes, converted for Unicode by the blob's
// own text kind.
AnsiString TMySQLConnection::EscapeAndQuoteVar(const Variant& Data, bool UseUnicode, bool SendBlobCompressed) {
  auto sendAsIs = [&](TBlob* blob) -> AnsiString {
    // An empty blob gives the empty literal without reading any piece.
    if (blob->Size() == 0) return "''";
    const AnsiString bytes = BlobStoredBytes(blob);
    if (!UseUnicode) return EscapeAndQuoteStr(bytes);
    if (blob->IsUnicode()) {
      const WideString text(reinterpret_cast<const WideChar*>(bytes.data()), bytes.size() / 2);
      return WideLiteralToUtf8(EscapeAndQuoteWideStr(text));
    }
    return AnsiLiteralToUtf8(EscapeAndQuoteStr(bytes));
  };

  if ((Data.VType() & varByRef) != 0) {
    // A by-ref variant carries a shared object; anything that is not a blob fails the assertion.
    auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(Data));
    Assert(blob != nullptr, "MyClasses: blob parameter without a blob");
    blob->Defrag();
    auto* compressed = dynamic_cast<TCompressedBlob*>(blob);
    if (SendBlobCompressed) {
      if (!compressed) {
        // Blobs of up to 50 bytes go out uncompressed; larger ones are copied into a new
        // TCompressedBlob and compressed, leaving the caller's blob as it was.
        if (blob->Size() <= 50) return sendAsIs(blob);
        TObjectPtr<TCompressedBlob> copy(new TCompressedBlob(blob->IsUnicode()));
        copy->Assign(blob);
        copy->SetCompressed(true);
        return sendAsIs(copy.get());
      }
      // A TCompressedBlob is switched to compressed in place, so the caller's blob keeps that
      // state after the call.
      compressed->SetCompressed(true);
      return sendAsIs(compressed);
    }
    // Without SendBlobCompressed, a blob not holding compressed data is sent as stored; only a
    // compressed one is read out through Read below.
    if (!compressed || !compressed->GetCompressed()) return sendAsIs(blob);
    // A compressed blob without server-side compression goes out expanded.
    const Cardinal size = blob->Size();
    AnsiString bytes(size, '\0');
    if (size) blob->Read(0, size, bytes.data());
    if (!UseUnicode) return EscapeAndQuoteStr(bytes);
    if (blob->IsUnicode()) {
      const WideString text(reinterpret_cast<const WideChar*>(bytes.data()), bytes.size() / 2);
      return WideLiteralToUtf8(EscapeAndQuoteWideStr(text));
    }
    return AnsiLiteralToUtf8(EscapeAndQuoteStr(bytes));
  }
  // A byte array is escaped as raw bytes even under UseUnicode, so no code page changes its bytes.
  if (Data.VType() == (varArray | varByte)) {
    const TBytes& bytes = Data.Bytes();
    return EscapeAndQuoteStr(reinterpret_cast<const char*>(bytes.data()), Integer(bytes.size()));
  }
  if (UseUnicode) {
    // An 8-bit string is escaped in the ANSI code page and then re-encoded, so its characters, not
    // its raw bytes, reach a UTF-8 session.
    if (Data.VType() == varString) return AnsiLiteralToUtf8(EscapeAndQuoteStr(Data.AsAnsiString()));
    const WideString text = Data.AsWideString();
    if (text.empty()) return "''";
    return WideLiteralToUtf8(EscapeAndQuoteWideStr(text));
  }
  // Without Unicode every remaining variant is taken as an 8-bit string.
  return EscapeAndQuoteStr(Data.AsAnsiString());
}

namespace {

template <class Builder>
void AppendValue(TMySQLConnection& Connection, Builder& SQL, Word DataType, const Variant& Value, bool IsNull,
                 bool UseUnicode, bool SendBlobCompressed) {
  AnsiStringBuilder* ansi = nullptr;
  WideStringBuilder* wide = nullptr;
  if constexpr (std::is_same_v<Builder, AnsiStringBuilder>)
    ansi = &SQL;
  else
    wide = &SQL;
  // literal carries bytes that are already escaped and quoted, plain carries SQL text, and quoted
  // wraps text that needs no escaping, such as dates and times.
  auto literal = [&](const AnsiString& bytes) { AppendBytes(ansi, wide, bytes); };
  auto plain = [&](const String& text) { AppendText(ansi, wide, text); };
  auto quoted = [&](const String& text) { plain("'" + text + "'"); };

  // NULL is tested before the data type, so Value is never converted for a null parameter.
  if (IsNull) return plain("NULL");
  // A zero date under any of the three date and time types becomes the full datetime literal,
  // dtTime included.
  if ((DataType == dtDate || DataType == dtTime || DataType == dtDateTime) && VarToDateTime(Value) == ZeroDate)
    return plain("'0000-00-00 00:00:00'");
  switch (DataType) {
    case dtUnknown:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    // Byte types pass false for UseUnicode, so their bytes are escaped without any charset
    // conversion.
    case dtBlob: return literal(Connection.EscapeAndQuoteVar(Value, false, SendBlobCompressed));
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtMemo:
    case dtWideMemo: return literal(Connection.EscapeAndQuoteVar(Value, UseUnicode, SendBlobCompressed));
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency: return plain(FloatText(Value));
    case dtBCD: {
      // dtBCD goes through Currency, so at most four fractional digits reach the SQL.
      const Currency c = VarIsStr(Value) ? Currency::FromDouble(ParseDouble(VarToStr(Value))) : Value.AsCurrency();
      return plain(CurrencyText(c));
    }
    case dtFMTBCD: return plain(BcdText(Value));
    case dtDate: return quoted(DateText(VarToDateTime(Value)));
    case dtTime: return quoted(TimeText(VarToDateTime(Value)));
    case dtDateTime:
    case dtSQLTimeStamp: return quoted(DateTimeText(VarToDateTime(Value)));
    case dtBoolean:
      // The b'1'/b'0' bit literals are used only with the global switch on and a server primary
      // version of 5 or later.
      if (Connection.ServerPrimaryVer() >= 5 && __UseNewBooleanParamType)
        return plain(VarToBool(Value) ? "b'1'" : "b'0'");
      return plain(VarToBool(Value) ? "1" : "0");
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    // Every integer width goes through IntegerText; only dtUInt64 is parsed as unsigned.
    case dtUInt64: return plain(IntegerText(Value, DataType));
    default:
      // Variants, GUIDs, time stamps with offsets and the rest: their text
      // as a string literal.
      return literal(Connection.EscapeAndQuoteVar(Variant(VarToStr(Value)), UseUnicode, false));
  }
}

}  // namespace

void TMySQLConnection::AppendValueToSQL(AnsiStringBuilder& SQL, Word DataType, const Variant& Value, bool IsNull,
                                        bool UseUnicode, bool SendBlobCompressed) {
  AppendValue(*this, SQL, DataType, Value, IsNull, UseUnicode, SendBlobCompressed);
}

void TMySQLConnection::AppendValueToSQL(WideStringBuilder& SQL, Word DataType, const Variant& Value, bool IsNull,
                                        bool UseUnicode, bool SendBlobCompressed) {
  AppendValue(*this, SQL, DataType, Value, IsNull, UseUnicode, SendBlobCompressed);
}

}  // namespace varnoth
