// The SIMD functions on halfwords and bytes, __byte_perm, the funnel shifts, the halving adds,
// the dot products and __fns, against results worked out by hand from CUDA's definitions: each
// row picks lanes at the edges that tell signed from unsigned, wrapping from saturating and the
// ways of rounding apart.
#include <gtest/gtest.h>

#include <climits>

#include <cuda_runtime.h>

namespace {

struct binary_case {
  const char* name;
  unsigned (*f)(unsigned, unsigned);
  unsigned a, b, want;
};

TEST(SimdIntrinsics, LanesAreReadSignedOrUnsignedAsTheNameSays) {
  const binary_case cases[] = {
      // CUDA's own examples for the comparisons.
      {"__vcmpeq2", __vcmpeq2, 0x1234aba5, 0x1234aba6, 0xffff0000},
      {"__vcmpges2", __vcmpges2, 0x1234aba5, 0x1234aba6, 0xffff0000},
      {"__vcmpgeu2", __vcmpgeu2, 0x1234aba5, 0x1234aba6, 0xffff0000},
      {"__vcmpgts2", __vcmpgts2, 0x1234aba5, 0x1234aba6, 0x00000000},
      {"__vcmpgtu2", __vcmpgtu2, 0x1234aba5, 0x1234aba6, 0x00000000},
      {"__vcmples2", __vcmples2, 0x1234aba5, 0x1234aba6, 0xffffffff},
      {"__vcmpleu2", __vcmpleu2, 0x1234aba5, 0x1234aba6, 0xffffffff},
      {"__vcmplts2", __vcmplts2, 0x1234aba5, 0x1234aba6, 0x0000ffff},
      {"__vcmpltu2", __vcmpltu2, 0x1234aba5, 0x1234aba6, 0x0000ffff},
      {"__vcmpne2", __vcmpne2, 0x1234aba5, 0x1234aba6, 0x0000ffff},
      // Signed against unsigned: 0x80 is -128 or 128, 0xff is -1 or 255.
      {"__vcmpgts4", __vcmpgts4, 0x0180ff7f, 0x00817f7e, 0xff0000ff},
      {"__vcmpgtu4", __vcmpgtu4, 0x0180ff7f, 0x00817f7e, 0xff00ffff},
      {"__vsetgts4", __vsetgts4, 0x0180ff7f, 0x00817f7e, 0x01000001},
      {"__vsetgtu4", __vsetgtu4, 0x0180ff7f, 0x00817f7e, 0x01000101},
      {"__vsetges2", __vsetges2, 0x80000001, 0x7fff0001, 0x00000001},
      {"__vsetgeu2", __vsetgeu2, 0x80000001, 0x7fff0001, 0x00010001},
      {"__vsetles4", __vsetles4, 0x80ff0102, 0x7f000101, 0x01010100},
      {"__vsetleu4", __vsetleu4, 0x80ff0102, 0x7f000101, 0x00000100},
      {"__vsetlts2", __vsetlts2, 0xffff0003, 0x00010003, 0x00010000},
      {"__vsetltu2", __vsetltu2, 0xffff0003, 0x00010003, 0x00000000},
      {"__vseteq4", __vseteq4, 0x01020304, 0x01020305, 0x01010100},
      {"__vsetne4", __vsetne4, 0x01020304, 0x01020305, 0x00000001},
      {"__vcmpeq4", __vcmpeq4, 0x01020304, 0x01020305, 0xffffff00},
      {"__vcmpges4", __vcmpges4, 0x80ff0102, 0x7f000101, 0x0000ffff},
      {"__vcmpleu4", __vcmpleu4, 0x80ff0102, 0x7f000101, 0x0000ff00},
      {"__vcmplts4", __vcmplts4, 0x80ff0102, 0x7f000101, 0xffff0000},
      {"__vcmpltu4", __vcmpltu4, 0x80ff0102, 0x7f000101, 0x00000000},
      {"__vmaxs4", __vmaxs4, 0x80ff7f01, 0x7f000002, 0x7f007f02},
      {"__vmaxu4", __vmaxu4, 0x80ff7f01, 0x7f000002, 0x80ff7f02},
      {"__vmins2", __vmins2, 0x8000ffff, 0x7fff0001, 0x8000ffff},
      {"__vminu2", __vminu2, 0x8000ffff, 0x7fff0001, 0x7fff0001},
      {"__vmaxs2", __vmaxs2, 0x8000ffff, 0x7fff0001, 0x7fff0001},
      {"__vmaxu2", __vmaxu2, 0x8000ffff, 0x7fff0001, 0x8000ffff},
      {"__vmins4", __vmins4, 0x80ff7f01, 0x7f000002, 0x80ff0001},
      {"__vminu4", __vminu4, 0x80ff7f01, 0x7f000002, 0x7f000001},
      // Wrapping, and saturating to the signed or the unsigned range.
      {"__vadd2", __vadd2, 0xffff0001, 0x00010001, 0x00000002},
      {"__vadd4", __vadd4, 0xff7f0102, 0x01010102, 0x00800204},
      {"__vsub2", __vsub2, 0x00000005, 0x00010007, 0xfffffffe},
      {"__vsub4", __vsub4, 0x00800000, 0x01010000, 0xff7f0000},
      {"__vaddss2", __vaddss2, 0x7fff8000, 0x00018000, 0x7fff8000},
      {"__vaddss4", __vaddss4, 0x7f80ff01, 0x01ff0101, 0x7f800002},
      {"__vaddus2", __vaddus2, 0xfffe0001, 0x00050001, 0xffff0002},
      {"__vaddus4", __vaddus4, 0xff01fe00, 0x01010101, 0xff02ff01},
      {"__vsubss2", __vsubss2, 0x80007fff, 0x0001ffff, 0x80007fff},
      {"__vsubss4", __vsubss4, 0x807f0000, 0x01ff0000, 0x807f0000},
      {"__vsubus2", __vsubus2, 0x00010005, 0x00020003, 0x00000002},
      {"__vsubus4", __vsubus4, 0x00ff0503, 0x01010307, 0x00fe0200},
      // Averages: signed rounds half away from zero, unsigned rounds up, __vhaddu down.
      {"__vavgs2", __vavgs2, 0xffff0001, 0xfffe0002, 0xfffe0002},
      {"__vavgs4", __vavgs4, 0x80807f01, 0x80ff7f00, 0x80bf7f01},
      {"__vavgu2", __vavgu2, 0xffff0001, 0xffff0002, 0xffff0002},
      {"__vavgu4", __vavgu4, 0x01ff0000, 0x02ff0001, 0x02ff0001},
      {"__vhaddu2", __vhaddu2, 0xffff0001, 0xffff0002, 0xffff0001},
      {"__vhaddu4", __vhaddu4, 0x01ff0000, 0x02ff0001, 0x01ff0000},
      // Absolute differences are truncated to the lane; the sums are plain sums.
      {"__vabsdiffs2", __vabsdiffs2, 0x7fff8000, 0x80007fff, 0xffffffff},
      {"__vabsdiffs4", __vabsdiffs4, 0x7f80fe05, 0x807f0207, 0xffff0402},
      {"__vabsdiffu2", __vabsdiffu2, 0x0000fffe, 0xffff0001, 0xfffffffd},
      {"__vabsdiffu4", __vabsdiffu4, 0x00ff1005, 0xff001007, 0xffff0002},
      {"__vsads2", __vsads2, 0x7fff8000, 0x80007fff, 131070},
      {"__vsads4", __vsads4, 0x80017f00, 0x7f7f8000, 636},
      {"__vsadu2", __vsadu2, 0xffff0000, 0x0000ffff, 131070},
      {"__vsadu4", __vsadu4, 0x80017f00, 0x7f7f8000, 1 + 126 + 1 + 0},
  };
  for (const binary_case& c : cases) {
    EXPECT_EQ(c.f(c.a, c.b), c.want) << c.name << "(0x" << std::hex << c.a << ", 0x" << c.b << ")";
  }
}

TEST(SimdIntrinsics, AbsoluteValuesAndNegationsWrapOrSaturate) {
  EXPECT_EQ(__vabs2(0x8000ffff), 0x80000001U);
  EXPECT_EQ(__vabsss2(0x8000ffff), 0x7fff0001U);
  EXPECT_EQ(__vabs4(0x80ff017f), 0x8001017fU);
  EXPECT_EQ(__vabsss4(0x80ff017f), 0x7f01017fU);
  EXPECT_EQ(__vneg2(0x80000001), 0x8000ffffU);
  EXPECT_EQ(__vnegss2(0x80000001), 0x7fffffffU);
  EXPECT_EQ(__vneg4(0x80ff0001), 0x800100ffU);
  EXPECT_EQ(__vnegss4(0x80ff0001), 0x7f0100ffU);
}

TEST(SimdIntrinsics, BytePermutationsAndFunnelShifts) {
  const unsigned x = 0x33221100, y = 0x77665544;
  EXPECT_EQ(__byte_perm(x, y, 0x3210), x);
  EXPECT_EQ(__byte_perm(x, y, 0x7654), y);
  EXPECT_EQ(__byte_perm(x, y, 0x0123), 0x00112233U);
  EXPECT_EQ(__byte_perm(x, y, 0x5140), 0x55114400U);
  EXPECT_EQ(__byte_perm(x, y, 0xfedc), y);  // only the low three bits of each nibble count

  EXPECT_EQ(__funnelshift_l(0x80000000, 0x00000001, 1), 0x00000003U);
  EXPECT_EQ(__funnelshift_l(0x80000000, 0x00000001, 33), 0x00000003U);   // shift & 31
  EXPECT_EQ(__funnelshift_lc(0x80000000, 0x00000001, 33), 0x80000000U);  // min(shift, 32)
  EXPECT_EQ(__funnelshift_lc(0x80000000, 0x00000001, 0), 0x00000001U);
  EXPECT_EQ(__funnelshift_r(0x00000001, 0x80000001, 1), 0x80000000U);
  EXPECT_EQ(__funnelshift_r(0x00000001, 0x80000001, 32), 0x00000001U);
  EXPECT_EQ(__funnelshift_rc(0x00000001, 0x80000001, 40), 0x80000001U);
}

TEST(SimdIntrinsics, HalvingAddsDoNotOverflow) {
  EXPECT_EQ(__hadd(INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(__hadd(INT_MIN, INT_MIN), INT_MIN);
  EXPECT_EQ(__hadd(-3, 0), -2);  // an arithmetic shift rounds down
  EXPECT_EQ(__rhadd(-3, 0), -1);
  EXPECT_EQ(__rhadd(INT_MAX, INT_MAX), INT_MAX);
  EXPECT_EQ(__uhadd(UINT_MAX, UINT_MAX), UINT_MAX);
  EXPECT_EQ(__uhadd(UINT_MAX, 0U), 0x7fffffffU);
  EXPECT_EQ(__urhadd(UINT_MAX, 0U), 0x80000000U);
}

TEST(SimdIntrinsics, DotProductsTakeTheLanesOfTheirTypeAndWrap) {
  EXPECT_EQ(__dp4a(0x7f80ff01, 0x7f80ff01, 10), 127 * 127 + 128 * 128 + 1 + 1 + 10);
  EXPECT_EQ(__dp4a(0x7f80ff01U, 0x7f80ff01U, 10U), 127U * 127 + 128 * 128 + 255 * 255 + 1 + 10);
  EXPECT_EQ(__dp4a(static_cast<int>(0x80808080), static_cast<int>(0x80808080), INT_MAX),
            static_cast<int>(0x7fffffffU + 4U * 16384U));
  // a's halfwords with b's low or high two bytes, pairwise from the bottom.
  EXPECT_EQ(__dp2a_lo(static_cast<int>(0x80007fff), 0x02feff01, 0), 32767 * 1 + -32768 * -1);
  EXPECT_EQ(__dp2a_hi(static_cast<int>(0x80007fff), 0x02feff01, 5), 32767 * -2 + -32768 * 2 + 5);
  EXPECT_EQ(__dp2a_lo(0x80007fffU, 0x02feff01U, 0U), 32767U * 1 + 32768U * 255);
  EXPECT_EQ(__dp2a_hi(0x80007fffU, 0x02feff01U, 0U), 32767U * 254 + 32768U * 2);
}

TEST(SimdIntrinsics, FindNthSetBit) {
  const unsigned mask = 0x16;  // bits 1, 2 and 4
  EXPECT_EQ(__fns(mask, 0, 1), 1U);
  EXPECT_EQ(__fns(mask, 0, 2), 2U);
  EXPECT_EQ(__fns(mask, 0, 3), 4U);
  EXPECT_EQ(__fns(mask, 0, 4), 0xffffffffU);
  EXPECT_EQ(__fns(mask, 2, 1), 2U);  // the base counts
  EXPECT_EQ(__fns(mask, 4, -2), 2U);
  EXPECT_EQ(__fns(mask, 31, -3), 1U);
  EXPECT_EQ(__fns(mask, 4, 0), 4U);
  EXPECT_EQ(__fns(mask, 3, 0), 0xffffffffU);
  EXPECT_EQ(__fns(0x80000000U, 31, INT_MIN), 0xffffffffU);
}

__global__ void simd_kf(unsigned* out, unsigned a, unsigned b) {
  out[0] = __vaddss4(a, b);
  out[1] = __vsadu2(a, b);
  out[2] = __byte_perm(a, b, 0x4321);
  out[3] = static_cast<unsigned>(__dp4a(static_cast<int>(a), static_cast<int>(b), 1));
}

TEST(SimdIntrinsics, SameResultsInsideAKernel) {
  unsigned* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(unsigned)), cudaSuccess);
  const unsigned a = 0x7f80ff01, b = 0x01ff0101;
  simd_kf<<<1, 1>>>(d, a, b);
  unsigned got[4] = {};
  ASSERT_EQ(cudaMemcpy(got, d, sizeof got, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(cudaFree(d), cudaSuccess);
  EXPECT_EQ(got[0], __vaddss4(a, b));
  EXPECT_EQ(got[1], __vsadu2(a, b));
  EXPECT_EQ(got[2], __byte_perm(a, b, 0x4321));
  EXPECT_EQ(got[3], static_cast<unsigned>(__dp4a(static_cast<int>(a), static_cast<int>(b), 1)));
}

}  // namespace
