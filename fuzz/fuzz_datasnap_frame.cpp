// Bytes from a TCP client of the remote-method server: the deframer (fed in
// uneven pieces), the receive side of the filter chain (PC1, then zlib, in
// reverse list order) and the login and call parsers. The first input byte
// picks the piece size, whether the filters apply and whether the limit of a
// message before login (here 4 KiB) is in force, which no message may pass
// and which a message's head alone may show passed only if it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/datasnap/DSProtocol.h"

using namespace varnoth;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TDSFilterChain chain = [] {
    TTransportFilterCollection filters;
    filters.AddFilter("PC1", {"Key=Fuzz!Key01234567"});
    filters.AddFilter("ZLibCompression", {"CompressMoreThan=16"});
    return TDSFilterChain(filters);
  }();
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
