/*
 * Runs a check over a list of points in forked processes and gathers the reasons for failure in
 * the order of the points. The parent maps the shared table before it forks, so parent and workers
 * see the same counter and verdicts. It reads the verdicts only after waiting for its workers, and
 * a point whose verdict was never marked done is reported as unchecked, not passed.
 */
#include "workers.h"

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

namespace every_instant {

namespace {

struct Verdict {
  std::atomic<int> Done{0};
  char Reason[244]{};
};

// The counter, then one verdict per point, in memory that every worker shares.
class SharedTable {
 public:
  explicit SharedTable(std::size_t points)
      : size_(sizeof(std::atomic<std::size_t>) +
              std::max<std::size_t>(points, 1) * sizeof(Verdict)),
        memory_(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0)) {
    if (memory_ == MAP_FAILED) return;
    next_ = new (memory_) std::atomic<std::size_t>{0};
    verdicts_ =
        new (static_cast<char*>(memory_) + sizeof(std::atomic<std::size_t>)) Verdict[points];
  }
  SharedTable(const SharedTable&) = delete;
  SharedTable& operator=(const SharedTable&) = delete;
  ~SharedTable() {
    if (memory_ != MAP_FAILED) munmap(memory_, size_);
  }

  bool Usable() const { return memory_ != MAP_FAILED; }
  // Hands each index to one worker only, so Reason needs no lock. The counter runs past the end:
  // with 3 points and 2 workers, 3 and 4 are the indices that stop them.
  std::size_t TakeNext() { return next_->fetch_add(1); }
  Verdict& At(std::size_t index) { return verdicts_[index]; }

 private:
  // Must stay declared before memory_, whose initializer uses it.
  std::size_t size_;
  void* memory_;
  std::atomic<std::size_t>* next_ = nullptr;
  Verdict* verdicts_ = nullptr;
};

static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<std::size_t>::is_always_lock_free,
              "the counters are shared between processes");

[[noreturn]] void Work(SharedTable& table, const std::vector<std::size_t>& points,
                       const PointCheck& check) {
  const ChildWatch watch;
  for (;;) {
    const std::size_t index = table.TakeNext();
    if (index >= points.size()) break;
    const std::string reason = check(points[index], watch);
    Verdict& verdict = table.At(index);
    // Cuts the reason to 243 characters; the zero-filled array keeps its terminator.
    reason.copy(verdict.Reason, sizeof verdict.Reason - 1);
    // Stored last, so a worker that dies earlier leaves 0 here.
    verdict.Done.store(1);
  }
  // Skips exit handlers and the flushing of stdio buffers inherited from the parent, which would
  // otherwise be written twice.
  _exit(0);
}

}  // namespace

std::vector<std::string> CheckInWorkers(const std::vector<std::size_t>& points, int jobs,
                                        const PointCheck& check) {
  SharedTable table(points.size());
  if (!table.Usable()) {
    std::vector<std::string> unchecked(points.size(), "not checked: no shared memory");
    return unchecked;
  }

  std::vector<pid_t> workers;
  for (int i = 0; i < std::max(jobs, 1); ++i) {
    const pid_t worker = fork();
    if (worker == 0) Work(table, points, check);
    if (worker > 0) workers.push_back(worker);
  }
  for (const pid_t worker : workers) {
    int status = 0;
    while (waitpid(worker, &status, 0) < 0 && errno == EINTR) {
    }
  }

  std::vector<std::string> reasons;
  reasons.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Verdict& verdict = table.At(i);
    reasons.emplace_back(verdict.Done.load() != 0 ? verdict.Reason
                                                  : "not checked: its worker process died");
  }
  return reasons;
}

}  // namespace every_instant
