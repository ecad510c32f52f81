#include "memory_reserve.h"

#include <gtest/gtest.h>

#include <new>

namespace {

void previous_handler() { throw std::bad_alloc(); }

// When operator new finds no memory it calls the new-handler: the reserve
// is then given back, for the exception and the report, and the allocation
// fails rather than trying again.
TEST(MemoryReserve, IsGivenBackWhenMemoryRunsOutAndTheAllocationFails) {
  std::set_new_handler(previous_handler);
  {
    const MemoryReserve reserve;
    ASSERT_TRUE(MemoryReserve::held());
    const std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, previous_handler);
    EXPECT_THROW(handler(), std::bad_alloc);
    EXPECT_FALSE(MemoryReserve::held());
    MemoryReserve::renew();
    EXPECT_TRUE(MemoryReserve::held());
  }
  EXPECT_FALSE(MemoryReserve::held());
  EXPECT_EQ(std::get_new_handler(), previous_handler);
  std::set_new_handler(nullptr);
}

}  // namespace
