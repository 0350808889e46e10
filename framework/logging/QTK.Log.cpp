// The process-wide logger. Every line is formatted once and written to the
// targets under the logger's one recursive lock, so lines of different
// threads never interleave; the lock being recursive, a target may log while
// it writes. The global logger is never destroyed: after ShutdownLog a late
// line finds a disabled logger, so logging is safe even from a static
// destructor.
#include "QTK.Log.h"

#include <cstdlib>
#include <filesystem>

#include "QTK.Clock.h"
#include "QTK.Format.h"
#include "QTK.Log.LogMessage.h"
#include "QTK.Log.Targets.h"
#include "QTK.Misc.h"
#include "codepage/Codepage.h"
#include "files/StagedFile.h"

namespace qtk {
namespace {

using TLock = std::lock_guard<std::recursive_mutex>;

using platform::CodePointCount;
using platform::IsBlank;
using platform::TrimBlanks;

}  // namespace

std::string LogLevelName(TLogLevel ALevel) {
  switch (ALevel) {
    case TLogLevel::Error: return "ERROR";
    case TLogLevel::Exception: return "EXCEPTION";
    case TLogLevel::Warning: return "WARNING";
    case TLogLevel::Information: return "INFO";
    case TLogLevel::EnterMethod: return "ENTER";
    case TLogLevel::ExitMethod: return "EXIT";
    case TLogLevel::Separator: return "SEPARATOR";
    case TLogLevel::LogInternalError: return "LOGINTERNAL";
    case TLogLevel::Debug: return "DEBUG";
  }
  return "";
}

std::string LogLineText(std::string_view APayLoad) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  const auto escaped = [](std::string& AText, const char* APrefix, unsigned AValue, int ADigits) {
    AText += APrefix;
    for (int shift = 4 * (ADigits - 1); shift >= 0; shift -= 4) AText += Hex[(AValue >> shift) & 0xF];
  };
  std::string text;
  text.reserve(APayLoad.size());
  size_t i = 0;
  while (i < APayLoad.size()) {
    const auto c = static_cast<unsigned char>(APayLoad[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '\t': text += "\\t"; continue;
        case '\n': text += "\\n"; continue;
        case '\r': text += "\\r"; continue;
        default: break;
      }
      if (c < 0x20 || c == 0x7F) {
        escaped(text, "\\x", c, 2);
      } else {
        text += static_cast<char>(c);
      }
      continue;
    }
    // A byte that begins no well-formed sequence is written as its escape,
    // so that the file stays valid UTF-8.
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    if (length == 0 || i + length > APayLoad.size() || !platform::IsValidUtf8(APayLoad.substr(i, length))) {
      escaped(text, "\\x", c, 2);
      ++i;
      continue;
    }
    const auto second = static_cast<unsigned char>(APayLoad[i + 1]);
    if (length == 2 && c == 0xC2 && second <= 0x9F) {
      // U+0080 to U+009F, which the journal and some readers take for
      // controls as well (NEL, U+0085, ends a line for some).
      escaped(text, "\\u", second, 4);
    } else if (length == 3 && c == 0xE2 && second == 0x80 &&
               (APayLoad[i + 2] == '\xA8' || APayLoad[i + 2] == '\xA9')) {
      // U+2028 and U+2029, the line and paragraph separators, which end a
      // line for others.
      escaped(text, "\\u", APayLoad[i + 2] == '\xA8' ? 0x2028 : 0x2029, 4);
    } else {
      text.append(APayLoad.substr(i, length));
    }
    i += length;
  }
  return text;
}

// ---------------------------------------------------------------------------
// TLog

TLog::TLog() = default;

TLog::~TLog() {
  try {
    Send(TLogLevel::Information, "Logger has been closed down.");
  } catch (...) {
    // A destructor never throws; a target that fails now has nobody to tell.
  }
  TLock lock(FCritSec);
  FCallStack.clear();
  FLogTargets.clear();
}

void TLog::SetEnabled(bool Value) {
  if (FEnabled.exchange(Value) != Value) FlushAllWrites();
}

bool TLog::GetEnabled() const { return FEnabled; }

ILogTargetPtr TLog::_GetTarget(const std::string& ACode) {
  TLock lock(FCritSec);
  for (const auto& [code, target] : FLogTargets)
    if (code == ACode) return target;
  throw Exception(Format("QTK.Logger LogTarget %s not found", {ACode}));
}

std::vector<ILogTargetPtr> TLog::SnapshotTargets() {
  TLock lock(FCritSec);
  std::vector<ILogTargetPtr> targets;
  targets.reserve(FLogTargets.size());
  for (const auto& entry : FLogTargets) targets.push_back(entry.second);
  return targets;
}

namespace {

thread_local int tQuietDepth = 0;

bool IsRoutine(TLogLevel ALevel) {
  return ALevel != TLogLevel::Error && ALevel != TLogLevel::Exception && ALevel != TLogLevel::Warning &&
         ALevel != TLogLevel::LogInternalError;
}

}  // namespace

TQuietLogScope::TQuietLogScope() { ++tQuietDepth; }

TQuietLogScope::~TQuietLogScope() { --tQuietDepth; }

void TLog::WriteToTargets(TLogLevel ALevel, const std::string& APayLoad) {
  if (tQuietDepth > 0 && IsRoutine(ALevel)) return;
  // Once for every target: no medium gets more lines than the logger wrote.
  const std::string payLoad = LogLineText(APayLoad);
  TLock lock(FCritSec);
  // By index: a target that logs while it writes walks the table again.
  for (size_t i = 0; i < FLogTargets.size(); ++i) {
    const ILogTargetPtr target = FLogTargets[i].second;
    if (!target->GetEnabledLogLevels().Contains(ALevel)) continue;
    target->Write(std::make_shared<TLogMessage>(ALevel, target->FormatHeader(ALevel), payLoad));
  }
  if (ALevel == TLogLevel::Error || ALevel == TLogLevel::Exception) FlushAllWrites();
}

void TLog::AddLogTarget(const ILogTargetPtr& ALogTarget) {
  const std::string code = ALogTarget->GetCode();
  TLock lock(FCritSec);
  for (const auto& entry : FLogTargets)
    if (entry.first == code) throw EListError("Duplicates not allowed");
  FLogTargets.emplace_back(code, ALogTarget);
}

void TLog::RemoveLogTarget(const std::string& ATargetCode) {
  ILogTargetPtr removed;  // released after the lock, so its closing runs unlocked
  TLock lock(FCritSec);
  for (auto it = FLogTargets.begin(); it != FLogTargets.end(); ++it) {
    if (it->first == ATargetCode) {
      removed = it->second;
      FLogTargets.erase(it);
      return;
    }
  }
}

bool TLog::TargetExists(const std::string& ATargetCode) {
  TLock lock(FCritSec);
  for (const auto& entry : FLogTargets)
    if (entry.first == ATargetCode) return true;
  return false;
}

void TLog::AddFileTarget(const std::string& ACode, const std::string& AFileName) {
  AddLogTarget(std::make_shared<TFileLogTarget>(ACode, AFileName));
}

void TLog::AddDebugStringsTarget(const std::string& AName) {
  AddLogTarget(std::make_shared<TOutputDebugStringsLogTarget>(AName, ""));
}

void TLog::AddEventViewerTarget(const std::string& ACode, const std::string& AName, bool ARegisterEventLog) {
  AddLogTarget(std::make_shared<TEventLogTarget>(ACode, AName, ARegisterEventLog));
}

ILogCallstackItemPtr TLog::PopCallStack() {
  TLock lock(FCritSec);
  if (FCallStack.empty()) {
    Send(TLogLevel::Warning, "Logger CallStack unbalanced");
    return nullptr;
  }
  ILogCallstackItemPtr item = FCallStack.back();
  FCallStack.pop_back();
  return item;
}

std::string TLog::GetTraceLogString(const TLogCaller&, const std::string&, const TVarRecs&) {
  // No class describes its methods for inspection, so no method matches.
  return std::string();
}

ITracerPtr TLog::Trace(const TLogCaller& ACaller, const std::string& AMessage, const TVarRecs& AParams) {
  if (!FEnabled) return nullptr;
  const std::string text = GetTraceLogString(ACaller, AMessage, AParams);
  return Trace(ACaller, text);
}

ITracerPtr TLog::Trace(const TLogCaller& ACaller, const std::string& AMessage) {
  if (!FEnabled) return nullptr;
  EnterMethod(ACaller, AMessage);
  return std::make_shared<TTracer>(ACaller, shared_from_this());
}

void TLog::EnterMethod(const TLogCaller& ACaller, const std::string& AMessage) {
  if (!FEnabled) return;
  TLock lock(FCritSec);
  const std::string className = ACaller.Assigned() ? ACaller.ClassName() : std::string();
  FCallStack.push_back(std::make_shared<TLogCallstackItem>(className, AMessage));
  std::string text = "+Enter method";
  if (!IsBlank(AMessage)) text += " " + AMessage;
  if (ACaller.Assigned()) text += " of class " + className;
  WriteToTargets(TLogLevel::EnterMethod, TrimBlanks(text));
}

void TLog::EnterMethod(const TLogCaller& ACaller) { EnterMethod(ACaller, ""); }

void TLog::ExitMethod(const std::string& AMessage) {
  if (!FEnabled) return;
  TLock lock(FCritSec);
  const ILogCallstackItemPtr item = PopCallStack();
  std::string text = "-Exit method " + (item ? item->Get_MethodName() : std::string("Unknown Method Name"));
  if (item && !IsBlank(item->Get_ClassName())) text += " of class " + item->Get_ClassName();
  if (!IsBlank(AMessage)) text += " - " + AMessage;
  WriteToTargets(TLogLevel::ExitMethod, TrimBlanks(text));
}

void TLog::ExitMethod() { ExitMethod(""); }

void TLog::Block(const TLogCaller& ACaller, const std::string& AMessage, const std::function<void()>& AProc) {
  TLock lock(FCritSec);
  EnterMethod(ACaller, AMessage);
  try {
    AProc();
  } catch (const std::exception& e) {
    Send("Failed in log block", e, false);
    ExitMethod(AMessage);
    throw;
  } catch (...) {
    ExitMethod(AMessage);
    throw;
  }
  ExitMethod(AMessage);
}

void TLog::Send(TLogLevel ALevel, const std::string& AMessage, const std::string& AValue, const TVarRecs& AParams) {
  if (!FEnabled) return;
  TLock lock(FCritSec);
  std::string text = AMessage;
  if (!IsBlank(AValue)) text += "=" + AValue;
  WriteToTargets(ALevel, Format(text, AParams));
}

void TLog::Send(TLogLevel ALevel, const std::string& AMessage, const TVarRecs& AParams) {
  Send(ALevel, AMessage, std::string(), AParams);
}

void TLog::Send(TLogLevel ALevel, const std::string& AMessage, const Variant& AValue) {
  if (!FEnabled) return;
  TLock lock(FCritSec);
  WriteToTargets(ALevel, AMessage + "=" + AValue.ToString());
}

void TLog::Send(TLogLevel ALevel, const std::string& AMessage) {
  if (!FEnabled) return;
  TLock lock(FCritSec);
  WriteToTargets(ALevel, AMessage);
}

void TLog::Send(const std::string& AMessage, const TVarRecs& AParams) {
  Send(TLogLevel::Information, AMessage, AParams);
}

void TLog::Send(const std::string& AMessage, const Variant& AValue) { Send(TLogLevel::Information, AMessage, AValue); }

void TLog::Send(const std::string& AMessage, const TGUID& AValue) {
  Send(TLogLevel::Information, AMessage, Variant(AValue.ToString()));
}

void TLog::Send(const std::string& AMessage) { Send(TLogLevel::Information, AMessage); }

void TLog::Send(const std::string& AMessage, const std::exception& AException, bool AReraiseException) {
  if (!FEnabled) return;
  {
    TLock lock(FCritSec);
    WriteToTargets(TLogLevel::Exception, "Exception Class: " + ExceptionClassName(AException) + " - " + AMessage +
                                             " (" + AException.what() + ")");
  }
  if (!AReraiseException) return;
  if (std::current_exception()) throw;
  throw Exception(AException.what());
}

void TLog::SendSeparator(const std::string& ASeparatorTag) {
  if (!FEnabled) return;
  TLock lock(FCritSec);
  std::string text;
  if (IsBlank(ASeparatorTag)) {
    text = std::string(120, '-');
  } else {
    const long dashes = 119 - static_cast<long>(CodePointCount(ASeparatorTag));
    text = TrimBlanks(std::string(dashes > 0 ? static_cast<size_t>(dashes) : 0, '-') + " " + ASeparatorTag);
  }
  Send(TLogLevel::Separator, text);
}

void TLog::SendAttachment(TLogLevel ALogLevel, const std::string& AString) {
  for (const ILogTargetPtr& target : SnapshotTargets()) {
    const auto fileTarget = std::dynamic_pointer_cast<TFileLogTarget>(target);
    if (!fileTarget) continue;
    const std::filesystem::path folder = std::filesystem::path(fileTarget->CompleteFileName()).parent_path();
    const std::string name = (folder / (TGUID::NewGuid().ToBaseName() + ".attachment")).string();
    Send(ALogLevel, "Large content was attached in file %s", {name});
    try {
      // Written whole under a hidden name and then renamed: a reader never
      // takes half an attachment for the whole.
      try {
        platform::ReplaceFileContents(name, "\xEF\xBB\xBF" + AString);
      } catch (const platform::FileError& e) {
        RaiseFileError(e);
      }
    } catch (const std::exception& e) {
      Send("Failed to add attachment", e, false);
    }
  }
}

void TLog::FlushAllWrites() {
  for (const ILogTargetPtr& target : SnapshotTargets()) target->Flush();
}

int32_t TLog::TargetCount() {
  TLock lock(FCritSec);
  return static_cast<int32_t>(FLogTargets.size());
}

// ---------------------------------------------------------------------------
// TTracer

TTracer::TTracer(const TLogCaller& ACaller, ILogPtr ALogger)
    : FLogger(std::move(ALogger)), FStarted(Now()), FStartedMilliSeconds(MonotonicMilliSeconds()), FCaller(ACaller) {}

TTracer::TTracer(const TLogCaller& ACaller) : TTracer(ACaller, Log()) {}

TTracer::~TTracer() {
  try {
    FLogger->ExitMethod(Format("(%d ms)", {GetCurrentDuration()}));
  } catch (...) {
    // The logger's lock is released by now; a destructor never throws.
  }
}

int64_t TTracer::GetCurrentDuration() const { return MonotonicMilliSeconds() - FStartedMilliSeconds; }

// ---------------------------------------------------------------------------
// TLogMethodScope

TLogMethodScope::TLogMethodScope(const TLogCaller& ACaller, const std::string& AMethodName)
    : TLogMethodScope(Log(), ACaller, AMethodName, AMethodName) {}

TLogMethodScope::TLogMethodScope(const TLogCaller& ACaller, const std::string& AMethodName, std::string AExitMessage)
    : TLogMethodScope(Log(), ACaller, AMethodName, std::move(AExitMessage)) {}

TLogMethodScope::TLogMethodScope(ILogPtr ALogger, const TLogCaller& ACaller, const std::string& AMethodName,
                                 std::string AExitMessage)
    : FLogger(std::move(ALogger)), FExitMessage(std::move(AExitMessage)) {
  FLogger->EnterMethod(ACaller, AMethodName);
}

TLogMethodScope::~TLogMethodScope() {
  try {
    FLogger->ExitMethod(FExitMessage);
  } catch (...) {
    // The logger's lock is released by now; see the header.
  }
}

// ---------------------------------------------------------------------------
// The global logger

namespace {

struct TGlobalLog {
  // Guards FLog: every Log() copies it under the lock, so a thread that logs
  // while ShutdownLog swaps it holds either the old logger or the closed one.
  std::mutex FLock;
  ILogPtr FLog;
  bool FShutDown = false;
};

// Never destroyed: a static destructor that logs late finds it intact.
TGlobalLog& GlobalLog() {
  static TGlobalLog* global = [] {
    auto* g = new TGlobalLog;
    auto log = std::make_shared<TLog>();
    log->AddDebugStringsTarget("DEBUGSTR");
    g->FLog = std::move(log);
    std::atexit(ShutdownLog);
    return g;
  }();
  return *global;
}

// Made before main when this unit is linked in, as the unit's start.
[[maybe_unused]] const bool LogStarted = (GlobalLog(), true);

}  // namespace

ILogPtr Log() {
  TGlobalLog& global = GlobalLog();
  std::lock_guard<std::mutex> lock(global.FLock);
  return global.FLog;
}

void ShutdownLog() {
  TGlobalLog& global = GlobalLog();
  ILogPtr last;
  {
    std::lock_guard<std::mutex> lock(global.FLock);
    if (global.FShutDown) return;
    global.FShutDown = true;
    auto closed = std::make_shared<TLog>();
    closed->SetEnabled(false);
    last = std::exchange(global.FLog, closed);
  }
  // The last reference goes here, outside the lock: "Logger has been closed
  // down." and the targets' closing.
  last.reset();
}

}  // namespace qtk
