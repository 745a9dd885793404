// Rows of different systems run one after another in one process, and a system's idle threads
// may go on using processor time after its last row: libgomp's default wait policy spins for a
// few milliseconds after every parallel region (measured here: about 2.5 ms per thread at 2
// threads, 3 ms at 15). Those would take cores from the row of the next system. So each row says
// whose it is, and when that changes, the row waits (before its timed loop) until the process's
// other threads have used next to no processor time for a moment. Within a system's own rows
// nothing waits: its threads staying warm from one of its loops to the next is its own behaviour.
#ifndef KIVCU_BENCH_IDLE_BETWEEN_SYSTEMS_H
#define KIVCU_BENCH_IDLE_BETWEEN_SYSTEMS_H

#include <sys/resource.h>
#include <time.h>

namespace kivcu_bench {

enum class row_system { kivcuda, openmp, other };

namespace detail {

inline double cpu_seconds(int who) {
  rusage r{};
  getrusage(who, &r);
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) * 1e-6;
}

// Processor time of the process's other threads during a pause of `seconds`.
inline double others_cpu_during(double seconds) {
  const double process0 = cpu_seconds(RUSAGE_SELF);
  const double self0 = cpu_seconds(RUSAGE_THREAD);
  timespec pause{0, static_cast<long>(seconds * 1e9)};
  nanosleep(&pause, nullptr);
  return (cpu_seconds(RUSAGE_SELF) - process0) - (cpu_seconds(RUSAGE_THREAD) - self0);
}

inline row_system& last_system() {
  static row_system last = row_system::other;
  return last;
}

}  // namespace detail

/// Called by a row before its timed loop.
inline void enter_row(row_system s) {
  if (s == detail::last_system()) return;
  detail::last_system() = s;
  // Quiet: under 5 % of one core in a 2 ms window. At most 100 windows, so that a thread that
  // never sleeps (another program's pool) delays the run by 0.2 s per switch, not for ever.
  constexpr double kWindow = 0.002;
  for (int k = 0; k < 100 && detail::others_cpu_during(kWindow) > 0.05 * kWindow; ++k) {
  }
}

}  // namespace kivcu_bench

#endif  // KIVCU_BENCH_IDLE_BETWEEN_SYSTEMS_H
