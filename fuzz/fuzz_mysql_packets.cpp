// Arbitrary server bytes against the MySQL client protocol, fed directly:
// the framer (plain and compressed, fed in pieces the input chooses, taking
// or skipping packets) with every decoder run on each payload it hands out,
// and a session reading a query reply with its columns and rows. Every
// outcome must be a result or a clear exception.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "net/MySqlErrorsZov.h"
#include "net/MySqlFramerZov.h"
#include "net/MySqlMessagesZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"

using namespace varnoth;

namespace {

// Every decoder on one payload; the column types for binary rows come from it too.
void DecodeAll(const Byte* p, size_t n) {
  TMySqlFieldInfo fields[8];
  for (size_t i = 0; i < 8 && i < n; ++i) fields[i].MyType = p[n - 1 - i];
  TMySqlBind binds[8];
  DecodeTextRow(p, n, binds, 8);
  DecodeBinaryRow(p, n, fields, binds, 8);
  TMySqlError error;
  DecodeError(p, n, error);
  TMySqlOk ok;
  DecodeOk(p, n, true, true, ok);
  TMySqlEof eof;
  DecodeEof(p, n, eof);
  TMySqlQueryReply reply;
  DecodeQueryReply(p, n, n & 1, n & 2, reply);
  TMySqlFieldInfo info;
  DecodeColumnDefinition(p, n, true, true, info);
  DecodeColumnDefinition(p, n, false, n & 1, info);
  TMySqlGreeting greeting;
  DecodeGreeting(p, n, greeting);
  ClassifyAuthReply(p, n);
  TMySqlAuthSwitch request;
  DecodeAuthSwitch(p, n, request);
  TMySqlPrepareOk prepared;
  DecodePrepareOk(p, n, prepared);
}

void Frames(const uint8_t* data, size_t size, bool compress, size_t piece) {
  TMySqlFramer f;
  f.SetCompress(compress);
  size_t at = 0;
  unsigned turn = 0;
  for (int packets = 0; packets < 256;) {
    // Skip or take, as the bits of the input's first byte say.
    const bool skip = size > 0 && (data[0] >> (turn++ % 8)) & 1;
    TMySqlPacket p;
    TMySqlSkipped s;
    if (skip ? f.Skip(s) : f.Next(p)) {
      if (!skip) DecodeAll(p.Data, p.Size);
      ++packets;
      continue;
    }
    if (at == size) return;
    const size_t n = std::min(piece, size - at);
    f.Feed(data + at, n);
    at += n;
  }
}

void Reply(const uint8_t* data, size_t size, bool compress) {
  TMySqlSession s;
  s.net.NewCommand();
  s.net.SetCompress(compress);
  s.net.Feed(data, size);
  s.serverCapabilities = Integer(CLIENT_PROTOCOL_41 | CLIENT_LONG_FLAG | CLIENT_TRANSACTIONS);
  s.ReadQueryResult();
  if (s.status != msGetResult) return;
  TMySqlResultSet rs(&s);
  TMySqlBinds binds(s.fieldCount);
  TMySqlBinds* pb = &binds;
  for (int i = 0; i < 1000 && rs.Fetch(pb); ++i) {
    for (const auto& b : binds.Items)
      if (!b.IsNull && b.Length > 0) (void)binds.Buffer[b.Offset + b.Length - 1];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 5;
  const size_t piece = data[1] % 64 == 0 ? SIZE_MAX : data[1] % 64;
  data += 2;
  size -= 2;
  try {
    switch (mode) {
      case 0: Frames(data, size, false, piece); break;
      case 1: Frames(data, size, true, piece); break;
      case 2: Reply(data, size, false); break;
      case 3: Reply(data, size, true); break;
      case 4: DecodeAll(data, size); break;
    }
  } catch (const Exception&) {
  }
  return 0;
}
