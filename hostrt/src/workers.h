// Between the pool's worker threads (workers.cpp) and a launch's run over them (launch_run.cpp):
// the team of threads, which a launch holds for its whole run, starts when a launch first needs
// it, tells of each launch and waits for its end; the run writes the launch's items and shares
// before it announces them, and each worker then runs its part through run_participant. The
// team knows nothing of work items, and the run nothing of the threads, their waking or waits.
#ifndef KIVCU_HOSTRT_WORKERS_H
#define KIVCU_HOSTRT_WORKERS_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace kivcu_hostrt {
namespace internal {

class worker_team {
 public:
  worker_team();
  ~worker_team() { stop(); }
  worker_team(const worker_team&) = delete;
  worker_team& operator=(const worker_team&) = delete;

  /// Held by a launch for its whole run: one launch runs at a time, and the workers stay its own.
  std::mutex& launch_mutex() { return launch_mu_; }
  /// The participants a launch may use, the launching thread among them (KIVCUDA_HOST_THREADS).
  int threads() const { return wanted_.load(); }
  /// Stops the workers, once no launch runs; the next launch that needs them starts n anew.
  void set_threads(int n);

  // The rest is called with the launch lock held.
  /// True while the workers run (between launches they wait for the next one).
  bool started() const { return !workers_.empty(); }
  /// Starts threads() - 1 workers, unless they run. Called inside a launch's first item as well:
  /// the caller takes the calling thread out of the item for it (see launch_run.cpp).
  void start();
  /// The participants of a launch on the started team: its workers and the launching thread.
  int participants() const { return static_cast<int>(workers_.size()) + 1; }
  /// Tells the workers of the launch whose items the caller has written: each runs
  /// run_participant once for it.
  void announce();
  /// Returns once every worker has finished its part of the launch announced.
  void wait();

  // fork() in the calling process (see workers.cpp).
  void before_fork();
  void after_fork_in_parent();
  void after_fork_in_child();

 private:
  void stop();
  void work(int index, unsigned long long seen);

  std::mutex launch_mu_;  // one launch at a time
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;
  std::atomic<int> wanted_;  // read by launches and worker_threads() while set_threads writes it
  bool quit_ = false;
  // Both written under mu_; also read without it by a watching thread.
  std::atomic<unsigned long long> generation_{0};
  std::atomic<int> active_{0};
  bool watch_ = false;  // set when the workers are started, before they run
};

/// The process's team. Never destroyed, like the memory table: a kernel may be launched from a
/// static object's destructor at exit, and the workers wait on the team until the process ends.
worker_team& team();

/// Defined by the run (launch_run.cpp): runs participant `index`'s part of the launch announced,
/// on the worker of that index.
void run_participant(int index);

}  // namespace internal
}  // namespace kivcu_hostrt

#endif  // KIVCU_HOSTRT_WORKERS_H
