// The real HalvoraService run as systemd runs it, for the end-to-end tests:
// a copy of the program with its halvora.conf in a temporary folder, the
// drive root, the service's $TMPDIR ("tmp") and its state folder ("state",
// $STATE_DIRECTORY, which the service makes itself) beside it, and, where a
// test
// asks for it, the simulated
// disc-publisher job software watching the job folder. The configuration has
// one books-folder source that looks every second and the test's producers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "TestSupport.h"

namespace halvora::test {

class TServiceRun : public ::testing::Test {
 protected:
  // halvora.conf with the "Producers" object AProducers (JSON text), the
  // library and its database in C:\Halvora 4\Library, the books folder
  // C:\KVBBooks.
  static std::string ConfigText(const std::string& AProducers);

  // Starts the simulated device software AProgram (tests/fakes) with AArgs;
  // its journal is Root/journal, its output Root/fake.out.
  void StartDeviceSoftware(const std::string& AProgram, std::vector<std::string> AArgs);
  // Starts fake-ptburn on the job folder with AScenario, AStepMilliSecs
  // between its states. Its jobs end (".DON", ".ERR") only once the test
  // calls ReleaseJobs.
  void StartJobSoftware(const std::string& AScenario, int AStepMilliSecs = 50);
  void ReleaseJobs();
  // Installs the program with AConfig (once; a later call starts it again)
  // and starts it; returns once its manager has started the source and the
  // processes. With AFaultAt, the program is killed at that point of its
  // work (HALVORA_FAULT_AT, platform/system/FaultSeam.h).
  void StartService(const std::string& AConfig, const std::string& AFaultAt = "");
  // Ends the service with SIGTERM; its exit status must be a clean 0.
  void Stop();
  // Waits for the service to die at its fault point, killed by SIGKILL.
  void WaitForFaultKill();
  void TearDown() override;

  // Delivers a book as the download add-on does: the image AImage first,
  // written beside the books folder and moved in whole, then the RMF ARMF.
  void Deliver(const std::string& AImage, const std::string& AImageBytes, const std::string& ARMF,
               const std::string& ARMFBytes);

  // Today's log of the service (of all its runs).
  std::string Log() const;
  bool Logged(const std::string& AText) const;
  // How often AText is in the log.
  size_t LoggedCount(const std::string& AText) const;
  // The names in AFolder, sorted; none for a missing folder.
  static std::vector<std::string> Names(const std::filesystem::path& AFolder);
  // The books folder's names, less the temporaries of the lock-file writes
  // in flight (a test that looks for left temporaries walks the folders).
  std::vector<std::string> Books() const;
  // The book's GUID base name, once the source has renamed it; "" before.
  std::string GuidBase() const;
  // The rows of ATable in the library's database as "a|b|..." of AColumns,
  // in row order.
  std::vector<std::string> Rows(const std::string& ATable, const std::vector<std::string>& AColumns) const;
  // The keys of "Workers" in the lock file of the book ABase.
  std::vector<std::string> Workers(const std::string& ABase) const;
  // Returns once the source has run a whole cycle that began after the call.
  // It puts probes in the books folder, each an RMF with two images, which
  // the source names in a line of its own and leaves alone, and takes them
  // away again.
  void WaitForSourceCycle();

  TTempFolder FTemp;
  const std::filesystem::path FRoot = FTemp.Path();
  const std::filesystem::path FService = FRoot / "service";
  const std::filesystem::path FWork = FRoot / "work";
  const std::filesystem::path FTmp = FRoot / "tmp";
  // The service's state folder: the work folders of producers without a
  // "Work Folder" lie there.
  const std::filesystem::path FState = FRoot / "state";
  const std::filesystem::path FBooks = FRoot / "drives/c/KVBBooks";
  const std::filesystem::path FJobs = FRoot / "drives/c/PTBurnJobs";
  const std::filesystem::path FLibrary = FRoot / "drives/c/Halvora 4/Library";
  const std::filesystem::path FDatabase = FLibrary / "halvora.sqlite";
  TScopedEnv FEnv;
  std::unique_ptr<TChildProcess> FFake;
  std::unique_ptr<TChildProcess> FProgram;
  // The probes that WaitForSourceCycle delivered, for names of their own.
  int FProbes = 0;
};

}  // namespace halvora::test
