// The generic body of the complex types cucomp128 (double parts) and cucomp64 (float parts):
// the value type with its members, the arithmetic with real operands, and the elementary
// functions. kivcu_comp128.h and kivcu_comp64.h name the two instances.
//
// Every formula is the plain textbook one, without scaling, and its evaluation order is part of
// the library's contract: results must be the same bits on every build, down to the sign of zero.
// Each product, sum, difference and quotient is one rounded operation (see detail/scalar_fp.h for
// why those go through add_rn/mul_rn/...). Do not "improve" the division or the magnitude with
// scaling, and do not reorder the steps of the elementary functions: their overflow behaviour
// (exp(710) = (inf, NaN), cosh(800) = (NaN, NaN)) and the branch of log are documented results.
#ifndef KIVCUDA_DETAIL_COMPLEX_H
#define KIVCUDA_DETAIL_COMPLEX_H

#include <cmath>

#include "kivcuda/kivcu_common.h"
#include "kivcuda/kivcumath.h"
#include "kivcuda/detail/libm.h"
#include "kivcuda/detail/scalar_fp.h"

namespace kivcuda {
namespace cmp {
namespace detail {

namespace fp = ::kivcuda::detail;

// Where the two precisions differ: the real functions, the argument and the infinity test.
template <class T>
struct complex_ops;

template <>
struct complex_ops<double> {
  KIVCU_HD static double exp(double x) { return fp::libm::exp(x); }
  KIVCU_HD static double log(double x) { return fp::libm::log(x); }
  KIVCU_HD static void sincos(double x, double* s, double* c) { fp::libm::sincos(x, s, c); }
  // The argument of z and the imaginary part of log(z).
  KIVCU_HD static double arg(double y, double x) { return ::kivcuda::arg(y, x); }
  KIVCU_HD static double log_arg(double y, double x) { return ::kivcuda::arg(y, x); }
  KIVCU_HD static bool is_inf(double x) { return x == ::kivcuda::inf || x == -::kivcuda::inf; }
};

template <>
struct complex_ops<float> {
  KIVCU_HD static float exp(float x) { return fp::libm::expf(x); }
  KIVCU_HD static float log(float x) { return fp::libm::logf(x); }
  KIVCU_HD static void sincos(float x, float* s, float* c) { fp::libm::sincosf(x, s, c); }
  // The argument is the single-precision argf, narrowed from its double result...
  KIVCU_HD static float arg(float y, float x) { return static_cast<float>(::kivcuda::argf(y, x)); }
  // ...but log takes the double arg of the widened parts, narrowed afterwards. The two differ in
  // the last bits on purpose; keep them apart.
  KIVCU_HD static float log_arg(float y, float x) {
    return static_cast<float>(::kivcuda::arg(static_cast<double>(y), static_cast<double>(x)));
  }
  KIVCU_HD static bool is_inf(float x) { return x == ::kivcuda::finf || x == -::kivcuda::finf; }
};

// Keeps the real operand of the mixed operators out of template argument deduction, so that
// z * 2 and 2.0f * w convert the real operand to the type's precision.
template <class T>
struct real_of {
  using type = T;
};

/// A complex number with parts of type T (double for cucomp128, float for cucomp64).
///
/// A plain value with exactly the two members re and im, in that order; any pair of values is
/// valid, NaNs and infinities included. Use it through the names cucomp128 and cucomp64.
template <class T>
struct basic_complex {
  using value_type = T;

  T re;  ///< real part
  T im;  ///< imaginary part

  /// Zero, (0, 0).
  KIVCU_HD basic_complex() : re(0), im(0) {}
  /// Copy of both parts.
  basic_complex(const basic_complex&) = default;
  /// The real number (r, 0).
  KIVCU_HD basic_complex(const T& r) : re(r), im(0) {}  // NOLINT: implicit on purpose
  /// The number (r, i).
  KIVCU_HD basic_complex(const T& r, const T& i) : re(r), im(i) {}
  ~basic_complex() = default;

  /// Copies both parts.
  basic_complex& operator=(const basic_complex&) = default;
  /// Sets the value to (r, 0).
  KIVCU_HD basic_complex& operator=(const T& r) {
    re = r;
    im = T(0);
    return *this;
  }

  /// The real part for k == 0, the imaginary part for any other k (no out-of-range access).
  ///
  /// The index is taken by reference to a modifiable int and is never modified.
  KIVCU_HD T& operator[](int& k) { return k == 0 ? re : im; }
  /// Read-only part: re for k == 0, im otherwise.
  KIVCU_HD const T& operator[](const int& k) const { return k == 0 ? re : im; }

  /// Sum of both parts.
  KIVCU_HD basic_complex operator+(const basic_complex& w) const {
    return basic_complex(fp::add_rn(re, w.re), fp::add_rn(im, w.im));
  }
  /// Difference of both parts.
  KIVCU_HD basic_complex operator-(const basic_complex& w) const {
    return basic_complex(fp::sub_rn(re, w.re), fp::sub_rn(im, w.im));
  }
  /// Product (re*w.re - im*w.im, im*w.re + re*w.im).
  KIVCU_HD basic_complex operator*(const basic_complex& w) const {
    return basic_complex(fp::sub_rn(fp::mul_rn(re, w.re), fp::mul_rn(im, w.im)),
                         fp::add_rn(fp::mul_rn(im, w.re), fp::mul_rn(re, w.im)));
  }
  /// Textbook quotient: with d = w.re^2 + w.im^2, ((re*w.re + im*w.im)/d, (im*w.re - re*w.im)/d).
  ///
  /// No scaling and no test of d: a zero divisor gives (NaN, NaN) for a finite dividend, and d
  /// overflows for parts beyond about 1.3e154 (1.8e19 in float).
  KIVCU_HD basic_complex operator/(const basic_complex& w) const {
    const T d = fp::sumsq_rn(w.re, w.im);
    return basic_complex(fp::div_rn(fp::add_rn(fp::mul_rn(re, w.re), fp::mul_rn(im, w.im)), d),
                         fp::div_rn(fp::sub_rn(fp::mul_rn(im, w.re), fp::mul_rn(re, w.im)), d));
  }

  /// Both parts equal under IEEE equality (+0 equals -0, a NaN equals nothing).
  KIVCU_HD bool operator==(const basic_complex& w) const { return re == w.re && im == w.im; }
  /// Negation of ==.
  KIVCU_HD bool operator!=(const basic_complex& w) const { return !(*this == w); }
  /// Lexicographic on (re, im); false wherever a NaN decides.
  KIVCU_HD bool operator>(const basic_complex& w) const {
    return re > w.re || (re == w.re && im > w.im);
  }
  /// Lexicographic on (re, im); false wherever a NaN decides.
  KIVCU_HD bool operator<(const basic_complex& w) const {
    return re < w.re || (re == w.re && im < w.im);
  }
  /// (z == w) or (z > w).
  KIVCU_HD bool operator>=(const basic_complex& w) const { return *this == w || *this > w; }
  /// (z == w) or (z < w).
  KIVCU_HD bool operator<=(const basic_complex& w) const { return *this == w || *this < w; }

  /// True if either part is NaN.
  KIVCU_HD bool isnan() const { return re != re || im != im; }
  /// True if either part is +inf or -inf (NaN is not infinite).
  KIVCU_HD bool isinf() const { return complex_ops<T>::is_inf(re) || complex_ops<T>::is_inf(im); }
  /// True if im == 0 (either sign of zero).
  KIVCU_HD bool isreal() const { return im == T(0); }
  /// True if re == 0 (either sign of zero); zero is both real and imaginary.
  KIVCU_HD bool isimag() const { return re == T(0); }
  /// True if both parts are zero.
  KIVCU_HD bool iszero() const { return re == T(0) && im == T(0); }

  /// Argument in [0, 2 pi]: kivcuda::arg(im, re), or argf narrowed to float for cucomp64.
  KIVCU_HD T arg() const { return complex_ops<T>::arg(im, re); }
  /// Magnitude sqrt(re*re + im*im), unscaled (overflows for parts beyond about 1.3e154).
  KIVCU_HD T mag() const { return fp::sqrt_rn(fp::sumsq_rn(re, im)); }
  /// The same as mag().
  KIVCU_HD T abs() const { return mag(); }
  /// Conjugate (re, -im); the sign flip turns +0 into -0.
  KIVCU_HD basic_complex conj() const { return basic_complex(re, -im); }

  /// Adds both parts of w.
  KIVCU_HD basic_complex& operator+=(const basic_complex& w) {
    re = fp::add_rn(re, w.re);
    im = fp::add_rn(im, w.im);
    return *this;
  }
  /// Subtracts both parts of w.
  KIVCU_HD basic_complex& operator-=(const basic_complex& w) {
    re = fp::sub_rn(re, w.re);
    im = fp::sub_rn(im, w.im);
    return *this;
  }
  /// Stores z * w, computed from the values on entry (z *= z squares z).
  KIVCU_HD basic_complex& operator*=(const basic_complex& w) {
    const basic_complex p = *this * w;
    *this = p;
    return *this;
  }
  /// Stores z / w, computed from the values on entry (z /= z is 1 for a non-zero finite z).
  KIVCU_HD basic_complex& operator/=(const basic_complex& w) {
    const basic_complex q = *this / w;
    *this = q;
    return *this;
  }
  /// Adds r to the real part only.
  KIVCU_HD basic_complex& operator+=(const T& r) {
    re = fp::add_rn(re, r);
    return *this;
  }
  /// Subtracts r from the real part only.
  KIVCU_HD basic_complex& operator-=(const T& r) {
    re = fp::sub_rn(re, r);
    return *this;
  }
  /// Multiplies both parts by r.
  KIVCU_HD basic_complex& operator*=(const T& r) {
    re = fp::mul_rn(re, r);
    im = fp::mul_rn(im, r);
    return *this;
  }
  /// Divides both parts by r.
  KIVCU_HD basic_complex& operator/=(const T& r) {
    re = fp::div_rn(re, r);
    im = fp::div_rn(im, r);
    return *this;
  }
};

// ---- arithmetic with a real operand ------------------------------------------------------------

/// (z.re + r, z.im).
template <class T>
KIVCU_HD inline basic_complex<T> operator+(const basic_complex<T>& z,
                                           const typename real_of<T>::type& r) {
  return basic_complex<T>(fp::add_rn(z.re, r), z.im);
}
/// (z.re - r, z.im).
template <class T>
KIVCU_HD inline basic_complex<T> operator-(const basic_complex<T>& z,
                                           const typename real_of<T>::type& r) {
  return basic_complex<T>(fp::sub_rn(z.re, r), z.im);
}
/// (z.re * r, z.im * r).
template <class T>
KIVCU_HD inline basic_complex<T> operator*(const basic_complex<T>& z,
                                           const typename real_of<T>::type& r) {
  return basic_complex<T>(fp::mul_rn(z.re, r), fp::mul_rn(z.im, r));
}
/// (z.re / r, z.im / r); a zero r gives infinities or NaNs part by part.
template <class T>
KIVCU_HD inline basic_complex<T> operator/(const basic_complex<T>& z,
                                           const typename real_of<T>::type& r) {
  return basic_complex<T>(fp::div_rn(z.re, r), fp::div_rn(z.im, r));
}
/// (r + z.re, z.im).
template <class T>
KIVCU_HD inline basic_complex<T> operator+(const typename real_of<T>::type& r,
                                           const basic_complex<T>& z) {
  return basic_complex<T>(fp::add_rn(r, z.re), z.im);
}
/// (r - z.re, -z.im): 2 - (3 + 0i) is (-1, -0).
template <class T>
KIVCU_HD inline basic_complex<T> operator-(const typename real_of<T>::type& r,
                                           const basic_complex<T>& z) {
  return basic_complex<T>(fp::sub_rn(r, z.re), -z.im);
}
/// (r * z.re, r * z.im).
template <class T>
KIVCU_HD inline basic_complex<T> operator*(const typename real_of<T>::type& r,
                                           const basic_complex<T>& z) {
  return basic_complex<T>(fp::mul_rn(r, z.re), fp::mul_rn(r, z.im));
}
/// With d = z.re^2 + z.im^2: ((z.re * r) / d, ((-r) * z.im) / d).
template <class T>
KIVCU_HD inline basic_complex<T> operator/(const typename real_of<T>::type& r,
                                           const basic_complex<T>& z) {
  const T d = fp::sumsq_rn(z.re, z.im);
  return basic_complex<T>(fp::div_rn(fp::mul_rn(z.re, r), d), fp::div_rn(fp::mul_rn(-r, z.im), d));
}
/// (-z.re, -z.im); -(0 + 0i) is (-0, -0).
template <class T>
KIVCU_HD inline basic_complex<T> operator-(const basic_complex<T>& z) {
  return basic_complex<T>(-z.re, -z.im);
}

/// z.arg().
template <class T>
KIVCU_HD inline T arg(const basic_complex<T>& z) {
  return z.arg();
}
/// z.mag().
template <class T>
KIVCU_HD inline T abs(const basic_complex<T>& z) {
  return z.mag();
}
/// The real part.
template <class T>
KIVCU_HD inline T real(const basic_complex<T>& z) {
  return z.re;
}
/// The imaginary part.
template <class T>
KIVCU_HD inline T imag(const basic_complex<T>& z) {
  return z.im;
}
/// z.conj().
template <class T>
KIVCU_HD inline basic_complex<T> conj(const basic_complex<T>& z) {
  return z.conj();
}

// ---- elementary functions ----------------------------------------------------------------------
// Built from the real functions of the type's precision and the complex arithmetic above, with
// the operand order as written: the trigonometric and hyperbolic functions are sums and
// differences of complex exponentials divided by 2i or 2, which is what makes a huge argument
// come out as (NaN, NaN) instead of an infinity.

/// exp(z) = (e * cos(z.im), e * sin(z.im)) with e = exp(z.re); exp(710 + 0i) is (inf, NaN).
template <class T>
KIVCU_HD inline basic_complex<T> exp(const basic_complex<T>& z) {
  const T e = complex_ops<T>::exp(z.re);
  T s;
  T c;
  complex_ops<T>::sincos(z.im, &s, &c);
  return basic_complex<T>(fp::mul_rn(e, c), fp::mul_rn(e, s));
}

/// sin(z) = (exp(i z) - exp(-i z)) / 2i, with -i = (-0, -1).
template <class T>
KIVCU_HD inline basic_complex<T> sin(const basic_complex<T>& z) {
  const basic_complex<T> i(T(0), T(1));
  const basic_complex<T> ep = exp(i * z);
  const basic_complex<T> m = -i;
  const basic_complex<T> em = exp(m * z);
  return (ep - em) / basic_complex<T>(T(0), T(2));
}

/// cos(z) = (exp(i z) + exp(-i z)) / 2, with -i = (-0, -1).
template <class T>
KIVCU_HD inline basic_complex<T> cos(const basic_complex<T>& z) {
  const basic_complex<T> i(T(0), T(1));
  const basic_complex<T> ep = exp(i * z);
  const basic_complex<T> m = -i;
  const basic_complex<T> em = exp(m * z);
  return (ep + em) / basic_complex<T>(T(2), T(0));
}

/// tan(z) = sin(z) / cos(z), the complex quotient (four exponentials).
template <class T>
KIVCU_HD inline basic_complex<T> tan(const basic_complex<T>& z) {
  return sin(z) / cos(z);
}

/// cosh(z) = (exp(z) + exp(-z)) / 2.
template <class T>
KIVCU_HD inline basic_complex<T> cosh(const basic_complex<T>& z) {
  return (exp(z) + exp(-z)) / basic_complex<T>(T(2), T(0));
}

/// sinh(z) = (exp(z) - exp(-z)) / 2.
template <class T>
KIVCU_HD inline basic_complex<T> sinh(const basic_complex<T>& z) {
  return (exp(z) - exp(-z)) / basic_complex<T>(T(2), T(0));
}

/// tanh(z) = sinh(z) / cosh(z).
template <class T>
KIVCU_HD inline basic_complex<T> tanh(const basic_complex<T>& z) {
  return sinh(z) / cosh(z);
}

/// Natural logarithm with the imaginary part in [0, 2 pi]: (ln |z|, arg).
///
/// The branch cut lies along the positive real axis: log(-1) = (0, pi), log(-i) = (0, 3 pi / 2)
/// and the negative real axis approached from below (im = -0) gives 3.141592653589794.
/// log(0) = (-inf, 0). For cucomp64 the angle is the double arg of the widened parts.
template <class T>
KIVCU_HD inline basic_complex<T> log(const basic_complex<T>& z) {
  const T m = fp::sqrt_rn(fp::sumsq_rn(z.re, z.im));
  return basic_complex<T>(complex_ops<T>::log(m), complex_ops<T>::log_arg(z.im, z.re));
}

/// z to the power w as exp(log(z) * w), following the branch of log; (0, 0) for a zero or NaN
/// magnitude of z. Integer powers are rounded exponentials: pow(2, 3) is slightly below 8.
template <class T>
KIVCU_HD inline basic_complex<T> pow(const basic_complex<T>& z, const basic_complex<T>& w) {
  if (z.mag() > T(0)) return exp(log(z) * w);
  return basic_complex<T>(T(0), T(0));
}

/// z divided by its magnitude (the real division); (0, 0) for a zero or NaN magnitude.
template <class T>
KIVCU_HD inline basic_complex<T> csgn(const basic_complex<T>& z) {
  const T m = z.mag();
  if (m > T(0)) return z / m;
  return basic_complex<T>(T(0), T(0));
}

}  // namespace detail

// The free functions are found by argument-dependent lookup and, through these declarations, by
// their names in kivcuda::cmp.
using detail::operator+;
using detail::operator-;
using detail::operator*;
using detail::operator/;
using detail::abs;
using detail::arg;
using detail::conj;
using detail::cos;
using detail::cosh;
using detail::csgn;
using detail::exp;
using detail::imag;
using detail::log;
using detail::pow;
using detail::real;
using detail::sin;
using detail::sinh;
using detail::tan;
using detail::tanh;

}  // namespace cmp
}  // namespace kivcuda

#endif  // KIVCUDA_DETAIL_COMPLEX_H
