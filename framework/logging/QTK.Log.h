// The process-wide logger: nine levels, a table of targets keyed by code,
// one call stack for the whole process, and trace scopes.
//
// Using the global logger. `qtk::Log()` returns the one logger of the
// process as an `ILogPtr`; call it from any translation unit and any
// thread, as in
//     qtk::Log()->Send("Book %s handed over", {ABookName});
//     auto trace = qtk::Log()->Trace(this, "Execute");
// The logger is made on first use (and, when this unit is linked in, before
// main runs) with the "DEBUGSTR" target already added.
//
// Ending it. `qtk::ShutdownLog()` drops the global reference; when the last
// reference goes (tracers hold one) the logger writes "Logger has been
// closed down." and releases its targets, which close their files. A
// program calls it at the end of main, after its threads have stopped; it
// also runs from atexit, so a program that forgets still closes down
// cleanly. After it, `Log()` returns a disabled logger without targets, so
// a late call from a static destructor writes nothing and touches nothing
// that is gone. The logger object itself is never destroyed by static
// destruction.
//
// The caller argument. Every form with a caller takes a `TLogCaller`, made
// implicitly from any object or pointer to an object (`this`, `*this`);
// only its class name is used, the unqualified C++ class name of the
// object's dynamic type. `nullptr` or `{}` is "no caller".
//
// Format arguments are `TVarRecs`; a braced list (`{5}`, `{}`) after a
// message always means format arguments, a single value means a value.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "QTK.DateTime.h"
#include "QTK.Exception.h"
#include "QTK.Guid.h"
#include "QTK.Variant.h"

namespace qtk {

enum class TLogLevel : uint8_t {
  Error,
  Exception,
  Warning,
  Information,
  EnterMethod,
  ExitMethod,
  Separator,
  LogInternalError,
  Debug,
};

constexpr int LogLevelCount = 9;

// A set of levels, as a bit mask.
class TLogLevels {
 public:
  constexpr TLogLevels() = default;
  constexpr TLogLevels(std::initializer_list<TLogLevel> ALevels) {
    for (const TLogLevel l : ALevels) Include(l);
  }
  static constexpr TLogLevels All() { return FromBits((1u << LogLevelCount) - 1); }
  static constexpr TLogLevels FromBits(uint16_t ABits) {
    TLogLevels s;
    s.FBits = ABits;
    return s;
  }
  constexpr bool Contains(TLogLevel ALevel) const { return (FBits & Bit(ALevel)) != 0; }
  constexpr void Include(TLogLevel ALevel) { FBits = static_cast<uint16_t>(FBits | Bit(ALevel)); }
  constexpr void Exclude(TLogLevel ALevel) { FBits = static_cast<uint16_t>(FBits & ~Bit(ALevel)); }
  constexpr uint16_t Bits() const { return FBits; }
  constexpr bool operator==(const TLogLevels&) const = default;

 private:
  static constexpr uint16_t Bit(TLogLevel ALevel) { return static_cast<uint16_t>(1u << static_cast<unsigned>(ALevel)); }
  uint16_t FBits = 0;
};

// "ERROR", "EXCEPTION", ..., "LOGINTERNAL", "DEBUG".
std::string LogLevelName(TLogLevel ALevel);

// APayLoad as one line of a log: every control character written as an
// escape, so that a text from outside (a book's name, a value of its RMF)
// can neither end the line nor start one that looks like the logger's own.
// Tab, LF and CR become "\t", "\n" and "\r", the other C0 controls and DEL
// "\x" and two upper-case hex digits ("\x00", "\x1B", "\x7F"), the C1
// controls U+0080 to U+009F and the separators U+2028 and U+2029 "\u0080"
// to "\u009F", "\u2028" and "\u2029", and a byte that is no part of valid
// UTF-8 "\x" with its two digits, so that the line is valid UTF-8.
// Everything else, a backslash included, stays as it is.
std::string LogLineText(std::string_view APayLoad);

// The calling object of a log call, or none; see the opening comment.
class TLogCaller {
 public:
  TLogCaller() = default;
  TLogCaller(std::nullptr_t) {}
  template <class T>
    requires(std::is_class_v<T> && !std::is_convertible_v<const T&, std::string_view> &&
             !std::is_same_v<T, TLogCaller>)
  TLogCaller(const T& AObject) : FAssigned(true), FClassName(UnqualifiedTypeName(typeid(AObject))) {}
  template <class T>
    requires std::is_class_v<T>
  TLogCaller(const T* AObject) {
    if (AObject) {
      FAssigned = true;
      FClassName = UnqualifiedTypeName(typeid(*AObject));
    }
  }
  // A caller known only by its class name (code without an object at hand).
  static TLogCaller Named(std::string AClassName) {
    TLogCaller c;
    c.FAssigned = true;
    c.FClassName = std::move(AClassName);
    return c;
  }

  bool Assigned() const { return FAssigned; }
  const std::string& ClassName() const { return FClassName; }

 private:
  bool FAssigned = false;
  std::string FClassName;
};

class ILog;
class ILogTarget;
class ILogMessage;
class ILogCallstackItem;
class ITracer;
class TLogTarget;
using ILogPtr = std::shared_ptr<ILog>;
using ILogTargetPtr = std::shared_ptr<ILogTarget>;
using ILogMessagePtr = std::shared_ptr<ILogMessage>;
using ILogCallstackItemPtr = std::shared_ptr<ILogCallstackItem>;
using ITracerPtr = std::shared_ptr<ITracer>;

class ILogMessage {
 public:
  virtual ~ILogMessage() = default;
  virtual TLogLevel GetLevel() const = 0;
  virtual std::string GetHeader() const = 0;
  virtual std::string GetPayLoad() const = 0;
};

class ILogCallstackItem {
 public:
  virtual ~ILogCallstackItem() = default;
  virtual std::string Get_MethodName() const = 0;
  virtual std::string Get_ClassName() const = 0;
  virtual void Set_MethodName(const std::string& Value) = 0;
  virtual void Set_ClassName(const std::string& Value) = 0;
};

class ITracer {
 public:
  virtual ~ITracer() = default;
  // Milliseconds since the tracer was made.
  virtual int64_t GetCurrentDuration() const = 0;
};

// A log target. Its settings (active, levels, sender name) are made while
// the program starts; its writes run under the logger's lock.
class ILogTarget {
 public:
  virtual ~ILogTarget() = default;
  virtual void SetActive(bool Value) = 0;
  virtual void SetEnabledLogLevels(TLogLevels Value) = 0;
  virtual void SetSenderName(const std::string& Value) = 0;
  virtual bool GetActive() const = 0;
  virtual std::string GetSenderName() const = 0;
  virtual std::string GetCode() const = 0;
  virtual TLogLevels GetEnabledLogLevels() const = 0;
  virtual void Write(const ILogMessagePtr& AMessage) = 0;
  virtual void DoWrite(const ILogMessagePtr& AMessage) = 0;
  // "[%s|%s>%s] " with sender name, local time and the level name in 10
  // characters; one clock reading per call.
  virtual std::string FormatHeader(TLogLevel ALevel) const = 0;
  // AHeader, the current depth in blanks, then APayLoad.
  virtual std::string Indent(const std::string& AHeader, const std::string& APayLoad) const = 0;
  virtual void Flush() = 0;
  virtual TLogTarget& GetObject() = 0;
};

class ILog {
 public:
  virtual ~ILog() = default;

  virtual void SetEnabled(bool Value) = 0;
  // Raises "QTK.Logger LogTarget %s not found" for an unknown code.
  virtual ILogTargetPtr _GetTarget(const std::string& ACode) = 0;
  virtual bool GetEnabled() const = 0;
  // Delivers one line to the targets, its payload made one line by
  // LogLineText; neither tests Enabled nor locks on the caller's behalf (it
  // is safe to call it without the lock held).
  virtual void WriteToTargets(TLogLevel ALevel, const std::string& APayLoad) = 0;
  // Raises EListError "Duplicates not allowed" for a code already held.
  virtual void AddLogTarget(const ILogTargetPtr& ALogTarget) = 0;
  virtual void RemoveLogTarget(const std::string& ATargetCode) = 0;
  virtual bool TargetExists(const std::string& ATargetCode) = 0;
  virtual void AddFileTarget(const std::string& ACode, const std::string& AFileName) = 0;
  virtual void AddDebugStringsTarget(const std::string& AName) = 0;
  // Adds a TEventLogTarget; a failed registration raises and adds nothing.
  virtual void AddEventViewerTarget(const std::string& ACode, const std::string& AName,
                                    bool ARegisterEventLog) = 0;
  // The newest call-stack entry, removed; none (after the warning "Logger
  // CallStack unbalanced") on an empty stack.
  virtual ILogCallstackItemPtr PopCallStack() = 0;

  // Both return no tracer while not Enabled.
  virtual ITracerPtr Trace(const TLogCaller& ACaller, const std::string& AMessage, const TVarRecs& AParams) = 0;
  virtual ITracerPtr Trace(const TLogCaller& ACaller, const std::string& AMessage) = 0;
  virtual void EnterMethod(const TLogCaller& ACaller, const std::string& AMessage) = 0;
  virtual void EnterMethod(const TLogCaller& ACaller) = 0;
  virtual void ExitMethod(const std::string& AMessage) = 0;
  virtual void ExitMethod() = 0;
  // Runs AProc framed by an enter and an exit line, under the logger's lock
  // all along, so that no other thread's line falls inside the frame (the
  // lock is recursive: AProc may log). The exit line is written also when
  // AProc raises.
  virtual void Block(const TLogCaller& ACaller, const std::string& AMessage, const std::function<void()>& AProc) = 0;

  // AMessage, "=" and AValue when AValue is not blank, formatted with AParams.
  virtual void Send(TLogLevel ALevel, const std::string& AMessage, const std::string& AValue,
                    const TVarRecs& AParams) = 0;
  // AMessage formatted with AParams.
  virtual void Send(TLogLevel ALevel, const std::string& AMessage, const TVarRecs& AParams) = 0;
  // AMessage, "=" and the value's text; not formatted.
  virtual void Send(TLogLevel ALevel, const std::string& AMessage, const Variant& AValue) = 0;
  // AMessage unchanged.
  virtual void Send(TLogLevel ALevel, const std::string& AMessage) = 0;
  // The same four at level Information, and a GUID value in braces.
  virtual void Send(const std::string& AMessage, const TVarRecs& AParams) = 0;
  virtual void Send(const std::string& AMessage, const Variant& AValue) = 0;
  virtual void Send(const std::string& AMessage, const TGUID& AValue) = 0;
  virtual void Send(const std::string& AMessage) = 0;
  // "Exception Class: %s - %s (%s)" at level Exception. With
  // AReraiseException the exception being handled is raised again (call it
  // from the catch block of AException); outside a handler a qtk::Exception
  // with its message is raised.
  virtual void Send(const std::string& AMessage, const std::exception& AException, bool AReraiseException) = 0;

  // A braced list after the message is the format arguments.
  void Send(TLogLevel ALevel, const std::string& AMessage, std::initializer_list<Variant> AParams) {
    Send(ALevel, AMessage, TVarRecs(AParams));
  }
  void Send(const std::string& AMessage, std::initializer_list<Variant> AParams) { Send(AMessage, TVarRecs(AParams)); }

  // 120 characters of "-" and the tag.
  virtual void SendSeparator(const std::string& ASeparatorTag) = 0;
  // For each file target, logs the name of a new file in that target's
  // folder and puts AString in it, so that a large text does not swell the
  // log itself; a file that cannot be written is logged, not raised.
  virtual void SendAttachment(TLogLevel ALogLevel, const std::string& AString) = 0;
  virtual void FlushAllWrites() = 0;
  virtual int32_t TargetCount() = 0;
};

class TLogCallstackItem : public ILogCallstackItem {
 public:
  TLogCallstackItem(std::string AClassName, std::string AMethodName)
      : FClassName(std::move(AClassName)), FMethodName(std::move(AMethodName)) {}
  std::string Get_MethodName() const override { return FMethodName; }
  std::string Get_ClassName() const override { return FClassName; }
  void Set_MethodName(const std::string& Value) override { FMethodName = Value; }
  void Set_ClassName(const std::string& Value) override { FClassName = Value; }

 private:
  std::string FClassName;
  std::string FMethodName;
};

// The logger. Always made with std::make_shared (Trace hands tracers a
// reference to it). A new logger holds no target and is Enabled.
class TLog : public ILog, public std::enable_shared_from_this<TLog> {
 public:
  TLog();
  ~TLog() override;
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  using ILog::Send;

  void SetEnabled(bool Value) override;
  ILogTargetPtr _GetTarget(const std::string& ACode) override;
  bool GetEnabled() const override;
  void WriteToTargets(TLogLevel ALevel, const std::string& APayLoad) override;
  void AddLogTarget(const ILogTargetPtr& ALogTarget) override;
  void RemoveLogTarget(const std::string& ATargetCode) override;
  bool TargetExists(const std::string& ATargetCode) override;
  void AddFileTarget(const std::string& ACode, const std::string& AFileName) override;
  void AddDebugStringsTarget(const std::string& AName) override;
  void AddEventViewerTarget(const std::string& ACode, const std::string& AName, bool ARegisterEventLog) override;
  ILogCallstackItemPtr PopCallStack() override;
  ITracerPtr Trace(const TLogCaller& ACaller, const std::string& AMessage, const TVarRecs& AParams) override;
  ITracerPtr Trace(const TLogCaller& ACaller, const std::string& AMessage) override;
  void EnterMethod(const TLogCaller& ACaller, const std::string& AMessage) override;
  void EnterMethod(const TLogCaller& ACaller) override;
  void ExitMethod(const std::string& AMessage) override;
  void ExitMethod() override;
  void Block(const TLogCaller& ACaller, const std::string& AMessage, const std::function<void()>& AProc) override;
  void Send(TLogLevel ALevel, const std::string& AMessage, const std::string& AValue,
            const TVarRecs& AParams) override;
  void Send(TLogLevel ALevel, const std::string& AMessage, const TVarRecs& AParams) override;
  void Send(TLogLevel ALevel, const std::string& AMessage, const Variant& AValue) override;
  void Send(TLogLevel ALevel, const std::string& AMessage) override;
  void Send(const std::string& AMessage, const TVarRecs& AParams) override;
  void Send(const std::string& AMessage, const Variant& AValue) override;
  void Send(const std::string& AMessage, const TGUID& AValue) override;
  void Send(const std::string& AMessage) override;
  void Send(const std::string& AMessage, const std::exception& AException, bool AReraiseException) override;
  void SendSeparator(const std::string& ASeparatorTag) override;
  void SendAttachment(TLogLevel ALogLevel, const std::string& AString) override;
  void FlushAllWrites() override;
  int32_t TargetCount() override;

  // The trace text of Trace with parameters: one line per method that the
  // caller's class describes under AMessage. No class describes its methods,
  // so the text is empty.
  std::string GetTraceLogString(const TLogCaller& ACaller, const std::string& AMessage, const TVarRecs& AParams);

 private:
  std::vector<ILogTargetPtr> SnapshotTargets();

  // Targets in the order they were added; codes compare case-sensitively.
  std::vector<std::pair<std::string, ILogTargetPtr>> FLogTargets;
  std::vector<ILogCallstackItemPtr> FCallStack;
  std::atomic<bool> FEnabled{true};
  // The one lock; re-entrant, because a target that fails may log while it
  // writes. It also guards the target table and the call stack.
  mutable std::recursive_mutex FCritSec;
};

// A trace scope: its release writes the exit line with the duration.
class TTracer : public ITracer {
 public:
  TTracer(const TLogCaller& ACaller, ILogPtr ALogger);
  // With the global logger.
  explicit TTracer(const TLogCaller& ACaller);
  // Never throws: a target's failure while writing the exit line is
  // swallowed once the logger's lock has been released.
  ~TTracer() override;
  TTracer(const TTracer&) = delete;
  TTracer& operator=(const TTracer&) = delete;

  int64_t GetCurrentDuration() const override;
  int64_t CurrentDuration() const { return GetCurrentDuration(); }

 private:
  ILogPtr FLogger;
  TDateTime FStarted;
  // Durations are measured on the monotonic clock, so that a change of
  // summer time does not show as an hour in a trace line.
  int64_t FStartedMilliSeconds;
  TLogCaller FCaller;
};

// One method's enter line, written at once, and its exit line, written when
// the scope ends, however it ends: the form for methods that write their
// lines by hand rather than through a tracer. The exit line is
// "-Exit method <method> of class <class> - <exit message>", the exit message
// being the method's name unless one is given.
//
// The constructor raises what EnterMethod raises. The destructor never
// throws: a target that fails on the exit line has reported its own medium
// (or, like any target, left the failure to its caller, who is gone here),
// and a method must not end its thread or the program for a log line.
// Made and ended on one thread, like any local object.
class TLogMethodScope {
 public:
  // Through the global logger.
  TLogMethodScope(const TLogCaller& ACaller, const std::string& AMethodName);
  TLogMethodScope(const TLogCaller& ACaller, const std::string& AMethodName, std::string AExitMessage);
  TLogMethodScope(ILogPtr ALogger, const TLogCaller& ACaller, const std::string& AMethodName, std::string AExitMessage);
  ~TLogMethodScope();
  TLogMethodScope(const TLogMethodScope&) = delete;
  TLogMethodScope& operator=(const TLogMethodScope&) = delete;

 private:
  ILogPtr FLogger;
  std::string FExitMessage;
};

// While an object lives, the routine lines of the calling thread
// (information, enter and exit lines, separators, debug lines) are written to
// no target; warnings, errors and exceptions are. For a step that is tried
// again at every cycle while nothing changes, whose outcome is reported on
// its own once, so that its routine lines do not fill the log. Objects nest;
// made and ended on one thread.
class TQuietLogScope {
 public:
  TQuietLogScope();
  ~TQuietLogScope();
  TQuietLogScope(const TQuietLogScope&) = delete;
  TQuietLogScope& operator=(const TQuietLogScope&) = delete;
};

// The global logger; see the opening comment. Any thread may call it at any
// time, also while ShutdownLog runs on another: the reference it returns is
// the caller's own and stays valid as long as the caller holds it.
ILogPtr Log();
// Drops the global logger; see the opening comment. Idempotent.
void ShutdownLog();

}  // namespace qtk
