// Runs a test body on a thread with a 1 MiB stack, as small as a worker thread of a pool
// may get, so that deep input which would exhaust the call stack fails the test.
#pragma once

#include <pthread.h>

#include <gtest/gtest.h>

#include <functional>

namespace tolv::symbols::testing {

inline void on_small_stack(const std::function<void()>& run) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{1} << 20), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&run)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace tolv::symbols::testing
