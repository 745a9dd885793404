// CUDA's built-in vector types (char1 ... double4) and their make_ functions, with the sizes and
// alignments the CUDA runtime gives them, so that structures holding them have the same layout
// in both builds. Plain aggregates: x, y, z, w in that order, no operators (CUDA has none either).
#ifndef KIVCU_HOSTRT_VECTOR_TYPES_H
#define KIVCU_HOSTRT_VECTOR_TYPES_H

// The two- and four-component types are aligned to their size up to 16 bytes (one load on a GPU);
// the one- and three-component types keep the alignment of their element.
#define KIVCU_HOSTRT_VECTOR_TYPES(name, _Tp, a2, a4)                    \
  struct name##1 {                                                      \
    _Tp x;                                                              \
  };                                                                    \
  struct alignas(a2) name##2 {                                          \
    _Tp x, y;                                                           \
  };                                                                    \
  struct name##3 {                                                      \
    _Tp x, y, z;                                                        \
  };                                                                    \
  struct alignas(a4) name##4 {                                          \
    _Tp x, y, z, w;                                                     \
  };                                                                    \
  inline constexpr name##1 make_##name##1(_Tp x) {                      \
    return name##1 {x};                                                 \
  }                                                                     \
  inline constexpr name##2 make_##name##2(_Tp x, _Tp y) {               \
    return name##2 {x, y};                                              \
  }                                                                     \
  inline constexpr name##3 make_##name##3(_Tp x, _Tp y, _Tp z) {        \
    return name##3 {x, y, z};                                           \
  }                                                                     \
  inline constexpr name##4 make_##name##4(_Tp x, _Tp y, _Tp z, _Tp w) { \
    return name##4 {x, y, z, w};                                        \
  }

KIVCU_HOSTRT_VECTOR_TYPES(char, signed char, 2, 4)
KIVCU_HOSTRT_VECTOR_TYPES(uchar, unsigned char, 2, 4)
KIVCU_HOSTRT_VECTOR_TYPES(short, short, 4, 8)
KIVCU_HOSTRT_VECTOR_TYPES(ushort, unsigned short, 4, 8)
KIVCU_HOSTRT_VECTOR_TYPES(int, int, 8, 16)
KIVCU_HOSTRT_VECTOR_TYPES(uint, unsigned int, 8, 16)
KIVCU_HOSTRT_VECTOR_TYPES(long, long, 16, 16)
KIVCU_HOSTRT_VECTOR_TYPES(ulong, unsigned long, 16, 16)
KIVCU_HOSTRT_VECTOR_TYPES(longlong, long long, 16, 16)
KIVCU_HOSTRT_VECTOR_TYPES(ulonglong, unsigned long long, 16, 16)
KIVCU_HOSTRT_VECTOR_TYPES(float, float, 8, 16)
KIVCU_HOSTRT_VECTOR_TYPES(double, double, 16, 16)
#undef KIVCU_HOSTRT_VECTOR_TYPES

#endif  // KIVCU_HOSTRT_VECTOR_TYPES_H
