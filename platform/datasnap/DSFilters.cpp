// Transport filters: the PC1 cipher, zlib compression, the registry by id and
// the per-connection chain.
#include "platform/datasnap/DSFilters.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace varnoth {

namespace {

bool SameAsciiText(const String& a, const char* b) {
  std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// ---- PC1 ------------------------------------------------------------------
// The cipher's keystream generator, written out from its 16-bit register
// form: of the eight-word state only `si` and `x1a2` survive from one byte
// to the next (the words are all rewritten from the key each byte), so each
// step is three multiply-adds in 16-bit arithmetic. The key evolves with
// every plain byte (each key byte XOR the plain byte), kept here as one mask
// over the key's eight big-endian words, so an error in one byte spoils the
// rest of the message and a wrong key never yields the right text.
struct TPC1Keystream {
  static constexpr unsigned Mul = 0x4e35, SiMul = 0x015a;
  std::uint16_t words[8];
  std::uint16_t mask = 0, si = 0, x1a2 = 0;

  explicit TPC1Keystream(const Byte (&key)[TPC1Filter::KeyLength]) {
    for (unsigned k = 0; k < 8; ++k) words[k] = std::uint16_t(key[2 * k] << 8 | key[2 * k + 1]);
  }

  Byte Next() {
    std::uint16_t inter = 0, prev = 0;
    for (unsigned k = 0; k < 8; ++k) {
      auto a = std::uint16_t(prev ^ words[k] ^ mask);
      auto s = std::uint16_t(SiMul * a);
      // (x1a2 + k) * Mul, split so that the chain through x1a2 is one
      // multiply-add per step.
      x1a2 = std::uint16_t(unsigned(x1a2) * Mul + (unsigned(s) + si + k * Mul));
      si = s;
      prev = std::uint16_t(unsigned(a) * Mul + 1);
      inter = std::uint16_t(inter ^ prev ^ x1a2);
    }
    return Byte((inter >> 8) ^ (inter & 0xff));
  }

  void Feed(Byte plain) { mask = std::uint16_t(mask ^ (plain * 0x0101u)); }
};

}  // namespace

// The same keystream a byte at a time with the serial chain cut to one
// multiply-add. The mask is m * 0x0101 for m the XOR of the plain bytes so
// far: 256 values, and everything in a byte's eight steps but x1a2 depends
// on the key and m alone. The x1a2 chain is linear in 16-bit arithmetic:
// with y = x1a2 * Mul + si at the byte's start, step k leaves
// y * Mul^k + D[m][k]. So a table per key gives the eight x1a2 values as
// independent multiply-adds (one vector operation), and the next byte's y
// is y * Mul^8 + a value of the table.
class TPC1Table {
 public:
  explicit TPC1Table(const Byte (&key)[TPC1Filter::KeyLength]) {
    constexpr unsigned Mul = TPC1Keystream::Mul, SiMul = TPC1Keystream::SiMul;
    std::uint16_t words[8];
    for (unsigned k = 0; k < 8; ++k) words[k] = std::uint16_t(key[2 * k] << 8 | key[2 * k + 1]);
    std::uint16_t power = 1;
    for (unsigned k = 0; k < 8; ++k, power = std::uint16_t(power * Mul)) FPowers[k] = power;
    FPower8 = power;
    for (unsigned m = 0; m < 256; ++m) {
      auto mask = std::uint16_t(m * 0x0101u);
      std::uint16_t prev = 0, prevXor = 0, lastS = 0, d = 0;
      for (unsigned k = 0; k < 8; ++k) {
        auto a = std::uint16_t(prev ^ words[k] ^ mask);
        auto s = std::uint16_t(SiMul * a);
        d = k == 0 ? s : std::uint16_t(unsigned(d) * Mul + s + lastS + k * Mul);
        FRow[m].D[k] = d;
        lastS = s;
        prev = std::uint16_t(unsigned(a) * Mul + 1);
        prevXor = std::uint16_t(prevXor ^ prev);
      }
      FRow[m].PrevXor = prevXor;
      FRow[m].NextY = std::uint16_t(unsigned(d) * Mul + lastS);
    }
  }

  void Encrypt(Byte* data, std::size_t size) const {
    TState st;
    for (std::size_t n = 0; n < size; ++n) {
      Byte plain = data[n];
      data[n] = Byte(plain ^ st.Next(*this));
      st.m = Byte(st.m ^ plain);
    }
  }

  void Decrypt(Byte* data, std::size_t size) const {
    TState st;
    for (std::size_t n = 0; n < size; ++n) {
      data[n] = Byte(data[n] ^ st.Next(*this));
      st.m = Byte(st.m ^ data[n]);
    }
  }

 private:
  typedef std::uint16_t TLanes __attribute__((vector_size(16)));
  struct alignas(16) TRow {
    TLanes D;
    std::uint16_t PrevXor;
    std::uint16_t NextY;  // D[7] * Mul + the byte's last s: y * Mul^8 + NextY starts the next byte
  };

  // y for the byte to come: the only value one byte hands the next, through
  // one multiply-add, so the bytes' other work overlaps.
  struct TState {
    std::uint16_t y = 0;
    Byte m = 0;

    Byte Next(const TPC1Table& t) {
      const TRow& row = t.FRow[m];
      TLanes x = y * t.FPowers + row.D;
      y = std::uint16_t(unsigned(y) * t.FPower8 + row.NextY);
      std::uint64_t halves[2];
      std::memcpy(halves, &x, sizeof halves);
      std::uint64_t folded = halves[0] ^ halves[1];
      folded ^= folded >> 32;
      folded ^= folded >> 16;
      auto inter = std::uint16_t(folded ^ row.PrevXor);
      return Byte((inter >> 8) ^ (inter & 0xff));
    }
  };

  TLanes FPowers;
  std::uint16_t FPower8;
  TRow FRow[256];
};

namespace {

// Deflate states, taken for one message and given back reset: a state is a
// quarter of a megabyte, too much to make and free per reply (the churn alone
// cost more than the compression) and too much to keep per connection or per
// thread, when every TCP connection has a thread. As many stay as replies
// were compressed at once, up to a bound. The fastest level: behind the
// cipher the bytes hardly compress at any level.
struct TDeflater {
  z_stream zs{};
  TDeflater() {
    if (deflateInit(&zs, Z_BEST_SPEED) != Z_OK) throw EDSFilterError("ZLibCompression: cannot start compression");
  }
  ~TDeflater() { deflateEnd(&zs); }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;
};

class TDeflaters {
 public:
  std::unique_ptr<TDeflater> Take() {
    {
      std::lock_guard lock(FLock);
      if (!FFree.empty()) {
        auto d = std::move(FFree.back());
        FFree.pop_back();
        return d;
      }
    }
    return std::make_unique<TDeflater>();
  }
  void Give(std::unique_ptr<TDeflater> d) {
    deflateReset(&d->zs);
    std::lock_guard lock(FLock);
    if (FFree.size() < FMaxFree) FFree.push_back(std::move(d));
  }

 private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TDeflater>> FFree;
  const std::size_t FMaxFree = 2 * std::max(1u, std::thread::hardware_concurrency());
};

TDeflaters& Deflaters() {
  static TDeflaters deflaters;
  return deflaters;
}

// ---- registry -----------------------------------------------------------------
struct TFilterRegistry {
  std::mutex Lock;
  std::map<String, TTransportFilterFactory::TCreator> Creators;

  TFilterRegistry() {
    Creators["PC1"] = [] { return std::make_unique<TPC1Filter>(); };
    Creators["ZLibCompression"] = [] { return std::make_unique<TZLibCompressionFilter>(); };
  }
  static TFilterRegistry& Instance() {
    static TFilterRegistry registry;
    return registry;
  }
};

}  // namespace

// ---- TPC1Filter -------------------------------------------------------------------

void TPC1Filter::Encrypt(const Byte (&key)[KeyLength], Byte* data, std::size_t size) {
  TPC1Keystream stream(key);
  for (std::size_t n = 0; n < size; ++n) {
    Byte k = stream.Next();
    stream.Feed(data[n]);
    data[n] = Byte(data[n] ^ k);
  }
}

void TPC1Filter::Decrypt(const Byte (&key)[KeyLength], Byte* data, std::size_t size) {
  TPC1Keystream stream(key);
  for (std::size_t n = 0; n < size; ++n) {
    data[n] = Byte(data[n] ^ stream.Next());
    stream.Feed(data[n]);
  }
}

TPC1Filter::TPC1Filter() = default;
TPC1Filter::~TPC1Filter() = default;

const TPC1Table* TPC1Filter::Table(std::size_t size) {
  if (!FTable && size >= 256) FTable = std::make_unique<const TPC1Table>(FKey);
  return FTable.get();
}

void TPC1Filter::SetParameterValue(const String& name, const String& value) {
  if (!SameAsciiText(name, "Key")) throw EDSFilterError("Unknown property '" + name + "' of filter PC1");
  // The key itself is a secret: the message gives only its length.
  if (value.size() != KeyLength)
    throw EDSFilterError("The PC1 filter key must be 16 characters long, not " + std::to_string(value.size()));
  std::memcpy(FKey, value.data(), KeyLength);
  FHasKey = true;
  FTable.reset();
}

void TPC1Filter::Validate() const {
  if (!FHasKey) throw EDSFilterError("The PC1 filter has no Key");
}

void TPC1Filter::ProcessInput(TBytes& data) {
  Validate();
  if (auto* table = Table(data.size())) return table->Encrypt(data.data(), data.size());
  Encrypt(FKey, data.data(), data.size());
}

void TPC1Filter::ProcessOutput(TBytes& data) {
  Validate();
  if (auto* table = Table(data.size())) return table->Decrypt(data.data(), data.size());
  Decrypt(FKey, data.data(), data.size());
}

// ---- TZLibCompressionFilter ---------------------------------------------------------

void TZLibCompressionFilter::SetParameterValue(const String& name, const String& value) {
  if (!SameAsciiText(name, "CompressMoreThan"))
    throw EDSFilterError("Unknown property '" + name + "' of filter ZLibCompression");
  std::size_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || value.empty())
    throw EDSFilterError("CompressMoreThan must be a non-negative integer, not '" + value + "'");
  FCompressMoreThan = n;
}

void TZLibCompressionFilter::ProcessInput(TBytes& data) {
  if (data.size() <= FCompressMoreThan) {
    data.insert(data.begin(), FlagStored);
    return;
  }
  if (data.size() > DSMaxMessageSize) throw EDSFilterError("ZLibCompression: message too large");
  uLongf packed = compressBound(uLong(data.size()));
  FScratch.resize(5 + packed);
  auto deflater = Deflaters().Take();
  z_stream& zs = deflater->zs;
  zs.next_in = data.data();
  zs.avail_in = uInt(data.size());
  zs.next_out = FScratch.data() + 5;
  zs.avail_out = uInt(packed);
  int rc = deflate(&zs, Z_FINISH);
  packed = zs.total_out;
  Deflaters().Give(std::move(deflater));
  if (rc != Z_STREAM_END) throw EDSFilterError("ZLibCompression: compression failed");
  auto n = std::uint32_t(data.size());
  FScratch[0] = FlagDeflated;
  FScratch[1] = Byte(n >> 24);
  FScratch[2] = Byte(n >> 16);
  FScratch[3] = Byte(n >> 8);
  FScratch[4] = Byte(n);
  FScratch.resize(5 + packed);
  data.swap(FScratch);
  TrimScratch();
}

void TZLibCompressionFilter::TrimScratch() {
  if (FScratch.capacity() > 256 * 1024) TBytes().swap(FScratch);
}

void TZLibCompressionFilter::ProcessOutput(TBytes& data) {
  if (data.empty()) throw EDSFilterError("ZLibCompression: empty message");
  if (data[0] == FlagStored) {
    data.erase(data.begin());
    return;
  }
  if (data[0] != FlagDeflated) throw EDSFilterError("ZLibCompression: unknown flag byte");
  if (data.size() < 5) throw EDSFilterError("ZLibCompression: truncated header");
  std::size_t announced = (std::size_t(data[1]) << 24) | (std::size_t(data[2]) << 16) |
                          (std::size_t(data[3]) << 8) | std::size_t(data[4]);
  if (announced > std::min(DSMaxMessageSize, FReceiveLimit))
    throw EDSFilterError("ZLibCompression: message too large");

  // The output grows with what actually inflates, never straight to the
  // announced size, so a short lying message cannot reserve 64 MiB.
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) throw EDSFilterError("ZLibCompression: cannot start decompression");
  struct TEnd {
    z_stream* s;
    ~TEnd() { inflateEnd(s); }
  } end{&zs};
  std::size_t inputSize = data.size() - 5;
  zs.next_in = data.data() + 5;
  zs.avail_in = uInt(inputSize);
  std::size_t capacity = std::min(announced, std::max<std::size_t>(64 * 1024, inputSize * 4));
  FScratch.resize(capacity);
  std::size_t produced = 0;
  for (;;) {
    if (produced == capacity) {
      if (capacity == announced) {
        // Output full: the stream must end here; a one-byte probe tells.
        Byte probe;
        zs.next_out = &probe;
        zs.avail_out = 1;
        int rc = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0) throw EDSFilterError("ZLibCompression: more data than announced");
        if (rc == Z_STREAM_END) break;
        if (rc == Z_OK || rc == Z_BUF_ERROR) throw EDSFilterError("ZLibCompression: truncated data");
        throw EDSFilterError("ZLibCompression: corrupt data");
      }
      capacity = std::min(announced, capacity * 2);
      FScratch.resize(capacity);
    }
    zs.next_out = FScratch.data() + produced;
    zs.avail_out = uInt(capacity - produced);
    int rc = inflate(&zs, Z_NO_FLUSH);
    produced = capacity - zs.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR) throw EDSFilterError("ZLibCompression: truncated data");
    if (rc != Z_OK) throw EDSFilterError("ZLibCompression: corrupt data");
    if (zs.avail_in == 0 && zs.avail_out != 0) throw EDSFilterError("ZLibCompression: truncated data");
  }
  if (produced != announced || zs.avail_in != 0)
    throw EDSFilterError("ZLibCompression: size does not match the announced length");
  FScratch.resize(produced);
  data.swap(FScratch);
  TrimScratch();
}

bool TZLibCompressionFilter::RefusesHead(const Byte* data, std::size_t size, std::size_t limit) const {
  if (size == 0) return false;
  if (data[0] != FlagStored && data[0] != FlagDeflated) return true;
  if (data[0] == FlagStored || size < 5) return false;
  std::size_t announced = (std::size_t(data[1]) << 24) | (std::size_t(data[2]) << 16) |
                          (std::size_t(data[3]) << 8) | std::size_t(data[4]);
  return announced > std::min(DSMaxMessageSize, limit);
}

// ---- registry and collection -----------------------------------------------------------

void TTransportFilterFactory::RegisterFilter(const String& id, TCreator creator) {
  auto& r = TFilterRegistry::Instance();
  std::lock_guard lock(r.Lock);
  r.Creators[id] = std::move(creator);
}

bool TTransportFilterFactory::IsRegistered(const String& id) {
  auto& r = TFilterRegistry::Instance();
  std::lock_guard lock(r.Lock);
  return r.Creators.count(id) != 0;
}

std::unique_ptr<TTransportFilter> TTransportFilterFactory::CreateFilter(const String& id) {
  TCreator creator;
  {
    auto& r = TFilterRegistry::Instance();
    std::lock_guard lock(r.Lock);
    auto it = r.Creators.find(id);
    if (it == r.Creators.end()) throw EDSFilterError("Transport filter '" + id + "' is not registered");
    creator = it->second;
  }
  return creator();
}

TTransportFilterItem& TTransportFilterCollection::AddFilter(String id, std::vector<String> properties) {
  FItems.push_back({std::move(id), std::move(properties)});
  return FItems.back();
}

TDSFilterChain::TDSFilterChain(const TTransportFilterCollection& filters) {
  for (const auto& item : filters) {
    auto filter = TTransportFilterFactory::CreateFilter(item.FilterId);
    for (const auto& line : item.Properties) {
      auto eq = line.find('=');
      if (eq == String::npos)
        throw EDSFilterError("Property of filter " + item.FilterId + " is not Name=Value");
      filter->SetParameterValue(line.substr(0, eq), line.substr(eq + 1));
    }
    filter->Validate();
    FFilters.push_back(std::move(filter));
  }
}

void TDSFilterChain::Encode(TBytes& message) {
  for (auto& f : FFilters) f->ProcessInput(message);
}

void TDSFilterChain::Decode(TBytes& message, std::size_t limit) {
  if (message.size() > limit) throw EDSFilterError("The message exceeds the limit");
  for (auto it = FFilters.rbegin(); it != FFilters.rend(); ++it) {
    (*it)->SetReceiveLimit(limit);
    (*it)->ProcessOutput(message);
    if (message.size() > limit) throw EDSFilterError("The message exceeds the limit");
  }
}

bool TDSFilterChain::RefusesHead(const Byte* data, std::size_t size, std::size_t limit) const {
  if (size > limit) return true;
  // Only the last filter of the list sees the message as it arrives.
  return !FFilters.empty() && FFilters.back()->RefusesHead(data, size, limit);
}

}  // namespace varnoth
