// The helper routines whose exact results other units rely on.
#include <gtest/gtest.h>

#include "provider/CRDECUtil.h"

namespace varnoth {
namespace {

// ROL takes the count modulo 32, so 36 rotates like 4. SwapIntegerBuffer's count is in 32-bit
// words, so 2 reverses two groups of four bytes.
TEST(CRDECUtil, RotationAndSwap) {
  EXPECT_EQ(ROL(0x80000001u, 1), 0x00000003u);
  EXPECT_EQ(ROL(0x12345678u, 0), 0x12345678u);
  EXPECT_EQ(ROL(0x12345678u, 32), 0x12345678u);
  EXPECT_EQ(ROL(0x12345678u, 36), 0x23456781u);
  EXPECT_EQ(SwapInteger(0x11223344u), 0x44332211u);
  const Byte src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Byte dst[8] = {};
  SwapIntegerBuffer(src, dst, 2);
  EXPECT_EQ(std::vector<Byte>(dst, dst + 8), (std::vector<Byte>{4, 3, 2, 1, 8, 7, 6, 5}));
}

// The offset 1 counts 32-bit words, so the seven mask bytes land at bytes 4 to 10 and byte 11
// stays zero.
TEST(CRDECUtil, XORBuffersStartsAtWordOffset) {
  Byte target[12] = {};
  const Byte mask[7] = {1, 2, 3, 4, 5, 6, 7};
  XORBuffers(target, 1, mask, 7);
  const Byte expected[12] = {0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 0};
  EXPECT_EQ(std::vector<Byte>(target, target + 12), std::vector<Byte>(expected, expected + 12));
}

TEST(CRDECUtil, RndXORBufferScramblesWithLinearCongruence) {
  Byte buf[4] = {0x00, 0xFF, 0x10, 0x80};
  EXPECT_EQ(RndXORBuffer(1, buf, 4), 0x01DB66A4u);
  EXPECT_EQ(std::vector<Byte>(buf, buf + 4), (std::vector<Byte>{0x08, 0x7C, 0x4F, 0x01}));
  // A null buffer or zero length returns the seed unchanged and leaves buf as the first call left
  // it.
  EXPECT_EQ(RndXORBuffer(77, nullptr, 4), 77u);
  EXPECT_EQ(RndXORBuffer(77, buf, 0), 77u);
  EXPECT_EQ(buf[0], 0x08);
}

TEST(CRDECUtil, Comparisons) {
  const Byte a[4] = {1, 2, 3, 4};
  const Byte b[4] = {1, 2, 9, 0};
  EXPECT_EQ(MemCompare(a, a, 4), 0);
  // The result is the second buffer's byte minus the first's at the first difference: 9 - 3 = 6.
  EXPECT_EQ(MemCompare(a, b, 4), 6);
  EXPECT_EQ(MemCompare(b, a, 4), -6);
  EXPECT_EQ(MemCompare(a, b, 2), 0);
  EXPECT_TRUE(ConstantTimeEqual(a, b, 2));
  EXPECT_FALSE(ConstantTimeEqual(a, b, 4));
  EXPECT_TRUE(ConstantTimeEqual(a, b, 0));
}

}  // namespace
}  // namespace varnoth
