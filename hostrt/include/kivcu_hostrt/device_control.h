// What a program sets for a device as a whole: its flags (how a waiting host thread waits, mapped
// host memory), peer access between the emulated devices, and the profiler's range.
#ifndef KIVCU_HOSTRT_DEVICE_CONTROL_H
#define KIVCU_HOSTRT_DEVICE_CONTROL_H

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

/// The range a profiler would record. There is none: they return the device's sticky error, if
/// any, and otherwise cudaSuccess.
cudaError_t cudaProfilerStart();
cudaError_t cudaProfilerStop();

#endif  // KIVCU_HOSTRT_DEVICE_CONTROL_H
