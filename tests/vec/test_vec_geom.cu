// The free functions: dot and cross products, norms (single-precision also for double),
// normalisation and projection with their zero results, the 2-D rotation against the 3-D
// axis-angle rotation, and the Hodge dual.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "kivcu_test.h"

namespace {

using namespace kivcuda;
using kivcu_test::bits;

TEST(VecGeom, CrossAndDot) {
  EXPECT_EQ(cuvec2_cross(cuvec2(1, 0), cuvec2(0, 1)), 1);
  EXPECT_EQ(cuvec2_cross(cuvec2(0, 1), cuvec2(1, 0)), -1);
  EXPECT_EQ(cuvec2f_cross(cuvec2f(2, 3), cuvec2f(5, 7)), 2 * 7 - 3 * 5);
  struct row {
    cuvec3 a, b, want;
  };
  const row rows[] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},
      {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{1, 2, 3}, {4, 5, 6}, {-3, 6, -3}},
  };
  for (const row& r : rows) {
    const cuvec3 c = cuvec3_cross(r.a, r.b);
    const cuvec3f cf = cuvec3f_cross(cuvec3f(float(r.a.x), float(r.a.y), float(r.a.z)),
                                     cuvec3f(float(r.b.x), float(r.b.y), float(r.b.z)));
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(c[k], r.want[k]) << k;
      EXPECT_EQ(cf[k], float(r.want[k])) << k;
    }
    EXPECT_EQ(cuvec3_dot(c, r.a), 0);  // perpendicular to both
    EXPECT_EQ(cuvec3_dot(c, r.b), 0);
  }
  cuvec4 a(1, 2, 3, 4), b(5, -6, 7, -8);
  EXPECT_EQ(cuvec4_dot(a, b), 5 - 12 + 21 - 32);
  EXPECT_EQ(cuvec2_dot(cuvec2(1, 2), cuvec2(3, 4)), 11);
}

// The double norms are single-precision on purpose: rounded to float, rooted in float, widened.
TEST(VecGeom, NormsAreSinglePrecision) {
  EXPECT_EQ(cuvec2_norm(cuvec2(3, 4)), 5);
  EXPECT_EQ(cuvec2f_norm(cuvec2f(3, 4)), 5);
  EXPECT_EQ(cuvec3_norm(cuvec3(2, 3, 6)), 7);
  cuvec4 v4(1, 2, 2, 4);
  EXPECT_EQ(cuvec4_norm(v4), 5);
  // sqrt(5) in float, widened: not the double square root.
  const double s5 = static_cast<double>(std::sqrt(5.0F));
  ASSERT_NE(s5, std::sqrt(5.0));
  EXPECT_EQ(bits(cuvec2_norm(cuvec2(1, 2))), bits(s5));
  EXPECT_EQ(bits(cuvec3_norm(cuvec3(1, 2, 0))), bits(s5));
  cuvec4 v5(0, 1, 0, 2);
  EXPECT_EQ(bits(cuvec4_norm(v5)), bits(s5));
  // The sum of squares is formed in double, then rounded to float: 1 + 1e-10 rounds to 1.
  EXPECT_EQ(cuvec3_norm(cuvec3(1, 1e-5, 0)), 1.0);
  // Beyond the float range: +infinity; below it: 0.
  struct row {
    double x;
    double norm;
  };
  const row rows[] = {{1e20, inf}, {2e19, inf}, {1e19, 1e19}, {1e-30, 0}, {1e-18, 1e-18}};
  for (const row& r : rows) {
    const double n2 = cuvec2_norm(cuvec2(r.x, 0));
    const double n3 = cuvec3_norm(cuvec3(0, r.x, 0));
    cuvec4 v(0, 0, 0, r.x);
    const double n4 = cuvec4_norm(v);
    if (std::isinf(r.norm) || r.norm == 0) {
      EXPECT_EQ(n2, r.norm) << r.x;
      EXPECT_EQ(n3, r.norm) << r.x;
      EXPECT_EQ(n4, r.norm) << r.x;
    } else {
      EXPECT_NEAR(n2, r.norm, r.norm * 1e-7) << r.x;  // single-precision accuracy
      EXPECT_EQ(n3, n2);
      EXPECT_EQ(n4, n2);
    }
  }
}

TEST(VecGeom, NormalizeAndItsZeroCases) {
  const cuvec2 u = cuvec2_normalize(cuvec2(3, 4));
  EXPECT_EQ(u.x, 0.6);
  EXPECT_EQ(u.y, 0.8);
  cuvec4 v(1, 2, 2, 4);
  const cuvec4 u4 = cuvec4_normalize(v);
  EXPECT_EQ(u4.x, 0.2);
  EXPECT_EQ(u4.y, 0.4);
  EXPECT_EQ(u4.z, 0.4);
  EXPECT_EQ(u4.w, 0.8);
  // A division per component by the widened float norm, not a multiplication by 1/n.
  const cuvec3 w = cuvec3_normalize(cuvec3(1, 2, 0));
  const double n = static_cast<double>(std::sqrt(5.0F));
  EXPECT_EQ(bits(w.x), bits(1 / n));
  EXPECT_EQ(bits(w.y), bits(2 / n));
  // Norm 0 or NaN: the zero vector, all components +0.
  const cuvec3 zeros[] = {{0, 0, 0}, {-0.0, 0, -0.0}, {kivcuda::nan, 1, 0}, {1e-30, 0, 0}};
  for (const cuvec3& z : zeros) {
    const cuvec3 r = cuvec3_normalize(z);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(bits(r[k]), bits(0.0)) << z.x << "," << z.y;
  }
  // (Double) beyond the float range the norm is +infinity, and every component divided by it is
  // a zero (keeping the component's sign).
  const cuvec3 r = cuvec3_normalize(cuvec3(0, -1e20, 1));
  EXPECT_EQ(bits(r.x), bits(0.0));
  EXPECT_EQ(bits(r.y), bits(-0.0));
  EXPECT_EQ(bits(r.z), bits(0.0));
  EXPECT_EQ(cuvec3_normalize(cuvec3(1e20, 0, 0)).x, 0);
  EXPECT_EQ(bits(cuvec2_normalize(cuvec2(1e20, 0)).x), bits(0.0));
  EXPECT_EQ(bits(cuvec2_normalize(cuvec2(-0.0, 0)).x), bits(0.0));
  cuvec4 big(0, 1e20, 0, 0);
  EXPECT_EQ(cuvec4_normalize(big).y, 0);
  cuvec4f nf(fnan, 0, 0, 0);
  EXPECT_EQ(bits(cuvec4f_normalize(nf).x), bits(0.0F));
  // In float the same 1e20 is in range (1e40 is not: +infinity norm, zero vector).
  EXPECT_FLOAT_EQ(cuvec3f_normalize(cuvec3f(1e19F, 0, 0)).x, 1.0F);
  EXPECT_EQ(cuvec2f_normalize(cuvec2f(1e20F, 0)).x, 0.0F);
}

TEST(VecGeom, Projection) {
  const cuvec2 p = cuvec2_proj(cuvec2(2, 3), cuvec2(5, 0));
  EXPECT_EQ(p.x, 2);
  EXPECT_EQ(p.y, 0);
  const cuvec2f pf = cuvec2f_proj(cuvec2f(2, 3), cuvec2f(0, -2));
  EXPECT_EQ(pf.x, 0);
  EXPECT_EQ(pf.y, 3);
  const cuvec3 p3 = cuvec3_proj(cuvec3(1, 2, 3), cuvec3(0, 0, 7));
  EXPECT_EQ(p3.z, 3);
  cuvec4 a(1, 2, 3, 4), b(0, 0, 0, 5), z;
  const cuvec4 p4 = cuvec4_proj(a, b);
  EXPECT_EQ(p4.x, 0);
  EXPECT_EQ(p4.w, 4);
  // Onto the zero vector: the zero vector for every finite a.
  for (double x : {0.0, 1.0, -3.5, 1e300}) {
    const cuvec2 q = cuvec2_proj(cuvec2(x, -x), cuvec2(0, 0));
    EXPECT_EQ(q.x, 0);
    EXPECT_EQ(q.y, 0);
    const cuvec3f q3 = cuvec3f_proj(cuvec3f(1, -2, 0.5F), cuvec3f());
    EXPECT_EQ(q3.y, 0);
    cuvec4 ax(x, x, x, x);
    EXPECT_EQ(cuvec4_proj(ax, z).w, 0);
  }
}

TEST(VecGeom, Rotation2D) {
  const float c = std::cos(static_cast<float>(pi / 2));
  ASSERT_LT(c, -4e-8F);  // about -4.37e-8, not 6.1e-17
  const cumat2 r = cumat2_rot_from_angle(pi / 2);
  EXPECT_EQ(bits(r(0, 0)), bits(static_cast<double>(c)));
  EXPECT_EQ(bits(r(1, 1)), bits(static_cast<double>(c)));
  EXPECT_EQ(r(1, 0), 1);
  EXPECT_EQ(r(0, 1), -1);
  const cumat2f rf = cumat2f_rot_from_angle(pif / 2);
  EXPECT_EQ(bits(rf(0, 0)), bits(c));
  EXPECT_EQ(rf(1, 0), 1);
  EXPECT_EQ(rf(0, 1), -1);
  // Counter-clockwise for column vectors.
  const cuvec2 e = cumat2_rot_from_angle(pi / 6) * cuvec2(1, 0);
  EXPECT_NEAR(e.x, std::sqrt(3.0) / 2, 1e-7);
  EXPECT_NEAR(e.y, 0.5, 1e-7);
}

TEST(VecGeom, AxisAngleRotation) {
  const cumat3 r = rotmat_from_axisangle(cuvec3(0, 0, 1), pi / 2);
  const cuvec3 v = r * cuvec3(1, 0, 0);  // turned by -90 degrees
  EXPECT_NEAR(v.x, 0, 1e-7);
  EXPECT_EQ(v.y, -1);
  EXPECT_EQ(v.z, 0);
  const cuvec3 row = cuvec3(1, 0, 0) * r;  // the row vector turns by +90 degrees
  EXPECT_EQ(row.y, 1);
  const cumat3 r2 = rotmat_from_axisangle(cuvec3(0, 0, 2), pi / 2);
  EXPECT_EQ(0, std::memcmp(&r, &r2, sizeof r));  // the axis length does not matter
  for (double angle : {0.0, 1.0, -2.5, 100.0}) {
    const cumat3 id = rotmat_from_axisangle(cuvec3(0, 0, 0), angle);  // zero axis: identity
    const cumat3f idf = rotmat_from_axisangle(cuvec3f(), static_cast<float>(angle));
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(id(i, j), i == j ? 1 : 0) << angle;
        EXPECT_EQ(idf(i, j), i == j ? 1 : 0) << angle;
      }
    }
  }
  const cumat3 r0 = rotmat_from_axisangle(cuvec3(1, 2, 3), 0.0);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(r0(i, j), i == j ? 1 : 0, 1e-7);
  }
  const cuvec3 t = rotmat_from_axisangle(cuvec3(0, 0, 1), pi / 6) * cuvec3(1, 0, 0);
  EXPECT_NEAR(t.x, std::sqrt(3.0) / 2, 2e-7);
  EXPECT_NEAR(t.y, -0.5, 2e-7);
  EXPECT_EQ(t.z, 0);
  const cuvec3f tf = rotmat_from_axisangle(cuvec3f(0, 0, 1), pif / 6) * cuvec3f(1, 0, 0);
  EXPECT_NEAR(tf.x, std::sqrt(3.0F) / 2, 2e-7F);
  EXPECT_NEAR(tf.y, -0.5F, 2e-7F);
  // A rotation about any axis is orthogonal and keeps the axis fixed.
  const cuvec3 axis(1, -2, 0.5);
  cumat3 g = rotmat_from_axisangle(axis, 0.7);
  const cumat3 gtg = g.transpose() * g;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(gtg(i, j), i == j ? 1 : 0, 1e-6);
  }
  EXPECT_NEAR(g.det(), 1, 1e-6);
  const cuvec3 ga = g * axis;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(ga[k], axis[k], 1e-6);
}

// The upper-left block of the axis-angle rotation about z is the transpose of the 2-D rotation:
// the two turn column vectors in opposite senses.
TEST(VecGeom, Rotation2DAgainstAxisAngle) {
  for (double angle : {0.0, pi / 6, pi / 2, 1.0, -2.0, 3.0, 10.0}) {
    const cumat2 r2 = cumat2_rot_from_angle(angle);
    const cumat3 r3 = rotmat_from_axisangle(cuvec3(0, 0, 1), angle);
    const cumat2f r2f = cumat2f_rot_from_angle(static_cast<float>(angle));
    const cumat3f r3f = rotmat_from_axisangle(cuvec3f(0, 0, 1), static_cast<float>(angle));
    for (int i = 0; i < 2; ++i) {
      for (int j = 0; j < 2; ++j) {
        EXPECT_EQ(r3(i, j), r2(j, i)) << angle << " " << i << "," << j;
        EXPECT_EQ(r3f(i, j), r2f(j, i)) << angle << " " << i << "," << j;
      }
    }
    EXPECT_EQ(r3(2, 2), 1);
    EXPECT_EQ(r3(0, 2), 0);
    EXPECT_EQ(r3(2, 0), 0);
  }
}

TEST(VecGeom, HodgeDual) {
  const cumat3 h = hodge_dual(cuvec3(1, 2, 3));
  const double rows[9] = {0, 3, -2, -3, 0, 1, 2, -1, 0};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(h(i, j), rows[3 * i + j]) << i << "," << j;
  }
  // H * w = w x v: the negative of the usual cross-product matrix.
  const cuvec3 hw = h * cuvec3(0, 1, 0);
  const cuvec3 c = cuvec3_cross(cuvec3(0, 1, 0), cuvec3(1, 2, 3));
  EXPECT_EQ(hw.x, 3);
  EXPECT_EQ(hw.y, 0);
  EXPECT_EQ(hw.z, -1);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(hw[k], c[k]);
  // Negated entries are sign flips: a zero component gives -0 there, the diagonal is +0.
  const cumat3f z = hodge_dual(cuvec3f());
  EXPECT_EQ(bits(z(0, 2)), bits(-0.0F));
  EXPECT_EQ(bits(z(1, 0)), bits(-0.0F));
  EXPECT_EQ(bits(z(2, 1)), bits(-0.0F));
  EXPECT_EQ(bits(z(0, 1)), bits(0.0F));
  EXPECT_EQ(bits(z(1, 1)), bits(0.0F));
  // Round trip, and the symmetric part is discarded.
  const cuvec3 vs[] = {{1, 2, 3}, {-0.5, 1e10, 3e-300}, {0, 0, 0}, {7, -7, 0.1}};
  for (const cuvec3& v : vs) {
    const cuvec3 back = hodge_dual(hodge_dual(v));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(back[k], v[k]) << k;
    const cuvec3f vf(float(v.x), float(v.y), float(v.z));
    const cuvec3f backf = hodge_dual(hodge_dual(vf));
    for (int k = 0; k < 3; ++k) EXPECT_EQ(backf[k], vf[k]) << k;
  }
  const cumat3 sym(1, 2, 3, 2, 5, 6, 3, 6, 9);
  const cuvec3 skew = hodge_dual(hodge_dual(cuvec3(7, -7, 0.5)) + sym);
  EXPECT_EQ(skew.x, 7);
  EXPECT_EQ(skew.y, -7);
  EXPECT_EQ(skew.z, 0.5);
  const cuvec3 e = hodge_dual(cumat3_eye());
  for (int k = 0; k < 3; ++k) EXPECT_EQ(e[k], 0);
  const cumat3 zm = cumat3_zeros();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(bits(zm[k]), bits(0.0));
  const cumat3f ef = cumat3f_eye();
  EXPECT_EQ(ef(1, 1), 1);
  EXPECT_EQ(ef(1, 0), 0);
  EXPECT_EQ(cumat3f_zeros()(2, 2), 0);
}

// The self-test entry points of the 2-D and 3-D families exist and do nothing.
TEST(VecGeom, EmptySelfTests) {
  const std::string out = kivcu_test::capture_stdout([] {
    test_cuvec2_1();
    test_cuvec2f_1();
    test_cudavect_logic1();
    test_cudavectf_logic1();
  });
  EXPECT_EQ(out, "");
}

}  // namespace
