// The retained-size estimate of the documents a reader run over all accounts
// holds: the store scanned as the reader scans it, caps included, and each
// document charged as the heap cap charges it. Prints documents and bytes.
//
//   store_estimate ROOT FROM TO
#include <cstdio>
#include <cstdlib>

#include "kvostats-cli/bin/kvo_read_snapshot/snapshot_scan.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: store_estimate ROOT FROM TO\n");
    return 2;
  }
  const auto documents = kvostats::scan_snapshots(std::nullopt, std::strtoll(argv[2], nullptr, 10),
                                                  std::strtoll(argv[3], nullptr, 10), argv[1]);
  if (!documents) {
    std::fprintf(stderr, "%s", documents.error().report().c_str());
    return 1;
  }
  unsigned long long estimate = 0;
  for (const auto& doc : *documents) estimate += kvostats::retained_size_estimate(doc);
  std::printf("%zu documents, retained estimate %llu bytes (%.1f MiB)\n", documents->size(), estimate,
              static_cast<double>(estimate) / 1048576.0);
  return 0;
}
