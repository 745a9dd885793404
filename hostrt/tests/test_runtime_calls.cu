// The runtime calls beside the core ones that programs use: memory pools and stream-ordered
// allocation, stream priorities and attributes, the implicit streams, peer copies, the devices'
// PCI ids and the choice of a device, the cache configuration, cudaHostGetFlags,
// cudaMemset2DAsync. Host backend only.
#include <gtest/gtest.h>

#if defined(KIVCUDA_BACKEND_HOST)

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kivcu_test.h"

namespace {

using kivcu_test::host_runtime_guard;

class RuntimeCalls : public testing::Test {
 protected:
  void SetUp() override { cudaGetLastError(); }
  void TearDown() override {
    cudaSetValidDevices(nullptr, 0);
    cudaDeviceReset();
  }
  host_runtime_guard guard_;
};

KIVCU_GLOBAL void rc_fill_kf(int* p, int v) {
  p[blockIdx.x * blockDim.x + threadIdx.x] = v;
}

// Writes bits that are no enumerator into an enumeration, as a program's cast of an integer does.
template <class E>
void set_raw(E* e, int v) {
  std::memcpy(e, &v, sizeof v);
}

unsigned long long pool_figure(cudaMemPool_t pool, cudaMemPoolAttr attr) {
  unsigned long long v = ~0ULL;
  EXPECT_EQ(cudaMemPoolGetAttribute(pool, attr, &v), cudaSuccess) << attr;
  return v;
}

// ---- stream-ordered allocation ---------------------------------------------------------------

// cudaMallocAsync's memory is counted as cudaMalloc's, is usable in the stream's order at once,
// and is counted by the device's pool until it is freed, by cudaFreeAsync or cudaFree.
TEST_F(RuntimeCalls, MallocAsyncIsDeviceMemoryOfTheCurrentPool) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  cudaMemPool_t pool = nullptr;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  cudaMemPool_t current = nullptr;
  ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
  EXPECT_EQ(current, pool);
  const std::size_t bytes0 = kivcu_hostrt::live_bytes(0);
  const std::size_t count0 = kivcu_hostrt::live_allocations(0);
  int* a = nullptr;
  int* b = nullptr;
  ASSERT_EQ(cudaMallocAsync(&a, 64 * sizeof(int), s), cudaSuccess);
  ASSERT_EQ(cudaMallocAsync(reinterpret_cast<void**>(&b), 1000, pool, nullptr), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), bytes0 + 64 * sizeof(int) + 1000);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), count0 + 2);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemCurrent), 64 * sizeof(int) + 1000);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrReservedMemCurrent), 64 * sizeof(int) + 1000);
  cudaPointerAttributes at{};
  ASSERT_EQ(cudaPointerGetAttributes(&at, a), cudaSuccess);
  EXPECT_EQ(at.type, cudaMemoryTypeDevice);

  rc_fill_kf<<<2, 32, 0, s>>>(a, 7);
  int back[64] = {};
  ASSERT_EQ(cudaMemcpyAsync(back, a, sizeof back, cudaMemcpyDeviceToHost, s), cudaSuccess);
  ASSERT_EQ(cudaFreeAsync(a, s), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(back[0], 7);
  EXPECT_EQ(back[63], 7);
  EXPECT_EQ(cudaFree(a), cudaErrorInvalidValue);  // already freed
  ASSERT_EQ(cudaFree(b), cudaSuccess);            // cudaFree takes it too
  EXPECT_EQ(kivcu_hostrt::live_bytes(0), bytes0);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemCurrent), 0U);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemHigh), 64 * sizeof(int) + 1000);

  // cudaFreeAsync of cudaMalloc's memory; size 0 and a null pointer.
  void* plain = nullptr;
  ASSERT_EQ(cudaMalloc(&plain, 16), cudaSuccess);
  EXPECT_EQ(cudaFreeAsync(plain, s), cudaSuccess);
  EXPECT_EQ(kivcu_hostrt::live_allocations(0), count0);
  void* none = &none;
  EXPECT_EQ(cudaMallocAsync(&none, 0, s), cudaSuccess);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(cudaFreeAsync(nullptr, s), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  // A destroyed stream, and failure injection as cudaMalloc has it.
  EXPECT_EQ(cudaMallocAsync(&a, 4, s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaFreeAsync(b, s), cudaErrorInvalidResourceHandle);
  kivcu_hostrt::fail_nth_malloc(1);
  EXPECT_EQ(cudaMallocAsync(&a, 4, nullptr), cudaErrorMemoryAllocation);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemCurrent), 0U);
}

// Memory freed on a stream stays until the stream's earlier work is done: the kernels before each
// free write it to the end, and no launch faults.
TEST_F(RuntimeCalls, FreeAsyncComesAfterTheStreamsEarlierWork) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  std::vector<int> back(8 * 256);
  for (int round = 0; round < 8; ++round) {
    int* p = nullptr;
    ASSERT_EQ(cudaMallocAsync(&p, 8 * 256 * sizeof(int), s), cudaSuccess);
    rc_fill_kf<<<8, 256, 0, s>>>(p, round);
    ASSERT_EQ(cudaMemcpyAsync(back.data(), p, back.size() * sizeof(int), cudaMemcpyDeviceToHost, s),
              cudaSuccess);
    rc_fill_kf<<<8, 256, 0, s>>>(p, round + 100);
    ASSERT_EQ(cudaFreeAsync(p, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess) << round;
    EXPECT_EQ(back.front(), round);
    EXPECT_EQ(back.back(), round);
  }
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

// A pool of the program's own: its memory is its device's, whichever device is current; its
// maximum size holds; destroyed with memory still out, the memory stays valid and the handle
// does not.
TEST_F(RuntimeCalls, CreatedPoolsServeTheirDeviceAndOutliveTheirDestruction) {
  kivcu_hostrt::set_device_count(2);
  cudaMemPoolProps props{};
  props.allocType = cudaMemAllocationTypePinned;
  props.location = {cudaMemLocationTypeDevice, 1};
  props.maxSize = 4096;
  cudaMemPool_t pool = nullptr;
  ASSERT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
  int* p = nullptr;
  ASSERT_EQ(cudaMallocFromPoolAsync(&p, 4000, pool, nullptr), cudaSuccess);
  cudaPointerAttributes at{};
  ASSERT_EQ(cudaPointerGetAttributes(&at, p), cudaSuccess);
  EXPECT_EQ(at.device, 1);  // device 0 is current
  int cur = -1;
  ASSERT_EQ(cudaGetDevice(&cur), cudaSuccess);
  EXPECT_EQ(cur, 0);
  int* q = nullptr;
  EXPECT_EQ(cudaMallocFromPoolAsync(&q, 200, pool, nullptr), cudaErrorMemoryAllocation);
  EXPECT_EQ(cudaDeviceSetMemPool(0, pool), cudaErrorInvalidDevice);  // device 1's
  ASSERT_EQ(cudaDeviceSetMemPool(1, pool), cudaSuccess);
  cudaMemPool_t current = nullptr;
  ASSERT_EQ(cudaDeviceGetMemPool(&current, 1), cudaSuccess);
  EXPECT_EQ(current, pool);

  ASSERT_EQ(cudaMemPoolDestroy(pool), cudaSuccess);
  EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaErrorInvalidValue);
  ASSERT_EQ(cudaDeviceGetMemPool(&current, 1), cudaSuccess);
  cudaMemPool_t default1 = nullptr;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&default1, 1), cudaSuccess);
  EXPECT_EQ(current, default1);  // back to the default
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  rc_fill_kf<<<1, 32>>>(p, 3);
  int back[32] = {};
  ASSERT_EQ(cudaMemcpy(back, p, sizeof back, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back[31], 3);
  EXPECT_EQ(cudaFreeAsync(p, nullptr), cudaSuccess);  // the pool goes with it

  // A default pool cannot be destroyed; a host pool gives page-locked memory.
  EXPECT_EQ(cudaMemPoolDestroy(default1), cudaErrorInvalidValue);
  props.location = {cudaMemLocationTypeHost, 0};
  props.maxSize = 0;
  ASSERT_EQ(cudaMemPoolCreate(&pool, &props), cudaSuccess);
  void* h = nullptr;
  ASSERT_EQ(cudaMallocFromPoolAsync(&h, 100, pool, nullptr), cudaSuccess);
  ASSERT_EQ(cudaPointerGetAttributes(&at, h), cudaSuccess);
  EXPECT_EQ(at.type, cudaMemoryTypeHost);
  EXPECT_EQ(cudaDeviceSetMemPool(1, pool), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaFreeAsync(h, nullptr), cudaSuccess);
  EXPECT_EQ(cudaFreeHost(h), cudaErrorInvalidValue);  // freed
  EXPECT_EQ(cudaMemPoolDestroy(pool), cudaSuccess);
  EXPECT_EQ(cudaMemPoolDestroy(pool), cudaErrorInvalidValue);
}

TEST_F(RuntimeCalls, PoolAttributesReportBackAndTheFiguresAreReadOnly) {
  cudaMemPool_t pool = nullptr;
  ASSERT_EQ(cudaDeviceGetDefaultMemPool(&pool, 0), cudaSuccess);
  for (cudaMemPoolAttr a :
       {cudaMemPoolReuseFollowEventDependencies, cudaMemPoolReuseAllowOpportunistic,
        cudaMemPoolReuseAllowInternalDependencies}) {
    int on = -1;
    ASSERT_EQ(cudaMemPoolGetAttribute(pool, a, &on), cudaSuccess);
    EXPECT_EQ(on, 1) << a;  // all reuse allowed at first
    int off = 0;
    ASSERT_EQ(cudaMemPoolSetAttribute(pool, a, &off), cudaSuccess);
    ASSERT_EQ(cudaMemPoolGetAttribute(pool, a, &on), cudaSuccess);
    EXPECT_EQ(on, 0) << a;
  }
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrReleaseThreshold), 0U);
  unsigned long long threshold = ~0ULL;  // the streamOrderedAllocation samples' setting
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold),
            cudaSuccess);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrReleaseThreshold), ~0ULL);
  EXPECT_EQ(cudaMemPoolTrimTo(pool, 0), cudaSuccess);

  void* a = nullptr;
  void* b = nullptr;
  ASSERT_EQ(cudaMallocAsync(&a, 3000, nullptr), cudaSuccess);
  ASSERT_EQ(cudaMallocAsync(&b, 5000, nullptr), cudaSuccess);
  ASSERT_EQ(cudaFreeAsync(a, nullptr), cudaSuccess);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemCurrent), 5000U);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemHigh), 8000U);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrReservedMemHigh), 8000U);
  unsigned long long zero = 0;
  unsigned long long one = 1;
  EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrUsedMemHigh, &one), cudaErrorInvalidValue);
  ASSERT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrUsedMemHigh, &zero), cudaSuccess);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemHigh), 5000U);  // reset to the current
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrReservedMemHigh), 8000U);
  EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrUsedMemCurrent, &zero),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReservedMemCurrent, &zero),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPoolSetAttribute(pool, static_cast<cudaMemPoolAttr>(9), &zero),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPoolGetAttribute(pool, static_cast<cudaMemPoolAttr>(0), &zero),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolAttrUsedMemHigh, nullptr),
            cudaErrorInvalidValue);

  // cudaDeviceReset frees the memory and sets the default pool back; created pools are gone.
  cudaMemPoolProps props{};
  props.allocType = cudaMemAllocationTypePinned;
  props.location = {cudaMemLocationTypeDevice, 0};
  cudaMemPool_t mine = nullptr;
  ASSERT_EQ(cudaMemPoolCreate(&mine, &props), cudaSuccess);
  ASSERT_EQ(cudaDeviceSetMemPool(0, mine), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  EXPECT_EQ(cudaMemPoolTrimTo(mine, 0), cudaErrorInvalidValue);
  cudaMemPool_t current = nullptr;
  ASSERT_EQ(cudaDeviceGetMemPool(&current, 0), cudaSuccess);
  EXPECT_EQ(current, pool);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemCurrent), 0U);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrUsedMemHigh), 0U);
  EXPECT_EQ(pool_figure(pool, cudaMemPoolAttrReleaseThreshold), 0U);
  int on = -1;
  ASSERT_EQ(cudaMemPoolGetAttribute(pool, cudaMemPoolReuseAllowOpportunistic, &on), cudaSuccess);
  EXPECT_EQ(on, 1);
}

TEST_F(RuntimeCalls, PoolCallsRefuseWhatCudaRefuses) {
  cudaMemPool_t pool = nullptr;
  EXPECT_EQ(cudaDeviceGetDefaultMemPool(nullptr, 0), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetDefaultMemPool(&pool, 1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceGetMemPool(&pool, -1), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceSetMemPool(0, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPoolDestroy(nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMallocFromPoolAsync(reinterpret_cast<void**>(&pool), 4, nullptr, nullptr),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemPoolCreate(&pool, nullptr), cudaErrorInvalidValue);
  struct props_case {
    cudaMemAllocationType type;
    cudaMemAllocationHandleType handles;
    cudaMemLocation location;
    cudaError_t want;
  };
  const props_case cases[] = {
      {cudaMemAllocationTypePinned,
       cudaMemHandleTypeNone,
       {cudaMemLocationTypeDevice, 0},
       cudaSuccess},
      {cudaMemAllocationTypeManaged,
       cudaMemHandleTypeNone,
       {cudaMemLocationTypeDevice, 0},
       cudaSuccess},
      {cudaMemAllocationTypePinned,
       cudaMemHandleTypeNone,
       {cudaMemLocationTypeHostNuma, 0},
       cudaSuccess},
      {cudaMemAllocationTypePinned,
       cudaMemHandleTypeNone,
       {cudaMemLocationTypeDevice, 1},
       cudaErrorInvalidDevice},
      {cudaMemAllocationTypePinned,
       cudaMemHandleTypeNone,
       {cudaMemLocationTypeNone, 0},
       cudaErrorInvalidValue},
      {cudaMemAllocationTypeInvalid,
       cudaMemHandleTypeNone,
       {cudaMemLocationTypeDevice, 0},
       cudaErrorInvalidValue},
      {cudaMemAllocationTypePinned,
       cudaMemHandleTypePosixFileDescriptor,
       {cudaMemLocationTypeDevice, 0},
       cudaErrorNotSupported},
  };
  for (const props_case& c : cases) {
    cudaMemPoolProps props{};
    props.allocType = c.type;
    props.handleTypes = c.handles;
    props.location = c.location;
    cudaMemPool_t made = nullptr;
    EXPECT_EQ(cudaMemPoolCreate(&made, &props), c.want)
        << c.type << " " << c.handles << " " << c.location.type << ":" << c.location.id;
    if (c.want == cudaSuccess) {
      EXPECT_EQ(cudaMemPoolDestroy(made), cudaSuccess);
    }
  }
  cudaMemPoolProps props{};
  props.allocType = cudaMemAllocationTypePinned;
  props.location = {cudaMemLocationTypeDevice, 0};
  props.reserved[53] = 1;
  EXPECT_EQ(cudaMemPoolCreate(&pool, &props), cudaErrorInvalidValue);
}

// ---- streams ---------------------------------------------------------------------------------

TEST_F(RuntimeCalls, StreamPrioritiesAreClampedAndReportedBack) {
  int least = 99;
  int greatest = 99;
  ASSERT_EQ(cudaDeviceGetStreamPriorityRange(&least, &greatest), cudaSuccess);
  EXPECT_EQ(least, 0);
  EXPECT_EQ(greatest, -5);
  EXPECT_EQ(cudaDeviceGetStreamPriorityRange(nullptr, &greatest), cudaSuccess);
  int supported = 0;
  ASSERT_EQ(cudaDeviceGetAttribute(&supported, cudaDevAttrStreamPrioritiesSupported, 0),
            cudaSuccess);
  EXPECT_EQ(supported, 1);
  const std::pair<int, int> asked_got[] = {{0, 0}, {-3, -3}, {-5, -5}, {-100, -5}, {7, 0}};
  for (const auto& c : asked_got) {
    cudaStream_t s = nullptr;
    ASSERT_EQ(cudaStreamCreateWithPriority(&s, cudaStreamNonBlocking, c.first), cudaSuccess);
    int p = 99;
    ASSERT_EQ(cudaStreamGetPriority(s, &p), cudaSuccess);
    EXPECT_EQ(p, c.second) << c.first;
    unsigned flags = 99;
    ASSERT_EQ(cudaStreamGetFlags(s, &flags), cudaSuccess);
    EXPECT_EQ(flags, static_cast<unsigned>(cudaStreamNonBlocking));
    ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaStreamGetPriority(s, &p), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaStreamGetFlags(s, &flags), cudaErrorInvalidResourceHandle);
  }
  EXPECT_EQ(cudaStreamCreateWithPriority(nullptr, 0, 0), cudaErrorInvalidValue);
  cudaStream_t s = nullptr;
  EXPECT_EQ(cudaStreamCreateWithPriority(&s, 4, 0), cudaErrorInvalidValue);
  // The default stream and the implicit handles.
  for (cudaStream_t implicit :
       {static_cast<cudaStream_t>(nullptr), cudaStreamLegacy, cudaStreamPerThread}) {
    int p = 99;
    unsigned flags = 99;
    EXPECT_EQ(cudaStreamGetPriority(implicit, &p), cudaSuccess);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(cudaStreamGetFlags(implicit, &flags), cudaSuccess);
    EXPECT_EQ(flags, 0U);
    EXPECT_EQ(cudaStreamGetFlags(implicit, nullptr), cudaErrorInvalidValue);
  }
}

TEST_F(RuntimeCalls, StreamAttributesAreCheckedKeptAndReportedBack) {
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  cudaStreamAttrValue v{};
  // What a stream starts with.
  ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &v), cudaSuccess);
  EXPECT_EQ(v.accessPolicyWindow.base_ptr, nullptr);
  EXPECT_EQ(v.accessPolicyWindow.num_bytes, 0U);
  ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeSynchronizationPolicy, &v), cudaSuccess);
  EXPECT_EQ(v.syncPolicy, cudaSyncPolicyAuto);
  ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeMemSyncDomainMap, &v), cudaSuccess);
  EXPECT_EQ(v.memSyncDomainMap.default_, 0);
  EXPECT_EQ(v.memSyncDomainMap.remote, 1);

  // The access-policy window of CUDA's L2 persistence sample, set and read back.
  int* data = nullptr;
  ASSERT_EQ(cudaMalloc(&data, 1 << 20), cudaSuccess);
  cudaStreamAttrValue w{};
  w.accessPolicyWindow.base_ptr = data;
  w.accessPolicyWindow.num_bytes = 1 << 20;
  w.accessPolicyWindow.hitRatio = 0.6f;
  w.accessPolicyWindow.hitProp = cudaAccessPropertyPersisting;
  w.accessPolicyWindow.missProp = cudaAccessPropertyStreaming;
  ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &w), cudaSuccess);
  ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeAccessPolicyWindow, &v), cudaSuccess);
  EXPECT_EQ(std::memcmp(&v.accessPolicyWindow, &w.accessPolicyWindow, sizeof w.accessPolicyWindow),
            0);
  rc_fill_kf<<<1, 32, 0, s>>>(data, 5);  // no effect on the work
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  int first = 0;
  ASSERT_EQ(cudaMemcpy(&first, data, sizeof first, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(first, 5);
  EXPECT_EQ(cudaCtxResetPersistingL2Cache(), cudaSuccess);

  // Each settable attribute: a value taken, and one refused.
  struct attr_case {
    cudaStreamAttrID id;
    void (*good)(cudaStreamAttrValue*);
    void (*bad)(cudaStreamAttrValue*);
  };
  const attr_case cases[] = {
      {cudaStreamAttributeAccessPolicyWindow,
       [](cudaStreamAttrValue* x) { x->accessPolicyWindow.hitRatio = 1.0f; },
       [](cudaStreamAttrValue* x) { x->accessPolicyWindow.hitRatio = 1.5f; }},
      {cudaStreamAttributeAccessPolicyWindow,
       [](cudaStreamAttrValue* x) { x->accessPolicyWindow.missProp = cudaAccessPropertyNormal; },
       [](cudaStreamAttrValue* x) {
         x->accessPolicyWindow.missProp = cudaAccessPropertyPersisting;
       }},
      {cudaStreamAttributeAccessPolicyWindow,
       [](cudaStreamAttrValue* x) { x->accessPolicyWindow.hitProp = cudaAccessPropertyStreaming; },
       [](cudaStreamAttrValue* x) { set_raw(&x->accessPolicyWindow.hitProp, 7); }},
      {cudaStreamAttributeSynchronizationPolicy,
       [](cudaStreamAttrValue* x) { x->syncPolicy = cudaSyncPolicyBlockingSync; },
       [](cudaStreamAttrValue* x) { set_raw(&x->syncPolicy, 5); }},
      {cudaStreamAttributeMemSyncDomain,
       [](cudaStreamAttrValue* x) { x->memSyncDomain = cudaLaunchMemSyncDomainRemote; },
       [](cudaStreamAttrValue* x) { set_raw(&x->memSyncDomain, 2); }},
      {cudaLaunchAttributeNvlinkUtilCentricScheduling,
       [](cudaStreamAttrValue* x) { x->nvlinkUtilCentricScheduling = 1; },
       [](cudaStreamAttrValue* x) { x->nvlinkUtilCentricScheduling = 2; }},
  };
  for (const attr_case& c : cases) {
    cudaStreamAttrValue x{};
    ASSERT_EQ(cudaStreamGetAttribute(s, c.id, &x), cudaSuccess);
    c.good(&x);
    ASSERT_EQ(cudaStreamSetAttribute(s, c.id, &x), cudaSuccess) << c.id;
    cudaStreamAttrValue y{};
    ASSERT_EQ(cudaStreamGetAttribute(s, c.id, &y), cudaSuccess);
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << c.id;
    cudaStreamAttrValue z = x;
    c.bad(&z);
    EXPECT_EQ(cudaStreamSetAttribute(s, c.id, &z), cudaErrorInvalidValue) << c.id;
    ASSERT_EQ(cudaStreamGetAttribute(s, c.id, &y), cudaSuccess);
    EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << c.id << ": a refused value changes nothing";
  }
  cudaStreamAttrValue m{};
  m.memSyncDomainMap = {3, 4};
  ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributeMemSyncDomainMap, &m), cudaSuccess);
  ASSERT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributeMemSyncDomainMap, &v), cudaSuccess);
  EXPECT_EQ(v.memSyncDomainMap.remote, 4);
  // The priority attribute is the stream's priority, clamped.
  cudaStreamAttrValue prio{};
  prio.priority = -9;
  ASSERT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributePriority, &prio), cudaSuccess);
  int p = 0;
  ASSERT_EQ(cudaStreamGetPriority(s, &p), cudaSuccess);
  EXPECT_EQ(p, -5);
  // Launch attributes are not stream attributes; null values and dead handles.
  EXPECT_EQ(cudaStreamSetAttribute(s, cudaLaunchAttributeCooperative, &v), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamGetAttribute(s, cudaLaunchAttributeClusterDimension, &v),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributePriority, nullptr), cudaErrorInvalidValue);
  EXPECT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributePriority, nullptr), cudaErrorInvalidValue);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaStreamGetAttribute(s, cudaStreamAttributePriority, &v),
            cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamSetAttribute(s, cudaStreamAttributePriority, &v),
            cudaErrorInvalidResourceHandle);

  // The default stream keeps its values per device; the implicit handles are it; a reset forgets.
  kivcu_hostrt::set_device_count(2);
  prio.priority = -2;
  ASSERT_EQ(cudaStreamSetAttribute(cudaStreamPerThread, cudaStreamAttributePriority, &prio),
            cudaSuccess);
  ASSERT_EQ(cudaStreamGetPriority(nullptr, &p), cudaSuccess);
  EXPECT_EQ(p, -2);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaStreamGetPriority(cudaStreamLegacy, &p), cudaSuccess);
  EXPECT_EQ(p, 0);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaStreamGetPriority(nullptr, &p), cudaSuccess);
  EXPECT_EQ(p, 0);
}

// cudaStreamLegacy and cudaStreamPerThread are taken wherever a stream is: copies, sets, launches,
// events, callbacks, synchronisation; neither can be destroyed.
TEST_F(RuntimeCalls, ImplicitStreamHandlesAreTheDefaultStream) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
  cudaEvent_t start = nullptr;
  cudaEvent_t end = nullptr;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&end), cudaSuccess);
  for (cudaStream_t s : {cudaStreamLegacy, cudaStreamPerThread}) {
    ASSERT_EQ(cudaMemsetAsync(d, 0, 64 * sizeof(int), s), cudaSuccess);
    ASSERT_EQ(cudaEventRecordWithFlags(start, s, cudaEventRecordDefault), cudaSuccess);
    rc_fill_kf<<<2, 32, 0, s>>>(d, 9);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    ASSERT_EQ(cudaEventRecordWithFlags(end, s, cudaEventRecordExternal), cudaSuccess);
    int back[64] = {};
    ASSERT_EQ(cudaMemcpyAsync(back, d, sizeof back, cudaMemcpyDeviceToHost, s), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
    EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
    EXPECT_EQ(back[63], 9);
    float ms = -1.0f;
    ASSERT_EQ(cudaEventElapsedTime(&ms, start, end), cudaSuccess);
    EXPECT_GE(ms, 0.0f);
    EXPECT_EQ(cudaStreamWaitEvent(s, end, 0), cudaSuccess);
    EXPECT_EQ(cudaStreamDestroy(s), cudaErrorInvalidResourceHandle);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  }
  EXPECT_EQ(cudaEventRecordWithFlags(start, nullptr, 2), cudaErrorInvalidValue);
  cudaEventDestroy(start);
  cudaEventDestroy(end);
  cudaFree(d);
}

// ---- memory ----------------------------------------------------------------------------------

TEST_F(RuntimeCalls, PeerCopiesCheckTheDeviceOfEachSide) {
  kivcu_hostrt::set_device_count(2);
  std::vector<int> host(256);
  for (int i = 0; i < 256; ++i) host[static_cast<std::size_t>(i)] = i * 3;
  int* on0 = nullptr;
  int* on1 = nullptr;
  ASSERT_EQ(cudaMalloc(&on0, 256 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&on1, 256 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(on1, 0, 256 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  ASSERT_EQ(cudaMemcpy(on0, host.data(), 256 * sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  // No peer access needed; the async form on a stream of either device.
  ASSERT_EQ(cudaMemcpyPeer(on1, 1, on0, 0, 128 * sizeof(int)), cudaSuccess);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaMemcpyPeerAsync(on1 + 128, 1, on0 + 128, 0, 128 * sizeof(int), s), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  std::vector<int> back(256, -1);
  ASSERT_EQ(cudaMemcpy(back.data(), on1, 256 * sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(back, host);

  EXPECT_EQ(cudaMemcpyPeer(on1, 0, on0, 0, 4), cudaErrorInvalidValue);          // on1 is device 1's
  EXPECT_EQ(cudaMemcpyPeer(on1, 1, on0, 1, 4), cudaErrorInvalidValue);          // on0 is device 0's
  EXPECT_EQ(cudaMemcpyPeer(on1, 1, host.data(), 0, 4), cudaErrorInvalidValue);  // host memory
  EXPECT_EQ(cudaMemcpyPeer(on1, 2, on0, 0, 4), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaMemcpyPeer(on1, 1, on0, -1, 0), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaMemcpyPeer(on1, 1, on0, 0, 257 * sizeof(int)), cudaErrorInvalidValue);  // past
  EXPECT_EQ(cudaMemcpyPeer(nullptr, 1, nullptr, 0, 0), cudaSuccess);  // nothing to copy
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaMemcpyPeerAsync(on1, 1, on0, 0, 4, s), cudaErrorInvalidResourceHandle);
  cudaFree(on0);
  cudaFree(on1);
}

// The set comes after the kernel issued before it on the stream, whose bytes it overwrites.
TEST_F(RuntimeCalls, Memset2DAsyncSetsTheRowsWidthOnlyInStreamOrder) {
  char* d = nullptr;
  std::size_t pitch = 0;
  ASSERT_EQ(cudaMallocPitch(reinterpret_cast<void**>(&d), &pitch, 40, 6), cudaSuccess);
  ASSERT_EQ(pitch * 6 % (32 * sizeof(int)), 0U);
  cudaStream_t s = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  rc_fill_kf<<<static_cast<unsigned>(pitch * 6 / (32 * sizeof(int))), 32, 0, s>>>(
      reinterpret_cast<int*>(d), 0x01010101);
  ASSERT_EQ(cudaMemset2DAsync(d, pitch, 0xAB, 30, 5, s), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  std::vector<unsigned char> back(pitch * 6);
  ASSERT_EQ(cudaMemcpy(back.data(), d, back.size(), cudaMemcpyDeviceToHost), cudaSuccess);
  for (std::size_t row = 0; row < 6; ++row) {
    for (std::size_t col = 0; col < pitch; ++col) {
      const unsigned char want = row < 5 && col < 30 ? 0xAB : 1;
      ASSERT_EQ(back[row * pitch + col], want) << row << "," << col;
    }
  }
  EXPECT_EQ(cudaMemset2DAsync(d, pitch, 0, pitch + 1, 1, s), cudaErrorInvalidValue);
  EXPECT_EQ(cudaMemset2DAsync(d, pitch, 0, 30, 7, s), cudaErrorInvalidValue);  // past the end
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaMemset2DAsync(d, pitch, 0, 30, 5, s), cudaErrorInvalidResourceHandle);
  cudaFree(d);
}

TEST_F(RuntimeCalls, HostGetFlagsGivesTheAllocationsFlags) {
  const unsigned asked[] = {cudaHostAllocDefault, cudaHostAllocPortable, cudaHostAllocMapped,
                            cudaHostAllocWriteCombined,
                            cudaHostAllocPortable | cudaHostAllocWriteCombined};
  for (unsigned f : asked) {
    char* p = nullptr;
    ASSERT_EQ(cudaHostAlloc(&p, 100, f), cudaSuccess);
    unsigned got = 0;
    ASSERT_EQ(cudaHostGetFlags(&got, p + 50), cudaSuccess);  // inside the allocation too
    EXPECT_EQ(got, f | cudaHostAllocMapped) << f;
    cudaFreeHost(p);
    EXPECT_EQ(cudaHostGetFlags(&got, p), cudaErrorInvalidValue) << "freed";
  }
  void* pinned = nullptr;
  ASSERT_EQ(cudaMallocHost(&pinned, 64), cudaSuccess);
  unsigned got = 0;
  ASSERT_EQ(cudaHostGetFlags(&got, pinned), cudaSuccess);
  EXPECT_EQ(got, static_cast<unsigned>(cudaHostAllocMapped));
  EXPECT_EQ(cudaHostGetFlags(nullptr, pinned), cudaErrorInvalidValue);
  cudaFreeHost(pinned);
  void* dev = nullptr;
  ASSERT_EQ(cudaMalloc(&dev, 64), cudaSuccess);
  EXPECT_EQ(cudaHostGetFlags(&got, dev), cudaErrorInvalidValue);
  cudaFree(dev);
  std::vector<char> mine(4096);
  ASSERT_EQ(cudaHostRegister(mine.data(), mine.size(), cudaHostRegisterDefault), cudaSuccess);
  EXPECT_EQ(cudaHostGetFlags(&got, mine.data()), cudaErrorInvalidValue);  // not cudaHostAlloc's
  cudaHostUnregister(mine.data());
}

// ---- devices ---------------------------------------------------------------------------------

TEST_F(RuntimeCalls, EachDeviceHasAPciBusIdOfItsOwn) {
  kivcu_hostrt::set_device_count(300);
  struct id_case {
    int device;
    const char* id;
  };
  const id_case cases[] = {
      {0, "0000:00:00.0"}, {1, "0000:01:00.0"}, {255, "0000:ff:00.0"}, {299, "0001:2b:00.0"}};
  for (const id_case& c : cases) {
    char id[32] = {};
    ASSERT_EQ(cudaDeviceGetPCIBusId(id, sizeof id, c.device), cudaSuccess);
    EXPECT_STREQ(id, c.id);
    int back = -1;
    ASSERT_EQ(cudaDeviceGetByPCIBusId(&back, c.id), cudaSuccess);
    EXPECT_EQ(back, c.device) << c.id;
    cudaDeviceProp prop{};
    ASSERT_EQ(cudaGetDeviceProperties(&prop, c.device), cudaSuccess);
    char from_prop[32];
    std::snprintf(from_prop, sizeof from_prop, "%04x:%02x:%02x.0", prop.pciDomainID, prop.pciBusID,
                  prop.pciDeviceID);
    EXPECT_STREQ(from_prop, c.id);
    int bus = -1;
    ASSERT_EQ(cudaDeviceGetAttribute(&bus, cudaDevAttrPciBusId, c.device), cudaSuccess);
    EXPECT_EQ(bus, prop.pciBusID);
  }
  // The other spellings, upper-case digits; ids no device has; malformed ones.
  const std::pair<const char*, cudaError_t> forms[] = {{"0000:01:00", cudaSuccess},
                                                       {"01:00.0", cudaSuccess},
                                                       {"0000:0A:00.0", cudaSuccess},
                                                       {"0000:01:00.1", cudaErrorInvalidDevice},
                                                       {"0002:00:00.0", cudaErrorInvalidDevice},
                                                       {"01:00", cudaErrorInvalidValue},
                                                       {"0000:01:00.0x", cudaErrorInvalidValue},
                                                       {"", cudaErrorInvalidValue},
                                                       {"zz:00.0", cudaErrorInvalidValue}};
  for (const auto& f : forms) {
    int d = -1;
    EXPECT_EQ(cudaDeviceGetByPCIBusId(&d, f.first), f.second) << f.first;
  }
  int d = -1;
  ASSERT_EQ(cudaDeviceGetByPCIBusId(&d, "0000:0A:00.0"), cudaSuccess);
  EXPECT_EQ(d, 10);
  char shorter[8];
  ASSERT_EQ(cudaDeviceGetPCIBusId(shorter, sizeof shorter, 1), cudaSuccess);
  EXPECT_STREQ(shorter, "0000:01");  // cut to len bytes, the zero among them
  EXPECT_EQ(cudaDeviceGetPCIBusId(shorter, 0, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetPCIBusId(nullptr, 8, 1), cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetPCIBusId(shorter, 8, 300), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaDeviceGetByPCIBusId(nullptr, "01:00.0"), cudaErrorInvalidValue);
}

TEST_F(RuntimeCalls, PeerAttributesOfTwoDevices) {
  kivcu_hostrt::set_device_count(2);
  const std::pair<cudaDeviceP2PAttr, int> want[] = {
      {cudaDevP2PAttrPerformanceRank, 0},
      {cudaDevP2PAttrAccessSupported, 1},
      {cudaDevP2PAttrNativeAtomicSupported, 1},
      {cudaDevP2PAttrCudaArrayAccessSupported, 0},
      {cudaDevP2PAttrOnlyPartialNativeAtomicSupported, 0}};
  for (const auto& w : want) {
    int v = -1;
    ASSERT_EQ(cudaDeviceGetP2PAttribute(&v, w.first, 0, 1), cudaSuccess);
    EXPECT_EQ(v, w.second) << w.first;
    EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, w.first, 1, 1), cudaErrorInvalidDevice);
  }
  int v = -1;
  EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, static_cast<cudaDeviceP2PAttr>(6), 0, 1),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetP2PAttribute(nullptr, cudaDevP2PAttrAccessSupported, 0, 1),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetP2PAttribute(&v, cudaDevP2PAttrAccessSupported, 0, 2),
            cudaErrorInvalidDevice);
}

TEST_F(RuntimeCalls, CacheConfigurationIsKeptPerDevice) {
  kivcu_hostrt::set_device_count(2);
  cudaFuncCache c = cudaFuncCachePreferEqual;
  ASSERT_EQ(cudaDeviceGetCacheConfig(&c), cudaSuccess);
  EXPECT_EQ(c, cudaFuncCachePreferNone);
  ASSERT_EQ(cudaDeviceSetCacheConfig(cudaFuncCachePreferShared), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetCacheConfig(&c), cudaSuccess);
  EXPECT_EQ(c, cudaFuncCachePreferShared);
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetCacheConfig(&c), cudaSuccess);
  EXPECT_EQ(c, cudaFuncCachePreferNone);
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);
  EXPECT_EQ(cudaDeviceGetCacheConfig(nullptr), cudaErrorInvalidValue);
  ASSERT_EQ(cudaDeviceReset(), cudaSuccess);
  ASSERT_EQ(cudaDeviceGetCacheConfig(&c), cudaSuccess);
  EXPECT_EQ(c, cudaFuncCachePreferNone);
  // The banks stay four bytes wide, whatever is asked.
  for (cudaSharedMemConfig asked : {cudaSharedMemBankSizeDefault, cudaSharedMemBankSizeFourByte,
                                    cudaSharedMemBankSizeEightByte}) {
    ASSERT_EQ(cudaDeviceSetSharedMemConfig(asked), cudaSuccess);
    cudaSharedMemConfig got = cudaSharedMemBankSizeDefault;
    ASSERT_EQ(cudaDeviceGetSharedMemConfig(&got), cudaSuccess);
    EXPECT_EQ(got, cudaSharedMemBankSizeFourByte);
  }
  EXPECT_EQ(cudaDeviceSetSharedMemConfig(static_cast<cudaSharedMemConfig>(3)),
            cudaErrorInvalidValue);
  EXPECT_EQ(cudaDeviceGetSharedMemConfig(nullptr), cudaErrorInvalidValue);
}

// cudaSetValidDevices' first device is where a host thread that has not chosen one starts; one
// that has chosen keeps its choice. cudaChooseDevice and cudaInitDevice.
TEST_F(RuntimeCalls, ValidDevicesChooseWhereThreadsStart) {
  kivcu_hostrt::set_device_count(3);
  const auto start_device = [] {
    int d = -1;
    std::thread([&d] { cudaGetDevice(&d); }).join();
    return d;
  };
  int list[] = {2, 0};
  ASSERT_EQ(cudaSetDevice(0), cudaSuccess);  // this thread has chosen
  ASSERT_EQ(cudaSetValidDevices(list, 2), cudaSuccess);
  EXPECT_EQ(start_device(), 2);
  int d = -1;
  ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
  EXPECT_EQ(d, 0);
  std::thread([&] {
    // Not chosen yet: the new list's first, until the thread chooses.
    int mine[] = {1};
    EXPECT_EQ(cudaSetValidDevices(mine, 1), cudaSuccess);
    int here = -1;
    cudaGetDevice(&here);
    EXPECT_EQ(here, 1);
    EXPECT_EQ(cudaSetDevice(2), cudaSuccess);
    EXPECT_EQ(cudaSetValidDevices(list, 2), cudaSuccess);
    cudaGetDevice(&here);
    EXPECT_EQ(here, 2);
  }).join();
  ASSERT_EQ(cudaSetValidDevices(nullptr, 0), cudaSuccess);  // the default list again
  EXPECT_EQ(start_device(), 0);
  int bad[] = {0, 3};
  EXPECT_EQ(cudaSetValidDevices(bad, 2), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaSetValidDevices(nullptr, 1), cudaErrorInvalidValue);
  int many[] = {0, 1, 2, 0};
  EXPECT_EQ(cudaSetValidDevices(many, 4), cudaErrorInvalidValue);  // more than there are
  EXPECT_EQ(cudaSetValidDevices(list, -1), cudaErrorInvalidValue);
  EXPECT_EQ(start_device(), 0);  // a refused list changes nothing

  cudaDeviceProp want{};
  want.major = 7;
  ASSERT_EQ(cudaChooseDevice(&d, &want), cudaSuccess);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(cudaChooseDevice(nullptr, &want), cudaErrorInvalidValue);
  EXPECT_EQ(cudaChooseDevice(&d, nullptr), cudaErrorInvalidValue);

  // cudaInitDevice sets the flags of the device it names, which does not become current.
  ASSERT_EQ(cudaInitDevice(1, cudaDeviceScheduleYield, cudaInitDeviceFlagsAreValid), cudaSuccess);
  ASSERT_EQ(cudaGetDevice(&d), cudaSuccess);
  EXPECT_EQ(d, 0);
  unsigned flags = 0;
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, static_cast<unsigned>(cudaDeviceMapHost));
  ASSERT_EQ(cudaSetDevice(1), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, static_cast<unsigned>(cudaDeviceScheduleYield | cudaDeviceMapHost));
  ASSERT_EQ(cudaInitDevice(2, cudaDeviceScheduleSpin, 0), cudaSuccess);  // flags not valid
  ASSERT_EQ(cudaSetDevice(2), cudaSuccess);
  ASSERT_EQ(cudaGetDeviceFlags(&flags), cudaSuccess);
  EXPECT_EQ(flags, static_cast<unsigned>(cudaDeviceMapHost));
  EXPECT_EQ(cudaInitDevice(3, 0, 0), cudaErrorInvalidDevice);
  EXPECT_EQ(cudaInitDevice(0, 0, 2), cudaErrorInvalidValue);
  EXPECT_EQ(cudaInitDevice(0, 0x100, cudaInitDeviceFlagsAreValid), cudaErrorInvalidValue);
  for (int dev = 0; dev < 3; ++dev) {
    cudaSetDevice(dev);
    cudaDeviceReset();
  }
}

TEST_F(RuntimeCalls, DeviceReportsMemoryPoolsAndPriorities) {
  cudaDeviceProp prop{};
  ASSERT_EQ(cudaGetDeviceProperties(&prop, 0), cudaSuccess);
  EXPECT_EQ(prop.memoryPoolsSupported, 1);
  EXPECT_EQ(prop.streamPrioritiesSupported, 1);
  EXPECT_EQ(prop.memoryPoolSupportedHandleTypes, 0U);
  int v = -1;
  ASSERT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrMemoryPoolsSupported, 0), cudaSuccess);
  EXPECT_EQ(v, 1);
  ASSERT_EQ(cudaDeviceGetAttribute(&v, cudaDevAttrMemoryPoolSupportedHandleTypes, 0), cudaSuccess);
  EXPECT_EQ(v, 0);
}

}  // namespace

#endif  // KIVCUDA_BACKEND_HOST
