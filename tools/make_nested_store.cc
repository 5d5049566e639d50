// Writes a store shaped like an attack on the reader's memory: a few small
// zlib files, each decoding to an array nested DEPTH deep that holds ZEROS
// zeros. Every cap accepts them, yet their pretty JSON carries two blanks of
// indentation per level on every line. Prints the documents' retained-size
// estimate (32 bytes per value) and the decoded bytes.
//
//   make_nested_store ROOT FIRST_TIME [FILES [DEPTH [ZEROS]]]
//   defaults: 4 files, 126 deep, 4194177 zeros: together just under the
//   536870912-byte retained-heap cap, each just under the 8388608-byte file cap.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string nested_zeros(unsigned long depth, unsigned long zeros) {
  std::string text(depth, '[');
  text.reserve(2 * depth + 2 * zeros);
  for (unsigned long i = 0; i < zeros; ++i) text += i == 0 ? "0" : ",0";
  text.append(depth, ']');
  return text;
}

std::string compress(const std::string& text) {
  uLongf size = compressBound(static_cast<uLong>(text.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
            static_cast<uLong>(text.size()), Z_BEST_COMPRESSION);
  out.resize(size);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: make_nested_store ROOT FIRST_TIME [FILES [DEPTH [ZEROS]]]\n");
    return 2;
  }
  const std::string root = argv[1];
  const long long first = std::strtoll(argv[2], nullptr, 10);
  const unsigned long files = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4;
  const unsigned long depth = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 126;
  const unsigned long zeros = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 4194177;
  const std::string text = nested_zeros(depth, zeros);
  const std::string bytes = compress(text);
  std::filesystem::create_directories(root);
  for (unsigned long i = 0; i < files; ++i) {
    const std::string dir = root + "/" + std::to_string(1000 + i);
    ::mkdir(dir.c_str(), 0755);
    std::ofstream out(dir + "/" + std::to_string(first + static_cast<long long>(i)) + ".snapshot",
                      std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write under %s\n", dir.c_str());
      return 1;
    }
  }
  std::printf("%lu files of %zu bytes, %zu decoded bytes each, retained estimate %llu bytes\n", files,
              bytes.size(), text.size(), 32ULL * files * (depth + zeros));
  return 0;
}
