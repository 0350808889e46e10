// The real configuration dialog program, copied with a halvora.conf into a
// temporary folder and run without a display: its main block opens the
// dialog on the folders of the halvora.conf beside it.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>

#include "ChildProcess.h"
#include "TestEnv.h"
#include "TestSupport.h"

using namespace halvora::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(KonfigProgram, StartsOnTheConfigurationBesideItAndWaitsForTheUser) {
  TTempFolder folder;
  TScopedEnv env;
  env.Set("HOME", folder / "home");
  env.Set("XDG_CONFIG_HOME", folder / "home/.config");
  env.Set("HALVORA_DEBUG_OUTPUT", "1");
  const fs::path program = folder.Path() / "HalvoraVarminaKonfig";
  fs::copy_file(BinFolder() / "HalvoraVarminaKonfig", program);
  WriteFileBytes(folder.Path() / "halvora.conf", "{\"Paths\": {\"Books Folder\": \"" + (folder / "books") + "\"}}");

  // The program has no log file: its lines go to the debugger output,
  // which the variable asks for.
  const std::string output = folder / "konfig.out";
  TChildProcess konfig(program.string(), {}, output);
  const std::string books = "Using books folder " + (folder / "books") + "\n";
  ASSERT_TRUE(WaitUntil([&] { return ReadFileBytes(output).find(books) != std::string::npos; }, 20s))
      << ReadFileBytes(output);
  const std::string log = ReadFileBytes(output);
  const auto configuration = log.find("Using config file=" + (folder / "halvora.conf") + "\n");
  EXPECT_LT(configuration, log.find(books)) << log;
  EXPECT_TRUE(konfig.Running()) << "the dialog waits for the user";

  konfig.Signal(SIGTERM);
  EXPECT_NE(konfig.WaitForExit(10s), -1);
}
