// The log targets. Each target makes its own header (local time, yet with the
// letter Z, as the readers of these files expect) and never lets a failure of
// its own reach the program that logs: a file target that cannot write says
// so once and tries again with the next line, and one that cannot rotate goes
// on under the old name, so that no line is lost. The file target hands each
// line to the system in one write, holding nothing back.
#include "QTK.Log.Targets.h"

#include <algorithm>
#include <system_error>

#include "QTK.Clock.h"
#include "QTK.DateTime.h"
#include "QTK.Format.h"
#include "QTK.Log.LogMessage.h"
#include "codepage/Codepage.h"
#include "debugout/DebugOutput.h"
#include "eventlog/EventLog.h"
#include "files/Files.h"
#include "logfile/LogFile.h"
#include "paths/Paths.h"
#include "registry/Registry.h"
#include "QTK.SysUtils.h"

namespace qtk {
namespace {

const char* const Utf8ByteOrderMark = "\xEF\xBB\xBF";

const char* const OpenFailedMessage = "Failure to create log file or folder. File logging has been disabled.";
const char* const WriteFailedMessage = "Failure to write log file. Lines are dropped until it takes them again.";
const char* const RotationFailedMessage = "Failure to rotate log file. Logging goes on under its old name.";

}  // namespace

// ---------------------------------------------------------------------------
// TLogTarget

TLogTarget::TLogTarget(const std::string& ACode, const std::string& AName)
    : FSenderName(platform::IsBlank(AName) ? Format("QTK.Logger (%s)", {ACode}) : AName), FCode(ACode) {}

void TLogTarget::Write(const ILogMessagePtr& AMessage) {
  if (!FActive) return;
  switch (AMessage->GetLevel()) {
    case TLogLevel::EnterMethod:
      DoWrite(AMessage);
      ++FCurrentIndent;
      break;
    case TLogLevel::ExitMethod:
      if (FCurrentIndent > 0) --FCurrentIndent;
      DoWrite(AMessage);
      break;
    default:
      DoWrite(AMessage);
  }
}

void TLogTarget::DoWrite(const ILogMessagePtr&) {}

std::string TLogTarget::FormatHeader(TLogLevel ALevel) const {
  std::string level = LogLevelName(ALevel);
  level.resize(10, ' ');
  // Local time, yet with the letter Z: the readers of these files expect it.
  const std::string time = FormatDateTime("yyyy\"-\"mm\"-\"dd\"T\"hh\":\"nn\":\"ss\".\"zzz\"Z\"", Now());
  return "[" + FSenderName + "|" + time + ">" + level + "] ";
}

std::string TLogTarget::Indent(const std::string& AHeader, const std::string& APayLoad) const {
  return AHeader + std::string(static_cast<size_t>(std::max(FCurrentIndent, 0)), ' ') + APayLoad;
}

void TLogTarget::Flush() {}

// ---------------------------------------------------------------------------
// TOutputDebugStringsLogTarget

void TOutputDebugStringsLogTarget::DoWrite(const ILogMessagePtr& AMessage) {
  platform::OutputDebugString(Indent(AMessage->GetHeader(), AMessage->GetPayLoad()));
}

// ---------------------------------------------------------------------------
// TFileLogTarget

TFileLogTarget::TFileLogTarget(const std::string& ACode, const std::string& AFileName)
    : TLogTarget(ACode, AFileName) {
  OpenLogFile(AFileName);
}

TFileLogTarget::~TFileLogTarget() = default;

std::string TFileLogTarget::CompleteFileName() const { return platform::AbsolutePath(FFileName); }

void TFileLogTarget::EnsureFolder() {
  const std::string folder = ExtractFilePath(FFileName);
  // A name without a folder part opens against the current folder; there
  // is nothing to create.
  if (folder.empty()) return;
  try {
    platform::ForceDirectories(folder);
  } catch (const std::system_error&) {
    // A folder that cannot be created is reported by the open that follows.
  }
}

void TFileLogTarget::OpenLogFile(const std::string& AFileName) {
  FOutputStream.reset();
  FFileName = AFileName;
  try {
    EnsureFolder();
    if (!platform::IsBlank(FFileName)) {
      auto file = std::make_unique<platform::TLockedLogFile>(CompleteFileName());
      if (file->Size() == 0) file->Append(Utf8ByteOrderMark);
      FOutputStream = std::move(file);
    }
  } catch (const std::exception& e) {
    SetActive(false);
    ReportToOthers(OpenFailedMessage, e.what());
  }
}

void TFileLogTarget::ReportToOthers(const std::string& AMessage, const std::string& AReason) {
  // Inactive while it sends: the line may come back to this very target
  // when it is in the global logger.
  const bool active = GetActive();
  SetActive(false);
  try {
    Log()->Send(TLogLevel::LogInternalError, AMessage, Variant(AReason));
  } catch (...) {
    // Another target's failure must not make this one fail.
  }
  SetActive(active);
}

std::string TFileLogTarget::RotatedFileName() const {
  const std::string folder = ExtractFilePath(FFileName);
  const std::string name = FFileName.substr(folder.size());
  const auto firstDot = name.find('.');
  const std::string base = (firstDot == std::string::npos || firstDot == 0) ? name : name.substr(0, firstDot);
  const auto lastDot = name.rfind('.');
  const std::string extension = lastDot == std::string::npos ? std::string() : name.substr(lastDot);
  return folder + base + "-" + FormatDateTime("yyyymmdd\"T\"hhnnss-zzz", Now()) + extension;
}

void TFileLogTarget::CheckRotate() {
  if (!FOutputStream) return;
  const uint64_t limit = uint64_t{std::min<uint32_t>(FMaxPartSizeInMBytes, 4)} * 1048576u;
  if (FOutputStream->Size() <= limit) return;
  const std::string newName = RotatedFileName();
  FOutputStream.reset();
  try {
    platform::RenameNoReplace(FFileName, newName, false);
  } catch (const std::system_error& e) {
    // Go on under the old name, so that no line is lost; the move is tried
    // again at the next line.
    OpenLogFile(FFileName);
    if (FRotationFailed) return;
    FRotationFailed = true;
    ReportToOthers(RotationFailedMessage, e.what());
    return;
  }
  FRotationFailed = false;
  OpenLogFile(FFileName);
}

void TFileLogTarget::DoWrite(const ILogMessagePtr& AMessage) {
  try {
    if (FUseCircularLogs) CheckRotate();
    if (!FOutputStream) return;
    // One write per line: the line reaches the system before the call returns.
    FOutputStream->Append(Indent(AMessage->GetHeader(), AMessage->GetPayLoad()) + "\r\n");
    FWriteFailed = false;
  } catch (const std::exception& e) {
    // A full disk must not stop the program that logs: the line is lost,
    // said once, and the file is tried again with the next line.
    if (FWriteFailed) return;
    FWriteFailed = true;
    ReportToOthers(WriteFailedMessage, e.what());
  }
}

void TFileLogTarget::Flush() {
  // Every line is handed to the system as it is written; nothing is held.
}

// ---------------------------------------------------------------------------
// TEventLogTarget

namespace {

// Errors, exceptions and internal errors are error events, warnings warning
// events, the rest information.
platform::TEventType EventTypeOf(TLogLevel ALevel) {
  switch (ALevel) {
    case TLogLevel::Error:
    case TLogLevel::Exception:
    case TLogLevel::LogInternalError: return platform::TEventType::Error;
    case TLogLevel::Warning: return platform::TEventType::Warning;
    default: return platform::TEventType::Information;
  }
}

}  // namespace

TEventLogTarget::TEventLogTarget(const std::string& ACode, const std::string& AName, bool ARegisterEventLog)
    : TLogTarget(ACode, AName) {
  SetEnabledLogLevels({TLogLevel::Error, TLogLevel::Exception, TLogLevel::Warning});
  FEventLogger = std::make_unique<platform::TEventLogger>(platform::IsBlank(AName) ? "QTK.Logger" : AName);
  if (ARegisterEventLog) RegisterTargetWithEventViewer();
}

TEventLogTarget::~TEventLogTarget() = default;

void TEventLogTarget::DoWrite(const ILogMessagePtr& AMessage) {
  FEventLogger->LogMessage(Indent(AMessage->GetHeader(), AMessage->GetPayLoad()), EventTypeOf(AMessage->GetLevel()));
}

void TEventLogTarget::RegisterTargetWithEventViewer() {
  auto key = platform::TRegistryKey::Open(
      platform::THive::LocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Eventlog\\Application\\" + GetSenderName(),
      true, true);
  if (!key) throw Exception("Error updating the registry. This action requires administrative rights.");
  key->WriteString("EventMessageFile", platform::ExecutablePath());
  key->WriteInteger("TypesSupported", 7);
}

}  // namespace qtk
