#include "shell/services.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

using namespace pelto;

// The watcher thread is started through start_thread_or_stop: a thread that
// cannot be started stops the program with its fixed message, a started one
// lets start-up go on.
TEST(StartThread, NoThreadIsAFatalStopWithItsMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(start_thread_or_stop([] { throw std::system_error(EAGAIN, std::generic_category()); }),
               "failed to spawn thread");
  bool started = false;
  start_thread_or_stop([&] { started = true; });
  EXPECT_TRUE(started);
}
