// The floor a snapshot query is measured against: list the store like the
// reader does and only read and inflate every snapshot file in the range,
// throwing the bytes away: one thread, zlib at its fastest, each file whole
// into a buffer of the per-file cap. Prints the files and decoded bytes it saw.
//
//   inflate_floor ROOT FROM TO [UID]
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The reader's per-file cap on decoded bytes.
constexpr std::size_t OUTPUT_CAP = 8388608;

// zlib at its fastest: the whole file in memory, then one inflate call into
// an output buffer of the per-file cap.
unsigned long long inflate_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  static std::vector<unsigned char> in(1 << 20);
  static std::vector<unsigned char> out(OUTPUT_CAP);
  std::size_t size = 0;
  ssize_t n;
  while ((n = ::read(fd, in.data() + size, in.size() - size)) > 0) {
    size += static_cast<std::size_t>(n);
    if (size == in.size()) in.resize(in.size() * 2);
  }
  ::close(fd);
  const bool zlib = size >= 2 && (in[0] & 0x0F) == 8 && (in[0] * 256 + in[1]) % 31 == 0;
  if (!zlib) return size;
  z_stream z{};
  inflateInit(&z);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  const unsigned long long decoded = out.size() - z.avail_out;
  inflateEnd(&z);
  return decoded;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    ::closedir(d);
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: inflate_floor ROOT FROM TO [UID]\n");
    return 2;
  }
  const std::string root = argv[1];
  const long long from = std::strtoll(argv[2], nullptr, 10);
  const long long to = std::strtoll(argv[3], nullptr, 10);
  const std::vector<std::string> accounts = argc > 4 ? std::vector<std::string>{argv[4]} : entries(root);
  unsigned long long files = 0, decoded = 0;
  for (const std::string& account : accounts) {
    const std::string dir = root + "/" + account;
    for (const std::string& name : entries(dir)) {
      const long long t = std::strtoll(name.c_str(), nullptr, 10);
      if (t < from || t > to) continue;
      ++files;
      decoded += inflate_file(dir + "/" + name);
    }
  }
  std::printf("%llu files, %llu decoded bytes\n", files, decoded);
  return 0;
}
