// TProducerThread: the base of the producer kinds, one object per configured
// producer and book; and ProducerTypes, the kinds by their "Type" GUID.
//
// What the base guarantees to a kind:
// - Making (Create, on the source's thread): the job parameters, a job
//   number of its own, the entry's settings and the lock entry, in that
//   order; a failure is logged and reaches the source, and the producer is
//   not made (a lock entry already written stays).
// - Running (on its own thread, once): Prepare, Produce, Cleanup. Prepare
//   gives the job copies of its own of the image and of the label template,
//   and fills the nineteen label fields; Produce records the production, and
//   a kind's Produce then hands the job to its device and calls JobSucceeded
//   or JobFailed; Cleanup throws the copies away and gives up the producer's
//   lock entry.
// - The book is kept whenever its production is in doubt: an exception from
//   Prepare or Produce ends the run at once, without Cleanup, so the lock
//   entry and with it the book's files stay. When no device had the job yet
//   (a copy, a folder, a file of the service's own failed), the work copies
//   go and the job is recorded as "waiting": the source tries it again.
// - A job that did not succeed keeps the book (KeepBook, which JobFailed
//   calls): Cleanup throws the copies away but keeps the lock entry, and
//   one line says why the book stays. A job that its device had, or may
//   have had, is recorded as "ended" and left for an operator, so that it
//   is never burned twice; one that never reached its device keeps its step
//   and is produced at the next start. Once a kind's device has had the
//   job, Cleanup never removes the entry before JobSucceeded.
// - A stop (a Terminate from outside) leaves the job as a kill would: the
//   entry and its step stay, and the next start takes the job up. A stop
//   before Produce skips Prepare or Produce and deletes the work copies; a
//   stop that ends a job with its device (JobFailed while Terminated) skips
//   Cleanup, so the device may go on with the work copies and its files.
// - Taking a job up again: the lock file records each producer's job number
//   and how far its run got (LockFileUnit). Made with the job
//   parameters "JobNo" and "JobStep" of such a record, a producer writes no
//   new entry, keeps that job number and asks its kind's JobState what the
//   device did with the job while the service was down: a job the device
//   never had is produced from the start (the production record is not
//   written twice); one it has or had is followed again without a new
//   request, so that a job that ended meanwhile ends at the first look; one
//   whose device cannot be asked is left alone, its entry kept.
// A kind overrides the steps it needs, and calls the base's Produce first
// when it records a production. It lives in a unit of its own with a
// Register<Kind>ProducerType() that adds ProducerType<T>() to ProducerTypes
// under the kind's type id, called from the program's main.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "HalvoraThreadUnit.h"
#include "LockFileUnit.h"
#include "QTK.Exception.h"
#include "QTK.Log.h"
#include "QTK.ValueListClass.h"
#include "TypeRegistryUnit.h"

namespace halvora {

class TProducerThread;

// The "Type" of each producer kind in "Producers".
inline constexpr const char* PrimeraProducerTypeId = "{33F6D750-AF51-4126-A5AB-F17EF52ECB15}";
inline constexpr const char* RimageProducerTypeId = "{EC781D69-E288-42B9-9F0D-DA8C5B8EF80B}";
inline constexpr const char* EpsonProducerTypeId = "{4764D6C0-75D6-43BD-B231-04F64D49EBA7}";
inline constexpr const char* LocalLibraryProducerTypeId = "{70D29BC5-2EEF-4F15-A9C0-81A794ED1143}";
inline constexpr const char* NetPublisherProducerTypeId = "{E0701CF6-87B8-4BE3-9355-DC53597C84CB}";

// A producer kind: makes a suspended producer of its class. Raises what the
// making raises.
using TProducerThreadType = std::function<std::shared_ptr<TProducerThread>(
    TManagerThread* AManager, const std::string& AProducerId, const std::string& ASourceId,
    const qtk::TValueListClass& AParams, TBookPtr ABook)>;

using TProducerTypes = TTypeRegistry<TProducerThreadType>;

// The producer kinds, each added by its own unit's registration function
// before any thread runs.
TProducerTypes& ProducerTypes();

// The folders that producer kinds share with their device software (job and
// order folders), as written in the configuration's world, each once. Kinds
// add theirs when they register; the source clears what a killed run left
// in them. Any thread.
void AddDeviceFolder(const std::string& AFolder);
std::vector<std::string> DeviceFolders();

// The numbers of copies that a disc producer takes a job for.
inline constexpr int32_t MinCopies = 1;
inline constexpr int32_t MaxCopies = 9999;

// Whether AReason is new for AKey (a book's lock file and a producer): a job
// that is tried again at every cycle says why it failed once while the
// reason stays the same. An empty AReason forgets AKey (the job succeeded).
// Any thread.
bool FirstFailure(const std::string& AKey, const std::string& AReason);

// The job parameters that make a producer take up the job of a lock file's
// "Jobs" entry (its job number, and its step as JobRecordText writes it).
inline constexpr const char* JobNoParam = "JobNo";
inline constexpr const char* JobStepParam = "JobStep";
inline constexpr const char* JobWorkFolderParam = "JobWorkFolder";

// What a kind's device says of a job that an earlier run of the service
// left, asked when the job is taken up again.
enum class TJobState {
  NotHandedOver,  // the device never had it: produced from the start
  Pending,        // queued or in process: followed to its end again
  Done,           // ended well while the service was down: counted as done
  Failed,         // failed while the service was down: as any failed job
  Unknown,        // the device cannot be asked: not run again, the entry stays
};

class TProducerThread : public THalvoraThread {
 public:
  // Keeps the job parameters and the book only; producers are made with
  // Create.
  TProducerThread(TManagerThread* AManager, const std::string& AProducerId, const std::string& ASourceId,
                  const qtk::TValueListClass& AParams, TBookPtr ABook);

  // Makes a suspended producer of class T for the "Producers" member
  // AProducerId and the book ABook, whose files it reaches through ABook
  // alone: the job parameters, the source's settings, the data module,
  // the work folder (when "Work Folder" is blank, the producer's own in the
  // service's state folder, DefaultWorkFolder, refused unless it is closed
  // to others) and the lock entry. A failure is logged as
  // "TProducerThread.Create" with its message and raised again; a lock entry
  // added before it stays.
  template <class T>
  static std::shared_ptr<T> Create(TManagerThread* AManager, const std::string& AProducerId,
                                   const std::string& ASourceId, const qtk::TValueListClass& AParams, TBookPtr ABook) {
    qtk::TLogMethodScope scope(qtk::TLogCaller::Named(qtk::UnqualifiedTypeName(typeid(T))), "Create");
    try {
      std::shared_ptr<T> thread = CreateHalvoraThread<T>(AManager, AProducerId, ASourceId, AParams, std::move(ABook));
      static_cast<TProducerThread*>(thread.get())->ReadProducerSettings();
      return thread;
    } catch (const std::exception& e) {
      LogCreateFailure(e);
      throw;
    }
  }

  const std::string& BaseWorkFolder() const { return FWorkFolder; }
  std::string WorkFolder() { return GetWorkFolder(); }
  const std::string& JobNo() const { return FJobNo; }
  const std::string& ProducerId() const { return FProducerId; }
  const std::string& RMFFileName() const { return FRMFFileName; }
  const std::string& ISOFileName() const { return FISOFileName; }
  void SetISOFileName(const std::string& AValue) { FISOFileName = AValue; }
  const std::string& WorkISOFileName() const { return FWorkISOFileName; }
  const std::string& LockFileName() const { return FLockFileName; }
  // The book: every read, copy and write of its files goes through it. The
  // three names above are its paths for log lines and the label fields.
  const TBook& Book() const { return *FBook; }
  const TBookPtr& SharedBook() const { return FBook; }
  int32_t Copies() const { return FCopies; }
  bool IncreaseProductionCount() const { return FIncreaseProductionCount; }
  void SetIncreaseProductionCount(bool AValue) { FIncreaseProductionCount = AValue; }
  const std::string& LabelFileName() const { return FLabelFileName; }
  void SetLabelFileName(const std::string& AValue) { FLabelFileName = AValue; }
  const std::string& WorkLabelFileName() const { return FWorkLabelFileName; }
  // "name=value" lines, filled by Prepare.
  const std::vector<std::string>& LabelFileFields() const { return FLabelFileFields; }
  // The nineteen label fields of the book, read from its RMF file now.
  std::vector<std::string> ReadLabelFields() const;
  // The largest device file a job may write; see LargestDeviceFile.
  static constexpr int64_t MaxDeviceFileBytes = 64 * 1024 * 1024;
  const std::string& MediaType() const { return FMediaType; }
  void SetMediaType(const std::string& AValue) { FMediaType = AValue; }
  bool UseUTF8() const { return FUseUTF8; }

  // The record of this job at AStep, for the steps of LockFileUnit.
  TJobRecord Job(TJobStep AStep) const;
  // Whether the producer takes up a job of an earlier run, and that job's
  // step as the lock file had it.
  bool Resuming() const { return FResumeStep.has_value(); }
  std::optional<TJobStep> ResumeStep() const { return FResumeStep; }
  // What the device did with the job of JobNo; see TJobState. The base has
  // no device: NotHandedOver. Reads the device's files only; any thread
  // while the producer does not run.
  virtual TJobState JobState();

  // Neither may change while the thread runs: raises qtk::Exception "<class
  // name>: Can't set property SimulateBurn while thread is running." (or
  // SimulatePrint).
  bool SimulateBurn() const { return FSimulateBurn.load(); }
  void SetSimulateBurn(bool AValue);
  bool SimulatePrint() const { return FSimulatePrint.load(); }
  void SetSimulatePrint(bool AValue);

 protected:
  // Prepare, Produce and Cleanup once; see the opening comment.
  void DoExecute() override;

  virtual void Prepare();
  virtual void Produce();
  virtual void Cleanup();
  // Called by a kind's Produce when its device reports success: removes
  // the lock entry, then runs Cleanup.
  virtual void JobSucceeded();
  // Called by a kind's Produce when the job failed: logs "Job failed", then,
  // after a stop, leaves the job to the next start (see the opening
  // comment), else keeps the book for an operator with KeepBook(AText, or
  // ACode when AText is empty; the device had the job).
  virtual void JobFailed(const std::string& ACode, const std::string& AText);
  // Called by a kind's Produce when a stop had its device cancel the job,
  // and the device said it did: the device has the job no more, so the book
  // stays with the job's step as before its hand-over, and the next start
  // produces it from the start. The work copies go. When that step cannot be
  // written, the job is left to the next start as after any stop.
  void JobCancelledByStop();
  // The job did not succeed (AReason says why): the book stays in the books
  // folder, with this producer's entry, and one error line says so. When
  // ADeviceMayHaveIt the job is recorded as "ended" and left for an
  // operator; otherwise it is recorded as "waiting" when the run ends, and
  // the source makes it again at its next cycle (and at each start), until
  // it succeeds; its line is written once while the reason stays the same.
  void KeepBook(const std::string& AReason, bool ADeviceMayHaveIt);
  void KeepBook(const std::string& AReason) { KeepBook(AReason, JobWithDevice()); }
  // A stop ended the job while its device had it: the job's files stay for
  // the next start.
  bool JobLeftToNextStart() const { return FOutcome == TRunEnd::Stopped; }
  // The folder of the work copies, ending with "/": here the base work
  // folder's sub-folder named after the job number.
  virtual std::string GetWorkFolder();
  // Whether the kind burns discs, and so makes no job of a book whose number
  // of copies is outside MinCopies to MaxCopies: such a book stays for an
  // operator, its job recorded as "ended", before Prepare and without a
  // production record.
  virtual bool MakesDiscs() const { return true; }

  // The largest file that a job of the kind would write for its device
  // from the book's values, and its size; none (0 bytes) in the base. A job
  // whose file would be larger than MaxDeviceFileBytes is no job: the book
  // stays for an operator, its job recorded as "ended", before Prepare.
  struct TDeviceFile {
    std::string Name;
    int64_t Bytes = 0;
  };
  virtual TDeviceFile LargestDeviceFile() { return {}; }

  // The value of the label field AName; "" when there is none.
  std::string LabelFieldValue(const std::string& AName) const;

  // The names of the work copies in GetWorkFolder, from the job number and
  // the label template's extension; Prepare sets them, and so does a job
  // taken up that skips Prepare.
  void SetWorkFileNames();
  // Runs AStep, a step of the job that records its outcome, until it lands:
  // at once, else, with one error line, again at every cycle until it does
  // or the thread is told to stop (false then). AWhat says what became of
  // the job ("succeeded"), for the lines.
  bool RecordUntilItLands(const std::string& AWhat, const std::function<bool(std::string& AError)>& AStep);
  // Called by a kind once its device has the job (or, for a device that
  // cannot be asked later, right before it may have it): records the step.
  // False when the record could not be written (logged).
  bool JobSubmitted();
  // For a kind's JobState: AState, but Unknown where the device has no trace
  // of a job that the lock file records as handed to it.
  TJobState WithoutTrace(TJobState AState) const;
  // The device already has this job, taken up from an earlier run: a kind's
  // Produce follows it without handing it over again.
  bool JobHandedOver() const { return FHandedOver; }
  // The device has had the job in this run or an earlier one.
  bool JobWithDevice() const { return FHandedOver || FSubmitted; }

  // The files that a kind's device software leaves beside a job, and what
  // the producer says of them, for FollowStatusFiles.
  struct TStatusFiles {
    std::string JobFileName;        // named in every line logged
    std::string QueuedFile;         // logged once, with QueuedMessage, when seen
    std::string QueuedMessage;
    std::string ProcessFile;        // logged once when seen; the time-out applies from then on
    std::string ProcessMessage;
    std::string TimeOutFile;        // where ProcessFile is moved at the time-out
    std::vector<std::string> EndFiles;  // any one of them ends the watch
    int64_t TimeOutMilliSecs = 0;
  };
  static constexpr int32_t StatusPollMilliSecs = 500;
  // Looks at the files every StatusPollMilliSecs and returns once any end
  // file is there, or on a stop request. Once ProcessFile was seen and
  // TimeOutMilliSecs have passed since AStart (monotonic milliseconds of the
  // clock seam), every look moves ProcessFile to TimeOutFile, never
  // replacing, and logs "Job timed out" as an error; a move that fails is
  // tried again at the next look.
  void FollowStatusFiles(const TStatusFiles& AFiles, int64_t AStart);

  // Writes ALines (UTF-8, without line ends) as a file for device software:
  // Windows-1252, every line ending with CR LF, written under a "." name
  // beside AFileName and renamed over it, so that the device software, which
  // takes its files as soon as they appear, never reads half of one. Raises
  // platform::FileError.
  static void WriteDeviceFile(const std::string& AFileName, const std::vector<std::string>& ALines);

 private:
  // Reads the producer's entry and enters it, with its job, in the lock file.
  void ReadProducerSettings();
  // The production record was written by the run that this one takes up.
  bool ProductionRecorded() const;
  // The step of a job that no device has: "recorded" once its production
  // record is written, else "made".
  TJobStep NotHandedOverStep() const;
  // After a stop that ended the job while its device had it: the entry, the
  // step and the device's files stay for the next start.
  void LeaveJobToNextStart();
  // For a disc producer whose number of copies is out of range: keeps the
  // book for an operator (see MakesDiscs) and says so; true then.
  bool CopiesRefused();
  // The same for a device file larger than MaxDeviceFileBytes.
  bool DeviceFileRefused();
  static void LogCreateFailure(const std::exception& AException);

  std::string FJobNo;
  std::string FProducerId;
  std::string FRMFFileName;
  std::string FWorkISOFileName;
  std::string FWorkFolder;
  // The work folder that the lock file records for a job taken up.
  std::string FRecordedWorkFolder;
  // FWorkFolder is the producer's default one (DefaultWorkFolder).
  bool FDefaultWorkFolder = false;
  std::string FISOFileName;
  std::string FLockFileName;
  TBookPtr FBook;
  std::string FLabelFileName;
  std::string FWorkLabelFileName;
  std::string FMediaType;
  int32_t FCopies = 0;
  bool FIncreaseProductionCount = true;
  std::atomic<bool> FSimulateBurn{false};
  std::atomic<bool> FSimulatePrint{false};
  std::vector<std::string> FLabelFileFields;
  bool FUseUTF8 = true;
  std::optional<TJobStep> FResumeStep;
  bool FHandedOver = false;
  bool FSubmitted = false;
  bool FRecorded = false;
  // The run ends with the job recorded as "waiting".
  bool FTryAgain = false;
  // How the run ended, for Cleanup and DoExecute.
  enum class TRunEnd { Running, Succeeded, Kept, Stopped };
  TRunEnd FOutcome = TRunEnd::Running;
};

// The kind of class T, for ProducerTypes.
template <class T>
TProducerThreadType ProducerType() {
  return [](TManagerThread* AManager, const std::string& AProducerId, const std::string& ASourceId,
            const qtk::TValueListClass& AParams, TBookPtr ABook) -> std::shared_ptr<TProducerThread> {
    return TProducerThread::Create<T>(AManager, AProducerId, ASourceId, AParams, std::move(ABook));
  };
}

}  // namespace halvora
