// The three producers that hand a book to device software through a job file
// and follow the files that the software leaves beside it: the disc
// publisher's request (".JRQ"), the order file (".JDF") and the job file
// (".NWP"). Each kind runs for real on a clock that the device software of
// the test plays against: each sleep of the producer moves the clock on and
// then lets a script create or remove the files beside the job file, so that
// an hour passes in milliseconds and every run takes the same course.
//
// A kind's own fixture derives from TJobFileProducer and names its kind in
// SetUp; the cases that all three share are one table over the kinds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EpsonThreadUnit.h"
#include "LogCapture.h"
#include "NetPublisherThreadUnit.h"
#include "PrimeraThreadUnit.h"
#include "QTK.SysUtils.h"
#include "ScriptedClock.h"
#include "ServiceFolder.h"
#include "TestEnv.h"

namespace halvora::test {

// The names of the job AJobNo's files in AFolder that say something about
// the job, in this order.
inline std::vector<std::string> StatusFiles(const std::filesystem::path& AFolder, const std::string& AJobNo) {
  std::vector<std::string> found;
  for (const char* ext : {".NWP", ".QRJ", ".INP", ".DON", ".ERR", ".timeout"})
    if (std::filesystem::exists(AFolder / (AJobNo + ext))) found.push_back(ext);
  return found;
}

// The job-file producer with its hooks recorded, and the job's status files
// as the first Cleanup finds them.
class TRecordingNetPublisher : public TNetPublisherThread {
 public:
  using TNetPublisherThread::TNetPublisherThread;
  std::vector<std::string> Hooks;
  std::vector<std::string> AtCleanup;
  bool CleanedUp = false;

 protected:
  void JobSucceeded() override {
    Hooks.push_back("Succeeded");
    TNetPublisherThread::JobSucceeded();
  }
  void JobFailed(const std::string& ACode, const std::string& AText) override {
    Hooks.push_back(ACode + "|" + AText);
    TNetPublisherThread::JobFailed(ACode, AText);
  }
  void Cleanup() override {
    if (!CleanedUp && !JobRequestFileName().empty())
      AtCleanup = StatusFiles(qtk::ExtractFilePath(JobRequestFileName()), JobNo());
    CleanedUp = true;
    TNetPublisherThread::Cleanup();
  }
};

// A kind, its entry in "Producers" and its book: where its job file goes,
// what it logs of the job, and how the tests make it.
struct TJobFileKind {
  const char* Name;
  const char* TypeId;
  void (*Register)();
  const char* ProducerId;
  const char* WorkFolder;    // below the test's folder
  const char* DeviceFolder;  // where the job file goes, below the test's folder; nullptr: the work folder
  const char* JobExt;        // the job file's extension
  const char* ClassName;     // of what Make makes, as its messages name it
  const char* QueuedMessage;   // logged when the software has queued the job; nullptr: none
  const char* ProcessMessage;  // logged when it is producing the job; nullptr: none
  const char* TimedOutMessage;
  // The book in the books folder's sub-folder "Lund".
  const char* BookRMF;
  int Copies;
  const char* MediaType;
  // Whether AProducer is of the kind's class.
  bool (*IsOfKind)(const TProducerThread& AProducer);
  // The producer that the tests run for the book: of the kind's class, or of
  // one that records its hooks.
  std::shared_ptr<TProducerThread> (*Make)(const std::string& AProducerId, const qtk::TValueListClass& AParams);
};

inline const TJobFileKind PrimeraKind{
    "Primera", PrimeraProducerTypeId, RegisterPrimeraProducerType, "P1", "Work", "drives/c/PTBurnJobs", ".JRQ",
    "TPrimeraThread", "PTBurnJob have been queued", "PTBurnJob are beeing processed", "Job timed out",
    "[MergeMetaData]\r\n"
    "ncc:narrator=Åsa Öberg\r\n"
    "dc:identifier=C12345\r\n"
    "dc:title=Röda rummet\r\n"
    "dc:subject=Roman\r\n"
    "ncc:totalTime=12:34:56\r\n"
    "ncc:setInfo=2 of 3\r\n"
    "ncc:multimediaType=audioNcc\r\n"
    "dc:format=Daisy 2.02\r\n"
    "ncc:revisionDate=2023-01-02\r\n"
    "dc:description=Stockholm på 1870-talet\r\n"
    "dc:language=sv\r\n"
    "dc:publisher=JNB\r\n"
    "dc:creator=Strindberg, August\r\n",
    3, "CDR", [](const TProducerThread& AProducer) { return dynamic_cast<const TPrimeraThread*>(&AProducer) != nullptr; },
    [](const std::string& AProducerId, const qtk::TValueListClass& AParams) {
      return ProducerTypes().Find(PrimeraProducerTypeId)(nullptr, AProducerId, "S1", AParams, halvora::test::BookOf(AParams));
    }};

// The work folder's name is not ASCII, so that the order shows its encoding.
inline const TJobFileKind EpsonKind{
    "Epson", EpsonProducerTypeId, RegisterEpsonProducerType, "E1", "Arbete på Lund", "drives/c/EPSON/TDBridge/Orders",
    ".JDF", "TEpsonThread", "PTBurnJob have been queued", "PTBurnJob are being processed", "Job timed out",
    "[MergeMetaData]\r\n"
    "dc:identifier=C12345\r\n"
    "dc:title=Röda rummet\r\n"
    "[DDP]\r\n"
    "mediaType=DVDR\r\n",
    2, "DVDR", [](const TProducerThread& AProducer) { return dynamic_cast<const TEpsonThread*>(&AProducer) != nullptr; },
    [](const std::string& AProducerId, const qtk::TValueListClass& AParams) {
      return ProducerTypes().Find(EpsonProducerTypeId)(nullptr, AProducerId, "S1", AParams, halvora::test::BookOf(AParams));
    }};

inline const TJobFileKind NetPublisherKind{
    "NetPublisher", NetPublisherProducerTypeId, RegisterNetPublisherProducerType, "P1", "Work", nullptr, ".NWP",
    "TRecordingNetPublisher", nullptr, nullptr, "90 minute job time out occured, exiting",
    "[MergeMetaData]\r\n"
    "dc:identifier=C12345\r\n"
    "ncc:narrator=Åsa Öberg\r\n"
    "dc:subject=Roman \"klassiker\"\r\n"
    "ncc:setInfo=2 of 3\r\n"
    "[DDP]\r\n"
    "mediaType=DVDR\r\n",
    3, "DVDR",
    [](const TProducerThread& AProducer) { return dynamic_cast<const TNetPublisherThread*>(&AProducer) != nullptr; },
    [](const std::string& AProducerId, const qtk::TValueListClass& AParams) -> std::shared_ptr<TProducerThread> {
      return TProducerThread::Create<TRecordingNetPublisher>(nullptr, AProducerId, "S1", AParams, halvora::test::BookOf(AParams));
    }};

class TJobFileProducer : public ::testing::Test {
 protected:
  // The kind under test, its device software's drive and its label
  // template; the configuration with the kind's work folder.
  void UseKind(const TJobFileKind& AKind) {
    FKind = &AKind;
    if (!ProducerTypes().Find(AKind.TypeId)) AKind.Register();
    FEnv.Set("HALVORA_DRIVE_ROOT", FFolder / "drives");
    WriteFileBytes(FFolder / "label.btw", "LABEL");
    Configure(FFolder / AKind.WorkFolder);
  }

  void Configure(const std::string& AWorkFolder) {
    FWork = AWorkFolder;
    TJsonObject config = TJsonObject::parse(R"({"halvora": {"Library Name": "Malmö stadsbibliotek",
        "Department Name": "Talbok"}, "Sources": {"S1": {"Active": true, "Check Interval": 1}}})");
    config["Producers"][FKind->ProducerId] = {{"Active", true}, {"Type", FKind->TypeId}, {"Work Folder", AWorkFolder},
                                               {"Label File", FFolder / "label.btw"}};
    FFolder.WriteConfig(config);
  }

  // The kind's book, locked in the books folder's sub-folder AFolder, and
  // its job parameters as the source hands them over.
  const qtk::TValueListClass& Book(const std::string& AFolder = "Lund") {
    const auto book = FFolder.LockBook(AFolder, FKind->BookRMF, FKind->Copies, FKind->MediaType, FParams);
    FLock = book.LockFileName;
    FImage = book.ISOFileName;
    return FParams;
  }

  // The kind's producer for its book in AFolder.
  std::shared_ptr<TProducerThread> Make(const std::string& AFolder = "Lund") {
    return Made(FKind->Make(FKind->ProducerId, Book(AFolder)));
  }
  // The same, of class T.
  template <class T>
  std::shared_ptr<T> MakeAs(const std::string& AFolder = "Lund") {
    const qtk::TValueListClass& params = Book(AFolder);
    auto producer = TProducerThread::Create<T>(nullptr, FKind->ProducerId, "S1", params, halvora::test::BookOf(params));
    Made(producer);
    return producer;
  }
  std::shared_ptr<TProducerThread> Made(std::shared_ptr<TProducerThread> AProducer) {
    FJobNo = AProducer->JobNo();
    FJob = DeviceFolder() / FJobNo;
    return AProducer;
  }

  // Runs the producer to its end while the device software plays AScript
  // (ScriptedClock.h), which starts once the job file is written; AOnStart
  // runs then. Two actions of the tests' own: "simulate" tries to set
  // SimulateBurn while the producer runs (FSimulateError gets the refusal),
  // and "take" renames the job file to ".RDF", as the order software does
  // when it takes an order. Every other action goes to FOnAction.
  void Run(const std::shared_ptr<TProducerThread>& AProducer, std::vector<TStep> AScript,
           std::function<void()> AOnStart = nullptr) {
    TProducerThread* producer = AProducer.get();
    FClock->Play(
        *producer, FJob.string(), FKind->JobExt, std::move(AScript),
        [this, producer](const std::string& AAction) {
          if (AAction == "take") std::filesystem::rename(Job(FKind->JobExt), Job(".RDF"));
          if (AAction != "simulate") {
            if (AAction != "take" && FOnAction) FOnAction(AAction);
            return;
          }
          try {
            producer->SetSimulateBurn(true);
          } catch (const std::exception& e) {
            FSimulateError = e.what();
          }
        },
        std::move(AOnStart));
    AProducer->StartThread();
    ASSERT_TRUE(AProducer->WaitFor(20000));
  }

  std::filesystem::path DeviceFolder() const {
    return FKind->DeviceFolder ? FFolder.Path() / FKind->DeviceFolder : std::filesystem::path(FWork);
  }
  std::string Job(const std::string& AExt) const { return FJob.string() + AExt; }
  // A work copy of the job's, by extension.
  std::string WorkCopy(const std::string& AExt) const { return FWork + "/" + FJobNo + AExt; }
  // The names in the device folder, sorted.
  std::vector<std::string> DeviceFiles() const { return FolderNames(DeviceFolder()); }
  // The job's file names with the extensions AExts, sorted.
  std::vector<std::string> Names(std::vector<std::string> AExts) const {
    for (auto& ext : AExts) ext = FJobNo + ext;
    std::sort(AExts.begin(), AExts.end());
    return AExts;
  }
  // Every name in the work folder and below it, relative, sorted.
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FWork))
      found.push_back(std::filesystem::relative(entry.path(), FWork).string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::vector<std::string> Workers() const { return WorkerIds(FLock); }
  int64_t Elapsed() { return FClock->Elapsed(); }

  const TJobFileKind* FKind = nullptr;
  TServiceFolder FFolder;
  std::shared_ptr<TScriptedClock> FClock = std::make_shared<TScriptedClock>();
  qtk::TScopedClock FScopedClock{FClock};
  TScopedEnv FEnv;
  TScopedLogCapture FCapture;
  TCaptureLogTarget& FLog = FCapture.Target();
  qtk::TValueListClass FParams;
  std::string FWork, FLock, FImage, FJobNo;
  std::filesystem::path FJob;
  std::string FSimulateError;
  std::function<void(const std::string& AAction)> FOnAction;
};

}  // namespace halvora::test
