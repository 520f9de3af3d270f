// String-literal escaping against a small model of the server's lexer: the
// escaped text of any value, in any of the session character sets and with
// or without NO_BACKSLASH_ESCAPES, must read back as exactly one literal
// equal to the value. The model is written from the server's rules, not from
// the escaping code: its own tables of the two-byte characters.
//
// Input: byte 0 picks the character set (low 3 bits), the mode (bit 3) and
// whether the rest is 8-bit bytes or UTF-16 code units (bit 4).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mysqldriver/MyClassesZov.h"
#include "platform/CodePages.h"

using namespace varnoth;

namespace {

struct TCharsetModel {
  const char* Name;
  // Two-byte characters: lead range(s) and trail ranges; none for
  // single-byte sets and UTF-8 (whose bytes above 0x7F never hide ASCII).
  int LeadLo1, LeadHi1, LeadLo2, LeadHi2;
  int TrailRanges[3][2];
};

constexpr TCharsetModel kCharsets[] = {
    {"latin1", 0, -1, 0, -1, {{0, -1}, {0, -1}, {0, -1}}},
    {"utf8mb4", 0, -1, 0, -1, {{0, -1}, {0, -1}, {0, -1}}},
    {"gbk", 0x81, 0xFE, 0, -1, {{0x40, 0x7E}, {0x80, 0xFE}, {0, -1}}},
    {"big5", 0xA1, 0xF9, 0, -1, {{0x40, 0x7E}, {0xA1, 0xFE}, {0, -1}}},
    {"sjis", 0x81, 0x9F, 0xE0, 0xFC, {{0x40, 0x7E}, {0x80, 0xFC}, {0, -1}}},
    {"cp932", 0x81, 0x9F, 0xE0, 0xFC, {{0x40, 0x7E}, {0x80, 0xFC}, {0, -1}}},
    {"euckr", 0x81, 0xFE, 0, -1, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}}},
    {"gb2312", 0xA1, 0xF7, 0, -1, {{0xA1, 0xFE}, {0, -1}, {0, -1}}},
};

bool TwoByteChar(const TCharsetModel& cs, const unsigned char* p, const unsigned char* end) {
  if (end - p < 2) return false;
  const int lead = p[0], trail = p[1];
  const bool leadOk = (lead >= cs.LeadLo1 && lead <= cs.LeadHi1) || (lead >= cs.LeadLo2 && lead <= cs.LeadHi2);
  if (!leadOk) return false;
  for (const auto& r : cs.TrailRanges)
    if (trail >= r[0] && trail <= r[1]) return true;
  return false;
}

// Reads one quoted literal from the whole text; answers false when the text
// is not exactly one literal. Value gets the string the server would store.
bool ReadLiteral(const TCharsetModel& cs, bool backslashes, const std::string& text, std::string& value) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  if (p == end || *p != '\'') return false;
  ++p;
  while (p < end) {
    if (TwoByteChar(cs, p, end)) {
      value.append(reinterpret_cast<const char*>(p), 2);
      p += 2;
      continue;
    }
    const unsigned char c = *p++;
    if (c == '\\' && backslashes) {
      if (p == end) return false;
      const unsigned char e = *p++;
      switch (e) {
        case '0': value += '\0'; break;
        case 'n': value += '\n'; break;
        case 'r': value += '\r'; break;
        case 'Z': value += '\x1A'; break;
        case 'b': value += '\b'; break;
        case 't': value += '\t'; break;
        case '%':
        case '_': value += '\\', value += char(e); break;
        default: value += char(e);
      }
      continue;
    }
    if (c == '\'') {
      if (p < end && *p == '\'') {
        value += '\'';
        ++p;
        continue;
      }
      return p == end;  // the closing quote must end the text
    }
    value += char(c);
  }
  return false;  // no closing quote
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const TCharsetModel& cs = kCharsets[mode & 7];
  const bool backslashes = (mode & 8) == 0;
  const bool wide = (mode & 16) != 0;
  ++data, --size;

  std::string value, literal;
  if (wide) {
    // UTF-16 text goes to a UTF-8 session: the model reads the UTF-8 bytes.
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(data[2 * i] | data[2 * i + 1] << 8);
    const WideString escaped = EscapeMySQLWideString(text.data(), text.size(), backslashes);
    literal = WideToUTF8(escaped);
    value = WideToUTF8(text);
    std::string read;
    if (!ReadLiteral(kCharsets[1], backslashes, literal, read) || read != value) std::abort();
    return 0;
  }
  value.assign(reinterpret_cast<const char*>(data), size);
  literal.resize(2 * size + 2);
  const size_t n = EscapeMySQLString(data, size, reinterpret_cast<Byte*>(literal.data()), backslashes,
                                     MultiByteRuleOf(cs.Name));
  if (n > literal.size()) std::abort();
  literal.resize(n);
  std::string read;
  if (!ReadLiteral(cs, backslashes, literal, read) || read != value) std::abort();
  return 0;
}
