// What a program says about a stream beyond its work: its priority, its attributes (the
// access-policy window among them), its flags, the implicit streams' handles, and the flags of an
// event's record. Every stream runs its work when it is issued, so none of these change what runs
// or when: each value is checked as CUDA checks it, kept, and reported back.
#ifndef KIVCU_HOSTRT_STREAM_ATTRIBUTES_H
#define KIVCU_HOSTRT_STREAM_ATTRIBUTES_H

#include "kivcu_hostrt/launch_attributes.h"
#include "kivcu_hostrt/runtime.h"

/// The implicit streams: the legacy default stream and the calling thread's default stream. Both
/// are the default stream (0) of the current device here.
#define cudaStreamLegacy ((cudaStream_t)0x1)
#define cudaStreamPerThread ((cudaStream_t)0x2)

/// Flags of cudaEventRecordWithFlags. External matters only to a stream capture, which the host
/// runtime has not; the record is the same.
#define cudaEventRecordDefault 0x00
#define cudaEventRecordExternal 0x01

/// Priorities run from 0 (the least, every stream's default) to -5 (the greatest), as on CUDA's
/// devices; a priority outside is clamped to the nearer end, as CUDA clamps it.
cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority);
cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority);
cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority);
cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags);

/// The attributes valid for streams: the access-policy window, the synchronisation policy, the
/// priority (the same as cudaStreamGetPriority's), the memory-synchronisation domain and its map,
/// and the NVLink scheduling hint. Another identifier is cudaErrorInvalidValue. A stream starts
/// with an empty window, cudaSyncPolicyAuto, priority 0, domain 0 and the map {0, 1}; the default
/// stream keeps its values per device.
cudaError_t cudaStreamGetAttribute(cudaStream_t hStream, cudaStreamAttrID attr,
                                   cudaStreamAttrValue* value_out);
cudaError_t cudaStreamSetAttribute(cudaStream_t hStream, cudaStreamAttrID attr,
                                   const cudaStreamAttrValue* value);
/// Lines kept in the L2 cache as persisting go back to normal: there are none to change.
cudaError_t cudaCtxResetPersistingL2Cache();

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream = nullptr,
                                     unsigned int flags = 0);

#endif  // KIVCU_HOSTRT_STREAM_ATTRIBUTES_H
