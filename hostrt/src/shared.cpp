// The static __shared__ variables a block has declared, for a hook that prepares their bytes as
// each block begins (see detail::set_shared_hook in block.h).
#include <algorithm>
#include <atomic>
#include <vector>

#include "internal.h"

namespace kivcu_hostrt {
namespace {

std::atomic<detail::shared_hook> g_hook{nullptr};

// The variables the worker's current block has declared so far.
struct seen_variables {
  unsigned long long block = 0;
  std::vector<const void*> addresses;
};

}  // namespace

namespace internal {
bool watching_shared() {
  return g_hook.load(std::memory_order_acquire) != nullptr;
}
}  // namespace internal

namespace detail {

void set_shared_hook(shared_hook hook) {
  g_hook.store(hook, std::memory_order_release);
}

void note_shared(void* address, std::size_t bytes) {
  thread_local seen_variables seen;
  if (seen.block != tls.block_serial) {
    seen.block = tls.block_serial;
    seen.addresses.clear();
  }
  if (std::find(seen.addresses.begin(), seen.addresses.end(), address) != seen.addresses.end()) {
    return;
  }
  seen.addresses.push_back(address);
  const shared_hook hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook(address, bytes);
}

}  // namespace detail
}  // namespace kivcu_hostrt
