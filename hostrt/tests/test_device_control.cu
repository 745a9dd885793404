// Device flags, peer access between emulated devices, the profiler's range, and host functions
// in a stream's order. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <string>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class DeviceControl : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  host_runtime_guard guard_;
};

TEST_F(DeviceControl, FlagsArePerDeviceOneScheduleAtATime) {
  kivcu_hostrt::set_device_count(2);
  unsigned f = 0;
  ASSERT_EQ(cudaGetDeviceFlags(&f), cudaSuccess);
  EXPECT_EQ(f, static_cast<unsigned>(cudaDeviceMapHost));  // mapped memory always works
  ASSERT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleBlockingSync | cudaDeviceLmemResizeToMax),
            cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&f), cudaSuccess);
  EXPECT_EQ(f, static_cast<unsigned>(cudaDeviceScheduleBlockingSync | cudaDeviceLmemResizeToMax |
                                     cudaDeviceMapHost));
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&f), cudaSuccess);
  EXPECT_EQ(f, static_cast<unsigned>(cudaDeviceMapHost));  // device 1 keeps its own
  EXPECT_EQ(cudaSetDeviceFlags(cudaDeviceScheduleSpin | cudaDeviceScheduleYield),
            cudaErrorInvalidValue);  // two schedules
  EXPECT_EQ(cudaSetDeviceFlags(0x100), cudaErrorInvalidValue);
  EXPECT_EQ(cudaGetDeviceFlags(nullptr), cudaErrorInvalidValue);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&f), cudaSuccess);
  EXPECT_EQ(f, static_cast<unsigned>(cudaDeviceMapHost));
}

KIVCU_GLOBAL void fill_kf(int* p, int v) {
  p[threadIdx.x] = v;
}

// A kernel on device 0 given device 1's memory: a warning until peer access is enabled, none
// after, and the warning again once it is disabled or either device is reset.
TEST_F(DeviceControl, PeerAccessSilencesTheOtherDevicesWarning) {
  kivcu_hostrt::set_device_count(3);
  int can = -1;
  ASSERT_EQ(cudaDeviceCanAccessPeer(&can, 0, 1), cudaSuccess);
  EXPECT_EQ(can, 1);
  ASSERT_EQ(cudaDeviceCanAccessPeer(&can, 1, 1), cudaSuccess);
  EXPECT_EQ(can, 0);
  EXPECT_EQ(cudaDeviceCanAccessPeer(&can, 0, 3), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceCanAccessPeer(nullptr, 0, 1), cudaErrorInvalidValue);

  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  int* peer = nullptr;
  ASSERT_EQ(cudaMalloc(&peer, 32 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  const auto launch_output = [&](int v) {
    cudaGetLastError();
    testing::internal::CaptureStderr();
    KIVCU_LAUNCH(fill_kf, 1, 32)(peer, v);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    return testing::internal::GetCapturedStderr();
  };
  EXPECT_NE(launch_output(1).find("reaches only with peer access"), std::string::npos);
  EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
  EXPECT_EQ(launch_output(2), "");
  int back[32] = {};
  ASSERT_EQ(cudaMemcpy(back, peer, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[31], 2);
  EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaErrorPeerAccessAlreadyEnabled);
  EXPECT_EQ(cudaDeviceEnablePeerAccess(0, 0), cudaErrorInvalidDevice);  // itself
  EXPECT_EQ(cudaDeviceEnablePeerAccess(2, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(2), cudaErrorPeerAccessNotEnabled);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaSuccess);
  EXPECT_NE(launch_output(3), "");
  // Access is one way, and a reset of the peer ends it.
  EXPECT_EQ(cudaDeviceEnablePeerAccess(1, 0), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(0), cudaErrorPeerAccessNotEnabled);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);  // also releases `peer`
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaDeviceDisablePeerAccess(1), cudaErrorPeerAccessNotEnabled);
  cudaGetLastError();
}

KIVCU_GLOBAL void throw_kf() {
  throw 1;
}

TEST_F(DeviceControl, ProfilerRangeReportsTheDevicesStickyError) {
  const unsigned long long calls = kivcu_hostrt::api_calls();
  EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
  EXPECT_EQ(cudaProfilerStop(), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::api_calls(), calls + 2);
  KIVCU_LAUNCH(throw_kf, 1, 1)();
  EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaProfilerStart(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaProfilerStop(), cudaErrorLaunchFailure);
  EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaProfilerStart(), cudaSuccess);
}

struct callback_log {
  std::vector<std::string> seen;
};

void CUDART_CB stream_callback(cudaStream_t stream, cudaError_t status, void* user) {
  static_cast<callback_log*>(user)->seen.push_back(std::string("callback ") +
                                                   (stream != nullptr ? "stream " : "default ") +
                                                   cudaGetErrorName(status));
}

void CUDART_CB host_function(void* user) {
  static_cast<callback_log*>(user)->seen.emplace_back("host function");
}

KIVCU_GLOBAL void set_kf(int* p) {
  p[0] = 7;
}

// Host functions run after the work issued before them, in stream order.
TEST_F(DeviceControl, HostFunctionsRunInTheStreamsOrder) {
  callback_log log;
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  int* p = nullptr;
  ASSERT_EQ(cudaMallocManaged(&p, sizeof(int)), cudaSuccess);
  *p = 0;
  KIVCU_LAUNCH(set_kf, 1, 1, 0, s)(p);
  ASSERT_EQ(cudaLaunchHostFunc(s, host_function, &log), cudaSuccess);
  ASSERT_EQ(cudaStreamAddCallback(s, stream_callback, &log, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamAddCallback(nullptr, stream_callback, &log, 0), cudaSuccess);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(*p, 7);
  const std::vector<std::string> want = {"host function", "callback stream cudaSuccess",
                                         "callback default cudaSuccess"};
  EXPECT_EQ(log.seen, want);
  EXPECT_EQ(cudaStreamAddCallback(s, stream_callback, &log, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamAddCallback(s, nullptr, &log, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaLaunchHostFunc(s, nullptr, &log), cudaErrorInvalidValue);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaLaunchHostFunc(s, host_function, &log), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(log.seen.size(), 3U);  // none of the refused ones ran
  cudaFree(p);
  cudaGetLastError();
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
