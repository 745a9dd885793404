// Stream priorities and attributes, kept beside the streams (stream.cpp owns the handles): a
// record per stream that has been given a priority or an attribute, and one per device for its
// default stream. They are reported back and change nothing: every stream runs its work when it
// is issued. Also cudaEventRecordWithFlags and cudaCtxResetPersistingL2Cache, which have nothing
// to do here beyond their checks.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

constexpr int kLeastPriority = 0;
constexpr int kGreatestPriority = -5;

struct stream_record {
  int priority = kLeastPriority;
  cudaAccessPolicyWindow window{nullptr, 0, 0.0f, cudaAccessPropertyNormal,
                                cudaAccessPropertyNormal};
  cudaSynchronizationPolicy sync_policy = cudaSyncPolicyAuto;
  cudaLaunchMemSyncDomainMap domain_map{0, 1};
  cudaLaunchMemSyncDomain domain = cudaLaunchMemSyncDomainDefault;
  unsigned int nvlink_centric = 0;
};

// Keyed by the stream, or by (nullptr, device) for a device's default stream.
using stream_key = std::pair<const void*, int>;
struct record_table {
  std::mutex mu;
  std::map<stream_key, stream_record> records;
};
record_table& records() {
  static record_table* const t = [] {
    survive_fork();
    return new record_table;
  }();
  return *t;
}

stream_key key_of(cudaStream_t stream) {
  stream = default_stream_of(stream);
  return stream != nullptr ? stream_key{stream, -1} : stream_key{nullptr, self().device};
}

// An enumerator of a value as a program wrote it: the bits may be no enumerator at all, which
// reading them as the enumeration would not allow.
template <class _Ep>
int raw(const _Ep& e) {
  static_assert(sizeof(_Ep) == sizeof(int), "an enumeration of int's size");
  int v;
  std::memcpy(&v, &e, sizeof v);
  return v;
}

int clamped(int priority) {
  return std::min(kLeastPriority, std::max(kGreatestPriority, priority));
}

// The stream's record as it stands (its initial values if none was made).
stream_record record_of(cudaStream_t stream) {
  auto& t = records();
  std::lock_guard<std::mutex> lock(t.mu);
  const auto it = t.records.find(key_of(stream));
  return it != t.records.end() ? it->second : stream_record{};
}

// Checks the stream and the value, then changes its record: the error, or cudaSuccess.
cudaError_t set_attribute(cudaStream_t stream, cudaStreamAttrID attr,
                          const cudaStreamAttrValue& v) {
  stream_record r = record_of(stream);
  switch (attr) {
    case cudaLaunchAttributeAccessPolicyWindow: {
      const cudaAccessPolicyWindow& w = v.accessPolicyWindow;
      const bool props = raw(w.hitProp) >= cudaAccessPropertyNormal &&
                         raw(w.hitProp) <= cudaAccessPropertyPersisting &&
                         (raw(w.missProp) == cudaAccessPropertyNormal ||
                          raw(w.missProp) == cudaAccessPropertyStreaming);
      if (!(w.hitRatio >= 0.0f && w.hitRatio <= 1.0f) || !props) return cudaErrorInvalidValue;
      r.window = w;
      break;
    }
    case cudaLaunchAttributeSynchronizationPolicy:
      if (raw(v.syncPolicy) < cudaSyncPolicyAuto ||
          raw(v.syncPolicy) > cudaSyncPolicyBlockingSync) {
        return cudaErrorInvalidValue;
      }
      r.sync_policy = v.syncPolicy;
      break;
    case cudaLaunchAttributePriority:
      r.priority = clamped(v.priority);
      break;
    case cudaLaunchAttributeMemSyncDomainMap:
      r.domain_map = v.memSyncDomainMap;
      break;
    case cudaLaunchAttributeMemSyncDomain:
      if (raw(v.memSyncDomain) != cudaLaunchMemSyncDomainDefault &&
          raw(v.memSyncDomain) != cudaLaunchMemSyncDomainRemote) {
        return cudaErrorInvalidValue;
      }
      r.domain = v.memSyncDomain;
      break;
    case cudaLaunchAttributeNvlinkUtilCentricScheduling:
      if (v.nvlinkUtilCentricScheduling > 1) return cudaErrorInvalidValue;
      r.nvlink_centric = v.nvlinkUtilCentricScheduling;
      break;
    default:  // the attributes of launches and graph nodes only
      return cudaErrorInvalidValue;
  }
  auto& t = records();
  std::lock_guard<std::mutex> lock(t.mu);
  t.records[key_of(stream)] = r;
  return cudaSuccess;
}

}  // namespace

void forget_stream_attributes(cudaStream_t stream, int device) {
  auto& t = records();
  std::lock_guard<std::mutex> lock(t.mu);
  t.records.erase(stream != nullptr ? stream_key{stream, -1} : stream_key{nullptr, device});
}

}  // namespace internal
}  // namespace kivcu_hostrt

using kivcu_hostrt::internal::check_stream;
using kivcu_hostrt::internal::count_call;
using kivcu_hostrt::internal::fail;
using kivcu_hostrt::internal::sticky_error;

cudaError_t cudaDeviceGetStreamPriorityRange(int* leastPriority, int* greatestPriority) {
  count_call();
  // Either may be null: CUDA then leaves it out.
  if (leastPriority != nullptr) *leastPriority = kivcu_hostrt::internal::kLeastPriority;
  if (greatestPriority != nullptr) *greatestPriority = kivcu_hostrt::internal::kGreatestPriority;
  return cudaSuccess;
}

cudaError_t cudaStreamCreateWithPriority(cudaStream_t* pStream, unsigned int flags, int priority) {
  const cudaError_t e = cudaStreamCreateWithFlags(pStream, flags);
  if (e != cudaSuccess) return e;
  if (const int p = kivcu_hostrt::internal::clamped(priority)) {
    cudaStreamAttrValue v{};
    v.priority = p;
    kivcu_hostrt::internal::set_attribute(*pStream, cudaLaunchAttributePriority, v);
  }
  return cudaSuccess;
}

cudaError_t cudaStreamGetPriority(cudaStream_t hStream, int* priority) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (const cudaError_t e = check_stream(hStream)) return fail(e);
  if (priority == nullptr) return fail(cudaErrorInvalidValue);
  *priority = kivcu_hostrt::internal::record_of(hStream).priority;
  return cudaSuccess;
}

cudaError_t cudaStreamGetFlags(cudaStream_t hStream, unsigned int* flags) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  unsigned int f = 0;
  int device = 0;
  if (!kivcu_hostrt::internal::stream_facts(hStream, &f, &device)) {
    return fail(cudaErrorInvalidResourceHandle);
  }
  if (flags == nullptr) return fail(cudaErrorInvalidValue);
  *flags = f;
  return cudaSuccess;
}

cudaError_t cudaStreamGetAttribute(cudaStream_t hStream, cudaStreamAttrID attr,
                                   cudaStreamAttrValue* value_out) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (const cudaError_t e = check_stream(hStream)) return fail(e);
  if (value_out == nullptr) return fail(cudaErrorInvalidValue);
  const kivcu_hostrt::internal::stream_record r = kivcu_hostrt::internal::record_of(hStream);
  cudaStreamAttrValue v{};
  switch (attr) {
    case cudaLaunchAttributeAccessPolicyWindow:
      v.accessPolicyWindow = r.window;
      break;
    case cudaLaunchAttributeSynchronizationPolicy:
      v.syncPolicy = r.sync_policy;
      break;
    case cudaLaunchAttributePriority:
      v.priority = r.priority;
      break;
    case cudaLaunchAttributeMemSyncDomainMap:
      v.memSyncDomainMap = r.domain_map;
      break;
    case cudaLaunchAttributeMemSyncDomain:
      v.memSyncDomain = r.domain;
      break;
    case cudaLaunchAttributeNvlinkUtilCentricScheduling:
      v.nvlinkUtilCentricScheduling = r.nvlink_centric;
      break;
    default:
      return fail(cudaErrorInvalidValue);
  }
  *value_out = v;
  return cudaSuccess;
}

cudaError_t cudaStreamSetAttribute(cudaStream_t hStream, cudaStreamAttrID attr,
                                   const cudaStreamAttrValue* value) {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  if (const cudaError_t e = check_stream(hStream)) return fail(e);
  if (value == nullptr) return fail(cudaErrorInvalidValue);
  if (const cudaError_t e = kivcu_hostrt::internal::set_attribute(hStream, attr, *value)) {
    return fail(e);
  }
  return cudaSuccess;
}

cudaError_t cudaCtxResetPersistingL2Cache() {
  count_call();
  if (const cudaError_t e = sticky_error()) return e;
  return cudaSuccess;
}

cudaError_t cudaEventRecordWithFlags(cudaEvent_t event, cudaStream_t stream, unsigned int flags) {
  if ((flags & ~static_cast<unsigned>(cudaEventRecordExternal)) != 0) {
    count_call();
    return fail(cudaErrorInvalidValue);
  }
  return cudaEventRecord(event, stream);  // which counts the call
}
