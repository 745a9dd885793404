// The static __shared__ variables a block has declared, for initcheck, which poisons their bytes
// as each block begins, and for a hook that prepares them (see detail::set_shared_hook in block.h).
#include <algorithm>
#include <atomic>
#include <vector>

#include "sanitizer.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace {

std::atomic<detail::shared_hook> g_hook{nullptr};

// The variables the worker's current block has declared so far.
struct seen_variables {
  unsigned long long block = 0;
  std::vector<const void*> addresses;
};

seen_variables& seen_record() {
  thread_local seen_variables s;
  return s;
}

}  // namespace

namespace internal {
void prepare_shared_record() {
  seen_record().addresses.reserve(16);
}

bool watching_shared() {
  return g_hook.load(std::memory_order_acquire) != nullptr || check_on(check_initcheck);
}
}  // namespace internal

namespace detail {

void set_shared_hook(shared_hook hook) {
  g_hook.store(hook, std::memory_order_release);
}

void note_shared(void* address, std::size_t bytes) {
  seen_variables& seen = seen_record();
  if (seen.block != tls.block_serial) {
    seen.block = tls.block_serial;
    seen.addresses.clear();
  }
  // racecheck: the block's first thread to declare the variable prepares it for all, who come
  // after that as they declare it, as on a GPU the block's shared memory comes before its threads.
  if (std::find(seen.addresses.begin(), seen.addresses.end(), address) != seen.addresses.end()) {
    internal::order_acquire(address);
    return;
  }
  seen.addresses.push_back(address);
  // What a GPU's fresh shared memory holds is garbage; a previous block's values would pass here.
  if (internal::check_on(check_initcheck)) internal::poison_fill(address, bytes);
  const shared_hook hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(address, bytes);
  internal::order_release(address);
}

}  // namespace detail
}  // namespace kivcu_hostrt
