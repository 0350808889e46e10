// The text file writer: what reaches the disk, when, and in which bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "LogCapture.h"
#include "QTK.Exception.h"
#include "QTK.TextFile.h"
#include "TestSupport.h"

using namespace qtk;
using halvora::test::FolderNames;
using halvora::test::ReadFileBytes;
using halvora::test::TTempFolder;
using halvora::test::WriteFileBytes;
namespace fs = std::filesystem;

TEST(TextFile, ReleaseSavesExactlyTheLineInWindows1252WithCrLf) {
  TTempFolder folder;
  const std::string name = folder / "job.NWP";
  // The temporary writer is destroyed at the end of the statement, and that destruction saves the
  // line.
  OpenAnsiTextFile(name)->WriteLn("Media = CDR");
  EXPECT_EQ(ReadFileBytes(name), "Media = CDR\r\n");

  // Formats, the plain Write, 1252 for å, ä, ö, and "?" for what 1252 lacks.
  {
    // The existing file is loaded first, so the writes in this block are added after its text.
    const auto file = OpenAnsiTextFile(name);
    EXPECT_EQ(file->Encoding(), TTextEncoding::Ansi);
    // Placeholders take their values from the brace list, and each call returns the writer so
    // calls can be chained.
    file->Write("\"%s\",", {"Åsa"}).Write("\"\",").WriteLn("copies = %d", {3}).Write("Łódź är på");
    EXPECT_TRUE(file->Dirty());
  }
  // The expected bytes show Å, ä and å in their 1252 codes and "?" for Ł and ź; the final Write
  // has no line end, so none is saved.
  EXPECT_EQ(ReadFileBytes(name), "Media = CDR\r\n\"\xC5sa\",\"\",copies = 3\r\n?\xF3" "d? \xE4r p\xE5");
  // The folder holds only the target, so saving leaves no helper file behind.
  EXPECT_EQ(FolderNames(folder.Path()), std::vector<std::string>{"job.NWP"});
}

TEST(TextFile, AWriterWithoutWritesLeavesTheDiskUntouched) {
  TTempFolder folder;
  // A writer that never had text written to it creates no file when destroyed.
  OpenAnsiTextFile(folder / "never.txt");
  EXPECT_FALSE(fs::exists(folder / "never.txt"));

  WriteFileBytes(folder / "kept.txt", "OLD");
  // Flushing a writer with nothing unsaved keeps the existing bytes.
  OpenAnsiTextFile(folder / "kept.txt")->Flush();
  EXPECT_EQ(ReadFileBytes(folder / "kept.txt"), "OLD");
}

TEST(TextFile, ResetEmptiesTheFileAtOnce) {
  TTempFolder folder;
  const std::string name = folder / "job.txt";
  WriteFileBytes(name, "OLD CONTENT\r\n");
  const auto file = OpenAnsiTextFile(name);
  // Reset empties the file on disk at once and clears the dirty flag.
  file->Reset();
  EXPECT_TRUE(fs::exists(name));
  EXPECT_EQ(fs::file_size(name), 0u);
  EXPECT_FALSE(file->Dirty());
}

TEST(TextFile, ASecondFlushDoesNothingAndStillReturnsTheWriter) {
  TTempFolder folder;
  const std::string name = folder / "job.txt";
  const auto file = OpenAnsiTextFile(name);
  IQTKTextFile& first = file->WriteLn("one").Flush();
  EXPECT_EQ(&first, file.get());
  EXPECT_FALSE(file->Dirty());
  fs::remove(name);
  // With nothing dirty, the second Flush writes nothing, so the removed file is not recreated, yet
  // it still returns the writer.
  EXPECT_EQ(&file->Flush(), file.get());
  EXPECT_FALSE(fs::exists(name)) << "nothing new to save";
}

TEST(TextFile, AnExistingFileIsLoadedAndWrittenAfter) {
  TTempFolder folder;
  const std::string name = folder / "job.txt";
  WriteFileBytes(name, "first\r\n");
  const auto file = OpenAnsiTextFile(name);
  // Loading existing text does not mark the writer dirty.
  EXPECT_FALSE(file->Dirty());
  file->WriteLn("second").Flush();
  EXPECT_EQ(ReadFileBytes(name), "first\r\nsecond\r\n");
}

TEST(TextFile, AFlushReplacesTheFileInOneStepInsteadOfRewritingIt) {
  // A reader that opened the old file keeps reading the old bytes: the new
  // file is another file put over the name, never the old one cut short.
  TTempFolder folder;
  const std::string name = folder / "job.NWP";
  WriteFileBytes(name, "OLD");
  // The hard link shares the old file's inode, so it keeps the old bytes only if Flush puts a new
  // file over the name instead of truncating the old one.
  fs::create_hard_link(name, folder / "reader");
  ::chmod(name.c_str(), 0640);
  const auto file = OpenAnsiTextFile(name);
  file->Reset();
  file->WriteLn("NEW").Flush();
  EXPECT_EQ(ReadFileBytes(name), "NEW\r\n");
  EXPECT_EQ(ReadFileBytes(folder / "reader"), "OLD");
  // The new file takes the 0640 mode of the file it replaces.
  EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(FolderNames(folder.Path()), (std::vector<std::string>{"job.NWP", "reader"}));
}

TEST(TextFile, TheNameAndTheDirtyFlagDecideWhatTheNextFlushSaves) {
  TTempFolder folder;
  {
    const auto file = OpenAnsiTextFile(folder / "first.txt");
    file->WriteLn("text");
    // The name in force when the writer saves decides the target, so the destructor writes only
    // second.txt.
    file->SetFileName(folder / "second.txt");
    EXPECT_EQ(file->FileName(), folder / "second.txt");
  }
  EXPECT_FALSE(fs::exists(folder / "first.txt"));
  EXPECT_EQ(ReadFileBytes(folder / "second.txt"), "text\r\n");

  // Clearing the dirty flag discards the pending text, so destruction saves nothing.
  OpenAnsiTextFile(folder / "discarded.txt")->WriteLn("text").SetDirty(false);
  EXPECT_FALSE(fs::exists(folder / "discarded.txt"));
}

TEST(TextFile, AFlushThatFailsRaisesAndLeavesNothingBehind) {
  TTempFolder folder;
  const std::string name = folder / "missing/job.NWP";
  const auto file = OpenAnsiTextFile(name);
  file->WriteLn("Media = CDR");
  try {
    file->Flush();
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    // The error message contains the full file name.
    EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
  }
  // The text is kept after the failure, so a later Flush can still save it.
  EXPECT_TRUE(file->Dirty()) << "the text is still unsaved";

  // The folder appears: the same writer saves on its next flush.
  fs::create_directories(folder / "missing");
  file->Flush();
  EXPECT_EQ(ReadFileBytes(name), "Media = CDR\r\n");
  // The failed attempt left no helper file in the folder.
  EXPECT_EQ(FolderNames(folder / "missing"), std::vector<std::string>{"job.NWP"});
}

TEST(TextFile, AFailedFlushAtDestructionIsLoggedNotThrown) {
  TTempFolder folder;
  halvora::test::TScopedLogCapture capture;
  // The destructor catches the failed save and logs it at Exception level under
  // "TQTKTextFile.Destroy".
  EXPECT_NO_THROW(OpenAnsiTextFile(folder / "missing/job.txt")->WriteLn("text"));
  EXPECT_TRUE(capture.Target().Has(TLogLevel::Exception, "TQTKTextFile.Destroy")) << ::testing::PrintToString(
      capture.Target().PayLoads());
  EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST(TextFile, AnExistingFileThatCannotBeReadRaisesFromTheConstructor) {
  TTempFolder folder;
  fs::create_directories(folder / "folder.txt");
  // The constructor reads an existing file, so a folder at that name makes it throw EFOpenError.
  EXPECT_THROW(OpenAnsiTextFile(folder / "folder.txt"), EFOpenError);
}
