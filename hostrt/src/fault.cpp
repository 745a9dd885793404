// Faults in kernels, reported as a GPU reports them. A kernel that reads or writes released
// device memory, runs past the end of an allocation onto its guard, follows a null pointer or a
// wild one, or runs past a static __shared__ variable onto the guard after it (shared_guards.cpp)
// takes a SIGSEGV on this backend. The runtime's handler, when the faulting thread is running a
// work item, abandons the work item whatever the address; the launch then reports
// cudaErrorIllegalAddress and the error sticks to the device until cudaDeviceReset. (Device
// memory lies between wide inaccessible guards, address_space.cpp, so that a wild pointer near
// it faults rather than reaching host memory.) A kernel thread that runs past the end of its stack
// (a context's, or the worker's own) faults on the guard below it: the launch reports
// cudaErrorHardwareStackError, sticky the same way; the handler runs on an alternate stack, as the
// faulting one is full. An integer division by zero, or of the most negative value by -1, traps
// (SIGFPE) where a GPU gives an unspecified value; the instruction cannot be resumed with one, so
// the work item is abandoned as for __trap: cudaErrorLaunchFailure, sticky. Every other fault
// goes on to the handler that was installed before (a sanitizer's, or the default one: the
// process ends as usual).
#include <setjmp.h>
#include <signal.h>
#include <ucontext.h>

#include <cstdlib>

#include "context_pool.h"
#include "stack.h"
#include "internal.h"

namespace kivcu_hostrt {
namespace internal {
namespace {

// No mapping can exist below this address (the kernel's mmap_min_addr): a fault there is a null
// pointer followed, plus an offset.
constexpr std::uintptr_t kNullPages = 64 << 10;
constexpr std::size_t kAltStackBytes = 64 << 10;

// Where an abandoned work item resumes. siglongjmp restores the stack pointer saved here, so the
// jump also works when the fault happens on another stack of the same OS thread (a block's
// threads run on fibers with stacks of their own): that stack is left as it is, never resumed.
// ThreadSanitizer keeps such stacks as fibers of its own and follows a jump only on the fiber
// that saved the point: the jump is made from the worker's fiber (back_to_worker_fiber).
struct resume_point {
  sigjmp_buf jump;
};
thread_local resume_point* t_resume = nullptr;
thread_local kernel_exit t_exit{};

// Where the kernel stopped: plain stores from thread-local state, which a signal handler may make.
void note_position() {
  kernel_exit& x = t_exit;
  x.block = blockIdx;
  x.thread = threadIdx;
  const thread_state& me = self();
  x.cooperative = detail::tls.cooperative;
  x.claimed = me.claimed;
  x.claim_t0 = me.claim_t0;
  x.claim_t1 = me.claim_t1;
}

// The handler runs on an alternate stack: the faulting stack may be a fiber's small one.
struct alt_stack {
  void* mem = nullptr;
  bool checked = false;
  alt_stack() = default;
  alt_stack(const alt_stack&) = delete;
  alt_stack& operator=(const alt_stack&) = delete;
  ~alt_stack() {
    if (mem == nullptr) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    std::free(mem);
  }
  void ensure() {
    if (checked) return;
    checked = true;
    install_fault_handler();  // a kernel may fault before the first allocation (a null pointer)
    note_thread_stack();
    prepare_block_scheduler();
    prepare_shared_record();
    prepare_shared_guards();
    stack_t cur{};
    if (sigaltstack(nullptr, &cur) != 0 || (cur.ss_flags & SS_DISABLE) == 0) return;  // one set
    mem = std::malloc(kAltStackBytes);
    if (mem == nullptr) return;
    stack_t ss{};
    ss.ss_sp = mem;
    ss.ss_size = kAltStackBytes;
    if (sigaltstack(&ss, nullptr) != 0) {
      std::free(mem);
      mem = nullptr;
    }
  }
};
thread_local alt_stack t_alt_stack;

struct sigaction g_previous_segv {};
struct sigaction g_previous_bus {};
struct sigaction g_previous_fpe {};
std::once_flag g_install_once;

std::atomic<int> g_sticky[kMaxDevices];

bool device_address(const void* p) {
  return reinterpret_cast<std::uintptr_t>(p) < kNullPages || space_of(p) != kNoSpace;
}

void on_fault(int sig, siginfo_t* info, void* uctx);

void pass_on(int sig, siginfo_t* info, void* uctx) {
  const struct sigaction& prev = sig == SIGSEGV  ? g_previous_segv
                                 : sig == SIGFPE ? g_previous_fpe
                                                 : g_previous_bus;
  if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
    prev.sa_sigaction(sig, info, uctx);
    return;
  }
  if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
    prev.sa_handler(sig);
    return;
  }
  // Back to the default action: a real fault happens again as the instruction is retried, and
  // ends the process with the usual signal; a sent one is raised again once this returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

// What an integer division's trap divided, from its divisor when the instruction shows it.
const char* division_text(const faulting_instruction& f) {
  if (!f.divisor_known) return "Integer division by zero or overflow";
  return f.divisor == 0 ? "Integer division by zero"
                        : "Integer division overflow (the most negative value divided by -1)";
}

void on_fault(int sig, siginfo_t* info, void* uctx) {
  resume_point* const r = t_resume;
  const bool in_kernel = r != nullptr && detail::tls.in_item;
  // Host code deeper than the bound kernels have on this thread's stack: the bound goes.
  if (sig == SIGSEGV && !in_kernel && info != nullptr && info->si_code > 0 &&
      lift_own_bound(info->si_addr)) {
    return;
  }
  if (r != nullptr && info != nullptr && info->si_code > 0) {
    cudaError_t cause = cudaSuccess;
    t_exit.shared_start = 0;
    t_exit.shared_bytes = 0;
    if (sig == SIGFPE) {
      if (in_kernel && (info->si_code == FPE_INTDIV || info->si_code == FPE_INTOVF)) {
        cause = cudaErrorLaunchFailure;
      }
    } else if (on_shared_guard(reinterpret_cast<std::uintptr_t>(info->si_addr),
                               &t_exit.shared_start, &t_exit.shared_bytes)) {
      cause = cudaErrorIllegalAddress;
    } else if (on_stack_guard(info->si_addr)) {
      cause = cudaErrorHardwareStackError;  // a kernel thread ran past the end of its stack
    } else if (in_kernel || device_address(info->si_addr)) {
      cause = cudaErrorIllegalAddress;
    }
    if (cause != cudaSuccess) {
      t_resume = nullptr;
      kernel_exit& x = t_exit;
      x.cause = cause;
      x.signalled = true;
      const faulting_instruction f = decode_fault(uctx);
      x.access_bytes = f.access_bytes;
      x.division = sig == SIGFPE ? division_text(f) : nullptr;
      x.address = sig == SIGFPE ? 0 : reinterpret_cast<std::uintptr_t>(info->si_addr);
#if defined(__x86_64__)
      x.pc = uctx != nullptr ? static_cast<std::uintptr_t>(
                                   static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_RIP])
                             : 0;
      // The page fault's error code: bit 1 is set for a write.
      x.write = sig != SIGFPE && uctx != nullptr &&
                (static_cast<ucontext_t*>(uctx)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#else
      x.write = false;
#endif
      note_position();
      back_to_worker_fiber();
      siglongjmp(r->jump, 1);
    }
  }
  pass_on(sig, info, uctx);
}

}  // namespace

void install_fault_handler() {
  std::call_once(g_install_once, [] {
    struct sigaction sa {};
    sa.sa_sigaction = on_fault;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_previous_segv);
    sigaction(SIGBUS, &sa, &g_previous_bus);
    sigaction(SIGFPE, &sa, &g_previous_fpe);
  });
}

kernel_exit& last_exit() {
  return t_exit;
}

bool can_leave_kernel() {
  return t_resume != nullptr && detail::tls.in_item;
}

void leave_kernel() {
  resume_point* const r = t_resume;
  t_resume = nullptr;
  t_exit.signalled = false;
  t_exit.division = nullptr;
  t_exit.pc = 0;
  note_position();
  back_to_worker_fiber();
  siglongjmp(r->jump, 1);
}

bool guarded_call(void (*body)(void*), void* arg) {
  t_alt_stack.ensure();
  // A GPU thread on this thread's own stack gets the room it would have on a context's.
  bound_own_stack(context_stack_bytes(launch_stack_limit()));
  resume_point r;
  resume_point* const outer = t_resume;
  t_resume = &r;
  // No signal mask is saved: that would cost a system call per work item. The handler's mask
  // (the fault signals blocked) is lifted by hand after a jump instead.
  if (sigsetjmp(r.jump, 0) != 0) {
    t_resume = outer;
    sigset_t faults;
    sigemptyset(&faults);
    sigaddset(&faults, SIGSEGV);
    sigaddset(&faults, SIGBUS);
    sigaddset(&faults, SIGFPE);
    pthread_sigmask(SIG_UNBLOCK, &faults, nullptr);
    return false;
  }
  body(arg);
  t_resume = outer;
  return true;
}

cudaError_t last_fault() {
  return t_exit.cause;
}

cudaError_t peek_sticky(int device) {
  if (device < 0 || device >= kMaxDevices) return cudaSuccess;
  return static_cast<cudaError_t>(g_sticky[device].load(std::memory_order_relaxed));
}

cudaError_t sticky_error() {
  const cudaError_t e = peek_sticky(self().device);
  if (e != cudaSuccess) fail(e);
  return e;
}

void make_sticky(int device, cudaError_t e) {
  if (device >= 0 && device < kMaxDevices) g_sticky[device].store(e);
}

void clear_sticky(int device) {
  make_sticky(device, cudaSuccess);
}

}  // namespace internal

bool kernel_faults_caught() {
  internal::install_fault_handler();
  struct sigaction cur {};
  if (sigaction(SIGSEGV, nullptr, &cur) != 0) return false;
  return (cur.sa_flags & SA_SIGINFO) != 0 && cur.sa_sigaction == internal::on_fault;
}

}  // namespace kivcu_hostrt
