#include "kvostats-core/caller_identity.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "kvostats-core/base/account_db.h"
#include "kvostats-core/base/fd_io.h"
#include "kvostats-core/base/os_error.h"
#include "kvostats-core/base/trimmed_lines.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/base/utf8.h"

namespace kvostats {
namespace {

// "/proc/self" points at the process id in decimal; anything this long is not one.
constexpr std::size_t SELF_LINK_BUFFER = 32;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

bool on_procfs(int fd) {
  struct statfs fs {};
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROCFS_TYPE;
}

OsResult<ino_t> inode_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return last_os_error();
  return st.st_ino;
}

// The inode number that the listing of directory `dir_fd` gives for `name`.
// A file mounted over the entry shows its own inode to fstat, while the
// listing still gives the one procfs made for that name. ENOENT when the
// listing lacks the name.
OsResult<ino_t> listed_inode(int dir_fd, const std::string& name) {
  // A descriptor of its own, so the listing starts at the beginning.
  UniqueFd fd(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_os_error();
  UniqueDir dir(::fdopendir(fd.get()));
  if (!dir) return last_os_error();
  fd.release();
  while (const dirent* entry = ::readdir(dir.get())) {
    if (name == entry->d_name) return entry->d_ino;
  }
  return std::unexpected(OsError{ENOENT});
}

OsResult<std::string> read_to_end(int fd) {
  std::string data;
  char buf[4096];
  for (;;) {
    const auto n = read_some(fd, buf, sizeof buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return data;
    data.append(buf, *n);
  }
}

// Whether `fd` is the file procfs lists as `name` in the directory `dir_fd`.
bool is_listed_as(int fd, int dir_fd, const std::string& name) {
  const auto inode = inode_of(fd);
  const auto listed = listed_inode(dir_fd, name);
  return inode && listed && *inode == *listed;
}

// This process's directory under procfs, verified to be the one procfs lists
// under the name that "self" gives.
UniqueFd open_own_process_dir(int proc_fd) {
  char target[SELF_LINK_BUFFER];
  const ssize_t n = ::readlinkat(proc_fd, "self", target, sizeof target);
  if (n < 0 || static_cast<std::size_t>(n) >= sizeof target) return {};
  const std::string pid_name(target, static_cast<std::size_t>(n));
  if (!is_valid_utf8(pid_name)) return {};

  UniqueFd pid_dir(::openat(proc_fd, pid_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!pid_dir || !on_procfs(pid_dir.get()) || !is_listed_as(pid_dir.get(), proc_fd, pid_name)) return {};
  return pid_dir;
}

// The uid_map of the process directory, verified the same way.
UniqueFd open_uid_map(int pid_dir_fd) {
  UniqueFd map(::openat(pid_dir_fd, "uid_map", O_RDONLY | O_CLOEXEC));
  if (!map || !on_procfs(map.get()) || !is_listed_as(map.get(), pid_dir_fd, "uid_map")) return {};
  return map;
}

}  // namespace

bool uid_map_is_identity(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  std::optional<std::string_view> only_line;
  for (const std::string_view line : TrimmedLines(text)) {
    if (line.empty()) continue;
    if (only_line) return false;
    only_line = line;
  }
  if (!only_line) return false;
  const auto fields = split_unicode_white_space(*only_line);
  return fields.size() == 3 && fields[0] == "0" && fields[1] == "0" && fields[2] == "4294967295";
}

bool in_initial_user_namespace(std::string_view proc_root) {
  const std::string root(proc_root);
  const UniqueFd proc(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc || !on_procfs(proc.get())) return false;
  const UniqueFd pid_dir = open_own_process_dir(proc.get());
  if (!pid_dir) return false;
  const UniqueFd map = open_uid_map(pid_dir.get());
  if (!map) return false;
  const auto text = read_to_end(map.get());
  return text && uid_map_is_identity(*text);
}

std::optional<std::string> user_name_for_uid(std::uint32_t uid) {
  const auto entry = account_by_uid(uid);
  if (!entry || !*entry) return std::nullopt;
  return (*entry)->name;
}

}  // namespace kvostats
