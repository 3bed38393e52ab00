#pragma once
// A readable, repositionable byte stream over an open file with an 8192-byte read buffer.
// It owns the file descriptor and closes it when it goes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace brindlewick::sound {

class BufferedReader {
 public:
  static constexpr std::size_t kCapacity = 8192;

  explicit BufferedReader(int fd);
  BufferedReader(BufferedReader&& other) noexcept;
  BufferedReader& operator=(BufferedReader&& other) noexcept;
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;
  ~BufferedReader();

  // Reads up to `count` bytes; fewer only at the end of the file or on an error.
  std::size_t read(void* destination, std::size_t count);
  // Moves to a new position (`whence` as for lseek); nothing on an error.
  std::optional<std::int64_t> seek(std::int64_t offset, int whence);
  std::int64_t position() const noexcept { return file_position_ - static_cast<std::int64_t>(end_ - begin_); }
  std::optional<std::int64_t> size() const;
  // The error number of the last failed read or seek, 0 when none failed.
  int last_error() const noexcept { return last_error_; }

 private:
  void close() noexcept;
  std::size_t read_from_file(unsigned char* destination, std::size_t count);

  int fd_ = -1;
  std::unique_ptr<unsigned char[]> buffer_;
  std::size_t begin_ = 0;             // next unread byte of the buffer
  std::size_t end_ = 0;               // end of the buffered bytes
  std::int64_t file_position_ = 0;    // the descriptor's offset: just after the buffered bytes
  int last_error_ = 0;
};

}  // namespace brindlewick::sound
