/*
 * Tests pin the XML writer's exact output bytes, its state tracking and error messages, the stream
 * writer's encoding and append mode, the entity helpers, and the pull reader's node sequence.
 * Written builds a writer over a memory stream and returns what it produced. Nodes flattens a
 * reader's node stream into one compact string so each case compares a single value, and NodesOf
 * also replays the same document through a stream-backed reader to check that both inputs give the
 * same nodes. FailureOf drives a reader until it raises, and the last test feeds writer output
 * back into the reader.
 */
#include "core/CRXml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <unistd.h>

#include "core/CLRClasses.h"
#include "platform/Streams.h"

namespace varnoth {
namespace {

// ---- writer ------------------------------------------------------------------------------

// Runs `script` against a writer set up as the rowset writer is (apostrophes,
// indented by two blanks) unless `plain`, and answers the bytes written.
String Written(const std::function<void(XmlTextWriter&)>& script, bool plain = false) {
  // Declared before the two writers, so it is destroyed after them and its Memory() is still valid
  // when the bytes are copied out at the end.
  TMemoryStream stream;
  StreamWriter sw(&stream, Encoding::UTF8());
  XmlTextWriter w(&sw);
  // Without these settings the writer keeps its defaults, which the plain case shows to be double
  // quotes and no indent, though still CR LF line breaks.
  if (!plain) {
    w.SetQuoteChar('\'');
    w.SetFormatting(fmtIndented);
    w.SetIndentation(2);
    w.SetIndentChar(' ');
  }
  script(w);
  // Close must come before reading the stream: TracksItsState shows that a start tag stays
  // buffered until something ends it, so without Close the last bytes could be missing.
  w.Close();
  // Copies exactly Size() bytes from the stream's buffer, so the result does not depend on any
  // terminator.
  return String(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

// One table row: a label printed on failure, whether to skip the rowset settings, the calls to
// make, and the exact bytes expected.
struct WriterCase {
  const char* what;
  bool plain;
  std::function<void(XmlTextWriter&)> script;
  const char* expected;
};

TEST(XmlTextWriter, WritesTheDocumentForms) {
  const WriterCase cases[] = {
      {"attributes close with a blank and slash", false,
       [](XmlTextWriter& w) {
         w.WriteStartElement("z:row");
         // "<" becomes the hex reference &#x3c;, and each of & ' " > below gets its own reference,
         // the double quote included even though apostrophes delimit the value.
         w.WriteAttributeString("a", "1<2");
         w.WriteAttributeString("b", "&'\">");
         w.WriteEndElement();
       },
       "<z:row a='1&#x3c;2' b='&#x26;&#x27;&#x22;&#x3e;' />"},
      {"no attributes: end tag on its own line", false,
       [](XmlTextWriter& w) {
         // With no attribute and no content the element still gets a separate end tag on a new
         // line, not the " />" form the attribute case above uses.
         w.WriteStartElement("s:datatype");
         w.WriteEndElement();
       },
       "<s:datatype>\r\n</s:datatype>"},
      {"nesting indents by depth; full end tags after flushed content", false,
       [](XmlTextWriter& w) {
         // Depth 0 is unindented, rs:data at depth 1 gets two blanks and each row at depth 2 gets
         // four; the two full end tags then close at two blanks and at none.
         w.WriteStartElement("xml");
         w.WriteAttributeString("xmlns:z", "#RowsetSchema");
         w.WriteStartElement("rs:data");
         w.WriteStartElement("z:row");
         w.WriteAttributeString("v", "x");
         w.WriteEndElement();
         w.WriteStartElement("z:row");
         w.WriteAttributeString("v", "y");
         w.WriteEndElement();
         w.WriteFullEndElement();
         w.WriteFullEndElement();
       },
       "<xml xmlns:z='#RowsetSchema'>\r\n  <rs:data>\r\n    <z:row v='x' />\r\n    <z:row v='y' />\r\n"
       "  </rs:data>\r\n</xml>"},
      {"an empty element closed in full", false,
       [](XmlTextWriter& w) {
         w.WriteStartElement("xml");
         w.WriteStartElement("rs:data");
         w.WriteFullEndElement();
         w.WriteFullEndElement();
       },
       "<xml>\r\n  <rs:data>\r\n  </rs:data>\r\n</xml>"},
      {"default settings: double quotes, no indent, still CR LF", true,
       [](XmlTextWriter& w) {
         // Plain settings: the child c starts on a new line with no indent, and every break is
         // still CR LF.
         w.WriteStartElement("a");
         w.WriteAttributeString("b", "v");
         w.WriteStartElement("c");
         w.WriteEndElement();
         w.WriteEndElement();
       },
       "<a b=\"v\">\r\n<c>\r\n</c>\r\n</a>"},
      {"namespace declaration, then attributes after it", false,
       [](XmlTextWriter& w) {
         // The namespace of a prefixed start tag is declared right after its name, while an
         // attribute with its own namespace has its xmlns:q written after the attribute, as the
         // expected bytes show.
         w.WriteStartElement("p", "e", "urn:x");
         w.WriteAttributeString("k", "v");
         w.WriteAttributeString("q", "n", "urn:q", "1");
         w.WriteEndElement();
       },
       "<p:e xmlns:p='urn:x' k='v' q:n='1' xmlns:q='urn:q' />"},
      {"text goes out unescaped", false,
       [](XmlTextWriter& w) {
         w.WriteStartElement("a");
         // WriteString writes & and < verbatim, unlike attribute values and WriteElementString,
         // which both escape.
         w.WriteString("t&<");
         w.WriteEndElement();
       },
       "<a>t&<\r\n</a>"},
      {"a text ending in CR LF gets no second line break", false,
       [](XmlTextWriter& w) {
         w.WriteStartElement("a");
         // Text that already ends in CR LF suppresses the break before the end tag, so exactly one
         // CR LF appears.
         w.WriteString("t\r\n");
         w.WriteEndElement();
       },
       "<a>t\r\n</a>"},
      {"element strings are escaped; inside a fresh element one level deeper", false,
       [](XmlTextWriter& w) {
         w.WriteStartElement("a");
         // b is escaped and indented four blanks inside a at depth 0, while c, which carries a
         // namespace, gets two; an empty value still yields an open and a close tag rather than a
         // self-closing one.
         w.WriteElementString("b", "1<2");
         w.WriteElementString("c", "urn:c", "");
         w.WriteEndElement();
       },
       "<a>\r\n    <b>1&#x3c;2</b>\r\n  <c xmlns='urn:c'></c>\r\n</a>"},
      {"non-ASCII text passes through as UTF-8", false,
       [](XmlTextWriter& w) {
         w.WriteStartElement("r");
         // Multi-byte UTF-8 in the name and the value is copied byte for byte, not turned into
         // character references.
         w.WriteAttributeString("n\xC3\xA9", "\xE2\x82\xAC");
         w.WriteEndElement();
       },
       "<r n\xC3\xA9='\xE2\x82\xAC' />"},
  };
  // Each case goes through Written with its own stream, so no writer state carries from one case
  // to the next.
  for (const auto& c : cases) EXPECT_EQ(Written(c.script, c.plain), c.expected) << c.what;
}

TEST(XmlTextWriter, TracksItsState) {
  TMemoryStream stream;
  StreamWriter sw(&stream, Encoding::UTF8());
  XmlTextWriter w(&sw);
  // No rowset settings here, so the attribute is quoted with double quotes.
  EXPECT_EQ(w.WriteState(), wsStart);
  w.WriteStartElement("a");
  EXPECT_EQ(w.WriteState(), wsElement);
  w.WriteAttributeString("b", "1");
  EXPECT_EQ(w.WriteState(), wsAttribute);
  // The start tag waits in the buffer for more attributes.
  EXPECT_EQ(stream.Size(), 0);
  w.WriteEndElement();
  EXPECT_EQ(w.WriteState(), wsContent);
  // 11 bytes: 2 for "<a", 6 for the attribute with its leading blank and quotes, 3 for " />".
  EXPECT_EQ(stream.Size(), 11);  // <a b="1" />
}

TEST(XmlTextWriter, RefusesInvalidSequences) {
  const std::pair<std::function<void(XmlTextWriter&)>, const char*> cases[] = {
      {[](XmlTextWriter& w) {
         w.WriteStartElement("a");
         w.WriteString("t");
         // Once text has been written the element is in Content state, where an attribute can no
         // longer be added.
         w.WriteAttributeString("b", "1");
       },
       "Token WriteAttributeString in state Content would result in an invalid XML document"},
      {[](XmlTextWriter& w) { w.WriteAttributeString("b", "1"); },
       "Token WriteAttributeString in state Content would result in an invalid XML document"},
      {[](XmlTextWriter& w) { w.WriteStartElement("p", "e", ""); }, "Cannot use a prefix with an empty namespace"},
      {[](XmlTextWriter& w) { w.WriteEndElement(); }, "There was no XML start tag open"},
      {[](XmlTextWriter& w) {
         // The first end closes a, so there is nothing left for the full end to close.
         w.WriteStartElement("a");
         w.WriteEndElement();
         w.WriteFullEndElement();
       },
       "There was no XML start tag open"},
  };
  // Each script runs through Written with the rowset settings; a script that returns without
  // throwing is reported as a failure, and the message is compared exactly.
  for (const auto& [script, message] : cases) {
    try {
      Written(script);
      ADD_FAILURE() << "no error, expected " << message;
    } catch (const XmlException& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

TEST(StreamWriter, EncodesAndAppends) {
  TMemoryStream stream;
  // Code page 1252 turns the two-byte UTF-8 sequence into one byte, so "caf", that byte and CR LF
  // make 6 bytes.
  StreamWriter ansi(&stream, Encoding::GetEncoding(1252));
  ansi.WriteLine("caf\xC3\xA9");
  ASSERT_EQ(stream.Size(), 6);
  EXPECT_EQ(String(reinterpret_cast<const char*>(stream.Memory()), 6), "caf\xE9\r\n");

  // mkstemp replaces the X's with a unique suffix and creates the file; the descriptor is closed
  // at once because StreamWriter opens the path itself.
  char path[] = "/tmp/crxmlXXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // false creates or truncates; the inner scope ends the writer so its bytes are in the file
    // before the next writer opens it.
    StreamWriter w(path, false);
    w.Write("ab");
  }
  {
    // true appends, so "ab" followed by "cd" reads back as "abcd".
    StreamWriter w(path, true);
    w.Write("cd");
  }
  TMemoryStream back;
  back.LoadFromFile(path);
  EXPECT_EQ(String(reinterpret_cast<const char*>(back.Memory()), size_t(back.Size())), "abcd");
  {
    StreamWriter w(path, false);  // replaces
    w.Write("x");
  }
  back.LoadFromFile(path);
  EXPECT_EQ(back.Size(), 1);
  // Removes the temporary file so repeated runs leave nothing in /tmp.
  std::remove(path);
}

// ---- entities ------------------------------------------------------------------------------

TEST(XmlEntities, EncodeAndDecode) {
  // Each of the five special characters becomes a lowercase hex reference; all other characters
  // pass unchanged.
  EXPECT_EQ(XMLEncode("a&b'c\"d<e>f"), "a&#x26;b&#x27;c&#x22;d&#x3c;e&#x3e;f");
  // An existing reference is not recognised: its "&" is encoded again, which is what lets the
  // round trip below restore the reference text exactly.
  EXPECT_EQ(XMLEncode("&#x26;"), "&#x26;#x26;");

  // Numeric references decode in both modes and named ones such as &amp; only when html is true;
  // the first row shows four different references all decoding to an apostrophe, and a reference
  // with an uppercase hex digit or without its ";" is left as written.
  struct {
    const char* in;
    bool html;
    const char* out;
  } const cases[] = {
      {"&#x27;&#x39;&#x92;&#x96;", false, "''''"},
      {"&#x22;&#x3c;&#x3e;&#x26;", false, "\"<>&"},
      {"a&#13;&#10;b", false, "a\r\nb"},
      {"&amp;&quot;&gt;&lt;", false, "&amp;&quot;&gt;&lt;"},
      {"&amp;&quot;&gt;&lt;", true, "&\"><"},
      // One pass: an "&" that came from an entity starts no other entity.
      {"&#x26;#13;", false, "&#13;"},
      {"&#x26;amp;", true, "&amp;"},
      {"&#x26;#x3c;", false, "&#x3c;"},
      {"a & b &#x3C; &", false, "a & b &#x3C; &"},
      {"&#x2", false, "&#x2"},
  };
  // The input doubles as the failure label, so a mismatch names the case that failed.
  for (const auto& c : cases) EXPECT_EQ(XMLDecode(c.in, c.html), c.out) << c.in;

  // Round trip in both modes: since the encoded "&" no longer begins an entity, even text that
  // already holds references or named entities comes back unchanged.
  for (const char* s : {"&#13;", "&amp;", "<a href='x'>\"&#x26;\"</a>", "\xE2\x82\xAC&"})
    for (bool html : {false, true}) EXPECT_EQ(XMLDecode(XMLEncode(s), html), s) << s;
}

TEST(XmlEntities, DeleteInvisibleSymbolKeepsLettersDotsColons) {
  String s = "h1:x.y-2 \xC3\xA9_z";
  // The digits, the hyphen, the blank, the two non-ASCII bytes and the underscore are removed,
  // which leaves "h:x.yz".
  DeleteInvisibleSymbol(s);
  EXPECT_EQ(s, "h:x.yz");
}

// ---- reader ------------------------------------------------------------------------------

// The node stream in a compact form: E:name[attrs] /name T:value C:value D:name|value Y:name|value.
String Nodes(XmlTextReader& r) {
  // Read drives the loop; every node adds one token after a separating blank, and any node type
  // without a case here shows as "?" so an unexpected kind is visible in the comparison.
  String out;
  while (r.Read()) {
    if (!out.empty()) out += ' ';
    switch (r.NodeType()) {
      case ntElement:
        out += "E:" + r.Name();
        if (r.HasAttributes()) {
          out += '[';
          // AttrNames and AttrValues are parallel lists read at the same index, so their order is
          // document order.
          for (Integer i = 0; i < r.AttributeCount(); ++i) {
            if (i) out += ';';
            out += r.AttrNames().Get(i) + "=" + r.AttrValues().Get(i);
          }
          out += ']';
        }
        break;
      case ntEndElement: out += "/" + r.Name(); break;
      case ntText: out += "T:" + r.Value(); break;
      case ntComment: out += "C:" + r.Value(); break;
      case ntDeclaration: out += "D:" + r.Name() + "|" + r.Value(); break;
      case ntDocumentType: out += "Y:" + r.Name() + "|" + r.Value(); break;
      default: out += "?"; break;
    }
  }
  return out;
}

String NodesOf(const String& doc, bool html = false) {
  XmlTextReader r(doc, html);
  String s = Nodes(r);
  // Reaching the end without an error must leave the reader in EndOfFile with Eof set, not in
  // Error.
  EXPECT_EQ(r.ReadState(), XmlReadState::EndOfFile) << doc;
  EXPECT_TRUE(r.Eof());
  // The same bytes from a stream give the same nodes.
  TStringStream stream(doc);
  XmlTextReader rs(&stream, html);
  EXPECT_EQ(Nodes(rs), s) << doc;
  return s;
}

TEST(XmlTextReader, ReadsNodeSequences) {
  // html true decodes named entities in attribute values and in text, as the paired &amp; cases
  // show; values may also be unquoted or have blanks around "=", and an empty or blank-only
  // document yields no nodes and no error.
  struct {
    const char* doc;
    bool html;
    const char* nodes;
  } const cases[] = {
      {"<?xml version='1.0'?>\r\n<root a='1' p:b=\"x y\">\r\n<!-- note -->\r\n"
       "<item>Hello &#x26; bye</item>\r\n<empty/>\r\n</root>\r\n",
       false, "D:xml|version='1.0' E:root[a=1;p:b=x y] C:note E:item T:Hello & bye /item E:empty /root"},
      {"\xEF\xBB\xBF<?xml?><a/>", false, "D:xml| E:a"},
      {"<!DOCTYPE note [<!ELEMENT note ANY>]><note/>", false, "Y:note|<!ELEMENT note ANY> E:note"},
      {"<r a=b c='&amp;' d=\"&#x3c;\" e:f='1' g = 'h' />", false, "E:r[a=b;c=&amp;;d=<;e:f=1;g=h]"},
      {"<r c='&amp;'>x&amp;y</r>", true, "E:r[c=&] T:x&y /r"},
      {"<r c='&amp;'>x&amp;y</r>", false, "E:r[c=&amp;] T:x&amp;y /r"},
      // Only letters, digits, "." and ":" make text; blanks and punctuation do not.
      {"<a> - </a><b>.</b>", false, "E:a /a E:b T:. /b"},
      // After an empty element the text is announced but not read.
      {"<a/>x <b/>", false, "E:a T: E:b"},
      // A second identifier replaces the first; stray symbols are skipped.
      {"<r x y='2' ! z='3'>", false, "E:r[y=2;z=3]"},
      // Each element has only its own attributes, however many the one before had.
      {"<r a='a longer value than fits inline' p:b='2'/><s a='x'/><t/><u c='&#x26;'/>", false,
       "E:r[a=a longer value than fits inline;p:b=2] E:s[a=x] E:t E:u[c=&]"},
      {"<s:Schema id='RowsetSchema'>\r\n  <s:ElementType name='row' content='eltOnly'>", false,
       "E:s:Schema[id=RowsetSchema] E:s:ElementType[name=row;content=eltOnly]"},
      // No CDATA sections: one reads as an element named by its first word.
      {"<a><![CDATA[x y]]></a>", false, "E:a E:![CDATA[x /a"},
      {"<r n='\xC3\xA9\xE2\x82\xAC'>x\xF0\x9F\x98\x80</r>", false, "E:r[n=\xC3\xA9\xE2\x82\xAC] T:x\xF0\x9F\x98\x80 /r"},
      // Only ASCII letters, digits, "." and ":" announce text.
      {"<r>\xF0\x9F\x98\x80</r>", false, "E:r /r"},
      // Bytes that are no UTF-8 arrive as U+FFFD.
      {"<r n='\xFF'/>", false, "E:r[n=\xEF\xBF\xBD]"},
      {"", false, ""},
      {" \r\n\t", false, ""},
      {"\xEF\xBB\xBF", false, ""},
  };
  // NodesOf checks each case through both the string and the stream constructor.
  for (const auto& c : cases) EXPECT_EQ(NodesOf(c.doc, c.html), c.nodes) << c.doc;
}

TEST(XmlTextReader, AttributeAccess) {
  XmlTextReader r("<r a='1' p:b='2'>", false);
  ASSERT_TRUE(r.Read());
  // The root element has depth 0.
  EXPECT_EQ(r.Depth(), 0);
  EXPECT_EQ(r.Items(1), "2");
  EXPECT_EQ(r.AttributeName(1), "p:b");
  // Index access goes through the string list, which raises its own error past the end, whereas
  // MoveToAttribute raises an XmlException.
  EXPECT_THROW(r.Items(2), EStringListError);
  EXPECT_EQ(r.Items("p:b"), "2");
  EXPECT_EQ(r.Items("P:B"), "2");  // names compare as the list does, ignoring case
  // An unknown name answers an empty string instead of raising.
  EXPECT_EQ(r.Items("zz"), "");
  // MoveToAttribute points Name, Value and Prefix at that attribute; Prefix is the part before the
  // colon and is empty when there is none.
  EXPECT_TRUE(r.MoveToAttribute("p:b"));
  EXPECT_EQ(r.Name(), "p:b");
  EXPECT_EQ(r.Value(), "2");
  EXPECT_EQ(r.Prefix(), "p");
  r.MoveToAttribute(0);
  EXPECT_EQ(r.Name(), "a");
  EXPECT_EQ(r.Prefix(), "");
  EXPECT_FALSE(r.MoveToAttribute("zz"));
  for (Integer bad : {2, -1}) {
    try {
      r.MoveToAttribute(bad);
      ADD_FAILURE() << bad;
    } catch (const XmlException& e) {
      // The message carries the index it was given, for example "Attribute not found (-1)".
      EXPECT_EQ(e.Message(), "Attribute not found (" + std::to_string(bad) + ")");
    }
  }
  // The open tag is never closed, yet with nothing after it the next Read answers false without an
  // error and the attribute count drops to 0.
  EXPECT_FALSE(r.Read());
  EXPECT_EQ(r.AttributeCount(), 0);
}

// Characters of 2, 3 and 4 bytes placed on every offset around the first
// block edge, in an attribute value and in a text node.
TEST(XmlTextReader, DecodesCharactersSplitByTheBlockEdge) {
  const String chars[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  for (const String& ch : chars)
    for (Integer shift = -4; shift <= 1; ++shift) {
      const String head = "<r v='";
      // The 6-byte head plus the pad put the character at offset BlockSize+shift; with shift -2,
      // for example, a 3-byte character has 2 bytes in the first block and 1 in the second.
      const String pad(size_t(XmlTextReader::BlockSize + shift) - head.size(), 'a');
      const String attrDoc = head + pad + ch + "'/>";
      TStringStream s1(attrDoc);
      XmlTextReader r1(&s1, false);
      ASSERT_TRUE(r1.Read());
      EXPECT_TRUE(r1.Items("v") == pad + ch) << shift;

      // "<t>" is 3 bytes, so the first of the two characters starts at BlockSize+shift, and the
      // second follows it directly.
      const String textDoc = "<t>" + String(size_t(XmlTextReader::BlockSize + shift) - 3, 'x') + ch + ch + "</t>";
      TStringStream s2(textDoc);
      XmlTextReader r2(&s2, false);
      // substr(3, size-7) strips "<t>" (3 bytes) and "</t>" (4 bytes), leaving exactly the text
      // the node should carry.
      EXPECT_TRUE(Nodes(r2) == "E:t T:" + textDoc.substr(3, textDoc.size() - 7) + " /t") << shift;
    }
}

TEST(XmlTextReader, ReadsALongNonAsciiStartAcrossBlocks) {
  String text;
  for (int i = 0; i < 7000; ++i) text += "\xC3\xA9";  // 14000 bytes
  // The same long run sits in a comment, in text and in an attribute value, so all three scans
  // must carry a partial token across block refills; the text starts with "1" because only ASCII
  // letters, digits, "." and ":" announce a text node.
  const String doc = "<!-- " + text + " --><a>1" + text + "</a><b k='" + text + "'/>";
  TStringStream stream(doc);
  XmlTextReader r(&stream, false);
  // Compared as a whole: a mismatch would print 56 KB.
  EXPECT_TRUE(Nodes(r) == "C:" + text + " E:a T:1" + text + " /a E:b[k=" + text + "]");
}

// Blocks are read as the reader advances, not the whole stream up front.
TEST(XmlTextReader, ReadsTheStreamLazily) {
  String doc = "<xml><rs:data>";
  for (int i = 0; i < 20000; ++i) doc += "<z:row a='" + std::to_string(i) + "' />\r\n";
  doc += "</rs:data></xml>";
  TStringStream stream(doc);
  XmlTextReader r(&stream, false);
  ASSERT_TRUE(r.Read());
  // After the first node exactly one block has been taken from the stream.
  EXPECT_EQ(stream.Position(), XmlTextReader::BlockSize);
  int rows = 0;
  while (r.Read()) {
    if (r.NodeType() != ntElement || r.Name() != "z:row") continue;
    EXPECT_EQ(r.Items("a"), std::to_string(rows));
    if (++rows == 1000) {
      // After 1000 rows the reader has pulled at most five blocks, although the document holds
      // 20000 rows.
      EXPECT_LE(stream.Position(), 5 * XmlTextReader::BlockSize);
    }
  }
  EXPECT_EQ(rows, 20000);
  // Reading to the end consumes the whole stream.
  EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(XmlTextReader, ReadsFromTheStreamPosition) {
  TStringStream stream("xx<a/>");
  // The reader starts at the stream's current position, so the two bytes before it are never seen.
  stream.SetPosition(2);
  XmlTextReader r(&stream, false);
  EXPECT_EQ(Nodes(r), "E:a");
}

// Reads until the reader raises; answers the message and how many nodes came first.
std::pair<String, int> FailureOf(XmlTextReader& r) {
  // nodes counts the Reads that succeeded before the throw; a document that ends without raising
  // returns "(no error)", so the message comparison fails visibly.
  int nodes = 0;
  try {
    while (r.Read()) ++nodes;
  } catch (const XmlException& e) {
    return {e.Message(), nodes};
  }
  return {"(no error)", nodes};
}

TEST(XmlTextReader, MalformedAndTruncatedDocumentsFail) {
  // nodesBefore records how far the reader got before raising, so an error in content after a
  // complete root is shown to arrive only after that root's nodes were delivered.
  struct {
    const char* doc;
    const char* message;
    int nodesBefore;
  } const cases[] = {
      {"hello", "Root element missing", 0},
      {"<a/>junk", "Root element missing", 2},
      {"<a></a> trailing", "Root element missing", 2},
      {"<!-- open", "Invalid comment tag", 0},
      {"<?xml version='1.0'", "Invalid declaration tag", 0},
      {"<!DOCTYPE x>", "Invalid Document type tag", 0},
      {"<!DOCTYPE x [<!ELEMENT x ANY>", "Invalid Document type tag", 0},
      {"<a b='1", "Invalid XML", 0},
      {"<a b='1>", "Invalid XML", 0},
      {"<a b=1>", "Invalid XML", 0},
      {"<a b:='1'>", "Invalid XML", 0},
      {"<a b=>", "Invalid XML", 0},
      {"<a>text", "Invalid XML", 1},
      {"<a></a", "Invalid XML", 1},
      {"<", "Invalid XML", 0},
  };
  for (const auto& c : cases) {
    // Each document runs through both constructors, and both must fail with the same message after
    // the same number of nodes.
    for (bool fromStream : {false, true}) {
      // Declared before r, so the stream outlives the reader that may read from it.
      TStringStream stream(c.doc);
      std::unique_ptr<XmlTextReader> r = fromStream ? std::make_unique<XmlTextReader>(&stream, false)
                                                    : std::make_unique<XmlTextReader>(String(c.doc), false);
      const auto [message, nodes] = FailureOf(*r);
      EXPECT_EQ(message, c.message) << c.doc;
      EXPECT_EQ(nodes, c.nodesBefore) << c.doc;
      // An error leaves the reader unusable: no further node, however often asked.
      EXPECT_EQ(r->ReadState(), XmlReadState::Error) << c.doc;
      // Asked twice so that a reader recovering on the second call would also be caught.
      for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(r->Read()) << c.doc;
        EXPECT_EQ(r->NodeType(), ntNone);
        EXPECT_EQ(r->ReadState(), XmlReadState::Error);
      }
    }
  }
}

TEST(XmlTextReader, WriterOutputReadsBack) {
  const String doc = Written([](XmlTextWriter& w) {
    w.WriteStartElement("xml");
    w.WriteStartElement("rs:data");
    // Reading back decodes the writer's hex references for <, ' and "; the literal "&#13;" was
    // written as "&#x26;#13;" and, decoded in one pass, comes back as "&#13;" rather than a
    // carriage return.
    for (const char* v : {"a<b", "&#13;", "'\"", "\xE2\x82\xAC"}) {
      w.WriteStartElement("z:row");
      w.WriteAttributeString("v", v);
      w.WriteEndElement();
    }
    w.WriteFullEndElement();
    w.WriteFullEndElement();
  });
  EXPECT_EQ(NodesOf(doc), "E:xml E:rs:data E:z:row[v=a<b] E:z:row[v=&#13;] E:z:row[v='\"] E:z:row[v=\xE2\x82\xAC] "
                          "/rs:data /xml");
}

}  // namespace
}  // namespace varnoth
