// The shared generator: its output against a model of the register with
// libcrypto's Blowfish as the whitening reference, reseeding, and use from
// several threads.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "platform/Streams.h"
#include "provider/CRDECUtil.h"
#include "provider/CRRNG.h"
#include "tests/provider/CryptoTestSupport.h"

namespace varnoth {
namespace {

using testing::ToHex;

void FixedBytes(void* buffer, std::size_t size) {
  auto* p = static_cast<Byte*>(buffer);
  for (std::size_t k = 0; k < size; ++k) p[k] = Byte(0x30 + k);
}

// A generator whose Blowfish key and IV come from FixedBytes.
std::unique_ptr<TScRandomLFSR> FixedGenerator() {
  SetCipherRandomSource(FixedBytes);
  auto g = std::make_unique<TScRandomLFSR>();
  SetCipherRandomSource(nullptr);
  return g;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// Blowfish CBC from a fixed IV with the partial-tail rule: the whitening.
struct Whitener {
  BF_KEY key;
  Byte iv[8];
  Whitener() {
    Byte k[56];
    FixedBytes(k, 56);
    BF_set_key(&key, 56, k);
    FixedBytes(iv, 8);
  }
  void Code(Byte* p, std::size_t n) const {
    Byte chain[8];
    std::memcpy(chain, iv, 8);
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      for (int i = 0; i < 8; ++i) p[k + i] ^= chain[i];
      BF_ecb_encrypt(p + k, p + k, &key, BF_ENCRYPT);
      std::memcpy(chain, p + k, 8);
    }
    if (k < n) {
      BF_ecb_encrypt(chain, chain, &key, BF_ENCRYPT);
      for (std::size_t i = 0; k + i < n; ++i) p[k + i] ^= chain[i];
    }
  }
};
#pragma GCC diagnostic pop

// The 128-bit register stepped a byte at a time, bytes produced last to first.
struct RegisterModel {
  Byte reg[256] = {};
  int ptr = 0;
  Word table[256];
  explicit RegisterModel(const Whitener& w, const TBytes& seed = {}) {
    for (int j = 0; j < 256; ++j) {
      Word v = 0;
      for (int b = 7; b >= 0; --b) {
        v = Word(v << 1);
        if (j & (1 << b)) v ^= 0x87;  // 0xE1 with its bits reversed
      }
      table[j] = v;
    }
    for (std::size_t k = 0; k < seed.size(); ++k) reg[k % 16] = Byte(reg[k % 16] + seed[k]);
    RndXORBuffer(DefaultSeed, reg, 256);
    w.Code(reg, 256);
  }
  TBytes Out(std::size_t n) {
    TBytes b(n);
    for (std::size_t k = n; k-- > 0;) {
      const Byte a = reg[ptr];
      b[k] = a;
      reg[ptr] = Byte(table[a]);
      reg[(ptr + 15) % 16] ^= Byte(table[a] >> 8);
      ptr = (ptr + 1) % 16;
    }
    return b;
  }
};

TEST(TScRandomLFSR, OutputIsTheWhitenedRegisterStream) {
  const Whitener w;
  for (const TBytes& seed : {TBytes{}, TBytes{1, 2, 3, 250, 251, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 99, 100, 200}}) {
    auto g = FixedGenerator();
    if (seed.empty())
      g->Randomize(nullptr, 0, 0);
    else
      g->Randomize(seed);
    RegisterModel model(w, seed);
    // 8 bytes: one Blowfish block of register output XOR IV; 3 bytes: output
    // XOR E(IV); 20 bytes: two blocks and a tail.
    for (std::size_t n : {8u, 3u, 20u, 1u, 64u}) {
      TBytes got(n);
      g->Random(got.data(), Integer(n));
      TBytes expected = model.Out(n);
      w.Code(expected.data(), n);
      EXPECT_EQ(ToHex(got), ToHex(expected)) << "size " << n;
    }
  }
}

TEST(TScRandomLFSR, EmptyRequestsChangeNothing) {
  auto a = FixedGenerator();
  auto b = FixedGenerator();
  a->Randomize(nullptr, 0, 0);
  b->Randomize(nullptr, 0, 0);
  Byte scratch[4] = {9, 9, 9, 9};
  const LongWord count = a->Count();
  a->Random(scratch, 0);
  a->Random(scratch, -5);
  a->Random(nullptr, 4);
  EXPECT_EQ(a->Count(), count);
  EXPECT_EQ(scratch[0], 9);
  TBytes x(40), y(40);
  a->Random(x.data(), 40);
  b->Random(y.data(), 40);
  EXPECT_EQ(x, y);
  EXPECT_EQ(a->Count(), count + 40);
}

TEST(TScRandomLFSR, ReseedingRestartsTheSequence) {
  auto g = FixedGenerator();
  TBytes first(24), again(24), seeded(24), seededAgain(24);
  g->Randomize(nullptr, 0, 0);
  g->Random(first.data(), 24);
  g->Randomize(nullptr, 0, 0);
  g->Random(again.data(), 24);
  EXPECT_EQ(first, again);

  const TBytes seed = {5, 4, 3};
  g->Randomize(seed);
  g->Random(seeded.data(), 24);
  g->Randomize(seed.data(), 0, 3);
  g->Random(seededAgain.data(), 24);
  EXPECT_EQ(seeded, seededAgain);
  EXPECT_NE(seeded, first);

  // A stream seeds with all its bytes, wherever it is positioned.
  TMemoryStream stream;
  stream.WriteBuffer(seed.data(), 3);
  TBytes fromStream(24);
  g->Randomize(stream);
  g->Random(fromStream.data(), 24);
  EXPECT_EQ(fromStream, seeded);
}

TEST(TScRandomLFSR, RegisterStays128Bits) {
  auto g = FixedGenerator();
  EXPECT_EQ(g->Size(), 128);
  g->SetSize(256);
  EXPECT_EQ(g->Size(), 128);
}

TEST(TScRandomLFSRThreads, SharedInstanceServesManyThreads) {
  TScRandomLFSR* seen[8] = {};
  std::vector<std::vector<TBytes>> out(8);
  const LongWord before = SharedRandom().Count();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &seen, &out] {
      seen[t] = &SharedRandom();
      for (int k = 0; k < 200; ++k) {
        TBytes b(16);
        SharedRandom().Random(b.data(), 16);
        out[t].push_back(std::move(b));
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::string> distinct;
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    for (const TBytes& b : out[t]) distinct.insert(ToHex(b));
  }
  EXPECT_EQ(distinct.size(), 8u * 200u);
  EXPECT_EQ(SharedRandom().Count(), before + 8 * 200 * 16);
}

}  // namespace
}  // namespace varnoth
