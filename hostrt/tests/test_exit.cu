// Objects with static storage that still hold device memory when the process exits: their
// destructors run after the runtime's own statics would have been destroyed.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cstdlib>

#include "kivcu_test.h"

namespace {

// Constructed before any runtime call, so destroyed after the runtime's function-local statics.
kivcuda::curarray<int> g_mirrored;
kivcuda::cuarray<float> g_array;
kivcuda::cuarray<float>* g_handle = nullptr;

struct release_at_exit {
  ~release_at_exit() { g_array.device_free(&g_handle); }
} g_release;

TEST(HostRuntimeExit, StaticObjectsReleaseDeviceMemoryAfterMain) {
  EXPECT_EXIT(
      {
        g_mirrored.resize(2);
        g_mirrored.resize_subarray(0, 3);
        g_mirrored.resize_subarray(1, 3);
        if (kivcuda::curarray_device_new(&g_mirrored) != 1) std::exit(2);
        g_array.resize(5);
        if (g_array.device_send(&g_handle) != 1) std::exit(3);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

#endif
