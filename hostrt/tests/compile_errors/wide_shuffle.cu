// A cooperative group's shuffle of a value of more than 32 bytes does not compile (CUDA's does not
// either), nor a tile of more than one warp's of more than 8 bytes; WIDE_TILE picks which.
#include <cooperative_groups.h>

namespace cg = cooperative_groups;

struct too_wide {
  int w[9];
};

__global__ void wide_kf(too_wide* out, uint4* quads) {
  const cg::thread_block block = cg::this_thread_block();
#if defined(WIDE_TILE)
  quads[0] = cg::tiled_partition<64>(block).shfl(quads[1], 0);  // 16 bytes: a warp's tile may
  static_cast<void>(out);
#else
  out[0] = cg::tiled_partition<32>(block).shfl(out[1], 0);
  static_cast<void>(quads);
#endif
}
