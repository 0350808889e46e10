// The configuration dialog's write of halvora.conf: the two folders go into
// "Paths", everything else stays as it was and where it was, links are
// written through, and a file that cannot be read or written stays as it
// was.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "HVVarmina.Common.h"
#include "TestSupport.h"

using namespace halvora::test;
using varmina::WritePathsToConfig;
namespace fs = std::filesystem;

namespace {

// Every section is here, and "Copies" holds an integer, a fraction and a null, so the writer is
// checked for keeping each value and its place.
const char* const EverySection = R"({
  "halvora": {"Library Name": "Malmö stadsbibliotek", "Department Name": "Talbok", "UseUTF8": true},
  "Paths": {"Image File Folder": "C:\\Halvora\\Images", "Books Folder": "C:\\KVBBooks", "Movies Folder": "C:\\KVBMovies"},
  "Sources": {"S1": {"Active": true, "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}", "Check Interval": 30}},
  "Producers": {"P1": {"Active": false, "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}", "Work Folder": "C:\\Work", "Copies": [1, 2.5, null]}},
  "Processes": {}
})";

}  // namespace

TEST(ConfigFile, TheTwoFoldersAreWrittenAndEverythingElseKeptInOrder) {
  // One case is a file before the write, the two folders passed in, and the exact text expected
  // after.
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::string download, books;
    std::string after;                  // LF here; the file has CR LF
  };
  // The cases show the rules. A Books Folder that exists is replaced in its place. A missing
  // Download Folder is added at the end of Paths. A missing or null Paths becomes an object with
  // Download before Books. Empty folders are written as "". Windows-1252 text is rewritten as
  // UTF-8. A UTF-8 mark is dropped.
  const Case cases[] = {
      {"every section", EverySection, "/home/bo/Hämtade filer", "/srv/KVB Böcker", R"({
  "halvora": {
    "Library Name": "Malmö stadsbibliotek",
    "Department Name": "Talbok",
    "UseUTF8": true
  },
  "Paths": {
    "Image File Folder": "C:\\Halvora\\Images",
    "Books Folder": "/srv/KVB Böcker",
    "Movies Folder": "C:\\KVBMovies",
    "Download Folder": "/home/bo/Hämtade filer"
  },
  "Sources": {
    "S1": {
      "Active": true,
      "Type": "{1AFE31E5-E18C-4FCE-AE93-1D378A4D44C5}",
      "Check Interval": 30
    }
  },
  "Producers": {
    "P1": {
      "Active": false,
      "Type": "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}",
      "Work Folder": "C:\\Work",
      "Copies": [
        1,
        2.5,
        null
      ]
    }
  },
  "Processes": {}
}
)"},
      {"no Paths", R"({"halvora": {"Library Name": "Lund"}})", "/in", "/out", R"({
  "halvora": {
    "Library Name": "Lund"
  },
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  }
}
)"},
      {"Paths null", R"({"Paths": null, "x": 1})", "/in", "/out", R"({
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  },
  "x": 1
}
)"},
      {"no file", std::nullopt, "/in", "/out", R"({
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  }
}
)"},
      {"empty boxes", R"({"Paths": {"Books Folder": "C:\\KVBBooks", "Download Folder": "/in"}})", "", "", R"({
  "Paths": {
    "Books Folder": "",
    "Download Folder": ""
  }
}
)"},
      {"Windows-1252 file", "{\"halvora\": {\"Library Name\": \"Malm\xF6 \xE5\xE4\"}}", "/åäö", "/ÅÄÖ", R"({
  "halvora": {
    "Library Name": "Malmö åä"
  },
  "Paths": {
    "Download Folder": "/åäö",
    "Books Folder": "/ÅÄÖ"
  }
}
)"},
      {"UTF-8 file with a mark", "\xEF\xBB\xBF{\"a\": \"ö\"}", "/in", "/out", R"({
  "a": "ö",
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  }
}
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh folder, so no file is left over from another case.
    TTempFolder tmp;
    // With no file before, "program folder" does not exist either, and the write has to create it.
    const fs::path file = tmp.Path() / "program folder/halvora.conf";
    if (c.before) WriteFileBytes(file, *c.before);
    // Writes the download folder and the books folder into Paths.
    WritePathsToConfig(file.string(), c.download, c.books);
    EXPECT_EQ(ReadFileBytes(file), WithCrLf(c.after)) << "UTF-8 without a mark, CR LF";
    // Only halvora.conf is left, so no temporary file from the write remains.
    EXPECT_EQ(FolderNames(file.parent_path()), std::vector<std::string>{"halvora.conf"}) << "no temporary file left";
  }
}

TEST(ConfigFile, AFileSharedThroughSymbolicLinksStaysShared) {
  TTempFolder tmp;
  WriteFileBytes(tmp.Path() / "etc/halvora.conf", R"({"a": 1})");
  fs::create_directories(tmp.Path() / "program");
  fs::create_directories(tmp.Path() / "shared");
  // A relative link to an absolute one.
  fs::create_symlink("../shared/halvora.conf", tmp.Path() / "program/halvora.conf");
  fs::create_symlink(tmp.Path() / "etc/halvora.conf", tmp.Path() / "shared/halvora.conf");
  WritePathsToConfig((tmp.Path() / "program/halvora.conf").string(), "/in", "/out");
  // Both links must still be links, not replaced by regular files.
  EXPECT_TRUE(fs::is_symlink(tmp.Path() / "program/halvora.conf"));
  EXPECT_TRUE(fs::is_symlink(tmp.Path() / "shared/halvora.conf"));
  // The new content reaches the final target through both links.
  EXPECT_EQ(ReadFileBytes(tmp.Path() / "etc/halvora.conf"), WithCrLf(R"({
  "a": 1,
  "Paths": {
    "Download Folder": "/in",
    "Books Folder": "/out"
  }
}
)"));
  // The folder of the target holds no temporary file.
  EXPECT_EQ(FolderNames(tmp.Path() / "etc"), std::vector<std::string>{"halvora.conf"});
}

TEST(ConfigFile, AFileThatCannotBeReadOrWrittenRaisesAndStaysAsItWas) {
  const struct {
    const char* name;
    const char* before;
  } unreadable[] = {
      {"not JSON", R"({"Paths": {"Books Folder": )"},
      {"no object", R"(["Paths"])"},
      {"Paths no object", R"({"Paths": "C:\\Books"})"},
  };
  for (const auto& c : unreadable) {
    SCOPED_TRACE(c.name);
    TTempFolder tmp;
    WriteFileBytes(tmp.Path() / "halvora.conf", c.before);
    // tmp / returns text, which is the type WritePathsToConfig takes.
    EXPECT_ANY_THROW(WritePathsToConfig(tmp / "halvora.conf", "/in", "/out"));
    // The file must be unchanged, byte for byte.
    EXPECT_EQ(ReadFileBytes(tmp.Path() / "halvora.conf"), c.before);
    EXPECT_EQ(FolderNames(tmp.Path()), std::vector<std::string>{"halvora.conf"}) << "no temporary file left";
  }
  TTempFolder tmp;
  // A regular file where the parent folder should be makes the write fail with std::system_error.
  WriteFileBytes(tmp.Path() / "not-a-folder", "");
  EXPECT_THROW(WritePathsToConfig(tmp / "not-a-folder/halvora.conf", "/in", "/out"), std::system_error);
}
