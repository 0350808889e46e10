// The event log on Linux: syslog, facility daemon. syslog keeps one tag for
// the whole process, so each source selects its own tag again under one lock
// before it reports, and no event goes out under another source's name. A
// writer opens its source at its first event, and a failure loses only that
// event, so that the event log can never stop the program.
#include "eventlog/EventLog.h"

#include <syslog.h>

#include <mutex>
#include <utility>

namespace platform {
namespace {

// syslog keeps one tag for the whole process, and openlog keeps a pointer
// to it; so every report names its own tag again under this lock, unless it
// is the tag already in use.
std::mutex GSyslogLock;
const void* GSyslogOwner = nullptr;

class TSyslogSource : public IEventSource {
 public:
  explicit TSyslogSource(const std::string& ASourceName) : FTag(SyslogTag(ASourceName)) {
    std::lock_guard<std::mutex> g(GSyslogLock);
    Select();
  }
  ~TSyslogSource() override {
    std::lock_guard<std::mutex> g(GSyslogLock);
    if (GSyslogOwner != this) return;
    ::closelog();
    GSyslogOwner = nullptr;
  }

  void Report(TEventType AType, const std::string& AText) override {
    int priority = LOG_INFO;
    if (AType == TEventType::Error) priority = LOG_ERR;
    else if (AType == TEventType::Warning) priority = LOG_WARNING;
    std::lock_guard<std::mutex> g(GSyslogLock);
    Select();
    ::syslog(LOG_DAEMON | priority, "%s", AText.c_str());
  }

 private:
  void Select() {
    if (GSyslogOwner == this) return;
    ::openlog(FTag.c_str(), LOG_PID, LOG_DAEMON);
    GSyslogOwner = this;
  }

  const std::string FTag;
};

class TSyslogSink : public IEventSink {
 public:
  std::unique_ptr<IEventSource> OpenSource(const std::string& ASourceName) override {
    return std::make_unique<TSyslogSource>(ASourceName);
  }
};

std::mutex GSinkLock;
std::shared_ptr<IEventSink> GSink;

}  // namespace

std::shared_ptr<IEventSink> EventSink() {
  std::lock_guard<std::mutex> g(GSinkLock);
  if (!GSink) GSink = std::make_shared<TSyslogSink>();
  return GSink;
}

std::shared_ptr<IEventSink> SetEventSink(std::shared_ptr<IEventSink> ASink) {
  std::lock_guard<std::mutex> g(GSinkLock);
  std::swap(GSink, ASink);
  return ASink;
}

std::string SyslogTag(const std::string& ASourceName) {
  std::string tag = ASourceName;
  for (char& c : tag) {
    const auto u = static_cast<unsigned char>(c);
    const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_' || c == '.' || u >= 0x80;
    if (!kept) c = '-';
  }
  return tag;
}

TEventLogger::TEventLogger(std::string ASourceName) : FSourceName(std::move(ASourceName)), FSink(EventSink()) {}

TEventLogger::~TEventLogger() = default;

void TEventLogger::LogMessage(const std::string& AText, TEventType AType) noexcept {
  try {
    if (!FSource) FSource = FSink->OpenSource(FSourceName);
    if (FSource) FSource->Report(AType, AText);
  } catch (...) {
    // An event that cannot be written is lost; the program goes on.
  }
}

}  // namespace platform
