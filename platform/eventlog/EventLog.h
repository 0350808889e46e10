// The event log: where a program's warnings and errors go for the
// administrator, under an event source name.
//
// Events are written through a sink. The sink of the process is syslog:
// facility daemon, one message per event, errors at err, warnings at
// warning, information at info, and the source as the tag. A syslog tag
// ends at the first blank for the readers of the log (the journal among
// them), so every ASCII character of the source other than A-Z, a-z, 0-9,
// "-", "_" and "." becomes "-" in the tag (letters beyond ASCII stay as
// they are): "Halvora Event Viewer" is logged as
// "Halvora-Event-Viewer" (journalctl -t Halvora-Event-Viewer). Tests put a
// recording sink in its place.
//
// A TEventLogger is the event writer of one source. It holds no open source
// at first: the first event opens it, and it stays open until the writer
// goes. A source that cannot be opened loses that event, and the next event
// tries again. A failed report is not reported.
#pragma once

#include <memory>
#include <string>

namespace platform {

enum class TEventType { Error = 1, Warning = 2, Information = 4 };

// One open event source; released, it closes the source.
class IEventSource {
 public:
  virtual ~IEventSource() = default;
  virtual void Report(TEventType AType, const std::string& AText) = 0;
};

class IEventSink {
 public:
  virtual ~IEventSink() = default;
  // Null when the source cannot be opened.
  virtual std::unique_ptr<IEventSource> OpenSource(const std::string& ASourceName) = 0;
};

// The sink that event writers made from now on use; syslog unless replaced.
// Any thread may call both.
std::shared_ptr<IEventSink> EventSink();
// Replaces the sink (null: syslog again) and returns the one before.
std::shared_ptr<IEventSink> SetEventSink(std::shared_ptr<IEventSink> ASink);

// The syslog tag of a source name (see above).
std::string SyslogTag(const std::string& ASourceName);

// Takes the process's sink when it is made. Not shared between threads:
// its owner serialises the calls.
class TEventLogger {
 public:
  explicit TEventLogger(std::string ASourceName);
  ~TEventLogger();
  TEventLogger(const TEventLogger&) = delete;
  TEventLogger& operator=(const TEventLogger&) = delete;

  // Never throws.
  void LogMessage(const std::string& AText, TEventType AType) noexcept;
  const std::string& SourceName() const { return FSourceName; }

 private:
  std::string FSourceName;
  std::shared_ptr<IEventSink> FSink;
  std::unique_ptr<IEventSource> FSource;
};

}  // namespace platform
