// The arithmetic audit's kernels: every host-and-GPU function of the public headers, called from
// a small kernel of its own with its operands loaded from memory and its result stored, so that
// nothing is folded away. audit/ptx_audit.py compiles this file to PTX and reads every library
// function's body (with KIVCUDA_PTX_AUDIT each one is a function of its own), and compiles it a
// second time as users do, to report what each kernel needs in registers and stack.
//
// A function added to a header without a call here is reported by the audit as not covered.
#include "kivcuda.h"
#include "kivcuda/detail/dops_kernels.h"

namespace audit {

using namespace kivcuda;

#define AUDIT1(name, A, R, expr)                      \
  __global__ void audit_##name(const A* pa, R* out) { \
    A a = pa[threadIdx.x];                            \
    out[threadIdx.x] = (expr);                        \
  }
#define AUDIT2(name, A, B, R, expr)                                \
  __global__ void audit_##name(const A* pa, const B* pb, R* out) { \
    A a = pa[threadIdx.x];                                         \
    B b = pb[threadIdx.x];                                         \
    out[threadIdx.x] = (expr);                                     \
  }
#define AUDITV(name, A, body)           \
  __global__ void audit_##name(A* pa) { \
    A& a = pa[threadIdx.x];             \
    body;                               \
  }

// ---- scalar helpers ---------------------------------------------------------------------------
AUDIT1(dabs, double, double, dabs(a))
AUDIT1(fabs, float, float, kivcuda::fabs(a))
AUDIT2(mod_d, double, double, double, mod(a, b))
AUDIT2(mod_f, float, float, float, mod(a, b))
AUDIT2(mod_i, int, int, int, mod(a, b))
AUDIT2(mod_l, long, long, long, mod(a, b))
AUDIT2(truediv_i, int, int, int, truediv(a, b))
AUDIT2(truediv_l, long, long, long, truediv(a, b))
AUDIT2(min_d, double, double, double, kivcuda::min<double>(a, b))
AUDIT2(max_d, double, double, double, kivcuda::max<double>(a, b))
AUDIT2(min_f, float, float, float, kivcuda::min<float>(a, b))
AUDIT2(max_f, float, float, float, kivcuda::max<float>(a, b))
AUDIT2(arg, double, double, double, arg(a, b))
AUDIT2(argf, float, float, double, argf(a, b))
__global__ void audit_get_azel(const double* p, double* out) {
  const int i = threadIdx.x;
  get_azel(p[3 * i], p[3 * i + 1], p[3 * i + 2], &out[2 * i], &out[2 * i + 1]);
}
__global__ void audit_get_azel_ref(const double* p, double* out) {
  const int i = threadIdx.x;
  get_azel(p[3 * i], p[3 * i + 1], p[3 * i + 2], out[2 * i], out[2 * i + 1]);
}
__global__ void audit_get_azelf(const float* p, float* out) {
  const int i = threadIdx.x;
  get_azelf(p[3 * i], p[3 * i + 1], p[3 * i + 2], out[2 * i], out[2 * i + 1]);
}

// ---- complex ----------------------------------------------------------------------------------
#define AUDIT_COMPLEX(C, T, sfx)                                                              \
  AUDIT2(cadd_##sfx, C, C, C, a + b)                                                          \
  AUDIT2(csub_##sfx, C, C, C, a - b)                                                          \
  AUDIT2(cmul_##sfx, C, C, C, a* b)                                                           \
  AUDIT2(cdiv_##sfx, C, C, C, a / b)                                                          \
  AUDIT2(cadd_r_##sfx, C, T, C, a + b)                                                        \
  AUDIT2(csub_r_##sfx, C, T, C, a - b)                                                        \
  AUDIT2(cmul_r_##sfx, C, T, C, a* b)                                                         \
  AUDIT2(cdiv_r_##sfx, C, T, C, a / b)                                                        \
  AUDIT2(radd_c_##sfx, T, C, C, a + b)                                                        \
  AUDIT2(rsub_c_##sfx, T, C, C, a - b)                                                        \
  AUDIT2(rmul_c_##sfx, T, C, C, a* b)                                                         \
  AUDIT2(rdiv_c_##sfx, T, C, C, a / b)                                                        \
  AUDIT1(cneg_##sfx, C, C, -a)                                                                \
  AUDIT2(ccmp_##sfx, C, C, int,                                                               \
         (a == b) + 2 * (a != b) + 4 * (a > b) + 8 * (a < b) + 16 * (a >= b) + 32 * (a <= b)) \
  AUDIT1(cpred_##sfx, C, int,                                                                 \
         a.isnan() + 2 * a.isinf() + 4 * a.isreal() + 8 * a.isimag() + 16 * a.iszero())       \
  AUDIT1(cmembers_##sfx, C, C, C(a.arg(), a.mag() + a.abs()) + a.conj())                      \
  AUDIT1(cfree_##sfx, C, C, C(cmp::arg(a), cmp::abs(a)) + C(real(a), imag(a)) + conj(a))      \
  AUDIT2(cassign_##sfx, C, C, C, (a += b, a -= b, a *= b, a /= b, a))                         \
  AUDIT2(cassign_r_##sfx, C, T, C, (a += b, a -= b, a *= b, a /= b, a = b, a))                \
  AUDIT1(cindex_##sfx, C, T, (a[threadIdx.x & 1] + static_cast<const C&>(a)[1]))              \
  AUDIT1(cexp_##sfx, C, C, cmp::exp(a))                                                       \
  AUDIT1(csin_##sfx, C, C, cmp::sin(a))                                                       \
  AUDIT1(ccos_##sfx, C, C, cmp::cos(a))                                                       \
  AUDIT1(ctan_##sfx, C, C, cmp::tan(a))                                                       \
  AUDIT1(ccosh_##sfx, C, C, cmp::cosh(a))                                                     \
  AUDIT1(csinh_##sfx, C, C, cmp::sinh(a))                                                     \
  AUDIT1(ctanh_##sfx, C, C, cmp::tanh(a))                                                     \
  AUDIT1(clog_##sfx, C, C, cmp::log(a))                                                       \
  AUDIT2(cpow_##sfx, C, C, C, cmp::pow(a, b))                                                 \
  AUDIT1(csgn_##sfx, C, C, cmp::csgn(a))
AUDIT_COMPLEX(cmp::cucomp128, double, d)
AUDIT_COMPLEX(cmp::cucomp64, float, f)
AUDIT1(cctor_d, double, cmp::cucomp128, cmp::cucomp128() + cmp::cucomp128(a))
AUDIT1(cctor_f, float, cmp::cucomp64, cmp::cucomp64() + cmp::cucomp64(a))

// ---- vectors ----------------------------------------------------------------------------------
#define AUDIT_VEC_OPS(V, T, sfx)                                           \
  AUDIT2(vadd_##sfx, V, V, V, a + b)                                       \
  AUDIT2(vsub_##sfx, V, V, V, a - b)                                       \
  AUDIT2(vmul_##sfx, V, V, V, a* b)                                        \
  AUDIT2(vdiv_##sfx, V, V, V, a / b)                                       \
  AUDIT2(vmuls_##sfx, V, T, V, a* b)                                       \
  AUDIT2(smulv_##sfx, T, V, V, a* b)                                       \
  AUDIT2(vdivs_##sfx, V, T, V, a / b)                                      \
  AUDIT2(sdivv_##sfx, T, V, V, a / b)                                      \
  AUDIT1(vneg_##sfx, V, V, -a)                                             \
  AUDIT2(vassign_##sfx, V, V, V, (a += b, a -= b, a))                      \
  AUDIT2(vassign_s_##sfx, V, T, V, (a *= b, a /= b, a))                    \
  AUDIT1(vindex_##sfx, V, T, a[threadIdx.x] + static_cast<const V&>(a)[1]) \
  AUDIT1(vdefault_##sfx, V, V, V() - a)
AUDIT_VEC_OPS(cuvec2, double, 2d)
AUDIT_VEC_OPS(cuvec2f, float, 2f)
AUDIT_VEC_OPS(cuvec2i, int, 2i)
AUDIT_VEC_OPS(cuvec3, double, 3d)
AUDIT_VEC_OPS(cuvec3f, float, 3f)
AUDIT_VEC_OPS(cuvec3i, int, 3i)
AUDIT_VEC_OPS(cuvec4, double, 4d)
AUDIT_VEC_OPS(cuvec4f, float, 4f)
AUDIT_VEC_OPS(cuvec4i, int, 4i)
AUDIT1(v2ctor_d, double, cuvec2, cuvec2(a, a))
AUDIT1(v2ctor_f, float, cuvec2f, cuvec2f(a, a))
AUDIT1(v2ctor_i, int, cuvec2i, cuvec2i(a, a))
AUDIT1(v3ctor_d, double, cuvec3, cuvec3(a, a, a))
AUDIT1(v3ctor_f, float, cuvec3f, cuvec3f(a, a, a))
AUDIT1(v3ctor_i, int, cuvec3i, cuvec3i(a, a, a))
AUDIT1(v4ctor_d, double, cuvec4, cuvec4(a, a, a, a))
AUDIT1(v4ctor_f, float, cuvec4f, cuvec4f(a, a, a, a))
AUDIT1(v4ctor_i, int, cuvec4i, cuvec4i(a, a, a, a))

AUDIT2(cuvec2_dot, cuvec2, cuvec2, double, cuvec2_dot(a, b))
AUDIT2(cuvec2_cross, cuvec2, cuvec2, double, cuvec2_cross(a, b))
AUDIT1(cuvec2_norm, cuvec2, double, cuvec2_norm(a))
AUDIT1(cuvec2_normalize, cuvec2, cuvec2, cuvec2_normalize(a))
AUDIT2(cuvec2_proj, cuvec2, cuvec2, cuvec2, cuvec2_proj(a, b))
AUDIT1(cumat2_rot_from_angle, double, cumat2, cumat2_rot_from_angle(a))
AUDIT2(cuvec2f_dot, cuvec2f, cuvec2f, float, cuvec2f_dot(a, b))
AUDIT2(cuvec2f_cross, cuvec2f, cuvec2f, float, cuvec2f_cross(a, b))
AUDIT1(cuvec2f_norm, cuvec2f, float, cuvec2f_norm(a))
AUDIT1(cuvec2f_normalize, cuvec2f, cuvec2f, cuvec2f_normalize(a))
AUDIT2(cuvec2f_proj, cuvec2f, cuvec2f, cuvec2f, cuvec2f_proj(a, b))
AUDIT1(cumat2f_rot_from_angle, float, cumat2f, cumat2f_rot_from_angle(a))

AUDIT2(cuvec3_dot, cuvec3, cuvec3, double, cuvec3_dot(a, b))
AUDIT2(cuvec3_cross, cuvec3, cuvec3, cuvec3, cuvec3_cross(a, b))
AUDIT1(cuvec3_norm, cuvec3, double, cuvec3_norm(a))
AUDIT1(cuvec3_normalize, cuvec3, cuvec3, cuvec3_normalize(a))
AUDIT2(cuvec3_proj, cuvec3, cuvec3, cuvec3, cuvec3_proj(a, b))
AUDIT1(hodge_dual_v3, cuvec3, cumat3, hodge_dual(a))
AUDIT1(hodge_dual_m3, cumat3, cuvec3, hodge_dual(a))
AUDIT1(cumat3_eye, int, cumat3, a == 0 ? cumat3_eye() : cumat3_zeros())
AUDIT2(rotmat_from_axisangle_d, cuvec3, double, cumat3, rotmat_from_axisangle(a, b))
AUDIT2(cuvec3f_dot, cuvec3f, cuvec3f, float, cuvec3f_dot(a, b))
AUDIT2(cuvec3f_cross, cuvec3f, cuvec3f, cuvec3f, cuvec3f_cross(a, b))
AUDIT1(cuvec3f_norm, cuvec3f, float, cuvec3f_norm(a))
AUDIT1(cuvec3f_normalize, cuvec3f, cuvec3f, cuvec3f_normalize(a))
AUDIT2(cuvec3f_proj, cuvec3f, cuvec3f, cuvec3f, cuvec3f_proj(a, b))
AUDIT1(hodge_dual_v3f, cuvec3f, cumat3f, hodge_dual(a))
AUDIT1(hodge_dual_m3f, cumat3f, cuvec3f, hodge_dual(a))
AUDIT1(cumat3f_eye, int, cumat3f, a == 0 ? cumat3f_eye() : cumat3f_zeros())
AUDIT2(rotmat_from_axisangle_f, cuvec3f, float, cumat3f, rotmat_from_axisangle(a, b))

AUDIT2(cuvec4_dot, cuvec4, cuvec4, double, cuvec4_dot(a, b))
AUDIT1(cuvec4_norm, cuvec4, double, cuvec4_norm(a))
AUDIT1(cuvec4_normalize, cuvec4, cuvec4, cuvec4_normalize(a))
AUDIT2(cuvec4_proj, cuvec4, cuvec4, cuvec4, cuvec4_proj(a, b))
AUDIT2(cuvec4f_dot, cuvec4f, cuvec4f, float, cuvec4f_dot(a, b))
AUDIT1(cuvec4f_norm, cuvec4f, float, cuvec4f_norm(a))
AUDIT1(cuvec4f_normalize, cuvec4f, cuvec4f, cuvec4f_normalize(a))
AUDIT2(cuvec4f_proj, cuvec4f, cuvec4f, cuvec4f, cuvec4f_proj(a, b))

// ---- matrices ---------------------------------------------------------------------------------
#define AUDIT_MAT_OPS(M, V, T, sfx)                                                  \
  AUDIT2(madd_##sfx, M, M, M, a + b)                                                 \
  AUDIT2(msub_##sfx, M, M, M, a - b)                                                 \
  AUDIT2(mmul_##sfx, M, M, M, a* b)                                                  \
  AUDIT2(mmuls_##sfx, M, T, M, a* b)                                                 \
  AUDIT2(smulm_##sfx, T, M, M, a* b)                                                 \
  AUDIT2(mdivs_##sfx, M, T, M, a / b)                                                \
  AUDIT1(mneg_##sfx, M, M, -a)                                                       \
  AUDIT2(mmulv_##sfx, M, V, V, a* b)                                                 \
  AUDIT2(vmulm_##sfx, V, M, V, a* b)                                                 \
  AUDIT2(massign_##sfx, M, M, M, (a += b, a -= b, a *= b, a))                        \
  AUDIT2(massign_s_##sfx, M, T, M, (a *= b, a /= b, a))                              \
  AUDIT1(mtranspose_##sfx, M, M, a.transpose())                                      \
  AUDIT1(mdet_##sfx, M, T, a.det())                                                  \
  AUDIT1(minverse_##sfx, M, M, a.inverse())                                          \
  AUDIT1(mindex_##sfx, M, T,                                                         \
         a[threadIdx.x] + a(threadIdx.x, 1) + a.at(1, threadIdx.x) + a.data()[1] +   \
             static_cast<const M&>(a)[2] + static_cast<const M&>(a)(1, 0) +          \
             static_cast<const M&>(a).at(0, 1) + static_cast<const M&>(a).data()[0]) \
  AUDIT1(mfrom_ptr_##sfx, M, M, M(a.data()))
AUDIT_MAT_OPS(cumat2, cuvec2, double, 2d)
AUDIT_MAT_OPS(cumat2f, cuvec2f, float, 2f)
AUDIT_MAT_OPS(cumat3, cuvec3, double, 3d)
AUDIT_MAT_OPS(cumat3f, cuvec3f, float, 3f)
AUDIT_MAT_OPS(cumat4, cuvec4, double, 4d)
AUDIT_MAT_OPS(cumat4f, cuvec4f, float, 4f)
AUDIT1(m2ctor_d, double, cumat2, cumat2(a, a, a, a))
AUDIT1(m2ctor_f, float, cumat2f, cumat2f(a, a, a, a))

// ---- hashes and dpr generators ----------------------------------------------------------------
AUDIT1(fhash1d_su, float, float, fhash1d_su(a))
AUDIT2(fhash3d_su, float, float, float, fhash3d_su(a, b, a + 1.0F))
AUDIT2(fhash4d_su, float, float, float, fhash4d_su(a, b, b, a))
AUDITV(dpr32, int,
       (dpr32_nextseed(&a), a += static_cast<int>(dpr32_randf(&a) * 1000.0F),
        a += static_cast<int>(dpr32_randnf(&a) * 1000.0F)))
AUDITV(dpr64, long long,
       (dpr64_nextseed(&a), a += static_cast<long long>(dpr64_randd(&a) * 1e6),
        a += static_cast<long long>(dpr64_randf(&a) * 1e6F)))

// ---- xoroshiro, splitmix and the front end ----------------------------------------------------
using random::xoroshiro::xs128pp_state;
using random::xoroshiro::xs64ss_state;
AUDITV(splitmix32, unsigned, (a = random::xoroshiro::splitmix32_next(&a)))
AUDITV(splitmix64, unsigned long long,
       (random::xoroshiro::splitmix64_next(reinterpret_cast<std::uint64_t*>(&a)),
        a = random::xoroshiro::splitmix64_nextint(reinterpret_cast<std::uint64_t*>(&a))))
AUDITV(xs64ss, xs64ss_state,
       (a = xs64ss_state(a.s0), a.s1 += random::xoroshiro::xs64ss_next(&a),
        a = xs64ss_state(a.s1, a.s0)))
AUDITV(xs128pp, xs128pp_state,
       (a = xs128pp_state(a.s0), a.s1 += random::xoroshiro::xs128pp_next(&a),
        a.s0 = random::xoroshiro::xs128pp_rotl(a.s0, static_cast<int>(a.s1)),
        random::xoroshiro::xs128pp_jump(&a), a = xs128pp_state(a.s1, a.s0)))
__global__ void audit_xs_default(xs64ss_state* a, xs128pp_state* b) {
  a[threadIdx.x] = xs64ss_state();
  b[threadIdx.x] = xs128pp_state();
}
__global__ void audit_front_end(xs64ss_state* s, int* lohi, float* f, double* d) {
  const int i = threadIdx.x;
  xs64ss_state* p = (i & 1) != 0 ? &s[i] : nullptr;
  random::rand_state_increment(lohi[2 * i], p);
  random::rand_next(p);
  lohi[2 * i] =
      static_cast<int>(random::randui32(p)) + random::randint(lohi[2 * i], lohi[2 * i + 1], p);
  f[2 * i] = random::randf(p);
  f[2 * i + 1] = random::randnf(p);
  d[2 * i] = random::rand(p);
  d[2 * i + 1] = random::randn(p);
}

// ---- arrays and the buffer kernels -------------------------------------------------------------
__global__ void audit_arrays(int* out) {
  cuarray<float> a;
  curarray<int> r;
  out[threadIdx.x] = a.length + r.length + (on_device() ? 1 : 0) + dynamic_shared<int>()[0];
  device_heap_free(nullptr);
}

}  // namespace audit

// The buffer kernels of the header, in the types the library instantiates (and double).
namespace kivcuda {
template __global__ void dbuff_sum_kf<float>(float*, int, float*);
template __global__ void dbuff_minmax_kf<float>(float*, int, float*, float*);
template __global__ void dbuff_setall_kf<float>(float*, int, float);
template __global__ void dbuff_sum_kf<double>(double*, int, double*);
}  // namespace kivcuda
