// Helpers of the targets whose input wraps its content in a length, a
// checksum or a compressed body: their custom mutators unwrap the content,
// mutate it with libFuzzer's own mutations and wrap it again, so that the
// code behind the wrapping sees varied content and not only refusals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace varnoth::fuzz {

// A small generator seeded by libFuzzer's seed: the same seed, the same mutation.
class TFuzzRandom {
 public:
  explicit TFuzzRandom(unsigned seed) : FState(uint64_t(seed) * 0x9E3779B97F4A7C15ull | 1) {}
  uint32_t Next() {
    FState ^= FState << 13;
    FState ^= FState >> 7;
    FState ^= FState << 17;
    return uint32_t(FState >> 32);
  }
  // 0 .. n-1 (n > 0).
  size_t Below(size_t n) { return Next() % n; }
  bool OneIn(unsigned n) { return Below(n) == 0; }

 private:
  uint64_t FState;
};

// libFuzzer's mutations on `bytes`, which may grow by up to `room` bytes.
inline void MutateBytes(std::vector<uint8_t>& bytes, size_t room) {
  const size_t size = bytes.size();
  bytes.resize(size + room + 1);
  if (size == 0) bytes[0] = 0;
  bytes.resize(LLVMFuzzerMutate(bytes.data(), size == 0 ? 1 : size, bytes.size()));
}

// The structured result into libFuzzer's buffer; false when it does not fit,
// and the caller falls back to a plain mutation.
inline bool Emit(const std::vector<uint8_t>& bytes, uint8_t* data, size_t maxSize, size_t& size) {
  if (bytes.empty() || bytes.size() > maxSize) return false;
  std::memcpy(data, bytes.data(), bytes.size());
  size = bytes.size();
  return true;
}

}  // namespace varnoth::fuzz
