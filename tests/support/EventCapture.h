// A recording event sink, for tests of what reaches the event log, and a
// scope that puts one in place of syslog.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eventlog/EventLog.h"

namespace halvora::test {

struct TRecordedEvent {
  std::string Source;
  platform::TEventType Type;
  std::string Text;
};

class TRecordingEventSink : public platform::IEventSink {
 public:
  std::unique_ptr<platform::IEventSource> OpenSource(const std::string& ASourceName) override;

  std::vector<TRecordedEvent> Events() const;
  // The source names opened, in order, and how many sources were closed.
  std::vector<std::string> Opened() const;
  int Closed() const;
  // The next AOpens opens fail, as a source that cannot be opened.
  void RefuseOpens(int AOpens);

 private:
  class TSource;
  mutable std::mutex FLock;
  std::vector<TRecordedEvent> FEvents;
  std::vector<std::string> FOpened;
  int FClosed = 0;
  int FRefusals = 0;
};

// Event writers made during the life of the object record into Sink().
class TScopedEventSink {
 public:
  TScopedEventSink();
  ~TScopedEventSink();
  TScopedEventSink(const TScopedEventSink&) = delete;
  TScopedEventSink& operator=(const TScopedEventSink&) = delete;

  TRecordingEventSink& Sink() { return *FSink; }

 private:
  std::shared_ptr<TRecordingEventSink> FSink;
  std::shared_ptr<platform::IEventSink> FBefore;
};

}  // namespace halvora::test
