// Bytes from a TCP client of the remote-method server: the deframer (fed in
// uneven pieces), the receive side of the filter chain (PC1, then zlib, in
// reverse list order) and the login and call parsers. The first input byte
// picks the chunk size, whether the filters apply and whether the limit of a
// message before login (here 4 KiB) is in force, which no message may pass
// and which a message's head alone may show passed only if it is.
//
// The mutator mostly mutates one message as the parsers see it: it undoes
// the filters, mutates, applies them again and frames the messages with
// their lengths right; so the parsers see enciphered and compressed
// messages that undo, not only refusals.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/StructuredMutation.h"
#include "platform/datasnap/DSProtocol.h"

using namespace varnoth;

namespace {

TDSFilterChain& Chain() {
  static TDSFilterChain chain = [] {
    TTransportFilterCollection filters;
    filters.AddFilter("PC1", {"Key=Fuzz!Key01234567"});
    filters.AddFilter("ZLibCompression", {"CompressMoreThan=16"});
    return TDSFilterChain(filters);
  }();
  return chain;
}

void AppendFrame(const TBytes& message, TBytes& out) {
  const std::size_t n = message.size();
  out.insert(out.end(), {Byte(n >> 24), Byte(n >> 16), Byte(n >> 8), Byte(n)});
  out.insert(out.end(), message.begin(), message.end());
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
  fuzz::TFuzzRandom rnd(seed);
  // Now and then the bytes as they are, so that bad frames stay explored.
  if (size < 2 || rnd.OneIn(4)) return LLVMFuzzerMutate(data, size, maxSize);
  Byte flags = data[0];
  // Messages that parse, moved behind the filters now and then.
  const bool filterNow = (flags & 0x80) == 0 && rnd.OneIn(8);
  const bool filtered = (flags & 0x80) != 0;
  std::vector<TBytes> messages;
  std::size_t at = 1;
  while (size - at >= 4) {
    const Byte* p = data + at;
    const std::size_t length = std::size_t(p[0]) << 24 | std::size_t(p[1]) << 16 | std::size_t(p[2]) << 8 | p[3];
    if (size - at - 4 < length) break;
    messages.emplace_back(p + 4, p + 4 + length);
    at += 4 + length;
  }
  const TBytes tail(data + at, data + size);
  if (messages.empty() || rnd.OneIn(8))
    messages.insert(messages.begin() + rnd.Below(messages.size() + 1), TBytes{'{'});
  TBytes& message = messages[rnd.Below(messages.size())];
  bool plain = !filtered;
  if (filtered) {
    try {
      Chain().Decode(message);
      plain = true;
    } catch (const EDSFilterError&) {
    }
  }
  fuzz::MutateBytes(message, maxSize > size ? std::min<std::size_t>(maxSize - size, 256) : 0);
  if (filtered && plain) Chain().Encode(message);
  if (filterNow) {
    for (TBytes& m : messages) Chain().Encode(m);
    flags |= 0x80;
  }
  TBytes out{flags};
  for (const TBytes& m : messages) AppendFrame(m, out);
  if (!rnd.OneIn(4)) out.insert(out.end(), tail.begin(), tail.end());
  if (fuzz::Emit(out, data, maxSize, size)) return size;
  return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TDSFilterChain& chain = Chain();
  if (size == 0) return 0;
  const std::size_t piece = data[0] % 61 + 1;
  const bool filtered = (data[0] & 0x80) != 0;
  const std::size_t limit = (data[0] & 0x40) != 0 ? 4096 : DSMaxMessageSize;
  ++data;
  --size;

  TDSFrameDecoder decoder;
  decoder.SetLimit(limit);
  TBytes message;
  for (std::size_t at = 0; at < size; at += piece) {
    decoder.Feed(data + at, std::min(piece, size - at));
    try {
      for (;;) {
        // Ready says beforehand whether Next has a message (or refuses).
        bool ready = decoder.Ready();
        bool next = false;
        try {
          next = decoder.Next(message);
        } catch (const EDSProtocolError&) {
          if (!ready) std::abort();
          throw;
        }
        if (next != ready) std::abort();
        if (!next) break;
        if (filtered) {
          // A transport may drop a message on its head alone: only when
          // the whole message would be refused too.
          bool refusedEarly = chain.RefusesHead(message.data(), std::min<std::size_t>(message.size(), 5), limit);
          try {
            chain.Decode(message, limit);
          } catch (const EDSFilterError&) {
            continue;
          }
          if (refusedEarly) std::abort();
        }
        if (message.size() > limit) std::abort();
        TDSLoginRequest login;
        TDSCallRequest call;
        DSParseLogin(message.data(), message.size(), login);
        if (DSParseCall(message.data(), message.size(), call)) DSResultReply(call.Params);
        std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
        TDSRestPath rest;
        String error, user, password;
        DSParseRestPath(text, rest, error);
        DSPragmaSession(text);
        DSDecodeBasicAuth(text, user, password);
      }
    } catch (const EDSProtocolError&) {
      return 0;  // the connection would be closed here
    }
  }
  return 0;
}
