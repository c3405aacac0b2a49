// GoogleTest's Notification, for a toolchain whose C++ library has no std::mutex (the
// win32 threads model of MinGW-w64). GoogleTest uses it only to test its own threads; the
// tests here run on one thread, so there is never anything to wait for.
#ifndef TRELVAN_TESTS_WINDOWS_GTEST_NOTIFICATION_H_
#define TRELVAN_TESTS_WINDOWS_GTEST_NOTIFICATION_H_

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing::internal {

class Notification {
 public:
  void Notify() {}
  void WaitForNotification() {}
};

}  // namespace testing::internal

#endif  // TRELVAN_TESTS_WINDOWS_GTEST_NOTIFICATION_H_
