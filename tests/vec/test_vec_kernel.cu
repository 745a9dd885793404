// One definition for host and GPU: the vector and matrix functions evaluated inside a kernel give
// the host's bits, for random non-integer inputs. Every float and double operation of the library
// is one rounded operation on both (a GPU compiler that contracted a*b + c into a fused
// multiply-add would give other bits), and for every function at least one of the inputs below is
// shown, on the host, to give a different result when evaluated with fused multiply-adds, so the
// comparison would see a contraction.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

using namespace kivcuda;

struct in_t {
  cumat4 m4;
  cumat4 n4;
  cumat3 m3;
  cumat2 m2;
  cuvec4 v4;
  cuvec3 a3, b3;
  cuvec2 a2, b2;
  double angle;
  cumat4f m4f;
  cumat3f m3f;
  cuvec3f a3f, b3f;
  cuvec3i ai, bi;
  int k;
  float anglef;
};

struct out_t {
  // Grouped by element size so that the structure has no padding: it is compared byte for byte.
  cumat4 inv4, prod4;
  cumat3 inv3, hodge, rot3;
  cumat2 inv2;
  cuvec4 mv4, vm4;
  cuvec3 cross3, unit3, proj3, back;
  cuvec2 unit2;
  double det4, det3, det2, dot3, dot4, cross2, norm3, at_k;
  cumat4f inv4f, prod4f;
  cumat3f inv3f, rot3f;
  cuvec3f cross3f, unit3f;
  float det4f, det3f, dot3f, at_ij;
  cuvec3i quot, prod;
};
static_assert(sizeof(out_t) == sizeof(double) * (2 * 16 + 3 * 9 + 4 + 2 * 4 + 4 * 3 + 2 + 8) +
                                   sizeof(float) * (2 * 16 + 2 * 9 + 2 * 3 + 4) + sizeof(int) * 6,
              "no padding");

// The operations under test, as a host-and-device function object.
struct ops {
  KIVCU_HD out_t operator()(const in_t& x) const {
    out_t o;
    in_t c = x;
    o.inv4 = c.m4.inverse();
    o.det4 = c.m4.det();
    o.prod4 = x.m4 * x.n4;
    o.mv4 = x.m4 * x.v4;
    o.vm4 = x.v4 * x.m4;
    o.dot4 = cuvec4_dot(c.v4, c.v4);
    o.inv3 = c.m3.inverse();
    o.det3 = c.m3.det();
    o.inv2 = c.m2.inverse();
    o.det2 = c.m2.det();
    o.cross3 = cuvec3_cross(x.a3, x.b3);
    o.dot3 = cuvec3_dot(x.a3, x.b3);
    o.norm3 = cuvec3_norm(x.a3);
    o.unit3 = cuvec3_normalize(x.a3);
    o.proj3 = cuvec3_proj(x.a3, x.b3);
    o.hodge = hodge_dual(x.a3);
    o.back = hodge_dual(x.m3);
    o.rot3 = rotmat_from_axisangle(x.a3, x.angle);
    o.cross2 = cuvec2_cross(x.a2, x.b2);
    o.unit2 = cuvec2_normalize(x.a2);
    o.inv4f = c.m4f.inverse();
    o.det4f = c.m4f.det();
    o.prod4f = x.m4f * x.m4f;
    o.inv3f = c.m3f.inverse();
    o.det3f = c.m3f.det();
    o.rot3f = rotmat_from_axisangle(x.a3f, x.anglef);
    o.cross3f = cuvec3f_cross(x.a3f, x.b3f);
    o.dot3f = cuvec3f_dot(x.a3f, x.b3f);
    o.unit3f = cuvec3f_normalize(x.a3f);
    o.quot = x.ai / x.bi;
    o.prod = x.ai * x.bi + (-x.ai);
    o.at_k = c.m4[x.k];
    o.at_ij = c.m3f(x.k, 1);
    return o;
  }
};

// ---- what a compiler that contracts multiply-adds would compute ---------------------------------
// Each sum of products as a chain of fused multiply-adds: s = fma(p, q, s), the first term
// fused with the zero the formulas start from (or the first product rounded once, where there is
// no zero), a difference as the sum of the negated product.

// sum over terms of sign * f1 * f2 * ... * fk: the first k-1 factors multiplied (rounded), the
// last one fused into the running sum.
template <class T>
struct fused_sum {
  T s;
  bool first = true;
  void term(T sign, std::initializer_list<T> f) {
    const T* p = f.begin();
    T prod = sign * p[0];
    for (std::size_t k = 1; k + 1 < f.size(); ++k) prod = prod * p[k];
    const T last = p[f.size() - 1];
    s = first ? std::fma(prod, last, T(0)) : std::fma(prod, last, s);
    first = false;
  }
};

template <class T>
T fused_det3(const detail::mat<T, 3>& a) {
  const T* m = a.m;  // m00 m10 m20 m01 m11 m21 m02 m12 m22
  fused_sum<T> f{T(0)};
  f.term(1, {m[0], m[4], m[8]});
  f.term(1, {m[3], m[7], m[2]});
  f.term(1, {m[6], m[1], m[5]});
  f.term(-1, {m[4], m[2], m[6]});
  f.term(-1, {m[7], m[5], m[0]});
  f.term(-1, {m[8], m[1], m[3]});
  return f.s;
}

template <class T>
T fused_det4(const detail::mat<T, 4>& a) {
  // The same 24 terms as the library, in the same order: element (i, j) is a.m[i + 4j].
  const auto e = [&](int i, int j) { return a.m[i + 4 * j]; };
  static const int perm[24][5] = {
      {3, 2, 1, 0, 1},  {2, 3, 1, 0, -1}, {3, 1, 2, 0, -1}, {1, 3, 2, 0, 1},  {2, 1, 3, 0, 1},
      {1, 2, 3, 0, -1}, {3, 2, 0, 1, -1}, {2, 3, 0, 1, 1},  {3, 0, 2, 1, 1},  {0, 3, 2, 1, -1},
      {2, 0, 3, 1, -1}, {0, 2, 3, 1, 1},  {3, 1, 0, 2, 1},  {1, 3, 0, 2, -1}, {3, 0, 1, 2, -1},
      {0, 3, 1, 2, 1},  {1, 0, 3, 2, 1},  {0, 1, 3, 2, -1}, {2, 1, 0, 3, -1}, {1, 2, 0, 3, 1},
      {2, 0, 1, 3, 1},  {0, 2, 1, 3, -1}, {1, 0, 2, 3, -1}, {0, 1, 2, 3, 1}};
  // Term t is sign * m(0, p0) * m(1, p1) * m(2, p2) * m(3, p3) written as m0p0 m1p1 m2p2 m3p3.
  T s = T(0);
  for (int t = 0; t < 24; ++t) {
    const T prod = T(perm[t][4]) * e(0, perm[t][0]) * e(1, perm[t][1]) * e(2, perm[t][2]);
    s = t == 0 ? prod * e(3, perm[t][3]) : std::fma(prod, e(3, perm[t][3]), s);
  }
  return s;
}

template <class T>
T fused_dot3(const detail::vec<T, 3>& a, const detail::vec<T, 3>& b) {
  return std::fma(a.z, b.z, std::fma(a.y, b.y, a.x * b.x));
}
template <class T>
T fused_cross_x(const detail::vec<T, 3>& a, const detail::vec<T, 3>& b) {
  return std::fma(a.y, b.z, -(a.z * b.y));
}

// Fused and library results of every function whose formula a compiler could contract.
struct witness {
  const char* name;
  bool (*differs)(const in_t&);
};
template <class T>
bool ne(T a, T b) {
  return std::memcmp(&a, &b, sizeof a) != 0;
}
const witness witnesses[] = {
    {"cumat4::det", [](const in_t& x) { return ne(fused_det4(x.m4), cumat4(x.m4).det()); }},
    {"cumat4f::det", [](const in_t& x) { return ne(fused_det4(x.m4f), cumat4f(x.m4f).det()); }},
    {"cumat4::inverse",
     [](const in_t& x) {
       // R(0,0): the cofactor of (0,0) times 1/det, both as fused chains.
       const auto m = [&](int i, int j) { return x.m4(i, j); };
       fused_sum<double> f{0.0};
       f.term(1, {m(1, 2), m(2, 3), m(3, 1)});
       f.term(-1, {m(1, 3), m(2, 2), m(3, 1)});
       f.term(1, {m(1, 3), m(2, 1), m(3, 2)});
       f.term(-1, {m(1, 1), m(2, 3), m(3, 2)});
       f.term(-1, {m(1, 2), m(2, 1), m(3, 3)});
       f.term(1, {m(1, 1), m(2, 2), m(3, 3)});
       return ne(f.s * (1.0 / fused_det4(x.m4)), cumat4(x.m4).inverse()[0]);
     }},
    {"cumat3::det", [](const in_t& x) { return ne(fused_det3(x.m3), cumat3(x.m3).det()); }},
    {"cumat3f::det", [](const in_t& x) { return ne(fused_det3(x.m3f), cumat3f(x.m3f).det()); }},
    {"cumat2::det",
     [](const in_t& x) {
       const double* m = x.m2.m;
       return ne(std::fma(-m[2], m[1], m[0] * m[3]), cumat2(x.m2).det());
     }},
    {"cumat4 * cumat4",
     [](const in_t& x) {
       double s = x.m4(0, 0) * x.n4(0, 0);
       for (int k = 1; k < 4; ++k) s = std::fma(x.m4(0, k), x.n4(k, 0), s);
       return ne(s, (x.m4 * x.n4)(0, 0));
     }},
    {"cumat4 * cuvec4",
     [](const in_t& x) {
       double s = x.m4(0, 0) * x.v4.x;
       s = std::fma(x.m4(0, 1), x.v4.y, s);
       s = std::fma(x.m4(0, 2), x.v4.z, s);
       s = std::fma(x.m4(0, 3), x.v4.w, s);
       return ne(s, (x.m4 * x.v4).x);
     }},
    {"cuvec3_dot",
     [](const in_t& x) { return ne(fused_dot3(x.a3, x.b3), cuvec3_dot(x.a3, x.b3)); }},
    {"cuvec3f_dot",
     [](const in_t& x) { return ne(fused_dot3(x.a3f, x.b3f), cuvec3f_dot(x.a3f, x.b3f)); }},
    {"cuvec3_cross",
     [](const in_t& x) { return ne(fused_cross_x(x.a3, x.b3), cuvec3_cross(x.a3, x.b3).x); }},
    {"cuvec3f_cross",
     [](const in_t& x) { return ne(fused_cross_x(x.a3f, x.b3f), cuvec3f_cross(x.a3f, x.b3f).x); }},
    {"cuvec2_cross",
     [](const in_t& x) {
       return ne(std::fma(x.a2.x, x.b2.y, -(x.a2.y * x.b2.x)), cuvec2_cross(x.a2, x.b2));
     }},
    {"cuvec3f_normalize (through its dot product)",
     [](const in_t& x) {
       const float n = std::sqrt(fused_dot3(x.a3f, x.a3f));
       return ne(x.a3f.x / n, cuvec3f_normalize(x.a3f).x);
     }},
    {"cuvec3_proj (through its dot product)",
     [](const in_t& x) {
       const cuvec3 u = cuvec3_normalize(x.b3);
       return ne(u.x * fused_dot3(x.a3, u), cuvec3_proj(x.a3, x.b3).x);
     }},
    {"rotmat_from_axisangle (R -= K * c fused)",
     [](const in_t& x) {
       const cuvec3 u = cuvec3_normalize(x.a3);
       const cumat3 H = hodge_dual(u);
       const cumat3 K = H * H;
       float sf = 0.0F;
       float cf = 0.0F;
       ::sincosf(static_cast<float>(x.angle), &sf, &cf);  // the library's sine and cosine
       const double s = sf;
       const double c = cf;
       const double r = std::fma(-K.m[1], c, H.m[1] * s);  // element (1, 0): no identity term
       return ne(r + K.m[1], rotmat_from_axisangle(x.a3, x.angle).m[1]);
     }},
};

// Random inputs with full-precision fractions, and the edge cases the functions define.
std::vector<in_t> kernel_inputs() {
  std::mt19937_64 gen(20261221);
  std::uniform_real_distribution<double> u(-4.0, 4.0);
  std::vector<in_t> in;
  const int ks[] = {-1, 0, 3, 4, 16, INT_MAX};
  for (int n = 0; n < 48; ++n) {
    in_t x;
    for (int k = 0; k < 16; ++k) {
      x.m4[k] = u(gen);
      x.n4[k] = u(gen);
      x.m4f[k] = static_cast<float>(u(gen));
    }
    for (int k = 0; k < 9; ++k) {
      x.m3[k] = u(gen);
      x.m3f[k] = static_cast<float>(u(gen));
    }
    for (int k = 0; k < 4; ++k) x.m2[k] = u(gen);
    x.v4 = cuvec4(u(gen), u(gen), u(gen), u(gen));
    x.a3 = cuvec3(u(gen), u(gen), u(gen));
    x.b3 = cuvec3(u(gen), u(gen), u(gen));
    x.a2 = cuvec2(u(gen), u(gen));
    x.b2 = cuvec2(u(gen), u(gen));
    x.a3f =
        cuvec3f(static_cast<float>(u(gen)), static_cast<float>(u(gen)), static_cast<float>(u(gen)));
    x.b3f =
        cuvec3f(static_cast<float>(u(gen)), static_cast<float>(u(gen)), static_cast<float>(u(gen)));
    x.angle = u(gen);
    x.anglef = static_cast<float>(u(gen));
    x.ai = cuvec3i(INT_MIN, 7 * n - 20, INT_MAX);
    x.bi = cuvec3i(n % 3 - 1, n % 6 - 3, 2 - n % 6);  // zero and -1 divisors among them
    x.k = ks[n % 6];
    in.push_back(x);
  }
  in[5].m4 = cumat4();  // singular: all +infinity
  in[5].m3 = cumat3();
  in[5].m2 = cumat2();
  in[4].a3 = cuvec3();  // zero vector: normalises to zero, the rotation is the identity
  in[4].a2 = cuvec2();
  return in;
}

TEST(VecKernel, InputsWhereFusedMultiplyAddsWouldChangeTheResult) {
  const std::vector<in_t> in = kernel_inputs();
  for (const witness& w : witnesses) {
    int found = -1;
    for (std::size_t n = 0; n < in.size() && found < 0; ++n) {
      if (w.differs(in[n])) found = static_cast<int>(n);
    }
    EXPECT_GE(found, 0) << w.name << ": no input distinguishes fused from unfused evaluation";
  }
}

TEST(VecKernel, SameBitsAsTheHost) {
  KIVCU_REQUIRE_DEVICE();
  const std::vector<in_t> in = kernel_inputs();
  const ops op;
  const std::vector<out_t> dev = kivcu_test::run_in_kernel<out_t>(in, op);
  ASSERT_EQ(dev.size(), in.size());
  for (std::size_t n = 0; n < in.size(); ++n) {
    const out_t host = op(in[n]);
    EXPECT_EQ(0, std::memcmp(&host, &dev[n], sizeof(out_t))) << "input " << n;
  }
  // The defined results, not whatever the hardware does.
  EXPECT_EQ(dev[0].quot.x, INT_MIN);  // INT_MIN / -1
  EXPECT_EQ(dev[1].quot.x, 0);        // division by zero
  EXPECT_EQ(dev[5].inv4[7], inf);
  EXPECT_EQ(dev[5].inv3[0], inf);
  EXPECT_EQ(dev[4].unit3.x, 0.0);
  EXPECT_EQ(dev[4].rot3.m[0], 1.0);
}

}  // namespace
