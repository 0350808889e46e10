// The recording event sink of the tests.
#include "EventCapture.h"

namespace halvora::test {

// Each source tags its events with the name it was opened under and writes them into its sink
// under the sink's lock. It holds only a reference, so the sink must outlive every source it
// opened.
class TRecordingEventSink::TSource : public platform::IEventSource {
 public:
  TSource(TRecordingEventSink& ASink, std::string AName) : FSink(ASink), FName(std::move(AName)) {}
  // Destroying a source is what Closed() counts.
  ~TSource() override {
    std::lock_guard<std::mutex> g(FSink.FLock);
    ++FSink.FClosed;
  }
  void Report(platform::TEventType AType, const std::string& AText) override {
    std::lock_guard<std::mutex> g(FSink.FLock);
    FSink.FEvents.push_back({FName, AType, AText});
  }

 private:
  TRecordingEventSink& FSink;
  const std::string FName;
};

std::unique_ptr<platform::IEventSource> TRecordingEventSink::OpenSource(const std::string& ASourceName) {
  std::lock_guard<std::mutex> g(FLock);
  // While refusals remain, each open uses one up and returns null, and the name is not added to
  // Opened().
  if (FRefusals > 0) {
    --FRefusals;
    return nullptr;
  }
  FOpened.push_back(ASourceName);
  return std::make_unique<TSource>(*this, ASourceName);
}

std::vector<TRecordedEvent> TRecordingEventSink::Events() const {
  std::lock_guard<std::mutex> g(FLock);
  return FEvents;
}

std::vector<std::string> TRecordingEventSink::Opened() const {
  std::lock_guard<std::mutex> g(FLock);
  return FOpened;
}

int TRecordingEventSink::Closed() const {
  std::lock_guard<std::mutex> g(FLock);
  return FClosed;
}

void TRecordingEventSink::RefuseOpens(int AOpens) {
  std::lock_guard<std::mutex> g(FLock);
  FRefusals = AOpens;
}

// FSink is declared before FBefore, so it already exists when SetEventSink takes it; the sink it
// replaces is kept in FBefore.
TScopedEventSink::TScopedEventSink()
    : FSink(std::make_shared<TRecordingEventSink>()), FBefore(platform::SetEventSink(FSink)) {}

// Puts back the sink that was in place before this scope.
TScopedEventSink::~TScopedEventSink() { platform::SetEventSink(FBefore); }

}  // namespace halvora::test
