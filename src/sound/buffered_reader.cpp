#include "sound/buffered_reader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace brindlewick::sound {

BufferedReader::BufferedReader(int fd) : fd_(fd), buffer_(std::make_unique<unsigned char[]>(kCapacity)) {}

BufferedReader::BufferedReader(BufferedReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffer_(std::move(other.buffer_)),
      begin_(std::exchange(other.begin_, 0)),
      end_(std::exchange(other.end_, 0)),
      file_position_(std::exchange(other.file_position_, 0)),
      last_error_(std::exchange(other.last_error_, 0)) {}

BufferedReader& BufferedReader::operator=(BufferedReader&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffer_ = std::move(other.buffer_);
    begin_ = std::exchange(other.begin_, 0);
    end_ = std::exchange(other.end_, 0);
    file_position_ = std::exchange(other.file_position_, 0);
    last_error_ = std::exchange(other.last_error_, 0);
  }
  return *this;
}

BufferedReader::~BufferedReader() { close(); }

void BufferedReader::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::size_t BufferedReader::read_from_file(unsigned char* destination, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd_, destination, count);
    if (n >= 0) {
      file_position_ += n;
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      last_error_ = errno;
      return 0;
    }
  }
}

std::size_t BufferedReader::read(void* destination, std::size_t count) {
  auto* out = static_cast<unsigned char*>(destination);
  std::size_t done = 0;
  while (done < count) {
    if (begin_ == end_) {
      // Large reads skip the buffer, as nothing of them would be kept.
      if (count - done >= kCapacity) {
        begin_ = end_ = 0;  // the buffer no longer holds the bytes before the file offset
        std::size_t n = read_from_file(out + done, count - done);
        if (n == 0) break;
        done += n;
        continue;
      }
      begin_ = 0;
      end_ = read_from_file(buffer_.get(), kCapacity);
      if (end_ == 0) break;
    }
    std::size_t n = std::min(count - done, end_ - begin_);
    std::memcpy(out + done, buffer_.get() + begin_, n);
    begin_ += n;
    done += n;
  }
  return done;
}

std::optional<std::int64_t> BufferedReader::seek(std::int64_t offset, int whence) {
  std::int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = position() + offset; break;
    case SEEK_END: {
      auto total = size();
      if (!total) return std::nullopt;
      target = *total + offset;
      break;
    }
    default: last_error_ = EINVAL; return std::nullopt;
  }
  if (target < 0) {
    last_error_ = EINVAL;
    return std::nullopt;
  }
  // A target inside the buffered bytes only moves the cursor.
  const std::int64_t buffer_start = file_position_ - static_cast<std::int64_t>(end_);
  if (target >= buffer_start && target <= file_position_) {
    begin_ = static_cast<std::size_t>(target - buffer_start);
    return target;
  }
  if (::lseek(fd_, target, SEEK_SET) < 0) {
    last_error_ = errno;
    return std::nullopt;
  }
  begin_ = end_ = 0;
  file_position_ = target;
  return target;
}

std::optional<std::int64_t> BufferedReader::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::nullopt;
  return static_cast<std::int64_t>(info.st_size);
}

}  // namespace brindlewick::sound
