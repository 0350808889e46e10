// TProducerThread: the base of the producer kinds, and ProducerTypes, the
// registry that maps a configured producer's "Type" to its kind.
//
// A producer serves one configured producer for one book that the source has
// locked and renamed. Made on the source's thread, it takes the job
// parameters and a job number of its own, reads its settings from
// "Producers" and enters itself in the book's lock file; the manager starts
// it, and it then runs Prepare, Produce and Cleanup once on its own thread
// and ends.
//
// - Prepare (base) fills the nineteen label fields from the RMF's
//   "MergeMetaData", its path and the library's names, and copies the image
//   and the label template into the work folder under the job number.
// - Produce (base) adds the production record; the kinds then hand the job
//   to their device and call JobSucceeded or JobFailed.
// - Cleanup (base) deletes the work copies and removes the lock entry.
//
// Where the lock entry goes: JobSucceeded removes it (and cleans up); after a
// failure, a time-out or a stop the Cleanup of the run removes it. When an
// exception leaves Prepare (a copy that fails) or Produce, the run ends at
// once, without Cleanup, and the entry stays: the book's files stay in the
// books folder rather than be lost.
//
// ProducerTypes is filled by RegisterProducerTypes, called once from the
// program's main before any thread runs; it is read from then on. Type keys
// compare exactly, so a type in lower case or without braces is not found.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "HalvoraThreadUnit.h"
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
    const qtk::TValueListClass& AParams)>;

using TProducerTypes = TTypeRegistry<TProducerThreadType>;

// The producer kinds, each added by its own unit's registration function.
TProducerTypes& ProducerTypes();

class TProducerThread : public THalvoraThread {
 public:
  // Keeps the job parameters only; producers are made with Create.
  TProducerThread(TManagerThread* AManager, const std::string& AProducerId, const std::string& ASourceId,
                  const qtk::TValueListClass& AParams);

  // Makes a suspended producer of class T for the "Producers" member
  // AProducerId: the job parameters, the source's settings, the data module,
  // the work folder (a new one in the system's temporary folder when "Work
  // Folder" is blank) and the lock entry. A failure is logged as
  // "TProducerThread.Create" with its message and raised again; a lock entry
  // added before it stays.
  template <class T>
  static std::shared_ptr<T> Create(TManagerThread* AManager, const std::string& AProducerId,
                                   const std::string& ASourceId, const qtk::TValueListClass& AParams) {
    qtk::TLogMethodScope scope(qtk::TLogCaller::Named(qtk::UnqualifiedTypeName(typeid(T))), "Create");
    try {
      std::shared_ptr<T> thread = CreateHalvoraThread<T>(AManager, AProducerId, ASourceId, AParams);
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
  int32_t Copies() const { return FCopies; }
  bool IncreaseProductionCount() const { return FIncreaseProductionCount; }
  void SetIncreaseProductionCount(bool AValue) { FIncreaseProductionCount = AValue; }
  const std::string& LabelFileName() const { return FLabelFileName; }
  void SetLabelFileName(const std::string& AValue) { FLabelFileName = AValue; }
  const std::string& WorkLabelFileName() const { return FWorkLabelFileName; }
  // "name=value" lines, filled by Prepare.
  const std::vector<std::string>& LabelFileFields() const { return FLabelFileFields; }
  const std::string& MediaType() const { return FMediaType; }
  void SetMediaType(const std::string& AValue) { FMediaType = AValue; }
  bool UseUTF8() const { return FUseUTF8; }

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
  // Called by a kind's Produce when the job failed; only logs.
  virtual void JobFailed(const std::string& ACode, const std::string& AText);
  // The folder of the work copies, ending with "/": here the base work
  // folder's sub-folder named after the job number.
  virtual std::string GetWorkFolder();

  // The value of the label field AName; "" when there is none.
  std::string LabelFieldValue(const std::string& AName) const;

 private:
  // Reads the producer's entry and enters it in the lock file.
  void ReadProducerSettings();
  static void LogCreateFailure(const std::exception& AException);

  std::string FJobNo;
  std::string FProducerId;
  std::string FRMFFileName;
  std::string FWorkISOFileName;
  std::string FWorkFolder;
  std::string FISOFileName;
  std::string FLockFileName;
  std::string FLabelFileName;
  std::string FWorkLabelFileName;
  std::string FMediaType;
  int32_t FCopies = 0;
  bool FIncreaseProductionCount = true;
  std::atomic<bool> FSimulateBurn{false};
  std::atomic<bool> FSimulatePrint{false};
  std::vector<std::string> FLabelFileFields;
  bool FUseUTF8 = true;
};

// AValue for one line of a file handed to device software: every CR and LF
// becomes a blank, so that no value (a folder name may hold line breaks) can
// start a line of its own.
std::string OneLine(std::string AValue);

// The kind of class T, for ProducerTypes.
template <class T>
TProducerThreadType ProducerType() {
  return [](TManagerThread* AManager, const std::string& AProducerId, const std::string& ASourceId,
            const qtk::TValueListClass& AParams) -> std::shared_ptr<TProducerThread> {
    return TProducerThread::Create<T>(AManager, AProducerId, ASourceId, AParams);
  };
}

}  // namespace halvora
