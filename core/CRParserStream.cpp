// Stream mode of TParser: the stream is decoded block by block into one
// buffer; characters before the current token are dropped once more than a
// block's worth has accumulated, and positions stay absolute through Offset.
#include "core/CLRClasses.h"
#include "core/CRParser.h"
#include "platform/CodePages.h"
#include "platform/Streams.h"

namespace varnoth {

namespace {
constexpr Integer kBlockBytes = 65536;

// Bytes at the end of `b` that start a UTF-8 sequence the block does not complete.
size_t IncompleteUtf8Tail(const TBytes& b) {
  const size_t n = b.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const Byte c = b[n - back];
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return len > back ? back : 0;
  }
  return 0;
}

bool IsAsciiBlock(const TBytes& b) {
  Byte any = 0;
  for (Byte c : b) any |= c;
  return any < 0x80;
}
}  // namespace

TParser::TParser(TStream* stream, Encoding* encoding) {
  FStream = stream;
  FEncoding = encoding ? encoding : Encoding::Default();
  FStartOffset = stream->Position();
  InitParser();
}

Int64 TParser::EstimateChars(Int64 bytes) const { return FEncoding == Encoding::Unicode() ? bytes / 2 : bytes; }

char TParser::ChSlow(Integer p) {
  if (p < 1) return 0;
  while (p > FAvail && ReadBlock()) {
  }
  return p <= FAvail ? FBuf[size_t(p - 1)] : 0;
}

bool TParser::ReadBlock() {
  if (!FStream || (FStreamBytesLeft <= 0 && FCarry.empty())) return false;
  // One buffer for every block: a script of many blocks must not take and
  // give back the heap's top at each.
  TBytes& block = FBlock;
  block.assign(FCarry.begin(), FCarry.end());
  const size_t carried = block.size();
  FCarry.clear();
  const Integer want = Integer(FStreamBytesLeft < kBlockBytes ? FStreamBytesLeft : kBlockBytes);
  block.resize(carried + size_t(want));
  const Integer got = want > 0 ? FStream->Read(block.data() + carried, want) : 0;
  block.resize(carried + size_t(got > 0 ? got : 0));
  // A short read is the end, whatever the size said.
  FStreamBytesLeft = got < want ? 0 : FStreamBytesLeft - got;

  if (FStreamBytesLeft > 0) {
    // A character split by the block boundary waits for the rest of its bytes.
    size_t keep = 0;
    if (FEncoding == Encoding::UTF8()) {
      keep = IncompleteUtf8Tail(block);
    } else if (FEncoding == Encoding::Unicode() || FEncoding == Encoding::BigEndianUnicode()) {
      keep = block.size() % 2;
      const size_t even = block.size() - keep;
      if (even >= 2) {
        const Byte* u = block.data() + even - 2;
        const unsigned unit = FEncoding == Encoding::Unicode() ? unsigned(u[0] | u[1] << 8) : unsigned(u[1] | u[0] << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF) keep += 2;
      }
    }
    FCarry.assign(block.end() - Integer(keep), block.end());
    block.resize(block.size() - keep);
  }

  const size_t before = FBuf.size();
  if (block.empty()) {
  } else if (FEncoding == Encoding::UTF8() && IsAsciiBlock(block)) {
    // ASCII is its own UTF-8: no trip through UTF-16.
    FBuf.append(reinterpret_cast<const char*>(block.data()), block.size());
  } else if (FEncoding == Encoding::Default()) {
    // The ANSI conversion, which passes ASCII text of the code page as it is.
    FBuf += AnsiToString(AnsiStringView(reinterpret_cast<const char*>(block.data()), block.size()));
  } else {
    FBuf += FEncoding->GetString(block);
  }
  const Integer added = Integer(FBuf.size() - before);
  FAvail += added;
  StreamLength = Offset + FAvail + EstimateChars(FStreamBytesLeft + Int64(FCarry.size()));
  const Int64 rest = StreamLength - Offset;
  TextLength = rest > INT32_MAX ? INT32_MAX : Integer(rest);
  return got > 0 || added > 0;
}

void TParser::MaybeDropBlocks() {
  const Integer drop = Pos - 1;
  if (drop <= kBlockBytes) return;
  FBuf.erase(0, size_t(drop));
  FAvail -= drop;
  Pos -= drop;
  FCurrBegLine -= drop;
  Offset += drop;
  const Int64 rest = StreamLength - Offset;
  TextLength = rest > INT32_MAX ? INT32_MAX : Integer(rest);
}

}  // namespace varnoth
