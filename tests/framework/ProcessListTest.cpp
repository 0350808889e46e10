// The process list and the start-at-logon entry of the tray program: which
// processes count as a running copy, and what the entry holds.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "ChildProcess.h"
#include "QTK.Exception.h"
#include "QTK.Windows.h"
#include "TestEnv.h"
#include "TestSupport.h"
#include "paths/Paths.h"

using namespace qtk;
using halvora::test::ReadFileBytes;
using halvora::test::TChildProcess;
using halvora::test::TScopedEnv;
using halvora::test::TTempFolder;
using halvora::test::WaitUntil;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A copy of sleep(1) under AName in AFolder, started for a minute.
std::unique_ptr<TChildProcess> StartNamedProcess(const fs::path& AFolder, const std::string& AName) {
  // create_directories lets each call use a new subfolder, while copy_file with default options
  // throws if the target already exists, so each folder and name pair may be used only once per
  // test folder.
  fs::create_directories(AFolder);
  fs::copy_file("/bin/sleep", AFolder / AName);
  // The argument "60" keeps sleep alive for a minute, which is long enough for every lookup in a
  // test to see it.
  auto child = std::make_unique<TChildProcess>((AFolder / AName).string(), std::vector<std::string>{"60"});
  // Until exec has happened the child still runs under our own name.
  EXPECT_TRUE(WaitUntil([&] { return ProcessExists(AName); }, 5s)) << AName;
  // The returned owner ties the child's lifetime to the caller's scope.
  return child;
}

}  // namespace

TEST(ProcessList, OtherProcessesByExactExecutableNameWhereverTheyLieButNeverTheCaller) {
  TTempFolder tmp;
  // A name with blanks and non-ASCII letters checks that names are compared as whole byte strings,
  // not split or folded.
  const std::string name = "Halvora Klient ÅÄÖ";
  auto first = StartNamedProcess(tmp.Path() / "a", name);
  // The same file name in another folder counts as the same program.
  auto second = StartNamedProcess(tmp.Path() / "b", "HalvoraVarminaKlient-test");

  // GetProcessList both reports success and fills the out pointer, so both are asserted before the
  // list is used.
  std::unique_ptr<TPelkoProcessList> list;
  ASSERT_TRUE(GetProcessList(list));
  ASSERT_TRUE(list);
  EXPECT_FALSE(list->IfExists(static_cast<uint32_t>(::getpid()))) << "the caller is left out";
  ASSERT_TRUE(list->IfExists(static_cast<uint32_t>(first->Pid())));
  const TPelkoProcess* found = list->ByName(name);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->ProcessId(), static_cast<uint32_t>(first->Pid()));
  EXPECT_FALSE(found->IsCurrentProcess());
  // IsCurrentProcess depends only on the id matching getpid(); the name "x" plays no part.
  EXPECT_TRUE(TPelkoProcess("x", static_cast<uint32_t>(::getpid())).IsCurrentProcess());
  // Lowering the case, including the non-ASCII letters, finds nothing, so ByName is
  // case-sensitive.
  EXPECT_EQ(list->ByName("halvora klient åäö"), nullptr);
  EXPECT_FALSE(list->IfExists(uint32_t{0})) << "an id the list does not hold";

  EXPECT_TRUE(ProcessExists("HalvoraVarminaKlient-test"));
  EXPECT_FALSE(ProcessExists("halvoravarminaklient-test")) << "letter case counts";
  EXPECT_FALSE(ProcessExists("HalvoraVarminaKlient-tes")) << "a prefix is not the name";
  EXPECT_FALSE(ProcessExists(""));

  // The child is killed and reaped first, so the next lookup shows that ProcessExists reads the
  // live process table rather than the snapshot held in list.
  second->Signal(SIGKILL);
  second->WaitForExit(5s);
  EXPECT_FALSE(ProcessExists("HalvoraVarminaKlient-test"));
  // The entry has a new name but reuses an id the list already holds, and Add rejects it with
  // EListError, so ids must be unique within a list.
  EXPECT_THROW(list->Add(std::make_unique<TPelkoProcess>("again", static_cast<uint32_t>(first->Pid()))), EListError);
}

TEST(ProcessList, AnExecutableReplacedWhileItRunsKeepsItsName) {
  TTempFolder tmp;
  auto child = StartNamedProcess(tmp.Path(), "HalvoraVarminaKlient-old");
  // Deleting the file on disk does not hide the running process: its name comes from the process
  // itself, not from a file that still exists.
  fs::remove(tmp.Path() / "HalvoraVarminaKlient-old");
  EXPECT_TRUE(ProcessExists("HalvoraVarminaKlient-old"));
}

class StartAtLogonTest : public ::testing::Test {
 protected:
  // Redirecting XDG_CONFIG_HOME into the temp folder sends both the registry store and the
  // autostart folder under FTmp.
  void SetUp() override { FEnv.Set("XDG_CONFIG_HOME", FTmp / "config"); }
  std::string RunValue() const {
    // The Run key's values are kept as text lines in this .values file under the redirected config
    // folder.
    return ReadFileBytes(FTmp / "config/halvora/registry/Software/Microsoft/Windows/CurrentVersion/Run/.values");
  }
  TTempFolder FTmp;
  // FEnv is declared after FTmp, so it is destroyed first and restores the environment before the
  // temp folder is deleted.
  TScopedEnv FEnv;
};

TEST_F(StartAtLogonTest, OwnExecutableInQuotesAndOneBlankBecomesAnAutostartEntry) {
  // Empty path and parameters make the call use the program's own executable with no arguments.
  SetAppToStartWithWindows("Halvora Varmina Klient", "", "");
  const std::string exe = platform::ExecutablePath();
  // For an executable at /a/b, the line reads "Halvora Varmina Klient"="\"/a/b\" ": the path is
  // quoted, a single blank follows even with no parameters, and the file's format escapes every
  // inner quote with a backslash.
  EXPECT_EQ(RunValue(), "\"Halvora Varmina Klient\"=\"\\\"" + exe + "\\\" \"\n");
  // The desktop entry's Exec holds the bare path, with no quotes and no trailing blank.
  EXPECT_EQ(ReadFileBytes(FTmp / "config/autostart/Halvora Varmina Klient.desktop"),
            "[Desktop Entry]\nType=Application\nName=Halvora Varmina Klient\nExec=" + exe +
                "\nX-GNOME-Autostart-enabled=true\n");
  // A second start writes the same entry again.
  SetAppToStartWithWindows("Halvora Varmina Klient", "", "");
  // A second call replaces the line instead of adding another.
  EXPECT_EQ(RunValue(), "\"Halvora Varmina Klient\"=\"\\\"" + exe + "\\\" \"\n");
}

TEST_F(StartAtLogonTest, AGivenPathWithAQuoteAndParameters) {
  SetAppToStartWithWindows("Klient", "/opt/Halvora \"Varmina\"/klient", "--tyst");
  // Each quote inside the path is first doubled for the command line, and every quote is then
  // escaped for the .values text.
  EXPECT_EQ(RunValue(), "\"Klient\"=\"\\\"/opt/Halvora \\\"\\\"Varmina\\\"\\\"/klient\\\" --tyst\"\n");
  // In the desktop entry, each inner quote becomes a doubled backslash followed by a quote, and
  // the path is wrapped in plain quotes.
  EXPECT_EQ(ReadFileBytes(FTmp / "config/autostart/Klient.desktop"),
            "[Desktop Entry]\nType=Application\nName=Klient\n"
            "Exec=\"/opt/Halvora \\\\\"Varmina\\\\\"/klient\" --tyst\nX-GNOME-Autostart-enabled=true\n");
}

TEST_F(StartAtLogonTest, AStoreThatCannotBeWrittenRaisesTheMessage) {
  // A regular file stands where the config folder should be, so no folder can be created beneath
  // it.
  WriteFileBytes(FTmp / "not-a-folder", "");
  FEnv.Set("XDG_CONFIG_HOME", FTmp / "not-a-folder");
  try {
    SetAppToStartWithWindows("Halvora Varmina Klient", "", "");
    FAIL() << "no error";
  } catch (const Exception& e) {
    // The message is compared character for character, so any change to its text breaks this test.
    EXPECT_STREQ(e.what(), "SetAPpToStartWithWindows failed, probably because write access to registry was not granted");
  }
}
