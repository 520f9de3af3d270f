// Arbitrary server bytes against the MySQL client protocol, fed directly:
// the framer (plain and compressed, fed in chunks the input chooses, taking
// or skipping packets) with every decoder run on each payload it hands out,
// and a session reading a query reply with its columns and rows. Every
// outcome must be a result or a clear exception.
//
// Input: [0] mode, [1] chunk size, then the server's bytes. The mutator
// mostly mutates one packet's payload and frames the packets again with
// their lengths and sequence numbers right, for the compressed modes inside
// frames that are stored or deflated to their announced length; so the
// decoders and the reply reader see well-framed packets, not only refusals.
// Seeds of whole replies: fuzz/seeds/mysql_packets.py.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/StructuredMutation.h"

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

// ---- the structure-aware mutator ----

using TByteVector = std::vector<uint8_t>;

struct TPacketStream {
  std::vector<TByteVector> Payloads;
  uint8_t FirstSequence = 0;
  TByteVector Tail;  // bytes after the last whole packet
};

TPacketStream SplitPackets(const uint8_t* p, size_t n) {
  TPacketStream s;
  size_t at = 0;
  if (n >= 4) s.FirstSequence = p[3];
  while (n - at >= 4) {
    const size_t len = size_t(p[at]) | size_t(p[at + 1]) << 8 | size_t(p[at + 2]) << 16;
    if (n - at - 4 < len) break;
    s.Payloads.emplace_back(p + at + 4, p + at + 4 + len);
    at += 4 + len;
  }
  s.Tail.assign(p + at, p + n);
  return s;
}

TByteVector JoinPackets(const TPacketStream& s) {
  TByteVector out;
  uint8_t seq = s.FirstSequence;
  for (const auto& payload : s.Payloads) {
    const size_t len = payload.size();
    out.insert(out.end(), {uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), seq++});
    out.insert(out.end(), payload.begin(), payload.end());
  }
  out.insert(out.end(), s.Tail.begin(), s.Tail.end());
  return out;
}

// The plain stream inside compressed frames, as far as the frames unwrap.
TByteVector Unwrap(const uint8_t* p, size_t n) {
  TByteVector plain;
  size_t at = 0;
  while (n - at >= 7) {
    const size_t len = size_t(p[at]) | size_t(p[at + 1]) << 8 | size_t(p[at + 2]) << 16;
    const size_t unpacked = size_t(p[at + 4]) | size_t(p[at + 5]) << 8 | size_t(p[at + 6]) << 16;
    if (n - at - 7 < len) break;
    const uint8_t* body = p + at + 7;
    if (unpacked == 0) {
      plain.insert(plain.end(), body, body + len);
    } else {
      if (unpacked > 1 << 20) break;
      const size_t old = plain.size();
      plain.resize(old + unpacked);
      uLongf produced = unpacked;
      if (uncompress(plain.data() + old, &produced, body, len) != Z_OK) {
        plain.resize(old);
        break;
      }
      plain.resize(old + produced);
    }
    at += 7 + len;
  }
  return plain;
}

// The plain stream in one to three frames numbered from 0, each stored or deflated.
TByteVector Wrap(const TByteVector& plain, varnoth::fuzz::TFuzzRandom& rnd) {
  TByteVector out;
  size_t at = 0;
  uint8_t seq = 0;
  const size_t frames = 1 + rnd.Below(3);
  for (size_t f = 0; f < frames && (at < plain.size() || f == 0); ++f) {
    const size_t len = f + 1 == frames ? plain.size() - at : rnd.Below(plain.size() - at + 1);
    TByteVector body;
    size_t unpacked = 0;
    if (len > 0 && !rnd.OneIn(4)) {
      uLongf size = compressBound(len);
      body.resize(size);
      if (compress2(body.data(), &size, plain.data() + at, len, int(rnd.Below(10))) == Z_OK) {
        body.resize(size);
        unpacked = len;
      }
    }
    if (unpacked == 0) body.assign(plain.begin() + at, plain.begin() + at + len);
    const size_t blen = body.size();
    out.insert(out.end(), {uint8_t(blen), uint8_t(blen >> 8), uint8_t(blen >> 16), seq++, uint8_t(unpacked),
                           uint8_t(unpacked >> 8), uint8_t(unpacked >> 16)});
    out.insert(out.end(), body.begin(), body.end());
    at += len;
  }
  return out;
}

// One payload mutated, added (a copy of another) or dropped.
void MutatePackets(TPacketStream& s, varnoth::fuzz::TFuzzRandom& rnd, size_t room) {
  if (s.Payloads.empty() || rnd.OneIn(8)) {
    s.Payloads.insert(s.Payloads.begin() + rnd.Below(s.Payloads.size() + 1),
                      s.Payloads.empty() ? TByteVector{0} : s.Payloads[rnd.Below(s.Payloads.size())]);
  } else if (s.Payloads.size() > 1 && rnd.OneIn(8)) {
    s.Payloads.erase(s.Payloads.begin() + rnd.Below(s.Payloads.size()));
  }
  if (rnd.OneIn(16)) s.Tail.clear();
  varnoth::fuzz::MutateBytes(s.Payloads[rnd.Below(s.Payloads.size())], room);
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  varnoth::fuzz::TFuzzRandom rnd(seed);
  // Now and then the bytes as they are, so that bad framing stays explored.
  if (size < 3 || data[0] % 5 == 4 || rnd.OneIn(4)) return LLVMFuzzerMutate(data, size, maxSize);
  bool compressed = data[0] % 5 == 1 || data[0] % 5 == 3;
  uint8_t mode = data[0];
  // A plain stream moved into compressed frames: its packets are the ones that frame well.
  const bool wrapNow = !compressed && rnd.OneIn(8);
  const size_t room = maxSize > size ? std::min<size_t>(maxSize - size, 256) : 0;
  TByteVector plain = compressed ? Unwrap(data + 2, size - 2) : TByteVector(data + 2, data + size);
  TPacketStream packets = SplitPackets(plain.data(), plain.size());
  MutatePackets(packets, rnd, room);
  plain = JoinPackets(packets);
  if (wrapNow) {
    mode = uint8_t(data[0] % 5 + 1);
    compressed = true;
  }
  TByteVector out{mode, data[1]};
  const TByteVector body = compressed ? Wrap(plain, rnd) : plain;
  out.insert(out.end(), body.begin(), body.end());
  if (varnoth::fuzz::Emit(out, data, maxSize, size)) return size;
  return LLVMFuzzerMutate(data, size, maxSize);
}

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
