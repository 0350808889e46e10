// The producer base, run for real with a test kind that overrides Produce:
// making a producer, the label fields, the work copies, the production
// record, where the lock entry goes on every path, the simulation setters and
// the producer-type registry.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LockFileUnit.h"
#include "LogCapture.h"
#include "ProducerThreadUnit.h"
#include "QTK.Exception.h"
#include "QTK.Guid.h"
#include "QTK.SQLite.h"
#include "ServiceFolder.h"
#include "TestSupport.h"
#include "system/Fd.h"
#include "TestEnv.h"
#include "TestProcess.h"
#include "Wait.h"
#include "files/PathWalk.h"
#include "inifile/IniFile.h"

using namespace halvora;
using halvora::test::ReadLockFile;
using halvora::test::ReadLockFileWorkers;
using namespace std::chrono_literals;
using halvora::test::ReadFileBytes;
using halvora::test::TCaptureLogTarget;
using halvora::test::TScopedLogCapture;
using halvora::test::TServiceFolder;
using halvora::test::WriteFileBytes;
using qtk::TLogLevel;

namespace {

constexpr const char* TestProducerTypeId = "{9C3B1D2E-5A4F-4E6D-8B7A-0F1E2D3C4B5A}";

enum class TOutcome { Succeed, Fail, Raise, Hold };

// A device that does what the test says once the production is recorded.
class TTestProducer : public TProducerThread {
 public:
  using TProducerThread::TProducerThread;
  TOutcome Outcome = TOutcome::Succeed;  // set before the start
  TJobState State = TJobState::NotHandedOver;  // what the device says of a job taken up
  std::atomic<int> Produced{0};
  std::atomic<bool> Holding{false};
  std::atomic<bool> Released{false};
  // What Produce found: the label fields Prepare made, and whether the
  // device had the job already.
  std::atomic<size_t> FieldsAtProduce{0};
  std::atomic<bool> HandedOverAtProduce{false};
  // The work copy of the image as Produce found it (read once the run ended).
  std::string WorkCopyAtProduce;

  TJobState JobState() override { return State; }
  bool Discs = true;  // false: any number of copies is a job

 protected:
  bool MakesDiscs() const override { return Discs; }
  void Produce() override {
    TProducerThread::Produce();
    FieldsAtProduce = LabelFileFields().size();
    HandedOverAtProduce = JobHandedOver();
    if (std::filesystem::exists(WorkISOFileName())) WorkCopyAtProduce = ReadFileBytes(WorkISOFileName());
    ++Produced;
    switch (Outcome) {
      case TOutcome::Succeed: JobSucceeded(); break;
      case TOutcome::Fail: JobFailed("ERROR", "The drive refused the disc"); break;
      case TOutcome::Raise: throw qtk::Exception("The device is gone");
      case TOutcome::Hold:
        Holding = true;
        // A test that fails first still gets its thread back at the stop.
        while (!Released && !Terminated()) std::this_thread::sleep_for(1ms);
        JobSucceeded();
        break;
    }
  }
};

const char* const FullRMF =
    "\xEF\xBB\xBF[MergeMetaData]\r\n"
    "dc:identifier = C12345 \r\n"
    "dc:title=Röda rummet\r\n"
    "dc:subject=Roman\r\n"
    "ncc:totalTime=12:34:56\r\n"
    "ncc:setInfo=1 of 2\r\n"
    "ncc:multimediaType=audioNcc\r\n"
    "dc:format=Daisy 2.02\r\n"
    "ncc:revisionDate=2023-01-02\r\n"
    "ncc:narrator=Åsa Öberg\r\n"
    "dc:description=Stockholm på 1870-talet\r\n"
    "dc:language=sv\r\n"
    "dc:date=1879-11-12\r\n"
    "dc:publisher=JNB\r\n"
    "dc:creator=Strindberg, August\r\n"
    "[DDP]\r\n"
    "copies=2\r\n"
    "mediaType=CDR\r\n";

class Producer : public ::testing::Test {
 protected:
  void SetUp() override {
    ProducerTypes().Add(TestProducerTypeId, ProducerType<TTestProducer>());
    WriteFileBytes(FFolder / "label.btw", "LABEL");
    WriteConfig(R"({"Work Folder": ")" + FFolder / "Work" + R"(", "Label File": ")" + FFolder / "label.btw" + R"("})");
  }
  void TearDown() override { ProducerTypes().Remove(TestProducerTypeId); }

  // halvora.conf with the producer entry P1 and any members of "halvora".
  void WriteConfig(const std::string& AProducer, const std::string& AHalvora = "") {
    FFolder.WriteConfig(TJsonObject::parse(
        R"({"halvora": {"Library Name": "Malmö stadsbibliotek", "Department Name": "Talbok")" +
        (AHalvora.empty() ? "" : ", " + AHalvora) + R"(}, "Sources": {"S1": {"Active": true, "Check Interval": 45}},
        "Producers": {"P1": )" + AProducer + "}}"));
  }

  // A locked book in the books folder (or its sub-folder AFolder), as the
  // source hands it over: its RMF, its image and the source's lock entry.
  void WriteBook(const std::string& ARMF, const std::string& AFolder = "") {
    const std::string folder = FFolder.BooksFolder() + (AFolder.empty() ? "" : "/" + AFolder);
    FRMF = folder + "/BOOK.rmf";
    FISO = folder + "/BOOK.iso";
    FLock = folder + "/BOOK.processing";
    WriteFileBytes(FRMF, ARMF);
    WriteFileBytes(FISO, "ISO IMAGE");
    std::filesystem::remove(FLock);
    platform::WriteIniString(FLock, "Workers", "S1", "2024-05-01 10:00:00");
  }

  // With AJobNo and AStep, the producer takes up that job of an earlier run.
  std::shared_ptr<TTestProducer> Make(bool AWithCopies = true, const std::string& AJobNo = "",
                                      const std::string& AStep = "") {
    qtk::TValueListClass params;
    params.AddValue("RMFFileName", FRMF);
    params.AddValue("ISOFileName", FISO);
    params.AddValue("LockFileName", FLock);
    if (AWithCopies) params.AddValue("Copies", 2);
    params.AddValue("MediaType", "CDR");
    if (!AJobNo.empty()) {
      params.AddValue(JobNoParam, AJobNo);
      params.AddValue(JobStepParam, AStep);
    }
    const TProducerThreadType type = ProducerTypes().Find(TestProducerTypeId);
    return std::dynamic_pointer_cast<TTestProducer>(type(nullptr, "P1", "S1", params, halvora::test::BookOf(params)));
  }

  static void Run(const std::shared_ptr<TTestProducer>& AProducer) {
    AProducer->StartThread();
    ASSERT_TRUE(AProducer->WaitFor(10000));
  }

  std::vector<std::string> Workers() const { return halvora::test::WorkerIds(FLock); }

  // "id|copies|fromLibrary|folder" per row of productions.
  std::vector<std::string> Productions() {
    qtk::TSQLiteConnection connection;
    connection.SetDatabase(FFolder.DatabaseFile());
    qtk::TSQLiteQuery query(&connection, "select * from productions order by rowid");
    query.Open();
    std::vector<std::string> rows;
    for (; !query.Eof(); query.Next()) {
      const auto f = [&](const char* AName) {
        return query.FieldByName(AName).IsNull() ? std::string("<null>") : query.FieldByName(AName).AsString();
      };
      rows.push_back(f("id") + "|" + f("copies") + "|" + f("fromLibrary") + "|" + f("folder"));
    }
    return rows;
  }

  // A fresh record of the log lines; only while no producer runs.
  const TCaptureLogTarget& Lines() { return FCapture.Target(); }
  const TCaptureLogTarget& NewLog() {
    FCapture.Target().Clear();
    return FCapture.Target();
  }

  TServiceFolder FFolder;
  TScopedLogCapture FCapture;
  std::string FRMF, FISO, FLock;
};

}  // namespace

TEST_F(Producer, MakingOneTakesTheJobAndEntersTheLockFile) {
  WriteBook(FullRMF);
  auto producer = Make();
  ASSERT_TRUE(producer);
  EXPECT_TRUE(producer->Suspended());
  EXPECT_EQ(producer->JobNo().size(), 36u);
  ASSERT_TRUE(qtk::TGUID::TryParse(producer->JobNo()));
  EXPECT_EQ(qtk::TGUID::Parse(producer->JobNo()).ToJobNumber(), producer->JobNo());
  const std::string other = Make()->JobNo();
  EXPECT_NE(other, producer->JobNo());
  EXPECT_EQ(producer->ProducerId(), "P1");
  EXPECT_EQ(producer->SourceId(), "S1");
  EXPECT_EQ(producer->IntervalMilliSecs(), 45000u) << "the source's settings";
  EXPECT_EQ(producer->RMFFileName(), FRMF);
  EXPECT_EQ(producer->ISOFileName(), FISO);
  EXPECT_EQ(producer->LockFileName(), FLock);
  EXPECT_EQ(producer->Copies(), 2);
  EXPECT_EQ(producer->MediaType(), "CDR");
  EXPECT_TRUE(producer->IncreaseProductionCount());
  EXPECT_TRUE(producer->UseUTF8());
  EXPECT_EQ(producer->LabelFileName(), FFolder / "label.btw");
  EXPECT_EQ(producer->BaseWorkFolder(), FFolder / "Work");
  EXPECT_TRUE(std::filesystem::is_directory(FFolder / "Work"));
  EXPECT_EQ(producer->WorkFolder(), FFolder / "Work/" + producer->JobNo() + "/");
  // The entry and the job with its work folder, in one write; the second
  // producer of P1 replaced both.
  EXPECT_EQ(ReadFileBytes(FLock),
            "[Workers]\r\nS1=2024-05-01 10:00:00\r\nP1=2024-05-01 10:20:30\r\n[Jobs]\r\nP1=" + other + ",made," +
                FFolder / "Work" + "\r\n");
  EXPECT_FALSE(Lines().Has(TLogLevel::Information, "Label File doesn't exists"));

  // Its own enter and exit lines around those of the thread base.
  std::vector<std::string> creates;
  for (const auto& line : Lines().PayLoads())
    if (line.find("method Create of class TTestProducer") != std::string::npos) creates.push_back(line);
  ASSERT_GE(creates.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(creates.begin(), creates.begin() + 4),
            (std::vector<std::string>{"+Enter method Create of class TTestProducer",
                                      "+Enter method Create of class TTestProducer",
                                      "-Exit method Create of class TTestProducer - Create",
                                      "-Exit method Create of class TTestProducer - Create"}));
}

TEST_F(Producer, ABlankWorkFolderIsTheProducersOwnInTheStateFolder) {
  const std::filesystem::path state = FFolder.StateFolder();
  const std::filesystem::path own = state / "halvora-work-P1";
  WriteBook(FullRMF);
  // A folder that is no absolute path would lie in the service's working
  // folder, and its copies be handed to the device by a relative name.
  for (const char* entry : {R"({"Work Folder": "  "})", R"({})", R"({"Work Folder": 12})", R"({"Work Folder": "work"})"}) {
    SCOPED_TRACE(entry);
    // Outside systemd nobody makes the state folder before the start.
    std::filesystem::remove_all(state);
    WriteConfig(entry);
    // Every object of the producer, in this run or the next, finds the
    // copies of the one before.
    auto first = Make();
    auto second = Make();
    EXPECT_EQ(first->BaseWorkFolder(), own.string());
    EXPECT_EQ(second->BaseWorkFolder(), own.string());
    for (const std::filesystem::path& folder : {state, own}) {
      struct stat st {};
      ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0755u) << "the device software reads the copies";
      EXPECT_EQ(st.st_uid, ::geteuid());
    }
  }
  for (const char* value : {"12", "work"})
    EXPECT_EQ(Lines().Count(TLogLevel::Error,
                            std::string("The setting \"Work Folder\" is no absolute path and is taken as empty: ") + value),
              2)
        << value;
  EXPECT_FALSE(std::filesystem::exists("12"));
  EXPECT_FALSE(std::filesystem::exists("work"));

  // A run leaves nothing of its own there: its job folder goes with the
  // copies in it.
  auto producer = Make();
  Run(producer);
  EXPECT_EQ(producer->WorkCopyAtProduce, "ISO IMAGE");
  EXPECT_EQ(halvora::test::FolderNames(state), std::vector<std::string>{"halvora-work-P1"});
  EXPECT_EQ(halvora::test::FolderNames(own), std::vector<std::string>{});
}

// Only root can make a name in the state folder, and no one else can take a
// producer's default work folder first: where it lay in the temporary folder
// before, another user's folder or link there stopped the producer for good.
TEST_F(Producer, AnotherUserCannotTakeTheDefaultWorkFolderFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "the attacker is another user, which needs root";
  const std::filesystem::path state = FFolder.StateFolder();
  const std::filesystem::path temporary = FFolder.TemporaryFolder();
  // Both within the attacker's reach, the temporary folder as /tmp is; the
  // state folder is not made yet.
  std::filesystem::permissions(FFolder.Path(), std::filesystem::perms(0755));
  std::filesystem::permissions(temporary, std::filesystem::perms(01777));
  std::filesystem::remove_all(state);
  WriteBook(FullRMF);
  WriteConfig(R"({})");
  const auto attack = [&] {
    return halvora::test::RunAsOrdinaryUser([&] {
      int taken = 0;
      // A folder of the attacker's under the name, else a link to one.
      for (const std::filesystem::path& name : {temporary / "halvora-work-P1", state / "halvora-work-P1"})
        taken += ::mkdir(name.c_str(), 0777) == 0 || ::symlink("/tmp", name.c_str()) == 0;
      taken += ::mkdir(state.c_str(), 0777) == 0;
      return taken;
    });
  };
  EXPECT_EQ(attack(), 1) << "only the old name in the temporary folder, before the service made the state folder";
  auto producer = Make();
  EXPECT_EQ(producer->BaseWorkFolder(), (state / "halvora-work-P1").string());
  std::filesystem::remove_all(temporary / "halvora-work-P1");
  EXPECT_EQ(attack(), 1) << "once it is made";
  EXPECT_EQ(Make()->BaseWorkFolder(), (state / "halvora-work-P1").string());
  EXPECT_EQ(halvora::test::FolderNames(state), std::vector<std::string>{"halvora-work-P1"});
}

// A default work folder that someone else could have made or may change is
// refused, and the producer is not made.
TEST_F(Producer, ADefaultWorkFolderThatIsNotClosedIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "hands the folder to another user, which needs root";
  const std::filesystem::path own = std::filesystem::path(FFolder.StateFolder()) / "halvora-work-P1";
  std::filesystem::create_directory(own);
  ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
  WriteBook(FullRMF);
  WriteConfig(R"({})");
  EXPECT_THROW(Make(), platform::UntrustedPathError);
  EXPECT_TRUE(Lines().Has(TLogLevel::Information, "TProducerThread.Create=refused " + own.string() + ": the folder " +
                                                      own.string() + " belongs to user 65534, not to root"));
  EXPECT_EQ(halvora::test::FolderNames(own), std::vector<std::string>{});
}

TEST_F(Producer, AFailureWhileMakingIsLoggedAndRaised) {
  WriteBook(FullRMF);
  // A producer only ever enters a lock file that the hand-over made.
  std::filesystem::remove(FLock);
  EXPECT_THROW(Make(), platform::IniFileError);
  EXPECT_FALSE(std::filesystem::exists(FLock));
  EXPECT_TRUE(Lines().Has(TLogLevel::Information, "TProducerThread.Create=Cannot write INI file"));
  EXPECT_EQ(Lines().Count(TLogLevel::ExitMethod, "-Exit method Create of class TTestProducer - Create"), 2);
}

TEST_F(Producer, PrepareFillsTheNineteenLabelFieldsInOrder) {
  WriteBook(FullRMF);
  auto producer = Make();
  Run(producer);
  const std::string folder = FFolder.BooksFolder() + "/";
  EXPECT_EQ(producer->LabelFileFields(), (std::vector<std::string>{
                                             "C-nr=C12345",
                                             "Titel=Röda rummet",
                                             "Ärende=Roman",
                                             "Tid=12:34:56",
                                             "Set=1 av 2",
                                             "Mediatyp=audioNcc",
                                             "Format=Daisy 2.02",
                                             "Revisionsdatum=2023-01-02",
                                             "Uppläsare=Åsa Öberg",
                                             "Beskrivning=Stockholm på 1870-talet",
                                             "Språk=sv",
                                             "Datum=1879-11-12",
                                             "Förläggare=JNB",
                                             "Författare=Strindberg, August",
                                             "Källfilnamn=" + FRMF,
                                             "Källmapp=" + folder,
                                             "Filial=",
                                             "Biblioteket=Malmö stadsbibliotek",
                                             "Avdelning=Talbok",
                                         }));
  EXPECT_EQ(Productions(), (std::vector<std::string>{"C12345|2|0|<null>"}));
  EXPECT_EQ(Lines().Count(TLogLevel::Information, "Creating work folder=" + producer->WorkFolder()), 1);
  EXPECT_EQ(Lines().Count(TLogLevel::Information, "Copying ISO file " + FISO + " -> " + producer->WorkISOFileName()), 1);
  EXPECT_EQ(Lines().Count(TLogLevel::Information, "Copying label file to=" + producer->WorkLabelFileName()), 1);
  EXPECT_EQ(producer->WorkLabelFileName(), producer->WorkFolder() + producer->JobNo() + ".btw");
}

TEST_F(Producer, SetInformationAndBranchFromTheRMFsFolder) {
  const struct {
    const char* Folder;
    const char* SetInfo;
    const char* Set;
    const char* Branch;
  } cases[] = {
      {"", "2 of 3", "2 av 3", ""},
      {"Lund", "2 OF 3", "2 av 3", "Lund"},
      {"KVBMOVIES", "Sofia", "Savia", ""},
      {"Lund/jnbooks", "Of", "av", ""},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder);
    WriteBook(std::string("[MergeMetaData]\r\ndc:identifier=C1\r\nncc:setInfo=") + c.SetInfo + "\r\n", c.Folder);
    auto producer = Make();
    Run(producer);
    const auto& fields = producer->LabelFileFields();
    ASSERT_EQ(fields.size(), 19u);
    EXPECT_EQ(fields[4], std::string("Set=") + c.Set);
    EXPECT_EQ(fields[15], "Källmapp=" + FRMF.substr(0, FRMF.rfind('/') + 1));
    EXPECT_EQ(fields[16], std::string("Filial=") + c.Branch);
    expected.push_back(std::string("C1|2|0|") + (*c.Branch ? c.Branch : "<null>"));
  }
  EXPECT_EQ(Productions(), expected);
}

TEST_F(Producer, TheProductionRecordNotesFromLibraryByTheKeyAlone) {
  const struct {
    const char* DDP;
    const char* FromLibrary;
  } cases[] = {{"FromLibrary=0\r\n", "1"}, {"fromlibrary=\r\n", "1"}, {"copies=1\r\n", "0"}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    WriteBook(std::string("[MergeMetaData]\r\ndc:identifier=  C7 \r\n[DDP]\r\n") + c.DDP);
    auto producer = Make(false);
    producer->Discs = false;
    Run(producer);
    expected.push_back(std::string("C7|0|") + c.FromLibrary + "|<null>");
  }
  EXPECT_EQ(Productions(), expected) << "no \"Copies\" in the job gives 0 copies";
}

TEST_F(Producer, WithoutALabelFileNothingIsCopiedAndTheWorkLabelHasNoExtension) {
  WriteConfig(R"({"Work Folder": ")" + FFolder / "Work" + R"("})");
  WriteBook(FullRMF);
  auto producer = Make();
  EXPECT_EQ(Lines().Count(TLogLevel::Information, "Label File doesn't exists="), 1);
  producer->Outcome = TOutcome::Raise;
  Run(producer);
  EXPECT_EQ(producer->WorkLabelFileName(), producer->WorkFolder() + producer->JobNo());
  EXPECT_EQ(Lines().Count(TLogLevel::Information, "Label File doesn't exists="), 2);
  EXPECT_FALSE(Lines().Has(TLogLevel::Information, "Copying label file to"));
  EXPECT_EQ(producer->WorkCopyAtProduce, "ISO IMAGE");
  EXPECT_FALSE(std::filesystem::exists(producer->WorkLabelFileName()));
}

TEST_F(Producer, TheRMFIsDecodedAsUseUTF8Says) {
  const struct {
    const char* UseUTF8;
    const char* Title;
    bool Utf8;
    const char* Label;
  } cases[] = {
      {"", "\xEF\xBB\xBF" "Bl\xC3\xA5 himmel", true, "Blå himmel"},
      {R"("UseUTF8": true)", "Bl\xE5 himmel", true, "Bl\uFFFD himmel"},
      {R"("UseUTF8": false)", "Bl\xE5 himmel", false, "Blå himmel"},
      {R"("UseUTF8": false)", "Bl\xC3\xA5 himmel", false, "BlÃ¥ himmel"},
      {R"("UseUTF8": null)", "Bl\xC3\xA5 himmel", true, "Blå himmel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.UseUTF8);
    WriteConfig(R"({"Work Folder": ")" + FFolder / "Work" + R"("})", c.UseUTF8);
    // The mark, when there is one, opens the file.
    std::string title = c.Title;
    std::string mark;
    if (title.starts_with("\xEF\xBB\xBF")) {
      mark = title.substr(0, 3);
      title = title.substr(3);
    }
    WriteBook(mark + "[MergeMetaData]\r\ndc:identifier=C9\r\ndc:title=" + title + "\r\n");
    auto producer = Make();
    EXPECT_EQ(producer->UseUTF8(), c.Utf8);
    Run(producer);
    ASSERT_EQ(producer->LabelFileFields().size(), 19u);
    EXPECT_EQ(producer->LabelFileFields()[0], "C-nr=C9");
    EXPECT_EQ(producer->LabelFileFields()[1], std::string("Titel=") + c.Label);
  }
  EXPECT_EQ(Productions(), std::vector<std::string>(std::size(cases), "C9|2|0|<null>"))
      << "the record's identifier is read through the INI layer in every case";
}

TEST_F(Producer, WhereTheLockEntryGoesOnEveryPath) {
  // Only a success lets the book go; every other end keeps it, and the step
  // in the lock file says whether the next start produces it again.
  const struct {
    const char* Name;
    TOutcome Outcome;
    bool StopFirst;
    bool MissingImage;
    bool EntryStays;
    int Warnings;
    int Produced;
    bool CopiesLeft;
    const char* Step;      // the job's step in the lock file at the end
    const char* KeptLine;  // logged once; "" for none
  } cases[] = {
      {"success", TOutcome::Succeed, false, false, false, 2, 1, false, "recorded", ""},
      {"failure", TOutcome::Fail, false, false, true, 0, 1, false, "ended",
       "the job %s of P1 did not succeed (The drive refused the disc); it is not produced again until an operator "
       "takes it up"},
      {"stop before Prepare", TOutcome::Succeed, true, false, true, 0, 0, false, "made",
       "was produced by P1: it stays in the books folder and is taken up at the next start"},
      // No device had the job: the copies go, and the source tries again.
      {"exception in Produce", TOutcome::Raise, false, false, true, 0, 1, false, "waiting",
       "the job %s of P1 did not reach its device (The device is gone); it is tried again at the source's next cycle"},
      {"exception in Prepare", TOutcome::Succeed, false, true, true, 0, 0, false, "waiting",
       "did not reach its device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCaptureLogTarget& log = NewLog();
    WriteBook(FullRMF);
    if (c.MissingImage) std::filesystem::remove(FISO);
    auto producer = Make();
    producer->Outcome = c.Outcome;
    if (c.StopFirst) producer->Terminate();
    Run(producer);

    const std::vector<std::string> workers =
        c.EntryStays ? std::vector<std::string>{"S1", "P1"} : std::vector<std::string>{"S1"};
    EXPECT_EQ(Workers(), workers);
    const TLockFileRecord record = ReadLockFile(FLock);
    ASSERT_TRUE(record.Job("P1"));
    EXPECT_EQ(JobStepName(record.Job("P1")->Step), c.Step);
    EXPECT_EQ(log.Count(TLogLevel::Warning, "WorkerId doesn't exists in Lock File"), c.Warnings);
    EXPECT_EQ(producer->Produced, c.Produced);
    EXPECT_EQ(std::filesystem::exists(producer->WorkISOFileName()), c.CopiesLeft);
    EXPECT_EQ(std::filesystem::exists(producer->WorkLabelFileName()), c.CopiesLeft);
    EXPECT_EQ(log.Count(TLogLevel::Information, "Job Succeeded"), c.Outcome == TOutcome::Succeed ? c.Produced : 0);
    EXPECT_EQ(log.Count(TLogLevel::Error, "Job failed"), c.Outcome == TOutcome::Fail ? 1 : 0);
    EXPECT_EQ(log.Has(TLogLevel::Information, "Remove lock entry"), !c.EntryStays) << "Cleanup ran";
    EXPECT_EQ(log.Has(TLogLevel::Information, "Copying ISO file"), !c.StopFirst);
    EXPECT_EQ(log.Count(TLogLevel::EnterMethod, "+Enter method DoDestroyThread of class TTestProducer"), 1);
    EXPECT_EQ(log.Count(TLogLevel::Information, "The device is gone"), c.Outcome == TOutcome::Raise ? 1 : 0);
    EXPECT_FALSE(log.Has(TLogLevel::Exception, "Exception Class")) << "the run's error is logged as its message";
    std::string kept = c.KeptLine;
    if (const size_t at = kept.find("%s"); at != std::string::npos) kept.replace(at, 2, producer->JobNo());
    if (*c.KeptLine) {
      EXPECT_TRUE(log.Contains(kept)) << kept;
    }
  }
}

TEST_F(Producer, AJobTakenUpAgainGoesOnFromWhereItsDeviceIs) {
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  const struct {
    const char* Step;
    TJobState State;
    bool Prepared;  // the work copies made again
    size_t Records;  // production records written in this run
    bool Produced;
    bool EntryStays;
  } cases[] = {
      {"made", TJobState::NotHandedOver, true, 1, true, false},
      {"recorded", TJobState::NotHandedOver, true, 0, true, false},
      {"submitted", TJobState::Pending, false, 0, true, false},
      {"submitted", TJobState::Done, false, 0, true, false},
      {"recorded", TJobState::Failed, false, 0, true, false},
      {"submitted", TJobState::Unknown, false, 0, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.Step) + " " + std::to_string(static_cast<int>(c.State)));
    std::filesystem::remove_all(FFolder / "Work");
    WriteBook(FullRMF);
    platform::WriteIniStrings(FLock, {{"Workers", "P1", "2024-05-01 10:00:00"}, {"Jobs", "P1", job + "," + c.Step}});
    const std::string before = ReadFileBytes(FLock);
    // The work copy that the earlier run made.
    WriteFileBytes(FFolder / ("Work/" + job + "/" + job + ".iso"), "EARLIER COPY");

    auto producer = Make(true, job, c.Step);
    const size_t records = Productions().size();
    EXPECT_EQ(producer->JobNo(), job);
    EXPECT_EQ(ReadFileBytes(FLock), before) << "its entry and job are there already";
    producer->State = c.State;
    Run(producer);

    EXPECT_EQ(producer->Produced, c.Produced ? 1 : 0);
    EXPECT_EQ(producer->FieldsAtProduce, c.Prepared ? 19u : 0u);
    EXPECT_EQ(producer->HandedOverAtProduce, c.Produced && !c.Prepared);
    EXPECT_EQ(Productions().size() - records, c.Records);
    const std::vector<std::string> workers =
        c.EntryStays ? std::vector<std::string>{"S1", "P1"} : std::vector<std::string>{"S1"};
    EXPECT_EQ(Workers(), workers);
    EXPECT_EQ(std::filesystem::exists(FFolder / ("Work/" + job + "/" + job + ".iso")), c.EntryStays)
        << "the work copy goes with the job";
  }
}

// Killed between the production record and the step after it: the job is
// taken up at "made" and produced, and its record is not written twice.
TEST_F(Producer, AJobRecordedJustBeforeAKillIsNotCountedTwice) {
  const std::string job = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  WriteBook(FullRMF);
  platform::WriteIniStrings(FLock, {{"Workers", "P1", "2024-05-01 10:00:00"}, {"Jobs", "P1", job + ",made"}});
  THalvoraDataModule().AddProduction("C12345", 2, false, "", job);
  ASSERT_EQ(Productions().size(), 1u);
  auto producer = Make(true, job, "made");
  Run(producer);
  EXPECT_EQ(producer->Produced, 1);
  EXPECT_EQ(Productions().size(), 1u);
}

// The service runs as root: a link in the books folder must never have it
// copy a file that the user who put it there may not read; and a FIFO would
// hold an open for reading until somebody writes. Either one, put under the
// image's or the label template's name after the book was handed over, ends
// the run in Prepare and the book is kept.
TEST_F(Producer, AnImageOrLabelTemplateThatIsNoRegularFileIsNeverOpened) {
  WriteFileBytes(FFolder / "secret", "ROOT ONLY");
  const struct {
    const char* Name;
    bool Image;  // else the label template
    bool Fifo;   // else a link to the secret
  } cases[] = {
      {"image as a link", true, false},
      {"label template as a link", false, false},
      {"image as a FIFO", true, true},
      {"label template as a FIFO", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TCaptureLogTarget& log = NewLog();
    std::filesystem::remove(FFolder.BooksFolder() + "/BOOK.iso");
    WriteBook(FullRMF);
    const std::string name = c.Image ? FISO : FFolder / "label-swapped.btw";
    WriteFileBytes(name, "REGULAR");
    if (!c.Image)
      WriteConfig(R"({"Work Folder": ")" + FFolder / "Work" + R"(", "Label File": ")" + name + R"("})");
    auto producer = Make();
    std::filesystem::remove(name);
    if (c.Fifo) {
      ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0);
    } else {
      std::filesystem::create_symlink(FFolder / "secret", name);
    }
    producer->StartThread();
    const bool ended = producer->WaitFor(10000);
    if (!ended && c.Fifo) {
      // A reader blocked in the open gets its end of file, and the thread
      // back.
      const int writer = ::open(name.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      producer->WaitFor(10000);
    }
    ASSERT_TRUE(ended) << "the run waited on the FIFO";
    EXPECT_EQ(Workers(), (std::vector<std::string>{"S1", "P1"})) << "the run ends in Prepare and the book is kept";
    EXPECT_EQ(producer->Produced, 0);
    EXPECT_TRUE(log.Has(TLogLevel::Information, "Cannot open file \"" + name + "\""));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FFolder / "Work")) {
      if (!entry.is_regular_file()) continue;
      EXPECT_NE(ReadFileBytes(entry.path()), "ROOT ONLY") << entry.path();
    }
    std::filesystem::remove(name);
  }
}

TEST_F(Producer, SimulationSettersRefuseARunningThread) {
  WriteBook(FullRMF);
  auto producer = Make();
  producer->SetSimulateBurn(true);
  producer->SetSimulatePrint(true);
  EXPECT_TRUE(producer->SimulateBurn());
  EXPECT_TRUE(producer->SimulatePrint());
  producer->Outcome = TOutcome::Hold;
  producer->StartThread();
  ASSERT_TRUE(halvora::test::WaitUntil([&] { return producer->Holding.load(); }, 10s));
  const struct {
    void (TProducerThread::*Setter)(bool);
    const char* Message;
  } setters[] = {
      {&TProducerThread::SetSimulateBurn, "TTestProducer: Can't set property SimulateBurn while thread is running."},
      {&TProducerThread::SetSimulatePrint, "TTestProducer: Can't set property SimulatePrint while thread is running."},
  };
  for (const auto& s : setters) {
    try {
      (producer.get()->*s.Setter)(false);
      ADD_FAILURE() << "no exception";
    } catch (const qtk::Exception& e) {
      EXPECT_EQ(e.Message(), s.Message);
    }
  }
  EXPECT_TRUE(producer->SimulateBurn());
  EXPECT_TRUE(producer->SimulatePrint());
  producer->Released = true;
  ASSERT_TRUE(producer->WaitFor(10000));
}

TEST_F(Producer, TypesAreFoundByTheirExactKeyOnly) {
  EXPECT_TRUE(ProducerTypes().Find(TestProducerTypeId));
  EXPECT_FALSE(ProducerTypes().Find("{9c3b1d2e-5a4f-4e6d-8b7a-0f1e2d3c4b5a}"));
  EXPECT_FALSE(ProducerTypes().Find("9C3B1D2E-5A4F-4E6D-8B7A-0F1E2D3C4B5A"));
  try {
    ProducerTypes().Add(TestProducerTypeId, ProducerType<TTestProducer>());
    FAIL() << "added twice";
  } catch (const qtk::EListError& e) {
    EXPECT_EQ(e.Message(), "Duplicates not allowed");
  }
  EXPECT_TRUE(ProducerTypes().Find(TestProducerTypeId)) << "the first entry stays";
}

// A copy of the image that the work folder has no room for is not begun: a
// full disk is neither filled nor emptied again by a job that waits for it.
TEST_F(Producer, AnImageWithoutRoomInTheWorkFolderIsNotCopied) {
  WriteConfig(R"({"Active": true, "Type": ")" + std::string(TestProducerTypeId) + R"(", "Work Folder": ")" +
              FFolder / "Work" + R"("})");
  WriteBook(FullRMF);
  {
    // Sparse: larger than any disk here, and nothing on this one.
    const platform::TFd image(::open(FISO.c_str(), O_WRONLY | O_CLOEXEC));
    if (::ftruncate(image.Get(), int64_t{10} << 40) != 0) GTEST_SKIP() << "no sparse file of 10 TiB here";
  }
  auto producer = Make();
  Run(producer);
  EXPECT_FALSE(std::filesystem::exists(producer->WorkISOFileName())) << "not even begun";
  EXPECT_TRUE(Lines().Contains("did not reach its device (The work folder " + FFolder / "Work/" + producer->JobNo() +
                               "/ has "));
  EXPECT_TRUE(Lines().Contains("bytes free, and the image needs 10995116277760)"));
  EXPECT_EQ(JobStepName(ReadLockFile(FLock).Job("P1")->Step), "waiting");
}
