// halvora-file-bench FOLDER: measures whole-file copies and digests of a
// 1 GiB file against cp and md5sum, side by side in one run, and prints the
// ratio of the medians of three runs for each:
//   CopyFile/cp, CopyFile+verify/(cp+2*md5sum), FileMD5/md5sum
// A ratio below 1 means we are faster. The file is made in FOLDER and
// removed again.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "QTK.Misc.h"

namespace {

// With three runs the median is the second-smallest time.
constexpr int kRuns = 3;
// One GiB, 1,073,741,824 bytes, written as 1024 blocks of 1 MiB by MakeFile.
constexpr size_t kFileSize = size_t{1} << 30;

// steady_clock never goes back, so a change of the wall clock during a step cannot change its
// time.
double Seconds(const std::function<void()>& AStep) {
  const auto start = std::chrono::steady_clock::now();
  AStep();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its values by copy, so sorting leaves the caller's order alone; for three values it
// returns index 3/2 = 1.
double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues[AValues.size() / 2];
}

// Single quotes for the shell: each quote inside becomes '\'' (close, escaped quote, reopen), so
// a'b gives 'a'\''b'.
std::string Quoted(const std::string& APath) {
  std::string out = "'";
  for (char c : APath) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Any non-zero status ends the bench with status 1, so a failed cp or md5sum never becomes a time.
void Run(const std::string& ACommand) {
  if (std::system(ACommand.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", ACommand.c_str());
    std::exit(1);
  }
}

// A fixed seed writes the same bytes on every run. The stream is checked only after the last
// block, since a failed write leaves it failed.
void MakeFile(const std::string& APath) {
  std::ofstream out(APath, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(20240501);
  std::vector<uint64_t> block((size_t{1} << 20) / sizeof(uint64_t));
  for (size_t written = 0; written < kFileSize; written += block.size() * sizeof(uint64_t)) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(uint64_t)));
  }
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", APath.c_str());
    std::exit(1);
  }
}

void Report(const char* AName, const std::vector<double>& AOurs, const std::vector<double>& ATheirs) {
  const double ours = Median(AOurs), theirs = Median(ATheirs);
  std::printf("%s %.2f (%.3f s against %.3f s)\n", AName, ours / theirs, ours, theirs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string source = folder + "/halvora-bench-source.bin";
  const std::string ours = folder + "/halvora-bench-ours.bin";
  const std::string theirs = folder + "/halvora-bench-cp.bin";
  // The source is made once, outside the timed steps.
  MakeFile(source);
  const std::string md5sum = "md5sum " + Quoted(source) + " >/dev/null";
  // --reflink=never makes cp copy the data, not share blocks with the source.
  const std::string cp = "cp --reflink=never " + Quoted(source) + " " + Quoted(theirs);

  std::vector<double> copyOurs, copyTheirs, verifyOurs, verifyTheirs, md5Ours, md5Theirs;
  for (int run = 0; run < kRuns; ++run) {
    // Both targets go before each copy, so each side copies to a file that does not yet exist.
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    copyOurs.push_back(Seconds([&] { qtk::CopyFile(source, ours, false, false); }));
    copyTheirs.push_back(Seconds([&] { Run(cp); }));

    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    // Differs from the plain copy only in its last argument, the verify of the report.
    verifyOurs.push_back(Seconds([&] { qtk::CopyFile(source, ours, false, true); }));
    // Copy, then a digest of the source and one of the copy: the cp+2*md5sum of the report.
    verifyTheirs.push_back(Seconds([&] {
      Run(cp);
      Run(md5sum);
      Run("md5sum " + Quoted(theirs) + " >/dev/null");
    }));

    md5Ours.push_back(Seconds([&] {
      // A digest of 32 characters is what a 128-bit MD5 in hex takes; any other length ends the
      // run with status 1.
      if (qtk::FileMD5(source).size() != 32) std::exit(1);
    }));
    md5Theirs.push_back(Seconds([&] { Run(md5sum); }));
  }
  std::filesystem::remove(ours);
  std::filesystem::remove(theirs);
  std::filesystem::remove(source);

  // Ours over theirs: medians of 0.8 s and 1.0 s print 0.80.
  Report("CopyFile/cp", copyOurs, copyTheirs);
  Report("CopyFile+verify/(cp+2*md5sum)", verifyOurs, verifyTheirs);
  Report("FileMD5/md5sum", md5Ours, md5Theirs);
  return 0;
}
