// Stands in for the desktop's URL opener (or for the browser that xdg-open starts): appends a
// record of its call to the file named by SIGNIN_OPENER_LOG, then exits with the code in
// SIGNIN_OPENER_EXIT ("kill" ends it by SIGKILL instead).
//
// A record: the kind of standard input, output and error ("null", "other" or "closed"), one
// line each; the number of arguments on a line; then each argument as its length on a line,
// its bytes and a line feed.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string stream_kind(int fd) {
  struct stat of_fd, of_null;
  if (fstat(fd, &of_fd) != 0) return "closed";
  if (stat("/dev/null", &of_null) == 0 && S_ISCHR(of_fd.st_mode) && of_fd.st_rdev == of_null.st_rdev)
    return "null";
  return "other";
}

}  // namespace

int main(int argc, char** argv) {
  std::string record;
  for (int fd = 0; fd < 3; ++fd) record += stream_kind(fd) + "\n";
  record += std::to_string(argc - 1) + "\n";
  for (int i = 1; i < argc; ++i) {
    record += std::to_string(std::strlen(argv[i])) + "\n";
    record += argv[i];
    record += "\n";
  }
  if (const char* log = std::getenv("SIGNIN_OPENER_LOG")) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) return 120;
      close(fd);
    }
  }
  const char* exit_with = std::getenv("SIGNIN_OPENER_EXIT");
  if (exit_with && std::strcmp(exit_with, "kill") == 0) raise(SIGKILL);
  return exit_with ? std::atoi(exit_with) : 0;
}
