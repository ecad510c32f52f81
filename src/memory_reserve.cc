#include "memory_reserve.h"

#include <cstdlib>

namespace {

void* reserve = nullptr;

// operator new found no memory: the reserve is given back, so that the
// exception, and the report of the failure, have memory to use, and the
// allocation fails. (Returning would have operator new try again, and the
// run go on without a reserve.)
void give_back_and_fail() {
  std::free(reserve);
  reserve = nullptr;
  throw std::bad_alloc();
}

}  // namespace

MemoryReserve::MemoryReserve() : previous_(std::set_new_handler(give_back_and_fail)) {
  renew();
}

MemoryReserve::~MemoryReserve() {
  std::set_new_handler(previous_);
  std::free(reserve);
  reserve = nullptr;
}

bool MemoryReserve::held() { return reserve != nullptr; }

void MemoryReserve::renew() {
  if (reserve == nullptr) reserve = std::malloc(kMemoryReserveBytes);
}
