// Shared by the tests of the store scan and the store stream: snapshot stores
// built in a temporary directory, directory listings made to fail part-way,
// and the diagnostic events a run emits.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "kvostats-cli/bin/kvo_read_snapshot/diagnostics.h"
#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_file.h"
#include "kvostats-core/base/unique_fd.h"
#include "kvostats-core/testing/test_support.h"

// Directory listings that fail part-way: the directory named by
// failing_listing fails with EIO once it has delivered failing_after entries.
// The scan's own thread is the only caller of readdir.
inline std::string failing_listing;
inline std::size_t failing_after = 0;
inline std::map<DIR*, std::size_t> delivered;

inline bool listing_fails(DIR* dir) {
  if (failing_listing.empty()) return false;
  char target[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(::dirfd(dir));
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  return n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == failing_listing &&
         delivered[dir]++ >= failing_after;
}

// One definition per test program: include this header in one file only.
extern "C" dirent* readdir(DIR* dir) {
  static const auto real = reinterpret_cast<dirent* (*)(DIR*)>(::dlsym(RTLD_NEXT, "readdir"));
  if (listing_fails(dir)) {
    errno = EIO;
    return nullptr;
  }
  return real(dir);
}

namespace kvostats::testing {

namespace fs = std::filesystem;

struct Event {
  Level level;
  std::string target;
  std::string message;
  bool operator==(const Event&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << static_cast<int>(e.level) << " " << e.target << " " << e.message;
}

// Records every event while installed.
class CapturedEvents final : public EventSink {
 public:
  CapturedEvents() { install_event_sink(this); }
  ~CapturedEvents() override { install_event_sink(nullptr); }
  bool enabled(Level, std::string_view) const override { return true; }
  void write(Level level, std::string_view target, std::string_view message) override {
    events.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<Event> events;
};

// Plain open/write: tests create tens of thousands of files.
inline void put(const std::string& path, std::string_view content) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd) << path;
  ASSERT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
}

inline std::string mkdir_in(const TempDir& dir, const std::string& name) {
  const std::string path = (dir / name).string();
  fs::create_directories(path);
  return path;
}

// Names of a directory's entries in the order the system lists them.
inline std::vector<std::string> listing_order(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  while (const dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
  ::closedir(dir);
  return names;
}

// A store of a few thousand files of six accounts: documents with tied and
// missing dump times, plain ones, unreadable, truncated and over-cap ones, a
// link and a directory named like snapshots.
inline void fill_mixed_store(const TempDir& store) {
  const std::string over_cap = zlib_compress('"' + std::string(PER_FILE_DECOMPRESSED_CAP, 'a') + '"');
  for (int account = 1000; account < 1006; ++account) {
    const std::string dir = mkdir_in(store, std::to_string(account));
    for (int i = 0; i < 500; ++i) {
      const std::string path = dir + "/" + std::to_string(i) + ".snapshot";
      const std::string doc = "{\"id\": \"" + std::to_string(account) + "/" + std::to_string(i) +
                              "\", \"dump_time\": " + std::to_string(i % 40) + ", \"uid\": " +
                              std::to_string(account % 3) + ", \"incident_start_time\": " +
                              std::to_string(i / 100) + ", \"snap_sql\": [[0, 0, \"" +
                              std::string(static_cast<std::size_t>(i % 7) * 50, 'q') + "\"]]}";
      if (i % 97 == 3) put(path, over_cap);
      else if (i % 17 == 5) put(path, "unreadable");
      else if (i % 23 == 7) put(path, zlib_compress(doc).substr(0, 20));
      else if (i % 10 == 0) put(path, doc);
      else if (i % 31 == 1) put(path, R"({"id": "no dump time"})");
      else put(path, zlib_compress(doc));
    }
    fs::create_directory(dir + "/600.snapshot");
    fs::create_symlink(dir + "/1.snapshot", dir + "/601.snapshot");
  }
}

}  // namespace kvostats::testing
