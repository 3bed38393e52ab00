#include "sound/buffered_reader.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace brindlewick::sound {
namespace {

// Reads and seeks across the buffer's edges give the file's bytes at the reported positions.
TEST(BufferedReader, ReadsAndSeeksLikeTheFileItself) {
  char pattern[] = "/tmp/bw-reader-test-XXXXXX";
  const int fd = ::mkstemp(pattern);
  ASSERT_GE(fd, 0);
  std::string content(3 * BufferedReader::kCapacity + 123, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 3);
  ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::lseek(fd, 0, SEEK_SET);
  ::unlink(pattern);

  BufferedReader reader(fd);
  ASSERT_EQ(reader.size(), static_cast<std::int64_t>(content.size()));

  struct Step {
    std::int64_t seek_offset;
    int whence;          // -1: no seek before the read
    std::size_t count;
  };
  const Step steps[] = {
      {0, -1, 12},                                         // fills the buffer
      {-4, SEEK_CUR, 10},                                  // back inside the buffer
      {8000, SEEK_SET, 400},                               // across the buffer's end
      {0, -1, 2 * BufferedReader::kCapacity},              // a large read past the buffer
      {100, SEEK_SET, 50},                                 // before the buffered bytes
      {-60, SEEK_END, 100},                                // runs into the end of the file
      {0, -1, 10},                                         // at the end: nothing
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    const Step& step = steps[i];
    if (step.whence >= 0) {
      ASSERT_TRUE(reader.seek(step.seek_offset, step.whence).has_value());
    }
    const auto start = static_cast<std::size_t>(reader.position());
    std::string got(step.count, '\0');
    const std::size_t n = reader.read(got.data(), step.count);
    got.resize(n);
    EXPECT_EQ(got, content.substr(start, step.count));
    EXPECT_EQ(static_cast<std::size_t>(reader.position()), start + n);
  }
  EXPECT_EQ(reader.last_error(), 0);
  EXPECT_FALSE(reader.seek(-1, SEEK_SET).has_value());
}

}  // namespace
}  // namespace brindlewick::sound
