// A little memory set aside while a run lasts, and given back the moment
// memory runs out, so that the failure can still be told. Throwing
// std::bad_alloc needs memory of its own: the C++ runtime keeps a reserve
// for it, but a process started under a tight limit (ulimit -v) may not
// have been able to make one, and would then abort instead of reporting
// "Out of memory".
#ifndef RAWPEEL_MEMORY_RESERVE_H_
#define RAWPEEL_MEMORY_RESERVE_H_

#include <cstddef>
#include <new>

constexpr std::size_t kMemoryReserveBytes = std::size_t{64} << 10;

class MemoryReserve {
 public:
  // Sets the reserve aside, where memory allows, and has operator new give
  // it back before it fails.
  MemoryReserve();
  MemoryReserve(const MemoryReserve&) = delete;
  MemoryReserve& operator=(const MemoryReserve&) = delete;
  // Gives the reserve back and puts back the new-handler there was before.
  ~MemoryReserve();

  // True while the reserve is set aside.
  static bool held();

  // Sets the reserve aside again after a failure was reported, where memory
  // allows, for a run that goes on (--info of several inputs).
  static void renew();

 private:
  std::new_handler previous_;
};

#endif  // RAWPEEL_MEMORY_RESERVE_H_
