// Transport filters: byte transformations applied to every message of a
// transport, in list order when sending and in reverse order when receiving.
// Built in: "PC1" (a keyed stream cipher) and "ZLibCompression".
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Types.h"

namespace varnoth {

// A message that a filter cannot undo (wrong key, corrupt or truncated body)
// or a filter that is misconfigured.
VARNOTH_EXCEPTION(EDSFilterError, Exception);

// The largest message any transport accepts, before or after filtering; a
// length or size read from the wire above it is refused before allocating.
inline constexpr std::size_t DSMaxMessageSize = 64u * 1024u * 1024u;

class TTransportFilter {
 public:
  virtual ~TTransportFilter() = default;
  virtual String Id() const = 0;
  // One "Name=Value" property of the filter's item; unknown names raise.
  virtual void SetParameterValue(const String& name, const String& value) = 0;
  // Raises when the configuration cannot work (checked when a transport starts).
  virtual void Validate() const {}
  // Outgoing message, transformed in place (the buffer may be swapped with
  // the filter's scratch so steady traffic allocates nothing).
  virtual void ProcessInput(TBytes& data) = 0;
  // Incoming message, the inverse; raises EDSFilterError when it cannot be undone.
  virtual void ProcessOutput(TBytes& data) = 0;
  // The most an incoming message may grow to while it is undone (a login
  // before it is checked gets far less than a call); a filter that expands
  // data refuses to go past it.
  virtual void SetReceiveLimit(std::size_t limit) { (void)limit; }
  // Whether the first `size` bytes of an incoming message, as this filter
  // receives them, already show that undoing it would pass `limit`: lets a
  // transport drop a message before reading or undoing the rest.
  virtual bool RefusesHead(const Byte* data, std::size_t size, std::size_t limit) const {
    (void)data, (void)size, (void)limit;
    return false;
  }
};

class TPC1Table;

// The PC1 cipher with a 128-bit key (16 bytes). Each message is enciphered
// on its own, starting from the key, so messages may be lost or reordered by
// the carrier without desynchronising the two ends.
class TPC1Filter final : public TTransportFilter {
 public:
  static constexpr std::size_t KeyLength = 16;
  TPC1Filter();
  ~TPC1Filter() override;
  String Id() const override { return "PC1"; }
  void SetParameterValue(const String& name, const String& value) override;
  void Validate() const override;
  void ProcessInput(TBytes& data) override;
  void ProcessOutput(TBytes& data) override;

  // The raw cipher, exposed for the tests and the protocol document.
  static void Encrypt(const Byte (&key)[KeyLength], Byte* data, std::size_t size);
  static void Decrypt(const Byte (&key)[KeyLength], Byte* data, std::size_t size);

 private:
  // The key's tables, made at the first message long enough to repay them
  // (about 200 bytes' worth of the plain keystream's work).
  const TPC1Table* Table(std::size_t size);

  Byte FKey[KeyLength] = {};
  bool FHasKey = false;
  std::unique_ptr<const TPC1Table> FTable;
};

// Deflates a message longer than CompressMoreThan bytes. Wire form: a flag
// byte, 0 = stored as is, 1 = a 4-byte big-endian original length followed by
// a zlib stream.
class TZLibCompressionFilter final : public TTransportFilter {
 public:
  static constexpr Byte FlagStored = 0;
  static constexpr Byte FlagDeflated = 1;
  String Id() const override { return "ZLibCompression"; }
  void SetParameterValue(const String& name, const String& value) override;
  void ProcessInput(TBytes& data) override;
  void ProcessOutput(TBytes& data) override;
  void SetReceiveLimit(std::size_t limit) override { FReceiveLimit = limit; }
  bool RefusesHead(const Byte* data, std::size_t size, std::size_t limit) const override;
  std::size_t CompressMoreThan() const { return FCompressMoreThan; }

 private:
  // Gives back a scratch buffer that a large message left behind.
  void TrimScratch();
  std::size_t FCompressMoreThan = 1024;
  std::size_t FReceiveLimit = DSMaxMessageSize;
  TBytes FScratch;
};

// Creates filters by id. "PC1" and "ZLibCompression" are always present;
// RegisterFilter adds (or replaces) others. Thread-safe.
class TTransportFilterFactory {
 public:
  using TCreator = std::function<std::unique_ptr<TTransportFilter>()>;
  static void RegisterFilter(const String& id, TCreator creator);
  static bool IsRegistered(const String& id);
  // Raises EDSFilterError for an unknown id.
  static std::unique_ptr<TTransportFilter> CreateFilter(const String& id);
};

// One item of a transport's filter list: the id and its "Name=Value" lines.
struct TTransportFilterItem {
  String FilterId;
  std::vector<String> Properties;
};

// The filter list a transport is configured with; order matters.
class TTransportFilterCollection {
 public:
  TTransportFilterItem& AddFilter(String id, std::vector<String> properties = {});
  void Clear() { FItems.clear(); }
  std::size_t Count() const { return FItems.size(); }
  const TTransportFilterItem& operator[](std::size_t i) const { return FItems[i]; }
  TTransportFilterItem& operator[](std::size_t i) { return FItems[i]; }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

 private:
  std::vector<TTransportFilterItem> FItems;
};

// Live filters built from a collection; one chain per connection, used by
// one thread at a time (filters keep scratch buffers).
class TDSFilterChain {
 public:
  TDSFilterChain() = default;
  // Creates, configures and validates every filter; raises EDSFilterError.
  explicit TDSFilterChain(const TTransportFilterCollection& filters);
  bool Empty() const { return FFilters.empty(); }
  // Sending: list order.
  void Encode(TBytes& message);
  // Receiving: reverse order; no stage may grow the message past `limit`.
  // Raises EDSFilterError.
  void Decode(TBytes& message, std::size_t limit = DSMaxMessageSize);
  // Whether the start of a received message (as on the wire) already shows
  // that Decode with `limit` would refuse it.
  bool RefusesHead(const Byte* data, std::size_t size, std::size_t limit) const;

 private:
  std::vector<std::unique_ptr<TTransportFilter>> FFilters;
};

}  // namespace varnoth
