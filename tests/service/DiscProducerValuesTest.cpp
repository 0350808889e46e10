// The four disc producers with values from a book's RMF file that their
// device files must not take as they stand: a number of copies that no
// device should be asked for, and quotes and NUL bytes in the label values.
// Each kind runs for real, its device software played on the scripted clock
// (the simulated vendor library for the Rimage producer).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EpsonThreadUnit.h"
#include "FakeRimage.h"
#include "LocalLibraryThreadUnit.h"
#include "LogCapture.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "QTK.Format.h"
#include "QTK.SQLite.h"
#include "RimageThreadUnit.h"
#include "ScriptedClock.h"
#include "ServiceFolder.h"
#include "TestEnv.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadLockFile;
using namespace std::string_literals;
namespace fs = std::filesystem;
using halvora::test::ReadFileBytes;
using halvora::test::TFakeRimage;
using halvora::test::TScriptedClock;
using halvora::test::TServiceFolder;
using halvora::test::TStep;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

// A kind, its entry in "Producers" (named after it) and its job as the
// device software sees it: the file it takes, from the job number, the
// script that ends the job well once that file is there, and the extension
// of the job's quoted label values beside that file (none for a kind
// without them).
struct TKind {
  const char* Id;
  const char* TypeId;
  void (*Register)();
  std::string (*JobFile)(const fs::path& AFolder, const std::string& AJobNo);
  std::vector<TStep> Succeed;
  const char* QuotedExt = nullptr;
};

const TKind Kinds[] = {
    {"Primera", PrimeraProducerTypeId, RegisterPrimeraProducerType,
     [](const fs::path& AFolder, const std::string& AJobNo) {
       return (AFolder / "drives/c/PTBurnJobs" / (AJobNo + ".JRQ")).string();
     },
     {{1000, "+.DON"}}},
    {"Epson", EpsonProducerTypeId, RegisterEpsonProducerType,
     [](const fs::path& AFolder, const std::string& AJobNo) {
       return (AFolder / "drives/c/EPSON/TDBridge/Orders" / (AJobNo + ".JDF")).string();
     },
     {{1000, "+.DON"}}},
    {"NetPublisher", NetPublisherProducerTypeId, RegisterNetPublisherProducerType,
     [](const fs::path& AFolder, const std::string& AJobNo) {
       return (AFolder / "Work/NetPublisher" / (AJobNo + ".NWP")).string();
     },
     {{1000, "-.NWP"}},
     ".txt"},
    // The server ends its job by itself; the merge file is what the job
    // hands it.
    {"Rimage", RimageProducerTypeId, RegisterRimageProducerType,
     [](const fs::path& AFolder, const std::string& AJobNo) {
       return (AFolder / "Work/Rimage" / AJobNo / "labelfile.mrg").string();
     },
     {},
     ".mrg"},
};

// A book whose creator tries to add a label value of its own, and whose
// title holds a NUL byte.
const std::string BookRMF =
    "[MergeMetaData]\r\n"
    "dc:identifier=C12345\r\n"
    "dc:title=R\xC3\xB6" "da\0rummet\r\n"
    "dc:creator=Smith\", \"INJECTED\r\n"s;

class DiscProducerValues : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const TKind& kind : Kinds)
      if (!ProducerTypes().Find(kind.TypeId)) kind.Register();
    if (!ProducerTypes().Find(LocalLibraryProducerTypeId)) RegisterLocalLibraryProducerType();
    ResetRimageApi();
    FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
    WriteFileBytes(FFolder / "label.btw", "LABEL");
    std::string producers;
    for (const TKind& kind : Kinds)
      producers += "\""s + kind.Id + R"(": {"Active": true, "Type": ")" + kind.TypeId + R"(", "Work Folder": ")" +
                   FFolder / "Work/" + kind.Id + R"(", "Label File": ")" + FFolder / "label.btw" +
                   R"(", "Rimage DLL 64bit": ")" + TFakeRimage::Library() + R"(", "Host": "rimage-host"}, )";
    FFolder.WriteConfig(TJsonObject::parse(R"({"halvora": {"Library Name": "Malmö stadsbibliotek",
        "Department Name": "Talbok"}, "Sources": {"S1": {"Active": true, "Check Interval": 1}},
        "Producers": {)" + producers + R"("Library": {"Active": true, "Type": ")" + LocalLibraryProducerTypeId +
                                          R"("}}})"));
  }
  void TearDown() override { ResetRimageApi(); }

  // Makes the producer AId for the book, with ACopies, and runs it to its
  // end while its device software ends the job well. FJob and FQuoted then
  // hold the job's file and its quoted label values as the device software
  // found them ("" when there were none).
  std::shared_ptr<TProducerThread> Run(const std::string& AId, const std::string& ATypeId, int32_t ACopies,
                                       const TKind* AKind = nullptr) {
    qtk::TValueListClass params;
    // A fresh lock file for every run.
    fs::remove(FFolder / "KVBBooks/Lund/BOOK.processing");
    FLock = FFolder.LockBook("Lund", BookRMF, ACopies, "CDR", params).LockFileName;
    auto producer = ProducerTypes().Find(ATypeId)(nullptr, AId, "S1", params, halvora::test::BookOf(params));
    FJob.clear();
    FQuoted.clear();
    std::string jobFile, quotedFile;
    const auto read = [&] {
      if (fs::exists(jobFile)) FJob = ReadFileBytes(jobFile);
      if (fs::exists(quotedFile)) FQuoted = ReadFileBytes(quotedFile);
    };
    if (AKind) {
      jobFile = AKind->JobFile(FFolder.Path(), producer->JobNo());
      const fs::path base = fs::path(jobFile).replace_extension();
      if (AKind->QuotedExt) quotedFile = base.string() + AKind->QuotedExt;
      FClock->Play(*producer, base.string(), fs::path(jobFile).extension().string(), AKind->Succeed, nullptr, read);
    }
    producer->StartThread();
    EXPECT_TRUE(producer->WaitFor(20000));
    // A job that the device software leaves as it is.
    if (FJob.empty()) read();
    return producer;
  }
  std::shared_ptr<TProducerThread> Run(const TKind& AKind, int32_t ACopies) {
    return Run(AKind.Id, AKind.TypeId, ACopies, &AKind);
  }

  std::vector<std::string> Workers() const { return halvora::test::WorkerIds(FLock); }
  // Every path below the test's folder that names the job.
  std::vector<std::string> FilesOfJob(const std::string& AJobNo) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(FFolder.Path()))
      if (entry.path().string().find(AJobNo) != std::string::npos) found.push_back(entry.path().string());
    return found;
  }
  int64_t Rows(const char* ATable) const {
    qtk::TSQLiteConnection connection;
    connection.SetDatabase(FFolder.DatabaseFile());
    qtk::TSQLiteQuery query(&connection, "select count(*) as n from "s + ATable);
    query.Open();
    return query.FieldByName("n").AsInteger();
  }

  TServiceFolder FFolder;
  std::shared_ptr<TScriptedClock> FClock = std::make_shared<TScriptedClock>();
  qtk::TScopedClock FScopedClock{FClock};
  halvora::test::TScopedEnv FEnv;
  TFakeRimage FFake{FFolder.Path()};
  halvora::test::TScopedLogCapture FCapture;
  halvora::test::TCaptureLogTarget& FLog = FCapture.Target();
  std::string FLock;
  std::string FJob, FQuoted;
};

// The number of items in each line of a quoted format: two quotes each.
std::vector<size_t> ItemsPerLine(const std::string& AText) {
  std::vector<size_t> items;
  size_t begin = 0;
  for (size_t end; (end = AText.find("\r\n", begin)) != std::string::npos; begin = end + 2)
    items.push_back(static_cast<size_t>(std::count(AText.begin() + begin, AText.begin() + end, '"')) / 2);
  return items;
}

}  // namespace

TEST_F(DiscProducerValues, ANumberOfCopiesOutsideOneTo9999IsNoJobAndKeepsTheBookForAnOperator) {
  for (const TKind& kind : Kinds) {
    for (const int32_t copies : {0, -1, 10000, 2147483647}) {
      SCOPED_TRACE(kind.Id + " with "s + std::to_string(copies) + " copies");
      FLog.Clear();
      const auto producer = Run(kind, copies);
      EXPECT_TRUE(FLog.Has(TLogLevel::Error, qtk::Format("its number of copies %d is outside 1 to 9999, so %s makes "
                                                         "no job of it",
                                                         {copies, std::string(kind.Id)})));
      // Kept as an ended job: the next start leaves it for an operator too.
      EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", kind.Id}));
      const TLockFileRecord record = ReadLockFile(FLock);
      ASSERT_TRUE(record.Job(kind.Id));
      EXPECT_EQ(record.Job(kind.Id)->JobNo, producer->JobNo());
      EXPECT_EQ(record.Job(kind.Id)->Step, TJobStep::Ended);
      // Nothing of the job was written, copied or sent, nor counted.
      EXPECT_EQ(FilesOfJob(producer->JobNo()), std::vector<std::string>{});
      EXPECT_TRUE(FFake.Calls("RimageProductionOnlyJob").empty());
      EXPECT_EQ(Rows("productions"), 0);
    }
  }
}

TEST_F(DiscProducerValues, OneAnd9999CopiesAreJobsWithThatNumber) {
  for (const TKind& kind : Kinds) {
    for (const int32_t copies : {1, 9999}) {
      SCOPED_TRACE(kind.Id + " with "s + std::to_string(copies) + " copies");
      FLog.Clear();
      const auto producer = Run(kind, copies);
      EXPECT_TRUE(FLog.Has(TLogLevel::Information, "Job Succeeded"));
      EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});
      ASSERT_FALSE(FJob.empty());
      const std::string count = std::to_string(copies);
      const std::string kindId = kind.Id;
      if (kindId == "Primera") {
        EXPECT_NE(FJob.find("\r\nCopies=" + count + "\r\n"), std::string::npos) << FJob;
      }
      if (kindId == "NetPublisher") {
        EXPECT_TRUE(FJob.ends_with("\r\ncopies = " + count + "\r\n")) << FJob;
      }
      if (kindId == "Rimage") {
        EXPECT_EQ(FFake.Calls("RimageProductionOnlyJob").back()["copies"], count);
        // The names line and a values line for every copy and one more.
        EXPECT_EQ(ItemsPerLine(FQuoted).size(), static_cast<size_t>(copies) + 2);
      }
    }
  }
}

TEST_F(DiscProducerValues, TheLocalLibraryStoresABookWhateverItsNumberOfCopies) {
  Run("Library", LocalLibraryProducerTypeId, 10000);
  EXPECT_EQ(Rows("books"), 1);
  EXPECT_EQ(Workers(), std::vector<std::string>{"S1"});
  EXPECT_FALSE(FLog.Contains("is outside 1 to 9999"));
}

// A quote in a value would end its item and move every later label field
// one place on; a NUL may end the text for the device software.
TEST_F(DiscProducerValues, QuotesAndNulBytesInLabelValuesLeaveEveryItemInItsPlace) {
  for (const TKind& kind : Kinds) {
    SCOPED_TRACE(kind.Id);
    Run(kind, 1);
    ASSERT_FALSE(FJob.empty());
    EXPECT_EQ(FJob.find('\0'), std::string::npos);
    EXPECT_EQ(FQuoted.find('\0'), std::string::npos);
    const std::string kindId = kind.Id;
    if (kindId == "Primera") {
      EXPECT_NE(FJob.find("\r\nMergeField=R\xF6" "da rummet\r\n"), std::string::npos) << FJob;
      EXPECT_NE(FJob.find("\r\nMergeField=Smith\", \"INJECTED\r\n"), std::string::npos) << FJob;
    }
    if (kindId == "NetPublisher") {
      EXPECT_EQ(ItemsPerLine(FQuoted), std::vector<size_t>{19});
      EXPECT_TRUE(FQuoted.starts_with("\"C12345\",\"R\xF6" "da rummet\",")) << FQuoted;
      EXPECT_NE(FQuoted.find(",\"Smith\x94, \x94INJECTED\","), std::string::npos) << FQuoted;
    }
    if (kindId == "Rimage") {
      EXPECT_EQ(ItemsPerLine(FQuoted), (std::vector<size_t>{19, 19, 19}));
      EXPECT_NE(FQuoted.find("\"C12345\", \"R\xF6" "da rummet\", "), std::string::npos) << FQuoted;
      EXPECT_NE(FQuoted.find(", \"Smith\x94, \x94INJECTED\", "), std::string::npos) << FQuoted;
    }
  }
}
