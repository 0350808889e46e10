// halvora-scan-bench [FOLDER]: times one cycle of the books-folder source,
// Cleanup and then Check, over a books folder of N books for N = 1,000 and
// 10,000, and prints "scan N=1000: X ms" and "scan N=10000: Y ms" (the
// median of three cycles each) and their ratio. Every book is locked by a
// producer's entry, so nothing is handed over and nothing deleted: what is
// timed is reading the folder, the lock files and matching each RMF file's
// image. A ratio near 10 is linear growth; near 100, quadratic. The books
// are made in FOLDER (default: the system's temporary folder) and removed
// again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Enums.h"
#include "KVBBooksSourceThreadUnit.h"
#include "QTK.Log.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 3;

void WriteFile(const fs::path& APath, const std::string& ABytes) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  out << ABytes;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", APath.c_str());
    std::exit(1);
  }
}

// N books as a producer holds them: an RMF file, its image and a lock file
// with the producer's entry.
void MakeBooks(const fs::path& ABooks, int ACount) {
  fs::remove_all(ABooks);
  fs::create_directories(ABooks);
  for (int i = 0; i < ACount; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "C%06d", i);
    WriteFile(ABooks / (std::string(name) + ".rmf"),
              "[MergeMetaData]\r\ndc:identifier=" + std::string(name) + "\r\n[DDP]\r\ncopies=1\r\n");
    WriteFile(ABooks / (std::string(name) + ".iso"), "image");
    WriteFile(ABooks / (std::string(name) + ".processing"), "[Workers]\r\nP1=2024-05-01 10:20:30\r\n");
  }
}

double CycleMilliSeconds(halvora::TKVBBooksSourceThread& ASource) {
  const auto start = std::chrono::steady_clock::now();
  ASource.Cleanup();
  ASource.Check();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [FOLDER]\n", argv[0]);
    return 2;
  }
  const fs::path root = fs::path(argc == 2 ? argv[1] : fs::temp_directory_path().string()) / "halvora-scan-bench";
  const fs::path books = root / "KVBBooks";
  fs::create_directories(root);
  halvora::TJsonObject config = {
      {"Sources", {{"S1", {{"Type", halvora::KVBBooksSourceTypeId}, {"Active", true}}}}},
      {"Paths",
       {{"Books Folder", books.string()},
        {"Image File Folder", (root / "Library").string()},
        {"Database Folder", (root / "Library").string()}}},
  };
  WriteFile(root / "halvora.conf", config.dump(2));
  halvora::OverrideConfigFileName((root / "halvora.conf").string());
  // The lines of one cycle are not what is measured.
  qtk::Log()->SetEnabled(false);

  std::vector<double> medians;
  for (const int count : {1000, 10000}) {
    MakeBooks(books, count);
    auto source = halvora::THalvoraThread::Create<halvora::TKVBBooksSourceThread>(nullptr, "S1");
    std::vector<double> runs;
    for (int run = 0; run < kRuns; ++run) runs.push_back(CycleMilliSeconds(*source));
    std::sort(runs.begin(), runs.end());
    medians.push_back(runs[runs.size() / 2]);
    std::printf("scan N=%d: %.1f ms\n", count, medians.back());
    std::fflush(stdout);
    if (fs::directory_iterator(books) == fs::directory_iterator() ||
        std::distance(fs::directory_iterator(books), fs::directory_iterator()) != 3 * count) {
      std::fprintf(stderr, "the cycle changed the books folder\n");
      return 1;
    }
  }
  std::printf("scan N=10000/N=1000: %.1f\n", medians[1] / medians[0]);
  fs::remove_all(root);
  return 0;
}
