// Texture fetches of a 2-D float array and of an 8-bit four-channel one read as normalized
// floats, under every address mode and both filters, with unnormalized and normalized
// coordinates (wrap and mirror take normalized ones only), against values computed on the host
// from the texture-fetching definition: texel space u = x * N for normalized coordinates; point
// filtering reads T[floor(u)]; linear filtering weighs T[i] and T[i + 1], i = floor(u - 0.5), by
// a = frac(u - 0.5) in 1/256 steps (rounded to nearest), the four products summed in the order
// T[i,j], T[i+1,j], T[i,j+1], T[i+1,j+1]. The host backend computes exactly that; a GPU's
// filtering hardware may round its weights otherwise, within 1/256 of the texel range.
#include <cmath>
#include <cstdio>
#include <vector>

#include "conformance.h"

namespace {

constexpr int kW = 6;
constexpr int kH = 5;

float value(int i, int j) {
  return static_cast<float>((i * 7 + j * 13) % 11) * 0.375F - 1.0F;
}

// The index a side's address mode gives; false for border's outside.
bool resolve(long long i, long long n, cudaTextureAddressMode mode, long long* out) {
  switch (mode) {
    case cudaAddressModeBorder:
      *out = i;
      return i >= 0 && i < n;
    case cudaAddressModeWrap:
      *out = ((i % n) + n) % n;
      return true;
    case cudaAddressModeMirror: {
      const long long m = ((i % (2 * n)) + 2 * n) % (2 * n);
      *out = m < n ? m : 2 * n - 1 - m;
      return true;
    }
    default:
      *out = i < 0 ? 0 : (i >= n ? n - 1 : i);
      return true;
  }
}

template <class Texel>
float reference(Texel texel, float border, float x, float y, cudaTextureAddressMode mode,
                bool linear, bool normalized) {
  const float u = normalized ? x * static_cast<float>(kW) : x;
  const float v = normalized ? y * static_cast<float>(kH) : y;
  auto at = [&](long long i, long long j) {
    long long ri = 0;
    long long rj = 0;
    if (!resolve(i, kW, mode, &ri) || !resolve(j, kH, mode, &rj)) return border;
    return texel(static_cast<int>(ri), static_cast<int>(rj));
  };
  if (!linear)
    return at(static_cast<long long>(std::floor(u)), static_cast<long long>(std::floor(v)));
  const float ub = u - 0.5F;
  const float vb = v - 0.5F;
  const long long i = static_cast<long long>(std::floor(ub));
  const long long j = static_cast<long long>(std::floor(vb));
  const float a = std::floor((ub - std::floor(ub)) * 256.0F + 0.5F) / 256.0F;
  const float b = std::floor((vb - std::floor(vb)) * 256.0F + 0.5F) / 256.0F;
  float sum = (1.0F - a) * (1.0F - b) * at(i, j);
  sum = sum + a * (1.0F - b) * at(i + 1, j);
  sum = sum + (1.0F - a) * b * at(i, j + 1);
  sum = sum + a * b * at(i + 1, j + 1);
  return sum;
}

__global__ void fetch_kf(cudaTextureObject_t t, const float* xs, const float* ys, float* out,
                         int n) {
  const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (k < n) out[k] = tex2D<float>(t, xs[k], ys[k]);
}

__global__ void fetch4_kf(cudaTextureObject_t t, const float* xs, const float* ys, float4* out,
                          int n) {
  const int k = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (k < n) out[k] = tex2D<float4>(t, xs[k], ys[k]);
}

bool close(float got, float want) {
#if defined(KIVCUDA_BACKEND_HOST)
  return got == want;
#else
  return std::fabs(got - want) <= 4.0F / 256.0F;
#endif
}

}  // namespace

int main() {
  require_device();
  // The coordinates: a grid from beyond one edge to beyond the other, off the texel centres.
  std::vector<float> ux;
  std::vector<float> uy;
  for (float y = -2.3F; y < kH + 2.0F; y += 0.61F) {
    for (float x = -2.6F; x < kW + 2.0F; x += 0.37F) {
      ux.push_back(x);
      uy.push_back(y);
    }
  }
  const int n = static_cast<int>(ux.size());
  std::vector<float> nx(ux.size());
  std::vector<float> ny(uy.size());
  for (int k = 0; k < n; ++k) {
    nx[k] = ux[k] / kW;
    ny[k] = uy[k] / kH;
  }
  float* d_x = nullptr;
  float* d_y = nullptr;
  float* d_out = nullptr;
  float4* d_out4 = nullptr;
  CHECK(cudaMalloc(&d_x, n * sizeof(float)));
  CHECK(cudaMalloc(&d_y, n * sizeof(float)));
  CHECK(cudaMalloc(&d_out, n * sizeof(float)));
  CHECK(cudaMalloc(&d_out4, n * sizeof(float4)));

  std::vector<float> texels(kW * kH);
  std::vector<uchar4> bytes(kW * kH);
  for (int j = 0; j < kH; ++j) {
    for (int i = 0; i < kW; ++i) {
      texels[j * kW + i] = value(i, j);
      bytes[j * kW + i] = make_uchar4(static_cast<unsigned char>(i * 40 + j),
                                      static_cast<unsigned char>(255 - j * 50), 7,
                                      static_cast<unsigned char>((i * j * 29) % 256));
    }
  }
  cudaArray_t fa = nullptr;
  cudaArray_t ba = nullptr;
  const cudaChannelFormatDesc fdesc = cudaCreateChannelDesc<float>();
  const cudaChannelFormatDesc bdesc = cudaCreateChannelDesc<uchar4>();
  CHECK(cudaMallocArray(&fa, &fdesc, kW, kH));
  CHECK(cudaMallocArray(&ba, &bdesc, kW, kH));
  CHECK(cudaMemcpy2DToArray(fa, 0, 0, texels.data(), kW * sizeof(float), kW * sizeof(float), kH,
                            cudaMemcpyHostToDevice));
  CHECK(cudaMemcpy2DToArray(ba, 0, 0, bytes.data(), kW * sizeof(uchar4), kW * sizeof(uchar4), kH,
                            cudaMemcpyHostToDevice));

  long long bad = 0;
  int cases = 0;
  const cudaTextureAddressMode modes[] = {cudaAddressModeWrap, cudaAddressModeClamp,
                                          cudaAddressModeMirror, cudaAddressModeBorder};
  for (const cudaTextureAddressMode mode : modes) {
    for (int linear = 0; linear < 2; ++linear) {
      for (int normalized = 0; normalized < 2; ++normalized) {
        if (!normalized && (mode == cudaAddressModeWrap || mode == cudaAddressModeMirror)) {
          continue;
        }
        const std::vector<float>& xs = normalized ? nx : ux;
        const std::vector<float>& ys = normalized ? ny : uy;
        CHECK(cudaMemcpy(d_x, xs.data(), n * sizeof(float), cudaMemcpyHostToDevice));
        CHECK(cudaMemcpy(d_y, ys.data(), n * sizeof(float), cudaMemcpyHostToDevice));
        for (int bytes_texture = 0; bytes_texture < 2; ++bytes_texture) {
          cudaResourceDesc res = {};
          res.resType = cudaResourceTypeArray;
          res.res.array.array = bytes_texture ? ba : fa;
          cudaTextureDesc td = {};
          td.addressMode[0] = mode;
          td.addressMode[1] = mode;
          td.filterMode = linear ? cudaFilterModeLinear : cudaFilterModePoint;
          td.readMode = bytes_texture ? cudaReadModeNormalizedFloat : cudaReadModeElementType;
          td.normalizedCoords = normalized;
          const float border = 0.25F;
          for (float& c : td.borderColor) c = border;
          cudaTextureObject_t t = 0;
          CHECK(cudaCreateTextureObject(&t, &res, &td, nullptr));
          std::vector<float> got(n);
          std::vector<float4> got4(n);
          if (bytes_texture) {
            fetch4_kf<<<(n + 127) / 128, 128>>>(t, d_x, d_y, d_out4, n);
            CHECK_LAUNCH();
            CHECK(cudaMemcpy(got4.data(), d_out4, n * sizeof(float4), cudaMemcpyDeviceToHost));
          } else {
            fetch_kf<<<(n + 127) / 128, 128>>>(t, d_x, d_y, d_out, n);
            CHECK_LAUNCH();
            CHECK(cudaMemcpy(got.data(), d_out, n * sizeof(float), cudaMemcpyDeviceToHost));
          }
          CHECK(cudaDestroyTextureObject(t));
          for (int k = 0; k < n; ++k) {
            if (!bytes_texture) {
              const float want = reference([&](int i, int j) { return texels[j * kW + i]; }, border,
                                           xs[k], ys[k], mode, linear != 0, normalized != 0);
              if (!close(got[k], want)) {
                if (bad < 5) {
                  std::printf("mode %d linear %d normalized %d at (%g, %g): %.9g, want %.9g\n",
                              static_cast<int>(mode), linear, normalized, xs[k], ys[k], got[k],
                              want);
                }
                ++bad;
              }
              continue;
            }
            const float g[4] = {got4[k].x, got4[k].y, got4[k].z, got4[k].w};
            for (int c = 0; c < 4; ++c) {
              auto channel = [&](int i, int j) {
                const uchar4 b = bytes[j * kW + i];
                const unsigned char v[4] = {b.x, b.y, b.z, b.w};
                return static_cast<float>(v[c]) / 255.0F;
              };
              const float want =
                  reference(channel, border, xs[k], ys[k], mode, linear != 0, normalized != 0);
              bad += !close(g[c], want);
            }
          }
          ++cases;
        }
      }
    }
  }
  bad += cases != 24;
  CHECK(cudaFreeArray(fa));
  CHECK(cudaFreeArray(ba));
  CHECK(cudaFree(d_x));
  CHECK(cudaFree(d_y));
  CHECK(cudaFree(d_out));
  CHECK(cudaFree(d_out4));
  return verdict("texture_filtering", bad);
}
