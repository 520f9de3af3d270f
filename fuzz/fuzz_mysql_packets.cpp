// Arbitrary server bytes against the MySQL client protocol: the packet
// reader (plain and compressed), the greeting and login exchange, a query
// reply with its column descriptions and rows, and the sans-IO row
// decoders. Every outcome must be a result or a clear exception.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "net/CRVio.h"
#include "net/MySqlBindZov.h"
#include "net/MySqlErrorsZov.h"
#include "net/MySqlResultSetZov.h"
#include "net/MySqlSessionZov.h"

using namespace varnoth;

namespace {

// Serves the fuzz bytes as the server's side of the stream, in pieces whose
// size the input chooses; writes are swallowed.
class FuzzVio : public TCRVio {
 public:
  FuzzVio(const uint8_t* p, size_t n, size_t piece) : FP(p), FN(n), FPiece(piece ? piece : 1) {}
  void Connect() override { TryConnect(); }
  Integer ReadNoWait(void* buffer, Integer offset, Integer count) override {
    const size_t n = std::min({size_t(count), FN - FPos, FPiece});
    if (n) std::memcpy(static_cast<uint8_t*>(buffer) + offset, FP + FPos, n);
    FPos += n;
    return Integer(n);
  }
  Integer WriteNoWait(const void*, Integer, Integer count) override { return count; }

 private:
  const uint8_t* FP;
  size_t FN;
  size_t FPos = 0;
  size_t FPiece;
};

void ReadAll(TMySqlSession& s) {
  s.ReadQueryResult();
  if (s.status != msGetResult) return;
  TMySqlResultSet rs(&s);
  TMySqlBinds binds(s.fieldCount);
  TMySqlBinds* pb = &binds;
  for (int i = 0; i < 1000 && rs.Fetch(pb); ++i) {
    for (const auto& b : binds.Items)
      if (!b.IsNull) (void)binds.Buffer[b.Offset + b.Length - (b.Length > 0)];
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0] % 6;
  const size_t piece = data[1] % 64 == 0 ? SIZE_MAX : data[1] % 64;
  data += 2;
  size -= 2;

  if (mode == 5) {  // the decoders on their own
    TMySqlFieldInfos fields(8);
    for (size_t i = 0; i < fields.size() && i < size; ++i) fields[i].MyType = data[i];
    TMySqlBind binds[8];
    DecodeTextRow(data, size, binds, 8);
    DecodeBinaryRow(data, size, fields.data(), binds, 8);
    TMySqlGreeting g;
    DecodeGreeting(data, size, g);
    return 0;
  }

  TMySqlSession s;
  s.net.SetVio(std::make_unique<FuzzVio>(data, size, piece));
  s.protocolType = MYSQL_PROTOCOL_MEMORY;
  try {
    switch (mode) {
      case 0:
      case 1: {  // packets and their readers, plain or compressed
        s.net.vio()->Connect();
        s.net.NewCommand();
        s.net.SetCompress(mode == 1);
        for (int i = 0; i < 64; ++i) {
          s.net.ReceiveRow();
          try {
            s.net.ReadFieldLength();
            s.net.ReadInt24();
            s.net.ReadString();
            s.net.ReadInt64();
          } catch (const Exception&) {
          }
          Byte first;
          s.net.SkipRow(first);
        }
        break;
      }
      case 2:  // greeting and login
        s.Connect("h", "u", "p", "db", 1, "", CLIENT_COMPRESS);
        s.Ping();
        break;
      case 3:
      case 4: {  // a query reply, plain or compressed
        s.net.vio()->Connect();
        s.net.SetCompress(mode == 4);
        s.SimpleCommand(scQuery, "SELECT", 6, true);
        ReadAll(s);
        s.FreeQuery();
        break;
      }
    }
  } catch (const Exception&) {
  }
  return 0;
}
