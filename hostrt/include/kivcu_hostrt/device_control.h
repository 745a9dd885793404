// What a program sets for a device as a whole: its flags (how a waiting host thread waits, mapped
// host memory), its cache and shared-memory configuration, peer access and copies between the
// emulated devices, the profiler's range; and the devices' identities: their PCI bus ids, what
// two of them share, the choice of a device.
#ifndef KIVCU_HOSTRT_DEVICE_CONTROL_H
#define KIVCU_HOSTRT_DEVICE_CONTROL_H

#include <cstddef>

#include "kivcu_hostrt/functions.h"
#include "kivcu_hostrt/runtime.h"

/// Flags of cudaSetDeviceFlags: one schedule (how a host thread waits for the device; every call
/// returns when its work is done here, so all of them wait alike) and any of the others.
#define cudaDeviceScheduleAuto 0x00
#define cudaDeviceScheduleSpin 0x01
#define cudaDeviceScheduleYield 0x02
#define cudaDeviceScheduleBlockingSync 0x04
#define cudaDeviceBlockingSync 0x04
#define cudaDeviceScheduleMask 0x07
#define cudaDeviceMapHost 0x08
#define cudaDeviceLmemResizeToMax 0x10
#define cudaDeviceSyncMemops 0x80
#define cudaDeviceMask 0xff

/// The flags of the current device, until cudaDeviceReset. cudaGetDeviceFlags always includes
/// cudaDeviceMapHost: page-locked memory is mapped for every kernel.
cudaError_t cudaSetDeviceFlags(unsigned int flags);
cudaError_t cudaGetDeviceFlags(unsigned int* flags);

/// Any two different emulated devices can reach each other's memory. Once the current device has
/// enabled access to peerDevice, a kernel argument pointing into peerDevice's memory is taken
/// without the warning (see kivcu_hostrt::set_pointer_arguments); cudaDeviceReset of either ends
/// it. Enabling twice is cudaErrorPeerAccessAlreadyEnabled, disabling what is not enabled
/// cudaErrorPeerAccessNotEnabled, a device with itself cudaErrorInvalidDevice.
cudaError_t cudaDeviceCanAccessPeer(int* canAccessPeer, int device, int peerDevice);
cudaError_t cudaDeviceEnablePeerAccess(int peerDevice, unsigned int flags);
cudaError_t cudaDeviceDisablePeerAccess(int peerDevice);

/// Copies count bytes from srcDevice's memory at src to dstDevice's at dst (a pointer not in that
/// device's memory is cudaErrorInvalidValue, a device that is not there cudaErrorInvalidDevice).
/// No peer access is needed. The asynchronous form runs in the stream's order.
cudaError_t cudaMemcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice,
                           std::size_t count);
cudaError_t cudaMemcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice,
                                std::size_t count, cudaStream_t stream = nullptr);

/// What two different devices share (the same device is cudaErrorInvalidDevice): access and
/// native atomics, since their memory is the host's; rank 0, the only link; no arrays.
enum cudaDeviceP2PAttr {
  cudaDevP2PAttrPerformanceRank = 1,
  cudaDevP2PAttrAccessSupported = 2,
  cudaDevP2PAttrNativeAtomicSupported = 3,
  cudaDevP2PAttrCudaArrayAccessSupported = 4,
  cudaDevP2PAttrOnlyPartialNativeAtomicSupported = 5,
};
cudaError_t cudaDeviceGetP2PAttribute(int* value, cudaDeviceP2PAttr attr, int srcDevice,
                                      int dstDevice);

/// The preferred split of L1 cache and shared memory of the current device (cudaFuncCache,
/// functions.h): kept per device until cudaDeviceReset and reported back, with no effect (the
/// host's caches are its own). The shared-memory banks are four bytes wide, as on every device
/// CUDA 13 builds for: a bank size is checked and changes nothing, and the size read back is
/// cudaSharedMemBankSizeFourByte.
enum cudaSharedMemConfig {
  cudaSharedMemBankSizeDefault = 0,
  cudaSharedMemBankSizeFourByte = 1,
  cudaSharedMemBankSizeEightByte = 2,
};
cudaError_t cudaDeviceSetCacheConfig(cudaFuncCache cacheConfig);
cudaError_t cudaDeviceGetCacheConfig(cudaFuncCache* pCacheConfig);
cudaError_t cudaDeviceSetSharedMemConfig(cudaSharedMemConfig config);
cudaError_t cudaDeviceGetSharedMemConfig(cudaSharedMemConfig* pConfig);

/// Each emulated device sits on a PCI bus of its own: device d at domain d / 256, bus d % 256,
/// device 0, function 0 ("0000:01:00.0" for device 1), which cudaGetDeviceProperties reports
/// too. cudaDeviceGetPCIBusId writes at most len bytes, the terminating zero among them;
/// cudaDeviceGetByPCIBusId takes "domain:bus:device.function", "domain:bus:device" or
/// "bus:device.function" in hexadecimal, and an id no device has is cudaErrorInvalidDevice.
cudaError_t cudaDeviceGetPCIBusId(char* pciBusId, int len, int device);
cudaError_t cudaDeviceGetByPCIBusId(int* device, const char* pciBusId);

/// The device that matches prop best. The emulated devices are all alike: the first one.
cudaError_t cudaChooseDevice(int* device, const cudaDeviceProp* prop);
/// The devices, in order, that a host thread which has not called cudaSetDevice starts on: it
/// takes the first (every device works). len 0 goes back to the default list (all devices, so
/// device 0). A device that is not there is cudaErrorInvalidDevice; len above the device count,
/// or a null list with len above 0, cudaErrorInvalidValue.
cudaError_t cudaSetValidDevices(int* device_arr, int len);
/// Makes the device ready without making it current; with cudaInitDeviceFlagsAreValid in flags,
/// deviceFlags become its flags as cudaSetDeviceFlags would set them.
#define cudaInitDeviceFlagsAreValid 0x01
cudaError_t cudaInitDevice(int device, unsigned int deviceFlags, unsigned int flags);

/// The range a profiler would record. There is none: they return the device's sticky error, if
/// any, and otherwise cudaSuccess.
cudaError_t cudaProfilerStart();
cudaError_t cudaProfilerStop();

#endif  // KIVCU_HOSTRT_DEVICE_CONTROL_H
