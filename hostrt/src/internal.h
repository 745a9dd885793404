// What the rooms of the host runtime share: the records each one keeps and the few calls the
// others make into it. Private to hostrt/src.
//
//   errors.cpp        the error tables: code, name and text of every error, the driver's too
//   thread_state.cpp  the calling thread's last error, current device and kernel position
//   settings.cpp      settings read from the environment, test hooks (fault injection, counters)
//   checks.cpp        the checks of users' kernels (KIVCUDA_HOST_CHECK) and their reports
//   schedule.cpp      the order of threads, lanes and blocks (KIVCUDA_HOST_SCHEDULE)
//   memory.cpp        the device memory table and the memory calls
//   address_space.cpp where device memory lives: reserved ranges, guard pages, quarantine
//   device_heap.cpp   malloc and free of kernel code: the device heap
//   fault.cpp         faults in kernels caught as a GPU reports them; sticky errors per device
//   traps.cpp         a kernel's failing assert, __trap, and the report of a kernel left early
//   instruction.cpp   what a faulting instruction did: its access's size, a division's divisor
//   source_line.cpp   the source file and line of a faulting instruction (binutils' addr2line)
//   arguments.cpp     the launcher's check of pointer arguments
//   workers.cpp       the pool's worker threads: start, stop, waking, waiting, fork (workers.h)
//   work_plan.cpp     how a launch is cut into work items
//   launch_run.cpp    a launch's run: the alone phase, the participants' shares and cursors
//   work_items.cpp    how a participant runs a work item, and abandons a faulted launch (.h)
//   claim_sharing.cpp the sharing of running claims between participants (claim_sharing.h)
//   launch_errors.cpp the failures of the launch running (launch_errors.h)
//   stack.cpp         stacks for kernel threads and their guards (stack.h)
//   context.cpp       contexts and the switch between them (context.h)
//   context_pool.cpp  the pool of contexts, and those a worker holds (context_pool.h)
//   sanitizer.h       what AddressSanitizer and ThreadSanitizer are told, racecheck's orders
//   block_threads.cpp a block's threads as switched contexts: entry, exit (block_engine.h)
//   block_order.cpp   the order a cooperative block's threads run in, the switch to the next
//   barrier.cpp       the block barrier
//   warp.cpp          warp operations
//   synccheck.cpp     synccheck's findings at barriers and warp operations
//   shared.cpp        the static __shared__ variables a block has declared, for a hook
//   shared_guards.cpp the pages of static __shared__ variables, a guard after each
//   debugger.cpp      the running launch as a debugger reads it; the gdb extension's section
//   launch.cpp        launch checks, the lockstep offer, synchronisation
//   cooperative.cpp   cooperative launches: their run, the grid barrier
//   stream.cpp        streams and events: live handles, event times
//   stream_queue.cpp  the queue of work issued to streams, its dispatcher, its waits
//   device.cpp        device properties and attributes, memory information
//   limits.cpp        cudaDeviceSetLimit's limits, kept per device
//   device_control.cpp device flags, peer access, the profiler's range, the cache configuration
//   device_pci.cpp    the devices' PCI identities, peer attributes, the choice of a device
//   peer_copies.cpp   copies between devices (cudaMemcpyPeer)
//   memory_pools.cpp  memory pools and stream-ordered allocation (cudaMallocAsync)
//   stream_attributes.cpp stream priorities and attributes, events' record flags
//   host_memory.cpp   page-locked and registered host memory, managed memory's hints
//   memory_2d.cpp     pitched allocations, 2-D copies and sets
//   memory_3d.cpp, arrays.cpp, textures.cpp, surfaces.cpp  3-D memory, CUDA arrays, texture and
//                     surface objects (what they share: arrays.h)
//   graphs.cpp, graph_exec.cpp  graphs and their nodes; executable graphs, their launches (graph.h)
//   stream_capture.cpp stream capture into graphs; what the stream calls ask of it (capture.h)
//   functions.cpp     kernel attributes, occupancy, cudaLaunchKernel
//   symbols.cpp       copies into and out of __constant__ and __device__ variables
//   driver_api.cpp    the driver API (<cuda.h>): errors, cuInit, devices, streams, events, the
//                     module calls refused; what its rooms share (driver.h)
//   driver_memory.cpp the driver's memory calls and pointer attributes
//   driver_contexts.cpp the driver's contexts: primary ones, the per-thread stack, cuCtx*
#ifndef KIVCU_HOSTRT_INTERNAL_H
#define KIVCU_HOSTRT_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kivcu_hostrt/runtime.h"

#include "sanitizer.h"  // KIVCU_HOSTRT_ASAN and KIVCU_HOSTRT_TSAN

namespace kivcu_hostrt {
namespace internal {

// ---- settings.cpp ---------------------------------------------------------------------------
/// An integer setting from the environment in [1, 4096], or fallback when unset or malformed.
int env_int(const char* name, int fallback);
int hardware_threads();
bool lockstep_enabled();

/// The process's budget of memory mappings. The system limits them (vm.max_map_count, read once
/// at run time); the two users that can take thousands, guarded allocations (address_space.cpp)
/// and the stacks of block contexts, each cost two mappings (the memory and its guard), and share
/// what is left after a reserve for the rest of the process (libraries, thread stacks, arenas,
/// shared blocks of small allocations) half and half.
struct mapping_budget {
  std::size_t limit;                // vm.max_map_count
  std::size_t guarded_allocations;  // live guarded allocations, all spaces together
  std::size_t context_stacks;       // context stacks, all threads together
};
const mapping_budget& mappings();

/// Counts one runtime call (see api_calls); a thread's first puts it on its starting device.
void count_call();
/// True if the armed cudaMalloc (or cudaMemcpy) injection fires with this call.
bool malloc_fault_injected();
bool memcpy_fault_injected();

// ---- checks.cpp -----------------------------------------------------------------------------
/// The checks in force (bits of kivcu_hostrt::check_*), from KIVCUDA_HOST_CHECK at first use.
std::atomic<unsigned>& checks_word();
inline bool check_on(unsigned c) {
  return (checks_word().load(std::memory_order_relaxed) & c) != 0;
}
/// Writes one report of a check (or of a kernel's trap) to standard error, whole; past the print
/// limit (KIVCUDA_HOST_PRINT_LIMIT) it is only counted. Every one counts in the summary at exit.
void report(const std::string& text);
/// Writes what a GPU itself prints (a failing assert's line) to standard error, whole.
void device_output(const std::string& text);
/// "by thread (x,y,z) in block (x,y,z)"
std::string position_text(const uint3& thread, const uint3& block);
/// What initcheck writes into memory that nothing has written yet.
constexpr std::uint32_t kUninitialisedWord = 0x7FFFFFFFU;
void poison_fill(void* p, std::size_t bytes);
/// synccheck's report of a hazard of the running block (headline, then detail lines, each ending
/// in a newline); the launch fails with cudaErrorLaunchFailure, sticky.
void sync_hazard(const std::string& headline, const std::string& details);

// ---- schedule.cpp ---------------------------------------------------------------------------
/// The schedule a launch follows (KIVCUDA_HOST_SCHEDULE, see set_schedule), read once per launch.
struct launch_order {
  schedule_order order;
  unsigned long long seed;
  long long blocks;
  unsigned half_bits;  // shuffle: the block permutation's network
  std::uint64_t keys[4];
};
launch_order launch_schedule(long long blocks);
/// The block that runs in place i of the launch: a permutation of [0, blocks).
long long scheduled_block(const launch_order& o, long long i);
/// The block's n threads (linear indices) in the order they take, into order[0, n).
void thread_order(const launch_order& o, long long block, int n, int* order);

// ---- errors.cpp -----------------------------------------------------------------------------
/// The name and text of a driver result code (CUresult); false for a code the driver lacks.
bool driver_error(int code, const char** name, const char** text);

// ---- thread_state.cpp -----------------------------------------------------------------------
/// The device a host thread starts on at its first runtime call, unless it has called
/// cudaSetDevice: the first of cudaSetValidDevices' list, else 0 (device_pci.cpp).
int first_valid_device();
/// What the runtime keeps per host thread.
struct thread_state {
  cudaError_t last_error = cudaSuccess;
  int device = 0;
  bool in_kernel = false;
  // The lockstep offer of the current work item (see detail::claim_threads).
  bool claimable = false;
  bool claimed = false;
  int claim_t0 = 0;
  int claim_t1 = 0;
  std::atomic<bool>* lockstep_seen = nullptr;  // the running kernel's record of claims
  // Set while the launching thread runs the first work item of a launch alone: its claim tells
  // the pool how the launch's claims read memory (see first_claim).
  bool first_alone = false;
  // The calling thread's place among the pool's participants (0 the launching thread), whose
  // claims others may share (see detail::claim_split); -1 outside the pool.
  int participant = -1;
  // A runtime call has been made on this thread: with no context of its own on the thread's
  // stack, the driver API's current context is then the current device's primary one (see
  // driver_contexts.cpp), as CUDA's runtime makes it current.
  bool runtime_used = false;
  // cudaSetDevice has chosen the device; the thread's first runtime call has set it to the first
  // of cudaSetValidDevices' list, unless chosen (see count_call).
  bool device_chosen = false;
  bool device_started = false;
};
thread_state& self();

/// Records e as the calling thread's last error and returns it. Inside a kernel the error belongs
/// to the launch: it is recorded for the host thread that launched it.
cudaError_t fail(cudaError_t e);

// ---- address_space.cpp ----------------------------------------------------------------------
/// The spaces device memory is taken from: one per device, and one shared by managed and
/// page-locked host memory (which a kernel of every device may reach).
constexpr int kSharedSpace = -1;
constexpr int kNoSpace = -2;
/// Largest device index the runtime keeps records for, plus one.
constexpr int kMaxDevices = 4096;

/// The pages of one allocation: its accessible body, then its guard.
struct region {
  std::uintptr_t base;
  std::size_t body;   // accessible bytes
  std::size_t bytes;  // body and guard
  std::size_t used;   // the allocation's size rounded to the alignment (0 for small dense pieces)
  std::uintptr_t first = 0;  // a dense piece's first byte
  std::size_t size = 0;      // the allocation's size as asked (a guarded one's)
};

/// Maps room for size bytes in the given space and returns the allocation's first byte, placed
/// so that the allocation ends less than the alignment before the guard; nullptr if the system
/// refuses. Caller holds memory().mu.
void* map_slot(int space, std::size_t size, region* s);
/// Makes the region's pages inaccessible, returns them to the system and keeps the range out of
/// use for a while. Caller holds memory().mu.
void unmap_slot(int space, const region& s);
/// The space holding p (a device index or kSharedSpace), or kNoSpace. Takes no lock and may be
/// called from a signal handler.
int space_of(const void* p);
/// The released allocation whose bytes hold a, still kept out of use: its first byte and size as
/// asked; false if none. Caller holds memory().mu.
bool released_allocation(std::uintptr_t a, std::uintptr_t* start, std::size_t* size);
/// Released slots that are still accessible (kept for the next allocation of their size).
extern std::atomic<int> g_unsealed;
void seal_released_now();
/// Makes every released region inaccessible; launches call it before any kernel runs.
inline void seal_released() {
  if (g_unsealed.load(std::memory_order_acquire) != 0) seal_released_now();
}

/// Makes [lo, lo + bytes) device memory that a kernel of every device reaches: space_of gives
/// kSharedSpace for it. For ranges the runtime manages itself (the device heap).
void publish_device_range(std::uintptr_t lo, std::size_t bytes);

// ---- device_heap.cpp ------------------------------------------------------------------------
/// True if kernel code's malloc and free reach the device heap (builds without a sanitizer).
bool device_heap_served();
/// The bytes the heap holds for kernels at once.
std::size_t device_heap_used();
/// The heap's lock (held across fork, see workers.cpp).
std::mutex& device_heap_mutex();

// ---- fault.cpp ------------------------------------------------------------------------------
/// Runs body(arg) so that a memory fault it takes on device memory (or a null pointer) abandons
/// it instead of ending the process; false if it was abandoned.
bool guarded_call(void (*body)(void*), void* arg);
template <class F>
bool guarded(F& f) {
  return guarded_call([](void* p) { (*static_cast<F*>(p))(); },
                      const_cast<void*>(static_cast<const void*>(&f)));
}
/// Why and where a work item was left before its end: a memory fault, a failing assert, __trap.
/// Kept per worker for the report (traps.cpp), written where the kernel stopped.
struct kernel_exit {
  cudaError_t cause = cudaSuccess;
  std::uintptr_t address = 0;  // a fault's address, and whether the access wrote
  bool write = false;
  unsigned access_bytes = 0;  // the faulting access's size, 0 if not known
  // Taken as a signal (a memory fault, a division trap), not stopped by a call: the position the
  // kernel last stored may be behind the instruction that faulted.
  bool signalled = false;
  const char* division = nullptr;   // an integer division's trap: what it divided, else null
  std::uintptr_t pc = 0;            // the faulting instruction (a signal's), else 0
  const char* assertion = nullptr;  // a failing assert's text and place
  const char* file = nullptr;
  unsigned line = 0;
  const char* function = nullptr;
  uint3 block{0, 0, 0};
  uint3 thread{0, 0, 0};
  bool cooperative = false;  // on one of the block's own contexts
  bool claimed = false;      // inside a lockstep claim of [claim_t0, claim_t1) of the block's x,
                             // else in the work item whose x positions these are
  int claim_t0 = 0;
  int claim_t1 = 0;
  std::uintptr_t shared_start = 0;  // a fault on a static __shared__ variable's guard (memcheck):
  std::size_t shared_bytes = 0;     // the variable's place and size; 0 for any other fault
};
kernel_exit& last_exit();
/// True if the calling thread runs a work item under guarded_call, which leave_kernel can leave.
bool can_leave_kernel();
/// Abandons the work item as a memory fault does, for the cause recorded in last_exit() (whose
/// position this fills in).
[[noreturn]] void leave_kernel();
/// Installs the handler that guarded_call relies on (once; later calls do nothing).
void install_fault_handler();
/// What the calling thread's last abandoned guarded_call took: cudaErrorIllegalAddress for device
/// memory, cudaErrorHardwareStackError for the guard of a stack its kernel threads ran on.
cudaError_t last_fault();
/// The failures that abandon the rest of a launch (the items not yet run are skipped).
constexpr bool abandons_launch(cudaError_t e) {
  return e == cudaErrorIllegalAddress || e == cudaErrorHardwareStackError;
}
/// The sticky error of the calling thread's current device, recorded as its last error; or
/// cudaSuccess. Runtime calls that use the device begin with it.
cudaError_t sticky_error();
/// The same without recording it.
cudaError_t peek_sticky(int device);
void make_sticky(int device, cudaError_t e);
/// True for the failures of a launch that leave the device unusable on a GPU until reset: a
/// fault, a device-side assert, a stack overflow, a kernel that ended abnormally.
constexpr bool is_sticky(cudaError_t e) {
  switch (e) {
    case cudaErrorIllegalAddress:
    case cudaErrorAssert:
    case cudaErrorHardwareStackError:
    case cudaErrorIllegalInstruction:
    case cudaErrorMisalignedAddress:
    case cudaErrorLaunchFailure:
      return true;
    default:
      return false;
  }
}
void clear_sticky(int device);

// ---- instruction.cpp ------------------------------------------------------------------------
/// What the instruction at a signal's program counter did (uctx: the handler's third argument).
struct faulting_instruction {
  unsigned access_bytes = 0;   // its memory operand's size, 0 if not known
  bool divisor_known = false;  // a div or idiv whose divisor could be read
  long long divisor = 0;
};
faulting_instruction decode_fault(const void* uctx);

// ---- source_line.cpp ------------------------------------------------------------------------
/// "file.cu:12" for the instruction at pc, from the debug information; empty if not known.
std::string source_line(std::uintptr_t pc);

// ---- device.cpp -----------------------------------------------------------------------------
/// The host's physical memory: what every emulated device reports as totalGlobalMem.
std::size_t physical_memory();

// ---- limits.cpp -----------------------------------------------------------------------------
/// The value of a limit of the device (CUDA's default until cudaDeviceSetLimit changes it); the
/// runtime's rooms read it here (the context stacks, the device heap). An index outside the
/// devices, or an unknown limit, gives 0. Takes no lock.
std::size_t device_limit(int device, cudaLimit limit);
/// From now until cudaDeviceReset, cudaDeviceSetLimit of this limit on the device is
/// cudaErrorInvalidValue: CUDA's rule for the heap and printf sizes once a kernel has used them.
void freeze_limit(int device, cudaLimit limit);
/// Back to CUDA's defaults, unfrozen (cudaDeviceReset).
void reset_limits(int device);

// ---- memory.cpp -----------------------------------------------------------------------------
enum class memory_kind : unsigned char { device, managed, host };

// Kept small: a larger record makes every cudaMalloc and cudaFree slower (the table's nodes).
struct allocation {
  std::size_t size;
  int device;  // current device when it was made
  memory_kind kind;
  unsigned char host_flags;  // page-locked memory: cudaHostAlloc's flags (they fit in a byte)
  region where;
};

/// Device memory bookkeeping. Allocations are keyed by their first byte.
struct memory_table {
  std::mutex mu;
  std::map<std::uintptr_t, allocation> live;
  std::vector<std::size_t> bytes;  // per device
  std::vector<std::size_t> count;  // per device
  int devices;

  // Registered host memory (cudaHostRegister): the ranges, keyed by their first byte.
  std::map<std::uintptr_t, std::size_t> registered;

  memory_table();
  /// True if [p, p + n) lies inside one registered range. Caller holds mu.
  bool registered_covers(const void* p, std::size_t n) const;
  /// True if [p, p + n) lies inside one live allocation. Caller holds mu.
  bool covers(const void* p, std::size_t n) const;
  /// The live allocation that holds the byte at p, or nullptr. Caller holds mu.
  const allocation* holding(const void* p) const;
};
memory_table& memory();
/// Allocates for every cudaMalloc* call: counts the call, checks it and records the result.
cudaError_t allocate(void** ptr, std::size_t size, memory_kind kind);
/// Device memory held: the sizes asked for by the live device, managed and pitched allocations
/// and the device heap's blocks, of all devices together. They share the host's memory, which
/// each of them reports as its totalGlobalMem, so all count against that one total.
std::size_t device_memory_held();
/// Takes n bytes of it; false (nothing taken) if the total would be exceeded. Takes no lock.
bool hold_device_memory(std::size_t n);
void give_back_device_memory(std::size_t n);
/// Whether a copy of dn bytes to dst and sn bytes from src in the given direction is valid (the
/// spans a 2-D copy touches may differ): cudaSuccess or the error cudaMemcpy gives. Caller holds
/// m.mu.
cudaError_t copy_allowed(const memory_table& m, void* dst, std::size_t dn, const void* src,
                         std::size_t sn, cudaMemcpyKind kind);
/// The checks of cudaMemcpy after its call is counted (the injected failure, the direction, the
/// ranges): cudaSuccess, or the error, recorded. pageable, if given, tells whether a side is plain
/// host memory, which an asynchronous copy copies before it returns. Takes memory().mu.
cudaError_t check_copy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                       bool* pageable);
/// Whether [p, p + n) may be set as cudaMemset sets device memory. Caller holds m.mu.
bool set_allowed(const memory_table& m, const void* p, std::size_t n);

// ---- arrays.cpp -----------------------------------------------------------------------------
/// Forgets the arrays and mipmapped arrays made while the device was current, whose memory
/// cudaDeviceReset has released.
void forget_arrays(int device);

// ---- arguments.cpp --------------------------------------------------------------------------
/// True if p lies in a __managed__ variable.
bool managed_variable(const void* p);

// ---- device_control.cpp ---------------------------------------------------------------------
/// True if kernels of `device` may reach `peer`'s memory (cudaDeviceEnablePeerAccess).
bool peer_enabled(int device, int peer);
/// Forgets the device's flags and its peer access, both ways (cudaDeviceReset).
void reset_device_control(int device);

// ---- work_plan.cpp --------------------------------------------------------------------------
/// How a launch is cut into work items: each block whole, or (for kernels that run their threads
/// in lockstep, one-dimensional blocks) into ranges of `chunk` consecutive threads.
struct work_item_plan {
  unsigned grid_x, grid_y, grid_z;
  unsigned block_x, block_y, block_z;
  long long blocks;  // grid_x * grid_y * grid_z
  int chunk;         // threads of x per work item
  int chunks_per_block;
  bool lockstep;  // read once per launch
  // Consecutive items may run as one lockstep claim: the grid is one row of blocks, so they are
  // consecutive global threads, and the kernel is known to claim.
  bool merge;
  bool cooperative;  // one block per participant, all of them at once
  bool claims;       // lockstep, and the kernel is known to claim: items may be cut below a block
  std::size_t shared_bytes;
  bool poison_shared;  // initcheck: each block's dynamic shared memory starts poisoned
  bool unordered;      // racecheck under ThreadSanitizer (see unordered_threads)
  launch_order order;  // forward: the blocks and their threads in order, else see run_in_order
  long long items() const { return blocks * chunks_per_block; }
};
/// The plan of a valid launch on nworkers participants (lockstep_seen: the kernel's record).
work_item_plan plan_launch(const detail::launch_config& cfg, int nworkers,
                           const std::atomic<bool>& lockstep_seen);

// ---- workers.cpp ----------------------------------------------------------------------------
/// Makes fork wait for the runtime's locks and the child start a pool of its own (workers.cpp);
/// the runtime's records call it as they are made, so that it holds before a first launch too.
void survive_fork();
/// ThreadSanitizer, in a forked child: at its first launch the contexts get fibers made in the
/// child (see workers.cpp); called at each launch.
void tsan_after_fork();
/// A spinning thread's pause.
inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// ---- launch_run.cpp -------------------------------------------------------------------------
/// Runs the launch on the pool; returns the first failure, if any. The configuration is valid.
cudaError_t run_on_pool(const detail::launch_config& cfg, const detail::kernel_entry& kernel);
/// Runs every item of the plan at once, item q on participant q (a cooperative launch's blocks).
void run_at_once(const work_item_plan& plan, const detail::kernel_entry& kernel);
/// The device of the launch running (read by its kernels).
int launch_device();
/// The name of the kernel the pool runs, for reports.
const char* launched_kernel_name();
/// Called by the claim of the first work item the launching thread runs alone, with the length of
/// its gridstride loop and the runs of memory per thread of a claim: a long loop wakes the pool
/// for the rest of the launch at once, and the claim may then be widened to the launching
/// thread's whole share (self().claim_t1, at most max_width threads); many rows make each
/// participant take its share as one claim.
void first_claim(long long elements, long long rows, std::size_t max_width);
/// cudaLimitStackSize of the device of the launch that the calling worker is running.
std::size_t launch_stack_limit();

// ---- launch_errors.cpp ----------------------------------------------------------------------
/// Records e as the failure of the launch that the calling worker is running.
void kernel_error(cudaError_t e);
/// The same for a failure that sticks to the device until cudaDeviceReset.
void kernel_fault(cudaError_t e);

// ---- traps.cpp ------------------------------------------------------------------------------
/// Reports why a work item was left (the GPU's assert line; memcheck's fault and trap reports).
/// located: x's position is the GPU thread's; else only the claimed range holding it is known.
void report_exit(const kernel_exit& x, const char* kernel, bool located);
/// memcheck's report of an exception that escaped a kernel, at the current position.
void report_exception(const char* kernel, const char* what);

// ---- context_pool.cpp -----------------------------------------------------------------------
/// Makes sure the pool of contexts can serve a block of n + 1 threads on stacks for the given
/// cudaLimitStackSize, mapping them now; false, before any thread of the launch has run, if the
/// budget of mappings or the system refuses (the launch is then cudaErrorLaunchOutOfResources).
bool reserve_contexts(int n, std::size_t stack_limit);
/// Gives the contexts the calling worker holds back to the pool, at the end of its part of a
/// launch: an idle worker holds none.
void give_back_worker_contexts();
/// ThreadSanitizer, in a forked child: the contexts' fibers, made in the parent, are dropped (the
/// calling thread's contexts given back), and each context gets one made anew when it next runs a
/// thread (see tsan_after_fork).
void forget_parent_fibers();

// ---- cooperative.cpp --------------------------------------------------------------------------
/// Runs a cooperative launch of the plan on nworkers participants (the launch lock held).
cudaError_t run_cooperative(const work_item_plan& plan, const detail::kernel_entry& kernel,
                            int nworkers, std::size_t stack_limit);
/// A block of the launch ended: the grid barrier no longer waits for it.
void cooperative_block_finished();
/// A block was abandoned (a fault, an exception): every wait at the grid barrier ends.
void cooperative_break();

// ---- the block engine (block_threads.cpp, block_order.cpp: see block_engine.h) --------------
/// Called when an item ends by an exception: its remaining contexts are dropped.
void abandon_item();
/// racecheck under ThreadSanitizer: every thread of a block is a fiber of its own, switched without
/// order; only barriers, warp operations, fences, atomics and the launch's ends order them.
bool unordered_threads();
/// Runs the current block that way (see unordered_threads): each thread on a context of its own,
/// thread 0 too, started and awaited by the worker.
void run_block_unordered();
/// Before a jump out of a kernel: back on the worker's own fiber, which ThreadSanitizer knows the
/// jump's target from (nothing outside ThreadSanitizer).
void back_to_worker_fiber();
/// Runs the block's threads in the order plan.order gives them (not forward), each through the
/// kernel's entry, the block's scheduler keeping that order once a thread synchronises.
void run_in_order(const work_item_plan& plan, long long block);
/// Thrown into the kernel on the worker's stack when none of the block's threads can go on.
struct block_stuck {};
/// Makes the calling thread's block scheduler before it runs kernel code, whose allocations
/// (the scheduler's, and the C library's record of its thread-local destructor) would otherwise
/// be made while a kernel runs.
void prepare_block_scheduler();

// ---- shared.cpp -----------------------------------------------------------------------------
/// True while a shared-variable hook is set (detail::set_shared_hook) or initcheck is on; read as
/// an item begins.
bool watching_shared();
/// Makes the calling thread's record of the variables its block declared before it runs kernel
/// code (as prepare_block_scheduler, and for the same reason).
void prepare_shared_record();

// ---- shared_guards.cpp ----------------------------------------------------------------------
/// Where the calling worker keeps the static __shared__ variable whose thread_local is
/// storage (of bytes, aligned to align), its end at a guard page: the same place for the worker's
/// life. storage itself where no guarded place can be had.
void* guarded_shared(void* storage, std::size_t bytes, std::size_t align);
/// Makes the calling thread's record of its guarded variables before it runs kernel code.
void prepare_shared_guards();
/// True if address is on the guard of one of the calling thread's guarded variables, whose place
/// and size it gives; safe in a signal handler.
bool on_shared_guard(std::uintptr_t address, std::uintptr_t* start, std::size_t* bytes);

// ---- stream.cpp -----------------------------------------------------------------------------
/// cudaSuccess for the default stream (0) and every live stream, else
/// cudaErrorInvalidResourceHandle. Records nothing.
cudaError_t check_stream(cudaStream_t stream);
/// The same for a launch, which also needs a stream of the calling thread's current device.
cudaError_t check_launch_stream(cudaStream_t stream);
/// Under ThreadSanitizer, the order of streams and events, which the host threads that issue and
/// await work see through no lock of their own (each call runs its work when issued): after work
/// on a stream, its order and the device's are released; a wait acquires what it waits for.
void stream_work_done(cudaStream_t stream);
void await_stream(cudaStream_t stream);
void await_device();
/// Destroys the streams and events created while the device was current (cudaDeviceReset).
void release_handles(int device);
/// The handle a call works on: cudaStreamLegacy and cudaStreamPerThread name the default stream
/// (0) of the current device, which every stream's work already keeps order with.
inline cudaStream_t default_stream_of(cudaStream_t stream) {
  return stream == cudaStreamLegacy || stream == cudaStreamPerThread ? nullptr : stream;
}
/// The flags a live stream was created with and its device (0 and the current device for the
/// default stream); false for another handle.
bool stream_facts(cudaStream_t stream, unsigned int* flags, int* device);
/// The lock of the stream and event records (held across fork, see workers.cpp).
std::mutex& handles_mutex();

// ---- stream_attributes.cpp -------------------------------------------------------------------
/// Drops what was set on a stream that is being destroyed (priority, attributes); for the null
/// stream, what was set on the device's default stream (cudaDeviceReset).
void forget_stream_attributes(cudaStream_t stream, int device);

// ---- memory_pools.cpp ------------------------------------------------------------------------
/// The allocation at base is released (cudaFree, cudaFreeAsync, cudaDeviceReset): if a memory pool
/// made it, the pool no longer counts it. Caller holds memory().mu.
void pool_allocation_released(std::uintptr_t base);
/// Destroys the pools created on the device and sets its current pool back to its default one,
/// whose attributes go back to their initial values (cudaDeviceReset).
void reset_memory_pools(int device);

// ---- device_pci.cpp --------------------------------------------------------------------------
/// Where the device sits on the (emulated) PCI bus: every device on a bus of its own, in order.
struct pci_location {
  int domain;
  int bus;
  int device;
};
pci_location pci_location_of(int device);

// ---- stream_queue.cpp -----------------------------------------------------------------------
/// True if work issued now is queued (KIVCUDA_HOST_LAUNCH is not sync, and the caller runs
/// neither a kernel nor queued work, whose issues run at once).
bool queueing();
/// Queues a valid launch; its context is kept (kernel.keep) before the call returns.
/// cudaSuccess, or cudaErrorMemoryAllocation (the last error then) if the copy cannot be made.
cudaError_t queue_launch(const detail::launch_config& cfg, const detail::kernel_entry& kernel);
/// Queues other work on the stream: it runs in stream order, with the issuing thread's device
/// current, and returns its failure. Returns the work's mark.
unsigned long long queue_work(cudaStream_t stream, std::function<cudaError_t()> run);
/// The mark of the last work issued to the stream (0 if none), and of the last work issued.
unsigned long long stream_mark(cudaStream_t stream);
unsigned long long last_mark();
/// The stream was destroyed: its record of marks goes.
void forget_stream(cudaStream_t stream);
/// True if the work up to the mark has run; else lets it start (KIVCUDA_HOST_LAUNCH=deferred
/// holds work until a synchronising call) and returns false.
bool mark_done(unsigned long long mark);
/// Returns once the work up to the mark has run, running it on the calling thread where no
/// other thread has started it. Returns at once inside a kernel or queued work.
void await_mark(unsigned long long mark);
/// What queued work left the calling thread's device: its sticky error, else the first failure
/// of work since the last synchronising call (taken), each recorded as the last error.
cudaError_t queued_error();
/// A synchronising call's wait: all work issued so far, then queued_error().
cudaError_t settle();
/// fork() (see workers.cpp): the queue's work runs first, and its lock, taken after the others,
/// is held across the fork.
void queue_before_fork();
void queue_lock_for_fork();
void queue_after_fork_in_parent();
void queue_after_fork_in_child();

// ---- driver_contexts.cpp -------------------------------------------------------------------
/// The lock of the driver's contexts (held across fork, see workers.cpp).
std::mutex& driver_contexts_mutex();

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_INTERNAL_H
