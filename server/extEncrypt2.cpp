/*
 * Enciphers and deciphers passwords by substituting each symbol of their Base64 text through a
 * rotation of a 65-symbol table. The table is held process-wide under a mutex. Positions gives
 * 1-based places, so 0 can mean absent. Enciphering builds an image table of 63 or 64 entries
 * padded with blanks. Deciphering rotates the whole table, maps each character back to the
 * Base64Code symbol at the same place, and then decodes strictly. The two-argument overloads need
 * SetBase64Decode first; the three-argument ones take the table as a parameter.
 */
#include "server/extEncrypt2.h"

#include <array>
#include <mutex>

#include "platform/CodePages.h"

namespace varnoth {

namespace {

constexpr std::size_t TableSize = 65;
constexpr std::size_t LineLength = 76;

// 1-based position of a byte in `alphabet`, 0 when absent.
std::array<Byte, 256> Positions(std::string_view alphabet) {
  // Callers pass only Base64Code or a validated table or its rotation, so no byte repeats and no
  // position is overwritten.
  std::array<Byte, 256> pos{};
  for (std::size_t i = 0; i < alphabet.size(); ++i) pos[Byte(alphabet[i])] = Byte(i + 1);
  return pos;
}

const std::array<Byte, 256>& CodePositions() {
  // Built once on first use; the language makes this static initialisation thread-safe.
  static const std::array<Byte, 256> pos = Positions(Base64Code);
  return pos;
}

struct TConfiguredTable {
  std::mutex Lock;
  String Table;
};

TConfiguredTable& Configured() {
  // Kept in a function-local static, so the mutex and table exist before any start-up code calls
  // SetBase64Decode.
  static TConfiguredTable t;
  return t;
}

String ConfiguredTable() {
  auto& c = Configured();
  std::lock_guard lock(c.Lock);
  if (c.Table.empty()) throw EEncipherError("The substitution table is not configured");
  // Returns a copy, so the lock is held only while copying and a later SetBase64Decode cannot
  // change a table already in use.
  return c.Table;
}

void CheckTable(std::string_view table) {
  if (!IsValidBase64Table(table))
    throw EEncipherError("The substitution table must hold each of the 65 Base64 symbols once");
}

// Keys above 64 act as 1. For example, key 100 deciphers like key 0 (both start at table[0]), but
// it enciphers with 63 images where key 0 uses 64.
Word EffectiveKey(Word key) { return key > 64 ? 1 : key; }

// Value of a standard Base64 symbol, -1 for "=", -2 for anything else.
int SymbolValue(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return -1;
  return -2;
}

std::string Base64DecodeStrict(std::string_view text) {
  // No line breaks reach this function, so a valid text is exactly whole groups of four.
  if (text.size() % 4 != 0) throw EEncipherError("Invalid Base64 text length");
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    for (int j = 0; j < 4; ++j) v[j] = SymbolValue(text[i + std::size_t(j)]);
    bool last = i + 4 == text.size();
    // Padding only at the end of the last group: "xx==" or "xxx=".
    bool ok = v[0] >= 0 && v[1] >= 0 && (v[2] >= 0 || (last && v[3] == -1)) && (v[3] >= 0 || last);
    if (!ok || v[2] == -2 || v[3] == -2) throw EEncipherError("Invalid Base64 text");
    // The four 6-bit values give up to three bytes; for example "TWFu" (19, 22, 5, 46) gives 0x4D,
    // 0x61, 0x6E.
    out += char((v[0] << 2) | (v[1] >> 4));
    if (v[2] >= 0) out += char(((v[1] & 15) << 4) | (v[2] >> 2));
    if (v[3] >= 0) out += char(((v[2] & 3) << 6) | v[3]);
  }
  return out;
}

}  // namespace

bool IsValidBase64Table(std::string_view table) {
  if (table.size() != TableSize) return false;
  std::array<bool, 256> seen{};
  const auto& pos = CodePositions();
  for (char c : table) {
    Byte b = Byte(c);
    // A zero position rejects a byte outside Base64Code, and seen rejects a repeat; 65 distinct
    // members of a 65-symbol alphabet means each appears once.
    if (pos[b] == 0 || seen[b]) return false;
    seen[b] = true;
  }
  return true;
}

void SetBase64Decode(std::string_view table) {
  CheckTable(table);
  auto& c = Configured();
  std::lock_guard lock(c.Lock);
  c.Table.assign(table);
}

bool Base64DecodeConfigured() {
  auto& c = Configured();
  std::lock_guard lock(c.Lock);
  return !c.Table.empty();
}

String Base64EncodeLines(std::string_view bytes) {
  static const char symbols[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  String out;
  // One group of four symbols for each started group of three bytes, so 5 bytes give 8 symbols;
  // the reserve adds two characters per possible CR LF.
  std::size_t chars = (bytes.size() + 2) / 3 * 4;
  out.reserve(chars + (chars / LineLength) * 2);
  std::size_t column = 0;
  auto put = [&](char c) {
    // The break goes before the 77th character, never after the last one, so 57 bytes (76 symbols)
    // give no CR LF.
    if (column == LineLength) {
      out += "\r\n";
      column = 0;
    }
    out += c;
    ++column;
  };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (Byte(bytes[i]) << 16) | (Byte(bytes[i + 1]) << 8) | Byte(bytes[i + 2]);
    put(symbols[v >> 18]);
    put(symbols[(v >> 12) & 63]);
    put(symbols[(v >> 6) & 63]);
    put(symbols[v & 63]);
  }
  // One leftover byte gives two symbols and "=="; two leftover bytes give three symbols and "=".
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = Byte(bytes[i]) << 16;
    if (rest == 2) v |= Byte(bytes[i + 1]) << 8;
    put(symbols[v >> 18]);
    put(symbols[(v >> 12) & 63]);
    put(rest == 2 ? symbols[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

String EncryptBase64BUG(const String& Text, Word Key) { return EncryptBase64BUG(Text, Key, ConfiguredTable()); }

String EncryptBase64BUG(const String& Text, Word Key, std::string_view table) {
  CheckTable(table);
  // E: T[k..63] + T[1..k-1] + two blanks; with k = 0, T[1..64] + blanks.
  // Only the first 65 positions are ever looked up.
  std::array<char, TableSize> e;
  e.fill(' ');
  std::size_t k = EffectiveKey(Key);
  std::size_t n = 0;
  if (k == 0) {
    for (std::size_t i = 1; i <= 64; ++i) e[n++] = table[i - 1];
  } else {
    for (std::size_t i = k; i <= 63; ++i) e[n++] = table[i - 1];
    for (std::size_t i = 1; i < k; ++i) e[n++] = table[i - 1];
  }
  AnsiString ansi = StringToAnsi(Text);
  String base64 = Base64EncodeLines(std::string_view(ansi.data(), ansi.size()));
  const auto& pos = CodePositions();
  String out;
  out.reserve(base64.size());
  for (char c : base64) {
    // The place of the symbol in Base64Code, not its Base64 value, selects the image: "A" has
    // place 1 and looks up e[0].
    Byte p = pos[Byte(c)];
    if (p == 0) continue;  // a line break, not a symbol
    char image = e[p - 1];
    if (image != ' ') out += image;
  }
  return out;
}

String DecryptBase64(const String& Text, Word Key) {
  try {
    return DecryptBase64(Text, Key, ConfiguredTable());
  } catch (const Exception& e) {
    return String(e.ClassName()) + " Error: " + e.Message();
  }
}

String DecryptBase64(const String& Text, Word Key, std::string_view table) {
  try {
    CheckTable(table);
    // D: T[k..65] + T[1..k-1], the whole table rotated; k = 0 is T itself.
    std::size_t k = EffectiveKey(Key);
    std::size_t start = k == 0 ? 0 : k - 1;
    std::array<char, TableSize> d;
    // With key 3, d[i] = table[(2 + i) % 65], so d[63] and d[64] wrap around to table[0] and
    // table[1].
    for (std::size_t i = 0; i < TableSize; ++i) d[i] = table[(start + i) % TableSize];
    auto dpos = Positions(std::string_view(d.data(), d.size()));
    String base64;
    base64.reserve(Text.size());
    for (char c : Text) {
      if (c == '\r' || c == '\n') continue;
      Byte p = dpos[Byte(c)];
      if (p == 0) throw EEncipherError("The enciphered text holds a character outside the table");
      // Because Base64Code puts "=" after "z", padding comes out as "=" for the strict decoder to
      // check.
      base64 += Base64Code[p - 1];
    }
    std::string bytes = Base64DecodeStrict(base64);
    return AnsiToString(AnsiStringView(bytes.data(), bytes.size()));
  } catch (const Exception& e) {
    return String(e.ClassName()) + " Error: " + e.Message();
  } catch (const std::exception& e) {
    return String("Exception Error: ") + e.what();
  }
}

}  // namespace varnoth
