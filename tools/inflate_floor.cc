// The floor a snapshot query is measured against: list the store like the
// reader does and only read and inflate every snapshot file in the range,
// throwing the bytes away. Prints the files and decoded bytes it saw.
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

unsigned long long inflate_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return 0;
  static unsigned char in[32768];
  static unsigned char out[8192];
  unsigned long long decoded = 0;
  ssize_t n = ::read(fd, in, sizeof in);
  const bool zlib = n >= 2 && (in[0] & 0x0F) == 8 && (in[0] * 256 + in[1]) % 31 == 0;
  if (!zlib) {
    while (n > 0) {
      decoded += static_cast<unsigned long long>(n);
      n = ::read(fd, in, sizeof in);
    }
    ::close(fd);
    return decoded;
  }
  z_stream z{};
  inflateInit(&z);
  int rc = Z_OK;
  while (n > 0 && rc != Z_STREAM_END) {
    z.next_in = in;
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && rc != Z_STREAM_END) {
      z.next_out = out;
      z.avail_out = sizeof out;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) break;
      decoded += sizeof out - z.avail_out;
    }
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    n = ::read(fd, in, sizeof in);
  }
  inflateEnd(&z);
  ::close(fd);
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
