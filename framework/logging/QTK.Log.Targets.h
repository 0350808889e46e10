// The log targets: the common base TLogTarget with the line format, the
// debugger-output target, the file target that appends every line to one
// UTF-8 file (with optional rotation), and the event-log target.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "QTK.Log.h"

namespace platform {
class TEventLogger;
class TLockedLogFile;
enum class TEventType;
}

namespace qtk {

class TLogTarget : public ILogTarget {
 public:
  // SenderName is AName, or "QTK.Logger (<ACode>)" when AName is blank;
  // Active, all nine levels, depth 0.
  TLogTarget(const std::string& ACode, const std::string& AName);
  ~TLogTarget() override = default;
  TLogTarget(const TLogTarget&) = delete;
  TLogTarget& operator=(const TLogTarget&) = delete;

  void SetActive(bool Value) override { FActive = Value; }
  void SetEnabledLogLevels(TLogLevels Value) override { FEnabledLogLevels = Value.Bits(); }
  void SetSenderName(const std::string& Value) override { FSenderName = Value; }
  bool GetActive() const override { return FActive; }
  std::string GetSenderName() const override { return FSenderName; }
  std::string GetCode() const override { return FCode; }
  TLogLevels GetEnabledLogLevels() const override { return TLogLevels::FromBits(FEnabledLogLevels); }

  // Nothing unless Active; an enter line raises the depth after it is
  // written, an exit line lowers it (never below 0) before.
  void Write(const ILogMessagePtr& AMessage) override;
  void DoWrite(const ILogMessagePtr& AMessage) override;
  std::string FormatHeader(TLogLevel ALevel) const override;
  std::string Indent(const std::string& AHeader, const std::string& APayLoad) const override;
  void Flush() override;
  TLogTarget& GetObject() override { return *this; }

  int32_t CurrentIndent() const { return FCurrentIndent; }

 private:
  std::atomic<bool> FActive{true};
  std::string FSenderName;
  std::string FCode;
  // Changed only under the logger's lock.
  int32_t FCurrentIndent = 0;
  std::atomic<uint16_t> FEnabledLogLevels{TLogLevels::All().Bits()};
};

// The debugger output: each line to standard error, while someone watches
// it (platform/debugout says when).
class TOutputDebugStringsLogTarget : public TLogTarget {
 public:
  using TLogTarget::TLogTarget;
  void DoWrite(const ILogMessagePtr& AMessage) override;
};

// Appends every line, followed by CR LF, to one UTF-8 file, which starts
// with a byte order mark when it is empty at opening. The file is held
// with an exclusive lock while the target lives: a second file target on
// the same file goes inactive.
//
// The target never raises to the logger's callers. Its troubles are told
// at level LogInternalError through the global Log, to every target but
// itself:
// - a file that cannot be opened makes the target inactive for good (the
//   constructor never fails);
// - a line that cannot be written (a full disk, an I/O error) is dropped;
//   one report is sent, and the next lines are tried again, so that the
//   file fills on once it takes lines;
// - a rotation whose move fails goes on under the old name; one report is
//   sent until a move succeeds again.
class TFileLogTarget : public TLogTarget {
 public:
  TFileLogTarget(const std::string& ACode, const std::string& AFileName);
  ~TFileLogTarget() override;

  void DoWrite(const ILogMessagePtr& AMessage) override;
  void Flush() override;

  // The file name expanded against the current folder and normalised.
  std::string CompleteFileName() const;
  const std::string& FileName() const { return FFileName; }
  bool HasOpenFile() const { return FOutputStream != nullptr; }

  // Rotation size in MiB; no setting gives more than 4 MiB.
  uint32_t MaxPartSizeInMBytes() const { return FMaxPartSizeInMBytes; }
  void SetMaxPartSizeInMBytes(uint32_t Value) { FMaxPartSizeInMBytes = Value; }
  // Stored, read by nothing.
  int32_t MaxParts() const { return FMaxParts; }
  void SetMaxParts(int32_t Value) { FMaxParts = Value; }
  int32_t MaxPartAgeInDays() const { return FMaxPartAgeInDays; }
  void SetMaxPartAgeInDays(int32_t Value) { FMaxPartAgeInDays = Value; }
  // When set, a line that finds the file above the rotation size first
  // moves the file aside to "<name>-yyyymmddThhnnss-zzz<ext>".
  bool UseCircularLogs() const { return FUseCircularLogs; }
  void SetUseCircularLogs(bool Value) { FUseCircularLogs = Value; }

 private:
  void OpenLogFile(const std::string& AFileName);
  // One LogInternalError line with AReason to the other targets.
  void ReportToOthers(const std::string& AMessage, const std::string& AReason);
  void EnsureFolder();
  void CheckRotate();
  std::string RotatedFileName() const;

  std::string FFileName;
  std::unique_ptr<platform::TLockedLogFile> FOutputStream;
  uint32_t FMaxPartSizeInMBytes = 4194304;
  int32_t FMaxParts = 0;
  int32_t FMaxPartAgeInDays = 0;
  bool FUseCircularLogs = false;
  // Set while the last move of a rotation failed, or the last line could not
  // be written: the failure has been reported and is not reported again
  // until it has passed.
  bool FRotationFailed = false;
  bool FWriteFailed = false;
};

// Writes each error, exception and warning line, header included, as one
// event of the event log (platform/eventlog) under the source AName, or
// "QTK.Logger" when AName is blank. The source is opened at the first event,
// not before; events that cannot be written are lost without a report.
class TEventLogTarget : public TLogTarget {
 public:
  // With ARegisterEventLog the source is registered first; a registration
  // that fails raises, and no target results.
  TEventLogTarget(const std::string& ACode, const std::string& AName, bool ARegisterEventLog);
  ~TEventLogTarget() override;

  void DoWrite(const ILogMessagePtr& AMessage) override;

  // Records the running program as the source's message file under the
  // machine key SYSTEM\CurrentControlSet\Services\Eventlog\Application\<sender
  // name>: "EventMessageFile" and "TypesSupported" 7.
  // Raises qtk::Exception "Error updating the registry. This action requires
  // administrative rights." when the key cannot be opened for writing (not
  // root), and the registry's error when a value cannot be written.
  void RegisterTargetWithEventViewer();

 private:
  std::unique_ptr<platform::TEventLogger> FEventLogger;
};

}  // namespace qtk
