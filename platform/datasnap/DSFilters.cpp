// Transport filters: the PC1 cipher, zlib compression, the registry by id and
// the per-connection chain.
#include "platform/datasnap/DSFilters.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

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
// The cipher works on 16-bit registers; products are taken in 32 bits and
// truncated so that no signed overflow can occur after integer promotion.
inline std::uint16_t Mul16(std::uint16_t a, std::uint16_t b) {
  return std::uint16_t(std::uint32_t(a) * std::uint32_t(b));
}

struct TPC1State {
  std::uint16_t si = 0, x1a2 = 0, inter = 0, res = 0;
  std::uint16_t x1a0[8] = {};
  unsigned i = 0;
  Byte cle[TPC1Filter::KeyLength];

  explicit TPC1State(const Byte (&key)[TPC1Filter::KeyLength]) { std::memcpy(cle, key, sizeof cle); }

  void Code() {
    std::uint16_t dx = std::uint16_t(x1a2 + i);
    std::uint16_t ax = x1a0[i];
    std::uint16_t cx = 0x015a;
    const std::uint16_t bx = 0x4e35;
    std::swap(ax, si);
    std::swap(ax, dx);
    if (ax != 0) ax = Mul16(ax, bx);
    std::swap(ax, cx);
    if (ax != 0) {
      ax = Mul16(ax, si);
      cx = std::uint16_t(ax + cx);
    }
    std::swap(ax, si);
    ax = Mul16(ax, bx);
    dx = std::uint16_t(cx + dx);
    ax = std::uint16_t(ax + 1);
    x1a2 = dx;
    x1a0[i] = ax;
    res = std::uint16_t(ax ^ dx);
    ++i;
  }

  // The keystream byte for the current key state.
  Byte Assemble() {
    x1a0[0] = std::uint16_t(cle[0] * 256 + cle[1]);
    Code();
    inter = res;
    for (unsigned k = 1; k < 8; ++k) {
      x1a0[k] = std::uint16_t(x1a0[k - 1] ^ (cle[2 * k] * 256 + cle[2 * k + 1]));
      Code();
      inter = std::uint16_t(inter ^ res);
    }
    i = 0;
    return Byte((inter >> 8) ^ (inter & 0xff));
  }

  // The key evolves with every plain byte, so an error in one byte spoils
  // the rest of the message: a wrong key never yields the right text.
  void Feed(Byte plain) {
    for (Byte& k : cle) k = Byte(k ^ plain);
  }
};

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
  TPC1State state(key);
  for (std::size_t n = 0; n < size; ++n) {
    Byte k = state.Assemble();
    state.Feed(data[n]);
    data[n] = Byte(data[n] ^ k);
  }
}

void TPC1Filter::Decrypt(const Byte (&key)[KeyLength], Byte* data, std::size_t size) {
  TPC1State state(key);
  for (std::size_t n = 0; n < size; ++n) {
    Byte k = state.Assemble();
    data[n] = Byte(data[n] ^ k);
    state.Feed(data[n]);
  }
}

void TPC1Filter::SetParameterValue(const String& name, const String& value) {
  if (!SameAsciiText(name, "Key")) throw EDSFilterError("Unknown property '" + name + "' of filter PC1");
  // The key itself is a secret: the message gives only its length.
  if (value.size() != KeyLength)
    throw EDSFilterError("The PC1 filter key must be 16 characters long, not " + std::to_string(value.size()));
  std::memcpy(FKey, value.data(), KeyLength);
  FHasKey = true;
}

void TPC1Filter::Validate() const {
  if (!FHasKey) throw EDSFilterError("The PC1 filter has no Key");
}

void TPC1Filter::ProcessInput(TBytes& data) {
  Validate();
  Encrypt(FKey, data.data(), data.size());
}

void TPC1Filter::ProcessOutput(TBytes& data) {
  Validate();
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
  int rc = compress2(FScratch.data() + 5, &packed, data.data(), uLong(data.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw EDSFilterError("ZLibCompression: compression failed");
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
