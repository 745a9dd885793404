// The library constants, shared by every module. Each module carries its own copy (internal
// linkage), usable from host code and from GPU code alike.
#ifndef KIVCUDA_KIVCU_COMMON_H
#define KIVCUDA_KIVCU_COMMON_H

#include "kivcuda/platform.h"

namespace kivcuda {

constexpr int kivcu_defnblocks = 256;   // default number of GPU blocks per launch
constexpr int kivcu_defnthreads = 512;  // default number of GPU threads per block
constexpr int kivcu_defcputhreads =
    8;  // default number of host threads for callers that split work

constexpr double nan = __builtin_nan("");      // 0x7FF8000000000000
constexpr float fnan = __builtin_nanf("");     // 0x7FC00000
constexpr double inf = __builtin_huge_val();   // 0x7FF0000000000000
constexpr float finf = __builtin_huge_valf();  // 0x7F800000

/// One unit in the last place above the double nearest to pi (0x400921FB54442D19). The angle
/// constants of the library derive from this value; do not replace it by M_PI.
constexpr double pi = 0x1.921FB54442D19p+1;
/// The float nearest to pi (0x40490FDB).
constexpr float pif = 0x1.921FB6p+1F;

}  // namespace kivcuda

#endif  // KIVCUDA_KIVCU_COMMON_H
