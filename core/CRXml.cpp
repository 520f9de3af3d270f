/*
 * Converts text to and from XML entities, writes XML through a buffer onto a stream, and reads XML
 * nodes from a stream or a string. XmlTextWriter builds markup in FText and hands it to a
 * StreamWriter at element boundaries. It keeps a stack of open tag names and a stack of positions
 * where the next attribute of an open start tag goes. XmlTextReader keeps unread bytes in FBlocks
 * with the cursor FCurPosition, loads fixed-size blocks on demand and, for a stream source, drops
 * whole consumed blocks. Read picks the node kind from the bytes after "<", and attribute text is
 * lexed by TXmlParser over shared symbol tables.
 */
#include "core/CRXml.h"

#include <algorithm>
#include <cstring>

#include "core/CLRClasses.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"
#include "platform/SysUtils.h"
#include "platform/System.h"

namespace varnoth {

// ---- entities ------------------------------------------------------------------------

namespace {

// Encodes straight into the output: runs without entities are copied whole.
void AppendXMLEncoded(String& out, std::string_view s) {
  // done marks the first byte not yet copied. Example: "a<b" copies "a", then "&#x3c;", and the
  // tail "b" is appended after the loop.
  size_t done = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    std::string_view entity;
    switch (s[i]) {
      case '&': entity = "&#x26;"; break;
      case '\'': entity = "&#x27;"; break;
      case '"': entity = "&#x22;"; break;
      case '<': entity = "&#x3c;"; break;
      case '>': entity = "&#x3e;"; break;
      default: continue;
    }
    out.append(s, done, i - done);
    out += entity;
    done = i + 1;
  }
  out.append(s, done);
}

// One encoded text and the single character it decodes to.
struct Entity {
  std::string_view text;
  char ch;
};
// Replacing each entity over the whole text in turn would decode "&#x26;#13;"
// twice; one pass over this table turns every entity back exactly once.
constexpr Entity kXmlEntities[] = {{"&#x27;", '\''}, {"&#x39;", '\''}, {"&#x92;", '\''}, {"&#x96;", '\''},
                                   {"&#x22;", '"'},  {"&#x3c;", '<'},  {"&#x3e;", '>'},  {"&#x26;", '&'},
                                   {"&#13;", '\r'},  {"&#10;", '\n'}};
// Named HTML entities, tried only when no XML entity matched and the caller asked for HTML
// decoding.
constexpr Entity kHtmlEntities[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&gt;", '>'}, {"&lt;", '<'}};

// Decodes `s` into `out` (replacing its content, keeping its capacity).
void XMLDecodeInto(String& out, std::string_view s, bool decodeHTMLEntities) {
  // The text before the first '&' is copied at once; with no '&' the whole text is copied and the
  // function ends there.
  size_t amp = s.find('&');
  out.assign(s.substr(0, amp));
  if (amp == std::string_view::npos) return;
  size_t done = amp;
  // At each '&' the XML table is tried, then the HTML table. An unknown '&' is kept and consumed
  // as one byte, so the scan always advances. Example: "&#x26;#13;" yields '&', and the search
  // resumes at "#13;", giving "&#13;".
  while (amp != std::string_view::npos) {
    out.append(s, done, amp - done);
    const std::string_view rest = s.substr(amp);
    size_t used = 0;
    for (const Entity& e : kXmlEntities)
      if (rest.starts_with(e.text)) {
        out += e.ch;
        used = e.text.size();
        break;
      }
    if (!used && decodeHTMLEntities)
      for (const Entity& e : kHtmlEntities)
        if (rest.starts_with(e.text)) {
          out += e.ch;
          used = e.text.size();
          break;
        }
    if (!used) {
      out += '&';
      used = 1;
    }
    done = amp + used;
    amp = s.find('&', done);
  }
  out.append(s, done);
}

}  // namespace

// The output is at least as long as the input, so that size is reserved.
String XMLEncode(std::string_view s) {
  String out;
  out.reserve(s.size());
  AppendXMLEncoded(out, s);
  return out;
}

String XMLDecode(std::string_view s, bool decodeHTMLEntities) {
  String out;
  XMLDecodeInto(out, s, decodeHTMLEntities);
  return out;
}

// Only ASCII letters, '.' and ':' survive; every other byte, digits and '/' included, is erased.
// Example: "a:b/" becomes "a:b".
void DeleteInvisibleSymbol(String& s) {
  std::erase_if(s, [](char c) { return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == ':'); });
}

// ---- StreamWriter ----------------------------------------------------------------------

StreamWriter::StreamWriter(const String& fileName, bool append) {
  // Append mode reopens an existing file read-write at its end; otherwise the file is opened with
  // fmCreate.
  if (append && FileExists(fileName)) {
    auto* file = new TFileStream(fileName, fmOpenReadWrite);
    file->Seek(0, soEnd);
    FStream = file;
  } else {
    FStream = new TFileStream(fileName, fmCreate);
  }
  // The stream this constructor opens is freed by the destructor.
  FReleaseStream = true;
  FEncoding = Encoding::Default();
}

// A null encoding means the default encoding; this constructor does not set FReleaseStream.
StreamWriter::StreamWriter(TStream* stream, Encoding* encoding)
    : FStream(stream), FEncoding(encoding ? encoding : Encoding::Default()) {}

StreamWriter::~StreamWriter() {
  if (FReleaseStream) delete FStream;
}

void StreamWriter::Write(const String& value) {
  if (value.empty()) return;
  // String is UTF-8 already: no round trip through UTF-16 for the common case.
  if (FEncoding == Encoding::UTF8()) {
    FStream->WriteBuffer(value.data(), Integer(value.size()));
    return;
  }
  // Other encodings convert through GetBytes, and an empty result writes nothing.
  const TBytes bytes = FEncoding->GetBytes(value);
  if (!bytes.empty()) FStream->WriteBuffer(bytes.data(), Integer(bytes.size()));
}

// Lines always end in CRLF, whatever the encoding.
void StreamWriter::WriteLine(const String& value) { Write(value + "\r\n"); }

// ---- XmlTextWriter ---------------------------------------------------------------------

XmlTextWriter::XmlTextWriter(StreamWriter* writer) : FWriter(writer) { FText.reserve(8192); }

// FText holds all output not yet written; nothing reaches the stream until this runs.
void XmlTextWriter::FlushData() {
  if (FText.empty()) return;
  FWriter->Write(FText);
  FText.clear();
}

// The indent is FDepth × FIndentation copies of FIndentChar. Example: depth 2, indentation 2 gives
// 4 characters.
void XmlTextWriter::AppendIndent() {
  if (FFormatting == fmtIndented && FDepth > 0 && FIndentation > 0)
    FText.append(size_t(FDepth) * size_t(FIndentation), FIndentChar);
}

void XmlTextWriter::AppendQuoted(std::string_view text) {
  FText += FQuoteChar;
  FText += text;
  FText += FQuoteChar;
}

void XmlTextWriter::AppendNamespace(std::string_view prefix, std::string_view ns) {
  if (prefix.empty()) {
    FText += " xmlns=";
  } else {
    FText += " xmlns:";
    FText += prefix;
    FText += '=';
  }
  AppendQuoted(ns);
}

String XmlTextWriter::PopTagName() {
  if (FTagStack.empty()) throw XmlException("There was no XML start tag open");
  String name = std::move(FTagStack.back());
  FTagStack.pop_back();
  return name;
}

// Only an open start tag (state Element or Attribute) is closed. Its insertion point is popped,
// and trailing bytes up to ' ' are cut first, so "<a " becomes "<a>". FWriteState is left as it
// was.
void XmlTextWriter::InternalCloseStartTag() {
  if (FWriteState != wsAttribute && FWriteState != wsElement) return;
  if (!FPosStack.empty()) FPosStack.pop_back();
  size_t last = FText.size();
  while (last > 0 && Byte(FText[last - 1]) <= ' ') --last;
  if (last == FText.size()) {
    FText += '>';
  } else {
    FText.resize(last);
    FText += '>';
  }
}

// Buffered content is flushed before a new element; a CRLF precedes any element below the root.
void XmlTextWriter::InternalWriteStartElement(std::string_view prefix, std::string_view localName,
                                              std::string_view ns) {
  if (!prefix.empty() && ns.empty()) throw XmlException("Cannot use a prefix with an empty namespace");
  InternalCloseStartTag();
  if (FWriteState == wsContent) FlushData();
  if (FDepth > 0) FText += "\r\n";
  AppendIndent();
  FText += '<';
  // nameAt marks where the name starts, so the pushed tag name is exactly "prefix:localName" as
  // written.
  const size_t nameAt = FText.size();
  if (!prefix.empty()) {
    FText += prefix;
    FText += ':';
  }
  FText += localName;
  PushTagName(std::string_view(FText).substr(nameAt));
  if (!ns.empty()) AppendNamespace(prefix, ns);
  // The next attribute goes here, after the name and any xmlns declaration.
  FPosStack.push_back(FText.size());
  ++FDepth;
  FWriteState = wsElement;
}

void XmlTextWriter::InternalWriteAttributeString(std::string_view prefix, std::string_view localName,
                                                 std::string_view ns, std::string_view value) {
  if (FWriteState != wsAttribute && FWriteState != wsElement)
    throw XmlException("Token WriteAttributeString in state Content would result in an invalid XML document");
  // Written at the end of the buffer, then moved to the insertion point when
  // that lies before the end: no temporary string per attribute.
  const size_t end = FText.size();
  // The insertion point is clamped to the buffer end; when none is recorded the attribute goes at
  // the end.
  const size_t pos = FPosStack.empty() ? end : std::min(FPosStack.back(), end);
  FText += ' ';
  if (!prefix.empty()) {
    FText += prefix;
    FText += ':';
  }
  FText += localName;
  FText += '=';
  FText += FQuoteChar;
  AppendXMLEncoded(FText, value);
  FText += FQuoteChar;
  if (!ns.empty()) AppendNamespace(prefix, ns);
  // rotate moves the attribute text just appended, [end, size), in front of [pos, end). Example:
  // "<a X" with pos 2 puts the new attribute between "<a" and " X".
  if (pos < end) std::rotate(FText.begin() + std::ptrdiff_t(pos), FText.begin() + std::ptrdiff_t(end), FText.end());
  if (!FPosStack.empty()) FPosStack.pop_back();
  // The new insertion point follows this attribute, so later attributes keep their call order.
  FPosStack.push_back(pos + (FText.size() - end));
  FWriteState = wsAttribute;
}

// The text is appended raw, without entity encoding, and waits in the buffer until an element
// boundary.
void XmlTextWriter::WriteString(std::string_view text) {
  InternalCloseStartTag();
  FText += text;
  FWriteState = wsContent;
}

// Writes a complete element with its encoded value in one go; no tag name is pushed. The state
// checked is the one from before the parent tag was closed, so the depth rises only when the
// parent had no attributes, and it is restored afterwards.
void XmlTextWriter::InternalWriteElementString(std::string_view localName, std::string_view ns,
                                               std::string_view value) {
  InternalCloseStartTag();
  const Integer savedDepth = FDepth;
  if (FWriteState == wsElement) ++FDepth;
  FText += "\r\n";
  AppendIndent();
  FText += '<';
  FText += localName;
  if (!ns.empty()) {
    FText += " xmlns=";
    AppendQuoted(ns);
  }
  FText += '>';
  AppendXMLEncoded(FText, value);
  FText += "</";
  FText += localName;
  FText += '>';
  FDepth = savedDepth;
  FlushData();
  FWriteState = wsContent;
}

// The end tag goes on its own indented line unless the buffer already ends in CRLF or holds fewer
// than two bytes.
void XmlTextWriter::InternalWriteEndElement() {
  InternalCloseStartTag();
  const String name = PopTagName();
  if (FText.size() < 2 || FText.compare(FText.size() - 2, 2, "\r\n") != 0) {
    FText += "\r\n";
    AppendIndent();
  }
  FText += "</";
  FText += name;
  FText += '>';
  FWriteState = wsContent;
}

void XmlTextWriter::WriteEndElement() {
  // Checked first so that a stray call leaves the depth and buffer as they were.
  if (FTagStack.empty()) throw XmlException("There was no XML start tag open");
  // The depth drops first, so the end tag is indented like its start tag.
  --FDepth;
  if (FWriteState == wsAttribute) {
    // A start tag that has attributes is closed as " />" instead of getting a separate end tag.
    FText += " />";
    PopTagName();
    // The element's insertion point is spent with it.
    if (!FPosStack.empty()) FPosStack.pop_back();
    FWriteState = wsContent;
  } else {
    // A start tag without attributes, or content, gets a full end tag, e.g. "<a>" followed by CRLF
    // and "</a>".
    InternalWriteEndElement();
  }
  FlushData();
}

// Always writes a separate end tag, even when the start tag has attributes.
void XmlTextWriter::WriteFullEndElement() {
  if (FTagStack.empty()) throw XmlException("There was no XML start tag open");
  --FDepth;
  InternalWriteEndElement();
  FlushData();
}

// ---- attribute lexer ------------------------------------------------------------------

namespace {
// Codes the lexer returns for the four symbols that matter inside a tag.
constexpr Integer kXmlColon = lxColon;
constexpr Integer kXmlLess = lxLess;
constexpr Integer kXmlEqual = lxEqual;
constexpr Integer kXmlMore = lxMore;

// Sorted symbol list for lookup, an empty keyword list, and the set of symbol characters.
struct XmlTables {
  TIntValueStringList symbols;
  TIntValueStringList keywords;
  TCharSet symbolChars;
  XmlTables() {
    symbols.Add(":", kXmlColon);
    symbols.Add("<", kXmlLess);
    symbols.Add("=", kXmlEqual);
    symbols.Add(">", kXmlMore);
    symbols.Sort();
    keywords.Sort();
    for (const char c : {':', '<', '=', '>'}) symbolChars.set(Byte(c));
  }
};

// Built once on first use and shared by every TXmlParser; a function-local static initializes once
// even under threads.
const XmlTables& SharedXmlTables() {
  static const XmlTables tables;
  return tables;
}
}  // namespace

// Lexes attribute text. Every character that is no letter, digit or blank is
// a symbol, so no byte of a document can make the lexer itself fail, and
// there are no comments inside a tag.
class TXmlParser : public TParser {
 public:
  // Starts with empty text; ParseAttributes supplies each tag's text through SetText.
  TXmlParser() : TParser(String{}) { InitParser(); }

 protected:
  // The shared tables replace the base parser's; comment markers are cleared and inline comments
  // turned off before BuildCharClasses runs.
  void InitParser() override {
    TParser::InitParser();
    const XmlTables& t = SharedXmlTables();
    FSymbolLexems = &t.symbols;
    FSymbolChars = t.symbolChars;
    FKeywordLexems = &t.keywords;
    OmitKeywords = true;
    OmitInlineComment = true;
    QuotedString = true;
    FCommentBegin.clear();
    FCommentEnd.clear();
    BuildCharClasses();
  }
  bool IsSymbol(char32_t ch) const override {
    return !IsAlpha(ch) && !IsNumber(ch) && ch != ' ' && ch != '\t' && ch != '\r' && ch != '\n';
  }
  bool IsInlineComment(char, Integer) override { return false; }
};

// ---- XmlTextReader ---------------------------------------------------------------------

XmlTextReader::XmlTextReader(TStream* stream, bool decodeHTMLEntities) : FStream(stream) {
  // A stream source loads blocks only when a search or token needs more bytes.
  InitInstance(decodeHTMLEntities);
  FStreamEnded = false;
}

// The whole string is the only block; with no stream, LoadNextBlock returns false at once.
XmlTextReader::XmlTextReader(const String& str, bool decodeHTMLEntities) : FBlocks(str) {
  InitInstance(decodeHTMLEntities);
}

XmlTextReader::~XmlTextReader() = default;

void XmlTextReader::InitInstance(bool decodeHTMLEntities) {
  FDecodeHTMLEntities = decodeHTMLEntities;
  FParser = std::make_unique<TXmlParser>();
}

// The scratch buffer is allocated on the first read and reused. A negative read counts as zero,
// and true means bytes arrived.
bool XmlTextReader::LoadNextBlock() {
  if (FStreamEnded || !FStream) return false;
  if (!FTmpBlock) FTmpBlock.reset(new char[size_t(BlockSize)]);
  Integer got = FStream->Read(FTmpBlock.get(), BlockSize);
  if (got < 0) got = 0;
  // A short read is the stream's end; asking again could only repeat it.
  if (got < BlockSize) FStreamEnded = true;
  FBlocks.append(FTmpBlock.get(), size_t(got));
  return got > 0;
}

void XmlTextReader::FreeLastBlocks() {
  // A string source is one block, held until the reader goes: cutting its
  // front would move the rest again and again.
  if (!FStream || FCurPosition < size_t(BlockSize)) return;
  // Only whole blocks before the cursor are dropped. Example: BlockSize 4096 and cursor 9000 drop
  // 8192 bytes and leave the cursor at 808.
  const size_t drop = FCurPosition / BlockSize * BlockSize;
  FBlocks.erase(0, drop);
  FCurPosition -= drop;
}

// Loads blocks until count bytes lie past the cursor; false when the source ends first.
bool XmlTextReader::Available(size_t count) {
  while (FBlocks.size() - FCurPosition < count)
    if (!LoadNextBlock()) return false;
  return true;
}

// Consumes s only on an exact match; otherwise the cursor stays where it was.
bool XmlTextReader::IsToken(std::string_view s) {
  if (!Available(s.size())) return false;
  if (std::memcmp(FBlocks.data() + FCurPosition, s.data(), s.size()) != 0) return false;
  FCurPosition += s.size();
  return true;
}

// Returns the offset of s from the cursor without moving it, or -1. Nothing is freed, so all bytes
// up to the match stay buffered.
Int64 XmlTextReader::Find(std::string_view s) {
  size_t from = FCurPosition;
  for (;;) {
    const size_t at = FBlocks.find(s, from);
    if (at != String::npos) return Int64(at - FCurPosition);
    // Only the tail that could still start a match is searched again.
    const size_t keep = s.size() > 1 ? s.size() - 1 : 0;
    from = std::max(FCurPosition, FBlocks.size() > keep ? FBlocks.size() - keep : size_t(0));
    if (!LoadNextBlock()) return -1;
  }
}

// Leaves the cursor at the start of s, not past it; on failure the cursor ends at the buffer end.
bool XmlTextReader::MoveTo(std::string_view s) {
  size_t from = FCurPosition;
  for (;;) {
    const size_t at = FBlocks.find(s, from);
    if (at != String::npos) {
      FCurPosition = at;
      FreeLastBlocks();
      return true;
    }
    // Skipped bytes are released as the search goes, so a long run of text
    // without the token never piles up.
    const size_t keep = s.size() > 1 ? s.size() - 1 : 0;
    FCurPosition = std::max(FCurPosition, FBlocks.size() > keep ? FBlocks.size() - keep : size_t(0));
    FreeLastBlocks();
    from = FCurPosition;
    if (!LoadNextBlock()) {
      FCurPosition = FBlocks.size();
      FreeLastBlocks();
      return false;
    }
  }
}

namespace {
// Strict UTF-8: no overlong forms, surrogates or code points above U+10FFFF.
bool IsValidUTF8(std::string_view s) {
  // The lead byte fixes the length, and C0, C1 and F5..FF are rejected outright. Each continuation
  // byte must be 10xxxxxx. The decoded value is then checked. Example: E0 80 80 decodes to 0,
  // below 0x800, so it is refused as overlong.
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const Byte b = Byte(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t k = 1; k < len; ++k) {
      const Byte c = Byte(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}
}  // namespace

void XmlTextReader::Decode(size_t from, size_t to, String& out) const {
  const std::string_view bytes(FBlocks.data() + from, to - from);
  // Collected whole before decoding, so a character split by a block edge
  // arrives in one piece; malformed bytes become U+FFFD.
  if (IsValidUTF8(bytes))
    out.assign(bytes);
  else
    out = WideToUTF8(UTF8ToWide(bytes));
}

// Decodes from the cursor to the start of s plus up to extra bytes of s, then leaves the cursor at
// s. Example: ReadTo(">", text, 1) on "a b>" gives "a b>" with the cursor on '>'.
bool XmlTextReader::ReadTo(std::string_view s, String& value, size_t extra) {
  const Int64 offset = Find(s);
  if (offset < 0) return false;
  const size_t at = FCurPosition + size_t(offset);
  Decode(FCurPosition, at + std::min(extra, s.size()), value);
  FCurPosition = at;
  return true;
}

// The Error state is set before throwing, so later Read calls return false.
void XmlTextReader::Fail(const char* message) {
  FState = XmlReadState::Error;
  throw XmlException(message);
}

// An exhausted buffer triggers a load, so this can read from the stream.
bool XmlTextReader::GetEof() {
  // The stream's size is not trusted: the end is where a read comes back short.
  return FCurPosition >= FBlocks.size() && !LoadNextBlock();
}

// Only the Initial and Interactive states read; after EndOfFile or Error the node fields are
// cleared and false is returned. Any exception from DoRead leaves the Error state and is rethrown.
bool XmlTextReader::Read() {
  FAttrCount = 0;
  FAttrListsStale = true;
  if (FState != XmlReadState::Initial && FState != XmlReadState::Interactive) {
    FNodeType = ntNone;
    FName.clear();
    FValue.clear();
    FPrefix.clear();
    return false;
  }
  try {
    DoRead();
  } catch (...) {
    FState = XmlReadState::Error;
    FNodeType = ntNone;
    throw;
  }
  return FNodeType != ntNone;
}

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Bytes that make the run after a start tag a text node: ASCII letters, digits, '.' and ':'.
bool IsTextChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == ':';
}
// What Trim keeps, as a view.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && Byte(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && Byte(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}
}  // namespace

void XmlTextReader::DoRead() {
  const XmlNodeType previous = FNodeType;
  FNodeType = ntNone;
  FName.clear();
  FValue.clear();
  FPrefix.clear();

  XmlNodeType kind = ntNone;
  // After an element, the bytes up to the next '<' (or to the end when none) are scanned; one text
  // character makes this a text node. Example: "<a> 12</a>" gives a text node.
  if (previous == ntElement) {
    const Int64 next = Find("<");
    const size_t end = next < 0 ? FBlocks.size() : FCurPosition + size_t(next);
    for (size_t i = FCurPosition; i < end; ++i)
      if (IsTextChar(FBlocks[i])) {
        kind = ntText;
        break;
      }
  }
  if (kind == ntNone) {
    // A byte-order mark before the first node counts as a blank.
    if (FState == XmlReadState::Initial) IsToken("\xEF\xBB\xBF");
    // FPendingClose is the length of the last node's closing token, which ReadTo left unconsumed:
    // 1 for ">", 3 for "-->", 2 for "?>".
    if (Available(FPendingClose)) FCurPosition += FPendingClose;
    FPendingClose = 0;
    // Skipped bytes are released block by block: text without any "<" never
    // piles up. Anything but blanks there is no document.
    bool onlyBlanks = true;
    bool found = false;
    for (;;) {
      if (FCurPosition >= FBlocks.size()) {
        FreeLastBlocks();
        if (!LoadNextBlock()) break;
        continue;
      }
      const char* p = FBlocks.data() + FCurPosition;
      const size_t n = FBlocks.size() - FCurPosition;
      const void* lt = std::memchr(p, '<', n);
      const size_t upto = lt ? size_t(static_cast<const char*>(lt) - p) : n;
      for (size_t i = 0; i < upto && onlyBlanks; ++i)
        if (!IsBlank(p[i])) onlyBlanks = false;
      FCurPosition += upto;
      if (lt) {
        found = true;
        break;
      }
    }
    // With no '<' left, a tail of blanks is a clean end of file and anything else fails.
    if (!found) {
      FreeLastBlocks();
      if (!onlyBlanks) Fail("Root element missing");
      FState = XmlReadState::EndOfFile;
      return;
    }
    // Skips the '<'. The following token picks the kind, and anything unrecognized, "!" included,
    // is read as an element.
    FCurPosition += 1;
    FreeLastBlocks();
    if (IsToken("?"))
      kind = ntDeclaration;
    else if (IsToken("!--"))
      kind = ntComment;
    else if (IsToken("!DOCTYPE"))
      kind = ntDocumentType;
    else if (IsToken("/"))
      kind = ntEndElement;
    else
      kind = ntElement;
  }
  FState = XmlReadState::Interactive;

  String& text = FText;
  switch (kind) {
    case ntElement: {
      // A start tag cut off before its ">" is a truncated document, not an element.
      if (!ReadTo(">", text, 1)) Fail("Invalid XML");
      // The name ends at the first blank; the rest, with its final '>', is attribute text, which
      // the lexer stops reading at '>'. Example: "a x='1'>" gives the name "a".
      size_t blank = 0;
      while (blank < text.size() && !IsBlank(text[blank])) ++blank;
      if (blank < text.size()) {
        FName.assign(TrimView(std::string_view(text).substr(0, blank)));
        FAttrText.assign(text, blank);
        ParseAttributes(FAttrText, [](const Attribute&) {});
      } else {
        // Without a blank the name is the text minus its '>'. "a/>" gives "a/", kept as the
        // current element name and stripped to "a" in FName.
        FName.assign(TrimView(std::string_view(text).substr(0, text.size() - 1)));
      }
      FCurrElementName = FName;
      if (!FName.empty() && FName.back() == '/') FName.pop_back();
      FPendingClose = 1;
      break;
    }
    case ntEndElement:
      if (!ReadTo(">", text, 0)) Fail("Invalid XML");
      FName.assign(TrimView(text));
      FPendingClose = 1;
      break;
    case ntComment:
      if (!ReadTo("-->", text, 0)) Fail("Invalid comment tag");
      FValue.assign(TrimView(text));
      FPendingClose = 3;
      break;
    // Example: "<?xml version=\"1.0\"?>" gives the name "xml" and the value version="1.0". The
    // cursor stops at "?>", which the next read skips.
    case ntDeclaration: {
      const Int64 end = Find("?>");
      if (end < 0) Fail("Invalid declaration tag");
      // The name ends at a blank, or at "?>" when none comes first.
      size_t stop = FCurPosition;
      const size_t close = FCurPosition + size_t(end);
      while (stop < close && !IsBlank(FBlocks[stop])) ++stop;
      Decode(FCurPosition, stop, text);
      FName.assign(TrimView(text));
      Decode(stop, close, text);
      FValue.assign(TrimView(text));
      FCurPosition = close;
      FPendingClose = 2;
      break;
    }
    // The name is everything before "[<", so a DOCTYPE without an internal subset fails. Example:
    // "<!DOCTYPE x [<!ENTITY a \"b\">]>" gives the name "x" and the value <!ENTITY a "b">.
    case ntDocumentType: {
      if (!ReadTo("[<", text, 0)) Fail("Invalid Document type tag");
      FName.assign(TrimView(text));
      IsToken("[");
      // The value is the internal subset, its declarations whole.
      if (!ReadTo(">]", text, 1)) Fail("Invalid Document type tag");
      FValue.assign(TrimView(text));
      // Skips ">]" and then an optional '>', so no pending close is left.
      FCurPosition += 2;
      IsToken(">");
      break;
    }
    // Text is read only when the current element name does not end in '/'. Everything up to the
    // matching end tag, child tags included, becomes the value.
    case ntText: {
      if (FCurrElementName.empty() || FCurrElementName.back() != '/') {
        FEndTag.assign(FCurrElementName);
        DeleteInvisibleSymbol(FEndTag);
        FEndTag.insert(0, "</");
        FEndTag += '>';
        // The pending close was skipped for this path, so this consumes the start tag's '>'.
        if (Available(1)) ++FCurPosition;
        // Without its end tag the text would swallow the rest of the document.
        if (!ReadTo(FEndTag, text, 0)) Fail("Invalid XML");
        XMLDecodeInto(FValue, text, FDecodeHTMLEntities);
        // The cursor stays at the end tag, so the next Read returns it as an end element.
        FPendingClose = 0;
      }
      break;
    }
    default:
      break;
  }
  // Set last, so a Fail above leaves the node type ntNone.
  FNodeType = kind;
  FreeLastBlocks();
}

// An identifier starts an attribute, an optional ":" plus identifier adds a prefix, and "=" plus a
// value completes it. End, '<' or '>' stops the walk. An identifier without "=" is overwritten by
// the next one, since the count only grows on a value. Example: x:y="a&#x26;b" gives the prefix
// "x", the name "x:y" and the value "a&b".
template <class Added>
void XmlTextReader::ParseAttributes(const String& text, Added added) {
  TXmlParser& parser = *FParser;
  parser.SetText(text);
  String& lexem = FLexem;
  Attribute* current = nullptr;
  for (;;) {
    const Integer code = parser.GetNext(lexem);
    if (code == lcEnd || code == kXmlLess || code == kXmlMore) break;
    if (code == lcIdent) {
      // The next free slot holds the name until its value comes.
      if (size_t(FAttrCount) == FAttrs.size()) FAttrs.emplace_back();
      current = &FAttrs[size_t(FAttrCount)];
      current->Name = lexem;
      current->Prefix.clear();
      if (parser.GetNextToken() == kXmlColon) {
        if (parser.GetNext(lexem) != lcIdent) Fail("Invalid XML");
        current->Prefix = current->Name;
        current->Name += ':';
        current->Name += lexem;
      } else {
        parser.Back();
      }
    } else if (code == kXmlEqual && current) {
      const Integer valueCode = parser.GetNext(lexem);
      std::string_view value;
      if (valueCode == lcIdent) {
        value = lexem;
      } else if (valueCode == lcString && lexem.size() >= 2 && lexem.back() == lexem.front()) {
        value = std::string_view(lexem).substr(1, lexem.size() - 2);
      } else {
        // Also a quoted value that never closes.
        Fail("Invalid XML");
      }
      XMLDecodeInto(current->Value, value, FDecodeHTMLEntities);
      ++FAttrCount;
      added(*current);
      current = nullptr;
    }
  }
}

// Parses arbitrary attribute text into the caller's lists, using slots past the element's own
// attributes as scratch. FAttrPrefix keeps the added prefixes until the next Read marks the lists
// stale.
void XmlTextReader::GetXMLNodeAttributes(const String& text, TStrings& names, TStrings& values) {
  // The element's own prefixes stay in front of the new ones.
  SyncAttrLists();
  const Integer count = FAttrCount;
  try {
    ParseAttributes(text, [&](const Attribute& a) {
      names.Add(a.Name);
      values.Add(a.Value);
      FAttrPrefix.Add(a.Prefix);
    });
  } catch (...) {
    // On failure the element's attribute count is restored before rethrowing.
    FAttrCount = count;
    throw;
  }
  // What was parsed belongs to the caller's lists, not to the element.
  FAttrCount = count;
  Assert(names.Count() == values.Count(), "CRXml: attribute names and values differ in count");
}

// Rebuilds the three string lists from the first FAttrCount slots only when a Read has marked them
// stale.
void XmlTextReader::SyncAttrLists() const {
  if (!FAttrListsStale) return;
  FAttrNames.Clear();
  FAttrValues.Clear();
  FAttrPrefix.Clear();
  for (Integer i = 0; i < FAttrCount; ++i) {
    const Attribute& a = FAttrs[size_t(i)];
    FAttrNames.Add(a.Name);
    FAttrValues.Add(a.Value);
    FAttrPrefix.Add(a.Prefix);
  }
  FAttrListsStale = false;
}

const TStringList& XmlTextReader::AttrNames() const {
  SyncAttrLists();
  return FAttrNames;
}

const TStringList& XmlTextReader::AttrValues() const {
  SyncAttrLists();
  return FAttrValues;
}

const TStringList& XmlTextReader::AttrPrefixes() const {
  SyncAttrLists();
  return FAttrPrefix;
}

// In range returns at once; otherwise Ref raises the list's index error first.
void XmlTextReader::CheckAttrIndex(Integer index) const {
  if (index >= 0 && index < FAttrCount) return;
  // The value list's own index error, as when the values were read from it;
  // the list holds exactly FAttrCount values, so Ref raises.
  SyncAttrLists();
  (void)FAttrValues.Ref(index);
  throw XmlException(Format("Attribute not found (%d)", index));
}

const String& XmlTextReader::Items(Integer index) const {
  CheckAttrIndex(index);
  return FAttrs[size_t(index)].Value;
}

const String& XmlTextReader::AttributeName(Integer index) const {
  CheckAttrIndex(index);
  return FAttrs[size_t(index)].Name;
}

// Copies the attribute into the node's name, value and prefix; the node type is unchanged.
void XmlTextReader::MoveToAttribute(Integer index) {
  if (index < 0 || index >= FAttrCount) throw XmlException(Format("Attribute not found (%d)", index));
  const Attribute& a = FAttrs[size_t(index)];
  FName = a.Name;
  FValue = a.Value;
  FPrefix = a.Prefix;
}

bool XmlTextReader::MoveToAttribute(const String& name) {
  // The list's comparison (case-insensitive), as the names were always looked up.
  const Integer index = AttrNames().IndexOf(name);
  if (index < 0) return false;
  MoveToAttribute(index);
  return true;
}

// A missing name gives an empty string instead of an error.
String XmlTextReader::Items(const String& attrName) const {
  const Integer index = AttrNames().IndexOf(attrName);
  return index < 0 ? String{} : FAttrs[size_t(index)].Value;
}

}  // namespace varnoth
