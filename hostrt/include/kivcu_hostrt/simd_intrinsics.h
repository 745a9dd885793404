// CUDA's integer functions that work on parts of a 32-bit word or on two words at once: the SIMD
// functions on two 16-bit halfwords (__v...2) or four bytes (__v...4), __byte_perm, the funnel
// shifts, the halving adds, the dot products __dp4a and __dp2a_lo/_hi, and __fns. The scalar
// integer intrinsics are in intrinsics.h.
//
// Every SIMD function is one generic body over its lanes: lane k of a word holds bits
// [k * W, k * W + W) for lanes of W bits, read as signed or unsigned as the function's name says
// (s, u; the ones that say neither wrap, which is the same for both). Results are CUDA's:
// per-lane results are truncated to the lane (the absolute differences too: |32767 - -32768|
// is 0xffff), the ...ss and ...us forms saturate to the lane's signed or unsigned range,
// __vcmp... give all ones or zero per lane, __vset... 1 or 0 per lane, __vavgs rounds half away
// from zero ((a + b + (a + b >= 0)) >> 1), __vavgu up, __vhaddu down, and __vsads / __vsadu
// return the plain sum of the lanes' absolute differences.
#ifndef KIVCU_HOSTRT_SIMD_INTRINSICS_H
#define KIVCU_HOSTRT_SIMD_INTRINSICS_H

namespace kivcu_hostrt {
namespace simd {

template <int _Bits>
struct lane {
  static constexpr int count = 32 / _Bits;
  static constexpr unsigned mask = (1U << _Bits) - 1U;
  static constexpr int smin = -(1 << (_Bits - 1));
  static constexpr int smax = (1 << (_Bits - 1)) - 1;
  static int get_u(unsigned __x, int __k) {
    return static_cast<int>((__x >> (__k * _Bits)) & mask);
  }
  static int get_s(unsigned __x, int __k) {
    const int __u = get_u(__x, __k);
    return __u > smax ? __u - (1 << _Bits) : __u;
  }
  static int get(unsigned __x, int __k, bool __sgn) {
    return __sgn ? get_s(__x, __k) : get_u(__x, __k);
  }
};

// Lane by lane: __op on the lanes of __a and __b (read signed if __sgn), each result truncated
// to its lane.
template <int _Bits, class _Op>
inline unsigned map(unsigned __a, unsigned __b, bool __sgn, _Op __op) {
  unsigned __r = 0;
  for (int __k = 0; __k < lane<_Bits>::count; ++__k) {
    const int __v = __op(lane<_Bits>::get(__a, __k, __sgn), lane<_Bits>::get(__b, __k, __sgn));
    __r |= (static_cast<unsigned>(__v) & lane<_Bits>::mask) << (__k * _Bits);
  }
  return __r;
}

// The sum over the lanes of __op's results (the sums of absolute differences).
template <int _Bits, class _Op>
inline unsigned sum(unsigned __a, unsigned __b, bool __sgn, _Op __op) {
  unsigned __r = 0;
  for (int __k = 0; __k < lane<_Bits>::count; ++__k) {
    __r += static_cast<unsigned>(
        __op(lane<_Bits>::get(__a, __k, __sgn), lane<_Bits>::get(__b, __k, __sgn)));
  }
  return __r;
}

template <int _Bits>
inline int sat_s(int __v) {
  return __v < lane<_Bits>::smin   ? lane<_Bits>::smin
         : __v > lane<_Bits>::smax ? lane<_Bits>::smax
                                   : __v;
}
template <int _Bits>
inline int sat_u(int __v) {
  return __v < 0                                     ? 0
         : __v > static_cast<int>(lane<_Bits>::mask) ? static_cast<int>(lane<_Bits>::mask)
                                                     : __v;
}
inline int abs_of(int __v) {
  return __v < 0 ? -__v : __v;
}

}  // namespace simd
}  // namespace kivcu_hostrt

// One line per function: name, lane width, signedness, the per-lane operation.
#define KIVCU_SIMD_BINARY(name, bits, is_signed, ...)                                      \
  inline unsigned int name(unsigned int __a, unsigned int __b) {                           \
    return kivcu_hostrt::simd::map<bits>(__a, __b, is_signed,                              \
                                         [](int a, int b) -> int { return __VA_ARGS__; }); \
  }
#define KIVCU_SIMD_UNARY(name, bits, ...)                                                \
  inline unsigned int name(unsigned int __a) {                                           \
    return kivcu_hostrt::simd::map<bits>(__a, 0U, true,                                  \
                                         [](int a, int) -> int { return __VA_ARGS__; }); \
  }
#define KIVCU_SIMD_SAD(name, bits, is_signed)                                           \
  inline unsigned int name(unsigned int __a, unsigned int __b) {                        \
    return kivcu_hostrt::simd::sum<bits>(__a, __b, is_signed, [](int a, int b) -> int { \
      return kivcu_hostrt::simd::abs_of(a - b);                                         \
    });                                                                                 \
  }
// Both widths of a function, __name2 and __name4.
#define KIVCU_SIMD_BINARY_2_4(name, is_signed, ...)      \
  KIVCU_SIMD_BINARY(name##2, 16, is_signed, __VA_ARGS__) \
  KIVCU_SIMD_BINARY(name##4, 8, is_signed, __VA_ARGS__)

KIVCU_SIMD_BINARY_2_4(__vadd, false, a + b)
KIVCU_SIMD_BINARY_2_4(__vsub, false, a - b)
KIVCU_SIMD_BINARY(__vaddss2, 16, true, kivcu_hostrt::simd::sat_s<16>(a + b))
KIVCU_SIMD_BINARY(__vaddss4, 8, true, kivcu_hostrt::simd::sat_s<8>(a + b))
KIVCU_SIMD_BINARY(__vaddus2, 16, false, kivcu_hostrt::simd::sat_u<16>(a + b))
KIVCU_SIMD_BINARY(__vaddus4, 8, false, kivcu_hostrt::simd::sat_u<8>(a + b))
KIVCU_SIMD_BINARY(__vsubss2, 16, true, kivcu_hostrt::simd::sat_s<16>(a - b))
KIVCU_SIMD_BINARY(__vsubss4, 8, true, kivcu_hostrt::simd::sat_s<8>(a - b))
KIVCU_SIMD_BINARY(__vsubus2, 16, false, kivcu_hostrt::simd::sat_u<16>(a - b))
KIVCU_SIMD_BINARY(__vsubus4, 8, false, kivcu_hostrt::simd::sat_u<8>(a - b))
KIVCU_SIMD_BINARY_2_4(__vavgs, true, (a + b + (a + b >= 0 ? 1 : 0)) >> 1)
KIVCU_SIMD_BINARY_2_4(__vavgu, false, (a + b + 1) >> 1)
KIVCU_SIMD_BINARY_2_4(__vhaddu, false, (a + b) >> 1)
KIVCU_SIMD_BINARY_2_4(__vabsdiffs, true, kivcu_hostrt::simd::abs_of(a - b))
KIVCU_SIMD_BINARY_2_4(__vabsdiffu, false, kivcu_hostrt::simd::abs_of(a - b))
KIVCU_SIMD_BINARY_2_4(__vmaxs, true, a > b ? a : b)
KIVCU_SIMD_BINARY_2_4(__vmaxu, false, a > b ? a : b)
KIVCU_SIMD_BINARY_2_4(__vmins, true, a < b ? a : b)
KIVCU_SIMD_BINARY_2_4(__vminu, false, a < b ? a : b)
KIVCU_SIMD_BINARY_2_4(__vcmpeq, false, a == b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmpne, false, a != b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmpges, true, a >= b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmpgeu, false, a >= b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmpgts, true, a > b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmpgtu, false, a > b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmples, true, a <= b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmpleu, false, a <= b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmplts, true, a < b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vcmpltu, false, a < b ? -1 : 0)
KIVCU_SIMD_BINARY_2_4(__vseteq, false, a == b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetne, false, a != b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetges, true, a >= b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetgeu, false, a >= b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetgts, true, a > b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetgtu, false, a > b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetles, true, a <= b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetleu, false, a <= b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetlts, true, a < b ? 1 : 0)
KIVCU_SIMD_BINARY_2_4(__vsetltu, false, a < b ? 1 : 0)
KIVCU_SIMD_UNARY(__vabs2, 16, kivcu_hostrt::simd::abs_of(a))
KIVCU_SIMD_UNARY(__vabs4, 8, kivcu_hostrt::simd::abs_of(a))
KIVCU_SIMD_UNARY(__vabsss2, 16, kivcu_hostrt::simd::sat_s<16>(kivcu_hostrt::simd::abs_of(a)))
KIVCU_SIMD_UNARY(__vabsss4, 8, kivcu_hostrt::simd::sat_s<8>(kivcu_hostrt::simd::abs_of(a)))
KIVCU_SIMD_UNARY(__vneg2, 16, -a)
KIVCU_SIMD_UNARY(__vneg4, 8, -a)
KIVCU_SIMD_UNARY(__vnegss2, 16, kivcu_hostrt::simd::sat_s<16>(-a))
KIVCU_SIMD_UNARY(__vnegss4, 8, kivcu_hostrt::simd::sat_s<8>(-a))
KIVCU_SIMD_SAD(__vsads2, 16, true)
KIVCU_SIMD_SAD(__vsads4, 8, true)
KIVCU_SIMD_SAD(__vsadu2, 16, false)
KIVCU_SIMD_SAD(__vsadu4, 8, false)

#undef KIVCU_SIMD_BINARY_2_4
#undef KIVCU_SIMD_SAD
#undef KIVCU_SIMD_UNARY
#undef KIVCU_SIMD_BINARY

/// Four bytes picked from the eight of y:x (x the low word) by the low three bits of each of the
/// four nibbles of s, the lowest nibble choosing the lowest byte of the result.
inline unsigned int __byte_perm(unsigned int __x, unsigned int __y, unsigned int __s) {
  const unsigned long long __v = (static_cast<unsigned long long>(__y) << 32) | __x;
  unsigned int __r = 0;
  for (int __k = 0; __k < 4; ++__k) {
    const unsigned __sel = (__s >> (4 * __k)) & 7U;
    __r |= static_cast<unsigned int>((__v >> (8 * __sel)) & 0xffU) << (8 * __k);
  }
  return __r;
}

/// The high word of hi:lo shifted left by min(shift, 32) (_lc) or by shift & 31 (_l).
inline unsigned int __funnelshift_lc(unsigned int __lo, unsigned int __hi, unsigned int __shift) {
  const unsigned __n = __shift < 32U ? __shift : 32U;
  return static_cast<unsigned int>(
      (((static_cast<unsigned long long>(__hi) << 32) | __lo) << __n) >> 32);
}
inline unsigned int __funnelshift_l(unsigned int __lo, unsigned int __hi, unsigned int __shift) {
  return __funnelshift_lc(__lo, __hi, __shift & 31U);
}
/// The low word of hi:lo shifted right by min(shift, 32) (_rc) or by shift & 31 (_r).
inline unsigned int __funnelshift_rc(unsigned int __lo, unsigned int __hi, unsigned int __shift) {
  const unsigned __n = __shift < 32U ? __shift : 32U;
  return static_cast<unsigned int>(((static_cast<unsigned long long>(__hi) << 32) | __lo) >> __n);
}
inline unsigned int __funnelshift_r(unsigned int __lo, unsigned int __hi, unsigned int __shift) {
  return __funnelshift_rc(__lo, __hi, __shift & 31U);
}

/// (x + y) >> 1 and (x + y + 1) >> 1 without overflow, signed (arithmetic shift) and unsigned.
inline int __hadd(int __x, int __y) {
  return static_cast<int>((static_cast<long long>(__x) + __y) >> 1);
}
inline int __rhadd(int __x, int __y) {
  return static_cast<int>((static_cast<long long>(__x) + __y + 1) >> 1);
}
inline unsigned int __uhadd(unsigned int __x, unsigned int __y) {
  return static_cast<unsigned int>((static_cast<unsigned long long>(__x) + __y) >> 1);
}
inline unsigned int __urhadd(unsigned int __x, unsigned int __y) {
  return static_cast<unsigned int>((static_cast<unsigned long long>(__x) + __y + 1) >> 1);
}

/// c plus the four products of the bytes of a and b (signed or unsigned, with the arguments'
/// type), and c plus the two products of a's halfwords with the low (_lo) or high (_hi) two bytes
/// of b; the sum wraps in 32 bits.
inline int __dp4a(int __a, int __b, int __c) {
  unsigned __r = static_cast<unsigned>(__c);
  for (int __k = 0; __k < 4; ++__k) {
    __r +=
        static_cast<unsigned>(kivcu_hostrt::simd::lane<8>::get_s(static_cast<unsigned>(__a), __k) *
                              kivcu_hostrt::simd::lane<8>::get_s(static_cast<unsigned>(__b), __k));
  }
  return static_cast<int>(__r);
}
inline unsigned int __dp4a(unsigned int __a, unsigned int __b, unsigned int __c) {
  unsigned __r = __c;
  for (int __k = 0; __k < 4; ++__k) {
    __r += static_cast<unsigned>(kivcu_hostrt::simd::lane<8>::get_u(__a, __k) *
                                 kivcu_hostrt::simd::lane<8>::get_u(__b, __k));
  }
  return __r;
}
namespace kivcu_hostrt {
namespace simd {
inline unsigned dp2a(unsigned __a, unsigned __b, unsigned __c, int __first, bool __sgn) {
  unsigned __r = __c;
  for (int __k = 0; __k < 2; ++__k) {
    __r += static_cast<unsigned>(lane<16>::get(__a, __k, __sgn) *
                                 lane<8>::get(__b, __first + __k, __sgn));
  }
  return __r;
}
}  // namespace simd
}  // namespace kivcu_hostrt
inline int __dp2a_lo(int __a, int __b, int __c) {
  return static_cast<int>(kivcu_hostrt::simd::dp2a(
      static_cast<unsigned>(__a), static_cast<unsigned>(__b), static_cast<unsigned>(__c), 0, true));
}
inline unsigned int __dp2a_lo(unsigned int __a, unsigned int __b, unsigned int __c) {
  return kivcu_hostrt::simd::dp2a(__a, __b, __c, 0, false);
}
inline int __dp2a_hi(int __a, int __b, int __c) {
  return static_cast<int>(kivcu_hostrt::simd::dp2a(
      static_cast<unsigned>(__a), static_cast<unsigned>(__b), static_cast<unsigned>(__c), 2, true));
}
inline unsigned int __dp2a_hi(unsigned int __a, unsigned int __b, unsigned int __c) {
  return kivcu_hostrt::simd::dp2a(__a, __b, __c, 2, false);
}

/// The position of the |offset|-th set bit of mask from bit base on (base included): towards
/// the top for a positive offset, towards bit 0 for a negative one; offset 0 gives base if that
/// bit is set. 0xffffffff if there is no such bit.
inline unsigned int __fns(unsigned int __mask, unsigned int __base, int __offset) {
  if (__offset == 0) return ((__mask >> __base) & 1U) ? __base : 0xffffffffU;
  const int __step = __offset < 0 ? -1 : 1;
  long long __left = __offset < 0 ? -static_cast<long long>(__offset) : __offset;
  for (int __pos = static_cast<int>(__base); __pos >= 0 && __pos < 32; __pos += __step) {
    if (((__mask >> __pos) & 1U) && --__left == 0) return static_cast<unsigned int>(__pos);
  }
  return 0xffffffffU;
}

#endif  // KIVCU_HOSTRT_SIMD_INTRINSICS_H
