/*
 * Installs an update package into the running program's own tree. It finds the tree from the
 * running executable, unpacks the .tar.gz package through libarchive into a hidden staging folder
 * beside the tree, and checks the staged program and version file. It then syncs the staging
 * folder's filesystem and swaps the staged tree with the live tree in one renameat2 exchange. Each
 * member's path, type and size are checked before the member is written, and any failure after the
 * staging folder exists removes that folder. Steps are reported through the target's on_step
 * callback as they are reached.
 */
#include "services/updater/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// Each wrapper frees its libarchive handle on every return path of unpack.
struct ArchiveReader {
  archive* a = archive_read_new();
  ~ArchiveReader() { archive_read_free(a); }
};
struct ArchiveWriter {
  archive* a = archive_write_disk_new();
  ~ArchiveWriter() { archive_write_free(a); }
};

// Splits a relative path into its parts; false for an absolute path or one with "..".
bool relative_parts(std::string_view path, std::vector<std::string_view>& parts) {
  // Empty and absolute paths are refused, while "." and empty parts between slashes are dropped,
  // so "./a//b/" gives a and b.
  if (path.empty() || path.front() == '/') return false;
  while (!path.empty()) {
    auto slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

// Whether a symbolic link at `member` pointing to `target` stays inside the tree.
bool link_stays_inside(std::string_view member, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> parts;
  if (!relative_parts(member, parts) || parts.empty()) return false;
  // Depth counts the folders below the root that the link's path has reached. For "a/b/l" it
  // starts at 2: "../../x" brings it to 0 and stays inside, but a third ".." makes it negative and
  // fails.
  long depth = static_cast<long>(parts.size()) - 1;  // the link's own folder
  while (!target.empty()) {
    auto slash = target.find('/');
    std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (--depth < 0) return false;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

std::string trimmed_file(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  std::string text = out.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

void reach(const InstallTarget& target, InstallStep step) {
  if (target.on_step) target.on_step(step);
}

Status unpack(const std::string& package, const fs::path& staging, const InstallTarget& install) {
  const uint64_t max_bytes = install.max_bytes;
  ArchiveReader reader;
  archive_read_support_filter_gzip(reader.a);
  archive_read_support_format_tar(reader.a);
  if (archive_read_open_filename(reader.a, package.c_str(), 1 << 16) != ARCHIVE_OK)
    return make_error("the update package is not a .tar.gz archive");
  ArchiveWriter writer;
  // On top of the checks below, libarchive is asked to refuse writing through symbolic links or
  // along ".." paths, and to restore times and permissions.
  archive_write_disk_set_options(writer.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                               ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  uint64_t total = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(reader.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return make_error(std::string("the update package cannot be read: ") + archive_error_string(reader.a));
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    std::vector<std::string_view> parts;
    if (!relative_parts(name, parts)) return make_error("the update package holds a member outside its tree: " + name);
    // A member with no path parts is skipped without being written or counted.
    if (parts.empty()) continue;  // "./"
    const auto type = archive_entry_filetype(entry);
    // Hard links are refused before the type test, whatever type the entry reports.
    if (archive_entry_hardlink(entry)) return make_error("the update package holds a hard link: " + name);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target))
        return make_error("the update package holds a link that leads outside its tree: " + name);
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return make_error("the update package holds a special file: " + name);
    }
    const auto size = archive_entry_size(entry);
    // The size is checked both alone and as a running total against max_bytes before it is added.
    // With the default 2 GiB bound, two 1.5 GiB members fail at the second.
    if (size < 0 || static_cast<uint64_t>(size) > max_bytes || total + static_cast<uint64_t>(size) > max_bytes)
      return make_error("the update package is too large");
    total += static_cast<uint64_t>(size);
    // Masking with 0755 clears setuid, setgid and sticky bits as well as group and other write
    // permission.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    const std::string destination = (staging / name).string();
    // The member is written under the staging folder by handing libarchive its full destination
    // path.
    archive_entry_set_pathname(entry, destination.c_str());
    if (archive_write_header(writer.a, entry) != ARCHIVE_OK)
      return make_error(std::string("cannot unpack the update package: ") + archive_error_string(writer.a));
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    while ((r = archive_read_data_block(reader.a, &block, &length, &offset)) == ARCHIVE_OK) {
      if (archive_write_data_block(writer.a, block, length, offset) != ARCHIVE_OK)
        return make_error(std::string("cannot unpack the update package: ") + archive_error_string(writer.a));
    }
    // The read loop stops on any result that is not OK, and only EOF means the member was read
    // whole.
    if (r != ARCHIVE_EOF) return make_error(std::string("the update package cannot be read: ") + archive_error_string(reader.a));
    if (archive_write_finish_entry(writer.a) != ARCHIVE_OK)
      return make_error(std::string("cannot unpack the update package: ") + archive_error_string(writer.a));
    reach(install, InstallStep::member_unpacked);
  }
  if (archive_write_close(writer.a) != ARCHIVE_OK)
    return make_error(std::string("cannot unpack the update package: ") + archive_error_string(writer.a));
  return {};
}

Status check_staged(const fs::path& staging, const InstallTarget& target, const std::string& version) {
  struct stat st {};
  const fs::path program = staging / target.executable;
  // lstat is used so that a symbolic link at the program's path fails the regular-file test even
  // when it points to an executable.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(program.c_str(), X_OK) != 0)
    return make_error("the update package has no program " + target.executable);
  if (trimmed_file(staging / "VERSION") != version)
    return make_error("the update package's version file does not name the offered version " + version);
  return {};
}

}  // namespace

Result<InstallTarget> running_install_target() {
  std::error_code ec;
  // /proc/self/exe names the running executable; if it cannot be read, the installation is treated
  // as unable to update itself.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return make_error(kNotSelfUpdating);
  // An executable at <tree>/bin/prog gives <tree>.
  fs::path root = exe.parent_path().parent_path();
  if (!fs::is_regular_file(root / "VERSION", ec)) return make_error(kNotSelfUpdating);
  // The parent must be writable because the staging folder is made there and the exchange renames
  // inside it.
  if (::access(root.c_str(), W_OK) != 0 || ::access(root.parent_path().c_str(), W_OK) != 0)
    return make_error(kNotSelfUpdating);
  InstallTarget target;
  target.root = root.string();
  target.executable = fs::relative(exe, root, ec).string();
  return target;
}

Status install_into(const InstallTarget& target, const std::string& path, const std::string& version) {
  const fs::path root(target.root);
  if (::access(root.parent_path().c_str(), W_OK) != 0) return make_error(kNotSelfUpdating);
  // A tree at /x/app gives /x/.app.staging, in the same folder, so the exchange stays on one
  // filesystem.
  const fs::path staging = root.parent_path() / ("." + root.filename().string() + ".staging");
  std::error_code ec;
  fs::remove_all(staging, ec);  // what an interrupted install left
  if (!fs::create_directory(staging, ec)) return make_error("cannot make the staging folder " + staging.string());
  // Removes the staging folder and passes the status through unchanged.
  auto fail = [&](Status status) {
    fs::remove_all(staging, ec);
    return status;
  };
  reach(target, InstallStep::staging_made);
  if (auto unpacked = unpack(path, staging, target); !unpacked.ok()) return fail(std::move(unpacked));
  if (auto checked = check_staged(staging, target, version); !checked.ok()) return fail(std::move(checked));
  reach(target, InstallStep::checked);
  // The new tree's bytes reach the disk before the exchange makes it the tree.
  if (int fd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
    ::syncfs(fd);
    ::close(fd);
  }
  reach(target, InstallStep::synced);
  // One atomic exchange: the tree's path holds the old tree or the new one, never neither.
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0)
    return fail(make_error("cannot put the new tree in place of " + target.root));
  reach(target, InstallStep::exchanged);
  fs::remove_all(staging, ec);  // the old tree
  reach(target, InstallStep::removed);
  return {};
}

Status install_package(const std::string& path, const std::string& version) {
  auto target = running_install_target();
  if (!target) return std::move(target).take_error();
  return install_into(*target, path, version);
}

}  // namespace shell::updater
