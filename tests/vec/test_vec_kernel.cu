// One definition for host and GPU: the same operations evaluated inside a kernel give the same
// bits as on the host. The inputs are chosen so that no result depends on whether the compiler
// fuses a multiplication with the following addition (integer-valued products are exact), which
// is the one freedom host and GPU code have.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "kivcu_test.h"

namespace {

using namespace kivcuda;

struct in_t {
  cumat4 m;
  cumat3f m3;
  cuvec3 v;
  cuvec3i a, b;
  int k;
};
struct out_t {
  // Ordered so that the structure has no padding: it is compared byte for byte.
  cumat4 inv;
  double det;
  cumat3f inv3;
  float at_ij;
  cuvec3 unit;
  cumat3 hodge;
  cuvec3 back;
  cuvec3i quot, prod;
  double at_k;
};
static_assert(sizeof(out_t) == 328, "no padding");

// The operations under test, as a host-and-device function object.
struct ops {
  KIVCU_HD out_t operator()(const in_t& x) const {
    out_t o;
    in_t c = x;
    o.inv = c.m.inverse();
    o.det = c.m.det();
    o.inv3 = c.m3.inverse();
    o.unit = cuvec3_normalize(x.v);
    o.hodge = hodge_dual(x.v);
    o.back = hodge_dual(o.hodge);
    o.quot = x.a / x.b;
    o.prod = x.a * x.b + (-x.a);
    o.at_k = c.m[x.k];
    o.at_ij = c.m3(x.k, 1);
    return o;
  }
};

TEST(VecKernel, SameBitsAsTheHost) {
  KIVCU_REQUIRE_DEVICE();
  std::vector<in_t> in;
  const int ks[] = {-1, 0, 3, 4, 16, INT_MAX};
  for (int n = 0; n < 6; ++n) {
    in_t x;
    for (int k = 0; k < 16; ++k) x.m[k] = (k * 7 + n) % 11 - 5 + (k % 5 == 0 ? 9 : 0);
    x.m3 = cumat3f(2, -1, 0, -1, 2, -1, 0, -1, float(n + 1));
    x.v = cuvec3(n - 2.0, 3.0, n * 5.0);
    x.a = cuvec3i(INT_MIN, 7 * n - 20, INT_MAX);
    x.b = cuvec3i(n % 3 - 1, n - 3, 2 - n);  // zero and -1 divisors among them
    x.k = ks[n];
    in.push_back(x);
  }
  in[5].m = cumat4();  // singular: all +infinity
  in[4].v = cuvec3();  // zero vector: normalises to zero

  const ops op;
  const std::vector<out_t> dev = kivcu_test::run_in_kernel<out_t>(in, op);
  ASSERT_EQ(dev.size(), in.size());
  for (std::size_t n = 0; n < in.size(); ++n) {
    const out_t host = op(in[n]);
    EXPECT_EQ(0, std::memcmp(&host, &dev[n], sizeof(out_t))) << "input " << n;
  }
  // The int results are the defined ones, not whatever the hardware does.
  EXPECT_EQ(dev[0].quot.x, INT_MIN);  // INT_MIN / -1
  EXPECT_EQ(dev[2].quot.z, 0);        // INT_MAX / 0
  EXPECT_EQ(dev[1].quot.x, 0);        // division by zero
  EXPECT_EQ(dev[5].inv[7], inf);
}

}  // namespace
