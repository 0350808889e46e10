// The registry store: values that round-trip, names matched without case,
// and the values reflected as a systemd drop-in and as autostart entries.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "TestSupport.h"
#include "files/Files.h"
#include "registry/Registry.h"

using namespace platform;
using halvora::test::ReadFileBytes;
using halvora::test::TTempFolder;
namespace fs = std::filesystem;

// FTmp names the temporary folder held by FFolders, which must be declared first so the reference
// binds to a constructed object.
class RegistryTest : public ::testing::Test {
 protected:
  halvora::test::TRegistryFolders FFolders;
  const TTempFolder& FTmp = FFolders.Tmp;
};

TEST_F(RegistryTest, ValuesRoundTripWithNamesMatchedWithoutCase) {
  auto key = TRegistryKey::Open(THive::LocalMachine, "SOFTWARE\\Halvora\\Test", true, true);
  ASSERT_TRUE(key);
  // The value mixes non-ASCII, quotes, a backslash and a newline, so the round trip shows the
  // store keeps each of them.
  key->WriteString("Name", "Åsa \"quoted\" \\ back\nslash");
  key->WriteInteger("TypesSupported", 7);
  auto again = TRegistryKey::Open(THive::LocalMachine, "software\\HALVORA\\test", false, false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ReadString("NAME"), "Åsa \"quoted\" \\ back\nslash");
  EXPECT_EQ(again->ReadInteger("typessupported"), 7u);
  // Names come back in the case they were written, not the case used to read them.
  EXPECT_EQ(again->ValueNames(), (std::vector<std::string>{"Name", "TypesSupported"}));
  EXPECT_TRUE(again->DeleteValue("name"));
  EXPECT_FALSE(again->ValueExists("Name"));
  EXPECT_FALSE(TRegistryKey::Open(THive::LocalMachine, "SOFTWARE\\Missing", false, false));
  // A key path with ".." or "/" gives no key even when the call may create one.
  EXPECT_FALSE(TRegistryKey::Open(THive::LocalMachine, "SOFTWARE\\..\\x", true, true));
  EXPECT_FALSE(TRegistryKey::Open(THive::LocalMachine, "SOFTWARE\\a/b", true, true));
}

TEST_F(RegistryTest, ServiceDescriptionBecomesASystemdDropIn) {
  auto key = TRegistryKey::Open(THive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\HVService", true, true);
  ASSERT_TRUE(key);
  // A Description under a service key is written to a drop-in, with % doubled since systemd reads
  // % as a specifier.
  key->WriteString("Description", "Halvora 100% tjänst");
  EXPECT_EQ(ReadFileBytes(FTmp / "systemd/HVService.service.d/description.conf"),
            "[Unit]\nDescription=Halvora 100%% tjänst\n");
  key->WriteString("Other", "x");
  // Writing another value leaves the drop-in folder holding something.
  EXPECT_EQ(fs::directory_iterator(FTmp / "systemd/HVService.service.d") == fs::directory_iterator(), false);
  EXPECT_TRUE(key->DeleteValue("Description"));
  EXPECT_FALSE(PathExists(FTmp / "systemd/HVService.service.d/description.conf"));
}

TEST_F(RegistryTest, RunValuesBecomeAutostartEntries) {
  auto run = TRegistryKey::Open(THive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", false, true);
  ASSERT_TRUE(run) << "the Run key exists on every account";
  // Opening the Run key leaves the autostart folder in place before any value is written.
  EXPECT_TRUE(DirectoryExists(FTmp / "config/autostart"));
  run->WriteString("HalvoraVarminaKlient", "\"/opt/halvora varmina/HalvoraVarminaKlient\" -tray");
  EXPECT_EQ(ReadFileBytes(FTmp / "config/autostart/HalvoraVarminaKlient.desktop"),
            "[Desktop Entry]\nType=Application\nName=HalvoraVarminaKlient\n"
            "Exec=\"/opt/halvora varmina/HalvoraVarminaKlient\" -tray\nX-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(run->ReadString("halvoravarminaklient"), "\"/opt/halvora varmina/HalvoraVarminaKlient\" -tray");
  // A value name that reaches outside the autostart folder throws here, while a bad key path at
  // Open gives no key.
  EXPECT_THROW(run->WriteString("../escape", "x"), RegistryError);
  EXPECT_TRUE(run->DeleteValue("HalvoraVarminaKlient"));
  EXPECT_FALSE(PathExists(FTmp / "config/autostart/HalvoraVarminaKlient.desktop"));
}

// Arguments with reserved characters are quoted, with $ and backslash escaped and each backslash
// then doubled; % is doubled anywhere; a doubled quote inside quotes becomes one escaped quote,
// and the trailing space is dropped.
TEST(DesktopExec, QuotesArgumentsThatHoldReservedCharacters) {
  struct Case { const char* line; const char* exec; };
  const Case cases[] = {
      {"/opt/halvora/HalvoraVarminaKlient", "/opt/halvora/HalvoraVarminaKlient"},
      {"\"/opt/my app/x\" --flag", "\"/opt/my app/x\" --flag"},
      {"/a/b$c", "\"/a/b\\\\$c\""},
      {"/a/it's", "\"/a/it's\""},
      {"/bin/x 100%", "/bin/x 100%%"},
      {"/bin/x \"a\\b\"", "/bin/x \"a\\\\\\\\b\""},
      {"\"/opt/a\"\"b/x\" ", "\"/opt/a\\\\\"b/x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DesktopExecLine(c.line), c.exec) << c.line;
}
