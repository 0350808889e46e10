// halvora-growth-bench [--interval SECONDS] [INPUT...]: runs the real
// HalvoraService on inputs that any user of the books folder can deliver,
// each made to make the service grow, and measures from outside what each
// costs the service while one normal book is delivered after it.
//
// The inputs (all of them unless some are named):
//   normal  nothing but the normal book, for reference
//   rmf     an RMF file of 300 MB (sparse: it takes no room on the disk)
//   title   an RMF with a 50,000-character title and copies=9999, for the
//           Rimage producer
//   deep    a tree of folders 1,100 deep
//   wide    a folder with 1,100 sub-folders
//   books   2,000 books with two images each
//
// For each input the service is installed afresh in a temporary folder
// ($TMPDIR, else /tmp), as the end-to-end tests install it: a copy of
// HalvoraService with its halvora.conf, the simulated Rimage library as
// Rimage.dll beside it, one books-folder source that looks every SECONDS
// (default 1) with "Sub Folders" on, and two producers, Rimage and the local
// library. The programs are taken from this program's own folder (build/bin),
// or from $HALVORA_BIN. It prints, for each input:
//   - the peak memory over the idle figure: VmHWM of /proc/<pid>/status,
//     reset to the resident size at idle (clear_refs), less VmRSS at idle;
//   - the most descriptors open at once, /proc/<pid>/fd sampled every
//     millisecond, and without a pause for a while after each pass begins;
//   - the log lines of the first two passes that saw the input, how often
//     the line that names its cause came, and the lines per pass once the
//     normal book is done (over five passes), counted in the log file;
//   - the time from the normal book's delivery until its row is in the
//     library's halvora.sqlite, in seconds and in passes begun since, and
//     until its lock file has gone.
// A pass is seen beginning when the service opens the books folder itself
// (inotify); the bench never opens it, and an opening within three
// quarters of an interval of a pass's beginning (the hand-over of a book
// lists the folder again) belongs to that pass. Then a table of the figures in the form
// of the README's section "Limits", and whether the goals hold: less than
// 64 MiB over idle, fewer than 64 descriptors, one line per cause and none
// per pass for what stays, the normal book stored within two passes. Exit
// status 0 when they all hold, 1 when one does not, 2 when the bench itself
// cannot run. The temporary folder goes at the end, also after Ctrl-C. Run
// it as root, as the service runs.
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int64_t MiB = 1024 * 1024;
// The goals.
constexpr int64_t MaxPeakBytes = 64 * MiB;
constexpr int MaxDescriptors = 64;
constexpr int MaxPassesToStore = 2;
// Passes counted for the lines per pass once the normal book is done.
constexpr int SteadyPasses = 5;

const char* const NormalBase = "Normal";
const char* const NormalId = "C99999";

// --- Ctrl-C -----------------------------------------------------------------

volatile std::sig_atomic_t GInterrupted = 0;
extern "C" void OnInterrupt(int) { GInterrupted = 1; }
struct TInterrupted {};

// Polls ACondition every 10 ms until it holds or ATimeout has passed;
// whether it held. Ctrl-C ends the wait and the run.
bool WaitFor(const std::function<bool()>& ACondition, Clock::duration ATimeout) {
  const auto deadline = Clock::now() + ATimeout;
  for (;;) {
    if (GInterrupted) throw TInterrupted{};
    if (ACondition()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

double Seconds(Clock::duration ADuration) { return std::chrono::duration<double>(ADuration).count(); }

// AValue in the printf format AFormat.
std::string Format(const char* AFormat, double AValue) {
  char text[64];
  std::snprintf(text, sizeof text, AFormat, AValue);
  return text;
}

// --- What the service shows in /proc -----------------------------------------

// The figure of the line AKey ("VmRSS") of the process's status, in bytes;
// -1 when the process is gone.
int64_t StatusBytes(pid_t APid, const std::string& AKey) {
  std::ifstream in("/proc/" + std::to_string(APid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(AKey + ":")) return std::atoll(line.c_str() + AKey.size() + 1) * 1024;
  return -1;
}

// The descriptors the process has open now.
int Descriptors(pid_t APid) {
  std::error_code ec;
  int count = 0;
  for (fs::directory_iterator it("/proc/" + std::to_string(APid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    ++count;
  return count;
}

// Sets the process's VmHWM to its resident size now; whether it could.
bool ResetPeak(pid_t APid) {
  std::ofstream out("/proc/" + std::to_string(APid) + "/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// --- The log ----------------------------------------------------------------

// The lines of the service's log files (halvora*.log in its folder, a
// rotated part included), counted a part at a time as they grow.
class TLogLines {
 public:
  explicit TLogLines(fs::path AFolder) : FFolder(std::move(AFolder)) {}

  int64_t Count() {
    std::lock_guard<std::mutex> lock(FMutex);
    int64_t total = 0;
    std::error_code ec;
    for (fs::directory_iterator it(FFolder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!name.starts_with("halvora") || !name.ends_with(".log")) continue;
      struct stat status {};
      if (::stat(it->path().c_str(), &status) != 0) continue;
      TPart& part = FParts[status.st_ino];
      if (static_cast<uintmax_t>(status.st_size) > part.Bytes) {
        std::ifstream in(it->path(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(part.Bytes));
        std::string bytes(static_cast<size_t>(status.st_size) - part.Bytes, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        bytes.resize(static_cast<size_t>(in.gcount()));
        part.Bytes += bytes.size();
        part.Lines += std::count(bytes.begin(), bytes.end(), '\n');
      }
    }
    for (const auto& [inode, part] : FParts) total += part.Lines;
    return total;
  }

  // The whole text of every part, for the lines that name a cause.
  std::string Text() const {
    std::string text;
    std::error_code ec;
    for (fs::directory_iterator it(FFolder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("halvora") && name.ends_with(".log")) text += halvora::test::ReadFileBytes(it->path());
    }
    return text;
  }

 private:
  struct TPart {
    uintmax_t Bytes = 0;
    int64_t Lines = 0;
  };
  fs::path FFolder;
  std::mutex FMutex;
  std::map<ino_t, TPart> FParts;
};

// --- The sampler --------------------------------------------------------------

// Watches the service from a thread of its own: its descriptors and resident
// memory, the passes it begins (it opens the books folder itself) with the
// log's line count at each, and the renames in the books folder, which say
// what GUID name a book got.
class TSampler {
 public:
  struct TPass {
    Clock::time_point At;
    int64_t Lines = 0;
  };

  TSampler(pid_t APid, const fs::path& ABooks, TLogLines& ALog, Clock::duration AInterval)
      : FPid(APid), FLog(ALog), FInterval(AInterval) {
    FNotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (FNotify < 0 || ::inotify_add_watch(FNotify, ABooks.c_str(), IN_OPEN | IN_MOVED_FROM | IN_MOVED_TO) < 0)
      throw std::runtime_error("cannot watch " + ABooks.string() + ": " + std::strerror(errno));
    FThread = std::thread([this] { Run(); });
  }
  ~TSampler() {
    FStop = true;
    FThread.join();
    ::close(FNotify);
  }
  TSampler(const TSampler&) = delete;
  TSampler& operator=(const TSampler&) = delete;

  std::vector<TPass> Passes() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FPasses;
  }
  size_t PassCount() const {
    std::lock_guard<std::mutex> lock(FMutex);
    return FPasses.size();
  }
  // The passes begun after AAt.
  size_t PassesSince(Clock::time_point AAt) const {
    std::lock_guard<std::mutex> lock(FMutex);
    return static_cast<size_t>(
        std::count_if(FPasses.begin(), FPasses.end(), [&](const TPass& P) { return P.At > AAt; }));
  }
  // The most descriptors and resident bytes since the last Reset.
  int MostDescriptors() const { return FMostDescriptors; }
  int64_t MostResidentBytes() const { return FMostResident; }
  void Reset() {
    FMostDescriptors = 0;
    FMostResident = 0;
  }
  // The name that the books folder's file AName was renamed to; "" before.
  std::string RenamedTo(const std::string& AName) const {
    std::lock_guard<std::mutex> lock(FMutex);
    const auto found = FRenamed.find(AName);
    return found == FRenamed.end() ? "" : found->second;
  }
  bool Overflowed() const { return FOverflowed; }

 private:
  void Run() {
    auto burstUntil = Clock::now();
    auto nextResident = Clock::now();
    while (!FStop) {
      const auto now = Clock::now();
      // Right after a pass begins the walk may hold its most descriptors
      // for a millisecond or less: sampled without a pause then.
      pollfd ready{FNotify, POLLIN, 0};
      ::poll(&ready, 1, now < burstUntil ? 0 : 1);
      if (ReadEvents()) burstUntil = Clock::now() + 300ms;
      FMostDescriptors = std::max(FMostDescriptors.load(), Descriptors(FPid));
      if (Clock::now() >= nextResident) {
        FMostResident = std::max(FMostResident.load(), StatusBytes(FPid, "VmRSS"));
        nextResident = Clock::now() + 5ms;
      }
    }
  }

  // Reads what inotify has; true when a pass began.
  bool ReadEvents() {
    alignas(inotify_event) char buffer[64 * 1024];
    bool began = false;
    for (;;) {
      const ssize_t got = ::read(FNotify, buffer, sizeof buffer);
      if (got <= 0) return began;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        const std::string name = event->len > 0 ? std::string(event->name) : std::string();
        if (event->mask & IN_Q_OVERFLOW) FOverflowed = true;
        if ((event->mask & IN_OPEN) && name.empty()) {
          // A pass opens the folder twice (its handle, then its listing);
          // passes begin at least an interval apart.
          const auto now = Clock::now();
          std::lock_guard<std::mutex> lock(FMutex);
          if (FPasses.empty() || now - FPasses.back().At >= FInterval * 3 / 4) {
            FPasses.push_back({now, 0});
            began = true;
          }
        }
        if (event->mask & IN_MOVED_FROM) FMovedFrom[event->cookie] = name;
        if (event->mask & IN_MOVED_TO) {
          const auto from = FMovedFrom.find(event->cookie);
          if (from != FMovedFrom.end()) {
            std::lock_guard<std::mutex> lock(FMutex);
            FRenamed[from->second] = name;
          }
        }
      }
      // The log as it stood when the pass began: the lines of the pass
      // before are all written by then, as the source writes its own.
      if (began) {
        const int64_t lines = FLog.Count();
        std::lock_guard<std::mutex> lock(FMutex);
        if (FPasses.back().Lines == 0) FPasses.back().Lines = lines;
      }
    }
  }

  const pid_t FPid;
  TLogLines& FLog;
  const Clock::duration FInterval;
  int FNotify = -1;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FOverflowed{false};
  std::atomic<int> FMostDescriptors{0};
  std::atomic<int64_t> FMostResident{0};
  mutable std::mutex FMutex;
  std::vector<TPass> FPasses;
  std::map<uint32_t, std::string> FMovedFrom;  // the sampler's own
  std::map<std::string, std::string> FRenamed;
  std::thread FThread;
};

// --- The inputs -----------------------------------------------------------------

void WriteFile(const fs::path& APath, const std::string& ABytes) { halvora::test::WriteFileBytes(APath, ABytes); }

// An RMF as the download add-on delivers it.
std::string RMFText(const std::string& AId, const std::string& ATitle, int ACopies) {
  return "[MergeMetaData]\r\ndc:identifier=" + AId + "\r\ndc:title=" + ATitle +
         "\r\ndc:creator=Strindberg, August\r\ndc:format=Daisy 2.02\r\nncc:totalTime=12:34:56\r\n"
         "ncc:setInfo=1 of 1\r\n[DDP]\r\ncopies=" + std::to_string(ACopies) + "\r\nmediaType=CDR\r\n";
}

struct TInput {
  std::string Name;
  std::string What;
  // A text of the line that names the input's cause, and how many causes it
  // holds; none for an input that the service need not mention.
  std::string CauseLine;
  int Causes = 0;
  // Makes the input in the stage folder, whose entries are then moved into
  // the books folder.
  std::function<void(const fs::path& AStage)> Make;
};

std::vector<TInput> Inputs() {
  return {
      {"normal", "nothing but the normal book", "", 0, [](const fs::path&) {}},
      {"rmf", "an RMF of 300 MB (sparse)", "bytes and is not read", 1,
       [](const fs::path& AStage) {
         WriteFile(AStage / "Huge.iso", "image");
         WriteFile(AStage / "Huge.rmf", "");
         fs::resize_file(AStage / "Huge.rmf", 300'000'000);
       }},
      {"title", "a 50,000-character title, copies=9999, for Rimage", "labelfile.mrg would take", 1,
       [](const fs::path& AStage) {
         WriteFile(AStage / "Title.iso", "image");
         WriteFile(AStage / "Title.rmf", RMFText("C50000", std::string(50'000, 'T'), 9999));
       }},
      {"deep", "a tree of folders 1,100 deep (\"Sub Folders\" on)", "folders below the books folder", 1,
       [](const fs::path& AStage) {
         // One level at a time: create_directories takes a path this long
         // for too long a name.
         fs::path deepest = AStage / "deep";
         fs::create_directory(deepest);
         for (int level = 1; level < 1100; ++level) fs::create_directory(deepest /= "d");
       }},
      {"wide", "a folder of 1,100 folders (\"Sub Folders\" on)", "", 0,
       [](const fs::path& AStage) {
         for (int i = 0; i < 1100; ++i) {
           char name[16];
           std::snprintf(name, sizeof name, "w%04d", i);
           fs::create_directories(AStage / "wide" / name);
         }
       }},
      {"books", "2,000 books with two images each", "Found more than one ISO file for", 2000,
       [](const fs::path& AStage) {
         for (int i = 0; i < 2000; ++i) {
           char base[16];
           std::snprintf(base, sizeof base, "B%04d", i);
           WriteFile(AStage / (std::string(base) + "-1.iso"), "image");
           WriteFile(AStage / (std::string(base) + "-2.iso"), "image");
           WriteFile(AStage / (std::string(base) + ".rmf"), RMFText(base, "Röda rummet", 1));
         }
       }},
  };
}

// Moves the entries of AStage into ABooks: the images first, then the
// folders, the RMF files last, so that the service never sees a book
// without its images.
void Deliver(const fs::path& AStage, const fs::path& ABooks) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(AStage)) entries.push_back(entry.path());
  const auto rank = [](const fs::path& APath) {
    if (APath.extension() == ".iso") return 0;
    if (APath.extension() == ".rmf") return 2;
    return 1;
  };
  std::stable_sort(entries.begin(), entries.end(),
                   [&](const fs::path& A, const fs::path& B) { return rank(A) < rank(B); });
  for (const fs::path& entry : entries) fs::rename(entry, ABooks / entry.filename());
}

// Whether the library's database has the book AId.
bool Stored(const fs::path& ADatabase, const std::string& AId) {
  std::error_code ec;
  if (!fs::exists(ADatabase, ec)) return false;
  sqlite3* db = nullptr;
  bool found = false;
  if (sqlite3_open_v2(ADatabase.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 100);
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "select 1 from books where id = ?", -1, &query, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(query, 1, AId.c_str(), -1, SQLITE_TRANSIENT);
      found = sqlite3_step(query) == SQLITE_ROW;
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return found;
}

// --- One run ----------------------------------------------------------------------

struct TFigures {
  std::string Input;
  std::string What;
  int64_t IdleResident = 0;
  int IdleDescriptors = 0;
  int64_t Peak = -1;  // over the idle figure
  bool PeakSampled = false;  // no VmHWM reset: the sampled resident size
  int Descriptors = 0;
  int64_t ArrivalLines = -1;  // over the first two passes with the input
  int64_t CauseLines = 0;
  int Causes = 0;
  bool HasCause = false;
  double LinesPerPass = -1;  // once the normal book is done
  int64_t MostLinesOfAPass = -1;
  double StoredAfter = -1;  // seconds; -1: not stored
  size_t StoredPasses = 0;
  double DoneAfter = -1;  // its lock file gone
  double LongestPassGap = 0;
  std::string Trouble;  // what kept the bench from a figure

  std::vector<std::string> Misses() const {
    std::vector<std::string> misses;
    if (Peak < 0 || Peak >= MaxPeakBytes) misses.push_back("memory");
    if (Descriptors >= MaxDescriptors) misses.push_back("descriptors");
    if (HasCause && CauseLines != Causes) misses.push_back("one line per cause");
    if (LinesPerPass != 0) misses.push_back("no lines per pass");
    if (StoredAfter < 0 || StoredPasses > static_cast<size_t>(MaxPassesToStore)) misses.push_back("stored in time");
    return misses;
  }
};

std::string ConfigText(const fs::path& ARoot, int AIntervalSecs) {
  const auto path = [&](const char* AName) { return (ARoot / AName).string(); };
  return R"({
  "halvora": {"Library Name": "Malmö stadsbibliotek", "Department Name": "Talbok"},
  "Paths": {"Books Folder": ")" + path("books") + R"(", "Database Folder": ")" + path("library") +
         R"(", "Image File Folder": ")" + path("library") + R"(", "Movies Folder": ")" + path("movies") + R"("},
  "Sources": {"S1": {"Active": true, "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}",
                     "Check Interval": )" + std::to_string(AIntervalSecs) + R"(, "Sub Folders": true}},
  "Producers": {
    "Rimage": {"Active": true, "Type": "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}", "Work Folder": ")" +
         path("work") + R"("},
    "Bibliotek": {"Active": true, "Type": "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}"}
  }
})";
}

// The temporary folder of one run, removed with everything in it.
class TRoot {
 public:
  explicit TRoot(const fs::path& ATemp) {
    std::string name = (ATemp / "halvora-growth-bench-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    FPath = name;
  }
  ~TRoot() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
    if (ec) std::fprintf(stderr, "cannot remove %s: %s\n", FPath.c_str(), ec.message().c_str());
  }
  TRoot(const TRoot&) = delete;
  TRoot& operator=(const TRoot&) = delete;
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// Sets the environment of the service, while no thread of the bench runs.
void SetEnvironment(const fs::path& ARoot) {
  ::setenv("HALVORA_DRIVE_ROOT", (ARoot / "drives").c_str(), 1);
  ::setenv("STATE_DIRECTORY", (ARoot / "state").c_str(), 1);
  ::setenv("TMPDIR", (ARoot / "tmp").c_str(), 1);
  ::setenv("HALVORA_REGISTRY_ROOT", (ARoot / "registry").c_str(), 1);
  ::setenv("HALVORA_DEBUG_OUTPUT", "0", 1);
  ::unsetenv("HALVORA_FAULT_AT");
  ::unsetenv("FAKE_RIMAGE_SCRIPT");
  ::unsetenv("FAKE_RIMAGE_JOURNAL");
}

TFigures RunInput(const TInput& AInput, int AIntervalSecs, const fs::path& ABin, const fs::path& ATemp) {
  TFigures figures;
  figures.Input = AInput.Name;
  figures.What = AInput.What;
  figures.HasCause = !AInput.CauseLine.empty();
  figures.Causes = AInput.Causes;
  const Clock::duration interval = std::chrono::seconds(AIntervalSecs);
  // Generous bounds: a run that takes longer is a figure of its own.
  const Clock::duration bound = std::max<Clock::duration>(60s, 30 * interval);

  TRoot root(ATemp);
  const fs::path service = root.Path() / "service";
  const fs::path books = root.Path() / "books";
  const fs::path stage = root.Path() / "stage";
  for (const char* folder : {"service", "books", "stage", "library", "movies", "work", "tmp", "drives"})
    fs::create_directories(root.Path() / folder);
  fs::copy_file(ABin / "HalvoraService", service / "HalvoraService");
  fs::copy_file(ABin / "fake-rimage.so", service / "Rimage.dll");
  WriteFile(service / "halvora.conf", ConfigText(root.Path(), AIntervalSecs));
  SetEnvironment(root.Path());
  AInput.Make(stage);

  TLogLines log(service);
  halvora::test::TChildProcess program((service / "HalvoraService").string(), {},
                                       (root.Path() / "service.out").string());
  const pid_t pid = program.Pid();
  int status = -1;
  {
    TSampler sampler(pid, books, log, interval);
    static const std::regex Started("Hittade [0-9]+ processer");
    if (!WaitFor([&] { return std::regex_search(log.Text(), Started); }, 20s)) {
      figures.Trouble = "the service did not start";
    } else if (!WaitFor([&] { return sampler.PassCount() >= 3; }, bound)) {
      figures.Trouble = "the service began no passes";
    } else {
      figures.IdleResident = StatusBytes(pid, "VmRSS");
      figures.IdleDescriptors = Descriptors(pid);
      figures.PeakSampled = !ResetPeak(pid);
      sampler.Reset();

      // The input, and the first two passes that see it whole.
      const int64_t linesBefore = log.Count();
      Deliver(stage, books);
      const auto delivered = Clock::now();
      const bool twoPasses = WaitFor([&] { return sampler.PassesSince(delivered) >= 3; }, bound);
      if (twoPasses) {
        // Up to the third pass begun since: the first two saw all of it.
        const auto passes = sampler.Passes();
        const auto third =
            std::find_if(passes.begin(), passes.end(), [&](const auto& P) { return P.At > delivered; }) + 2;
        figures.ArrivalLines = third->Lines - linesBefore;
      } else {
        figures.ArrivalLines = log.Count() - linesBefore;
      }
      if (!twoPasses) figures.Trouble = "no two passes within " + Format("%.0f s", Seconds(bound)) + " of the input";

      // The normal book, delivered as the download add-on does.
      WriteFile(stage / (std::string(NormalBase) + ".iso"), std::string(256 * 1024, 'I'));
      WriteFile(stage / (std::string(NormalBase) + ".rmf"), RMFText(NormalId, "Röda rummet", 1));
      Deliver(stage, books);
      const auto normal = Clock::now();
      const fs::path database = root.Path() / "library" / "halvora.sqlite";
      if (WaitFor([&] { return Stored(database, NormalId); }, bound)) {
        figures.StoredAfter = Seconds(Clock::now() - normal);
        figures.StoredPasses = sampler.PassesSince(normal);
      }
      const auto done = [&] {
        const std::string guid = sampler.RenamedTo(std::string(NormalBase) + ".rmf");
        return !guid.empty() && !fs::exists(books / (fs::path(guid).stem().string() + ".processing")) &&
               !fs::exists(books / guid);
      };
      if (WaitFor(done, bound)) figures.DoneAfter = Seconds(Clock::now() - normal);

      // What the service writes at every pass once all that can be done is
      // done.
      const size_t first = sampler.PassCount();
      if (WaitFor([&] { return sampler.PassCount() >= first + SteadyPasses + 1; }, bound + SteadyPasses * interval)) {
        const auto steady = sampler.Passes();
        figures.LinesPerPass =
            static_cast<double>(steady[first + SteadyPasses].Lines - steady[first].Lines) / SteadyPasses;
        for (size_t i = first; i < first + SteadyPasses; ++i)
          figures.MostLinesOfAPass = std::max(figures.MostLinesOfAPass, steady[i + 1].Lines - steady[i].Lines);
      }
      const auto all = sampler.Passes();
      for (size_t i = 1; i < all.size(); ++i)
        if (all[i].At > delivered)
          figures.LongestPassGap = std::max(figures.LongestPassGap, Seconds(all[i].At - all[i - 1].At));

      const int64_t peak = figures.PeakSampled ? sampler.MostResidentBytes() : StatusBytes(pid, "VmHWM");
      figures.Peak = peak - figures.IdleResident;
      figures.Descriptors = sampler.MostDescriptors();
      if (sampler.Overflowed()) figures.Trouble += " (inotify lost events: passes may be missing)";
    }
  }
  const std::string text = log.Text();
  for (size_t at = figures.HasCause ? text.find(AInput.CauseLine) : std::string::npos; at != std::string::npos;
       at = text.find(AInput.CauseLine, at + 1))
    ++figures.CauseLines;
  program.Signal(SIGTERM);
  status = program.WaitForExit(30s);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    figures.Trouble += (figures.Trouble.empty() ? "" : "; ") + std::string("the service did not stop cleanly");
  return figures;
}

// --- The report -----------------------------------------------------------------

std::string MiBText(int64_t ABytes) { return Format("%.1f MiB", static_cast<double>(ABytes) / MiB); }

void PrintDetails(const TFigures& AFigures) {
  std::printf("== %s: %s\n", AFigures.Input.c_str(), AFigures.What.c_str());
  if (!AFigures.Trouble.empty()) std::printf("   trouble: %s\n", AFigures.Trouble.c_str());
  std::printf("   idle: %s resident, %d descriptors\n", MiBText(AFigures.IdleResident).c_str(),
              AFigures.IdleDescriptors);
  std::printf("   peak memory over idle: %s%s; most descriptors: %d\n", MiBText(AFigures.Peak).c_str(),
              AFigures.PeakSampled ? " (sampled)" : "", AFigures.Descriptors);
  std::printf("   log: %lld lines over the first two passes with the input",
              static_cast<long long>(AFigures.ArrivalLines));
  if (AFigures.HasCause)
    std::printf("; the line of its cause %lld times (%d causes)", static_cast<long long>(AFigures.CauseLines),
                AFigures.Causes);
  std::printf("; %s lines per pass after (at most %lld in one)\n", Format("%.1f", AFigures.LinesPerPass).c_str(),
              static_cast<long long>(AFigures.MostLinesOfAPass));
  if (AFigures.StoredAfter < 0) {
    std::printf("   normal book: not stored\n");
  } else {
    std::printf("   normal book: stored %.2f s after its delivery (passes begun since: %zu), its lock file gone "
                "after %s\n",
                AFigures.StoredAfter, AFigures.StoredPasses,
                AFigures.DoneAfter < 0 ? "(never)" : Format("%.2f s", AFigures.DoneAfter).c_str());
  }
  std::printf("   longest time between two passes: %.2f s\n", AFigures.LongestPassGap);
  const auto misses = AFigures.Misses();
  std::string text;
  for (const std::string& miss : misses) text += (text.empty() ? "" : ", ") + miss;
  std::printf("   goals: %s\n", misses.empty() ? "met" : ("missed: " + text).c_str());
  std::fflush(stdout);
}

void PrintTable(const std::vector<TFigures>& AFigures, int AIntervalSecs) {
  std::printf("\nCheck Interval %d s:\n\n", AIntervalSecs);
  std::printf("| input | peak memory over idle | most descriptors | log lines as it came | lines per pass after | "
              "normal book stored after |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const TFigures& f : AFigures) {
    std::string came = std::to_string(f.ArrivalLines);
    if (f.HasCause)
      came += " (" + std::to_string(f.CauseLines) + " for " + std::to_string(f.Causes) +
              (f.Causes == 1 ? " cause)" : " causes)");
    const std::string stored =
        f.StoredAfter < 0 ? "not stored"
                          : Format("%.1f s", f.StoredAfter) + " (" + std::to_string(f.StoredPasses) +
                                (f.StoredPasses == 1 ? " pass)" : " passes)");
    std::printf("| %s | %s | %d | %s | %s | %s |\n", f.What.c_str(), MiBText(f.Peak).c_str(), f.Descriptors,
                came.c_str(), Format("%g", f.LinesPerPass).c_str(), stored.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  int interval = 1;
  bool usable = true;
  const std::vector<TInput> known = Inputs();
  std::vector<TInput> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto found = std::find_if(known.begin(), known.end(), [&](const TInput& I) { return I.Name == arg; });
    if (arg == "--interval" && i + 1 < argc) {
      interval = std::atoi(argv[++i]);
      usable = usable && interval >= 1;
    } else if (found != known.end()) {
      inputs.push_back(*found);
    } else {
      usable = false;
    }
  }
  if (!usable) {
    std::fprintf(stderr, "usage: %s [--interval SECONDS] [normal|rmf|title|deep|wide|books]...\n", argv[0]);
    return 2;
  }
  if (inputs.empty()) inputs = known;
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  const fs::path bin = halvora::test::BinFolder();
  // Each run points TMPDIR into its own folder for the service.
  const fs::path temp = fs::temp_directory_path();
  std::vector<TFigures> figures;
  try {
    for (const TInput& input : inputs) {
      figures.push_back(RunInput(input, interval, bin, temp));
      PrintDetails(figures.back());
    }
  } catch (const TInterrupted&) {
    std::fprintf(stderr, "interrupted\n");
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  PrintTable(figures, interval);
  const bool met = std::all_of(figures.begin(), figures.end(), [](const TFigures& F) { return F.Misses().empty(); });
  std::printf("\ngoals (less than 64 MiB over idle, fewer than 64 descriptors, one line per cause and none per "
              "pass for what stays, the normal book stored within two passes): %s\n",
              met ? "met" : "missed");
  return met ? 0 : 1;
}
