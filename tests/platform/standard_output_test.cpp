#include "platform/standard_output.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#endif

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

namespace reelsmith {
namespace {

#ifndef _WIN32
// Everything written comes out in its order, through the buffer and past it.
TEST(StandardOutputBuffer, WritesEverythingInItsOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Read beside the writes: the pipe holds less than is written.
  std::string got;
  std::thread reader([&] {
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
      got.append(chunk, static_cast<std::size_t>(n));
  });
  std::string written;
  {
    StandardOutputBuffer buffer(fds[1]);
    std::ostream out(&buffer);
    // Short lines, then one longer than the buffer, then short ones again.
    for (int k = 0; k < 1000; ++k) out << "line " << k << "\n";
    out << std::string(70000, 'x') << "\n";
    for (int k = 0; k < 10; ++k) out << k;
    out << std::flush;
    EXPECT_TRUE(out.good());
    EXPECT_EQ(buffer.failure(), "");
    for (int k = 0; k < 1000; ++k) written += "line " + std::to_string(k) + "\n";
    written += std::string(70000, 'x') + "\n0123456789";
    close(fds[1]);
  }
  reader.join();
  close(fds[0]);
  EXPECT_EQ(got, written);
}

TEST(StandardOutputBuffer, AFailedWriteIsKeptWithItsCause) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  StandardOutputBuffer buffer(full);
  std::ostream out(&buffer);
  out << "tap: game.tap\n";
  EXPECT_TRUE(out.good());  // held, not yet written
  out << std::flush;
  EXPECT_FALSE(out.good());
  EXPECT_EQ(buffer.failure(), "No space left on device");
  close(full);
}

TEST(StandardOutputBuffer, APipeNobodyReadsIsAFailureWhereSigpipeIsIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const auto old = std::signal(SIGPIPE, SIG_IGN);
  StandardOutputBuffer buffer(fds[1]);
  std::ostream out(&buffer);
  out << "tap: game.tap\n" << std::flush;
  std::signal(SIGPIPE, old);
  EXPECT_FALSE(out.good());
  EXPECT_EQ(buffer.failure(), "Broken pipe");
  close(fds[1]);
}
#endif

}  // namespace
}  // namespace reelsmith
