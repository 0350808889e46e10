// The log targets of the tests: one that keeps every line, one that fails.
#include "LogCapture.h"

#include "QTK.Clock.h"
#include "QTK.Exception.h"

namespace halvora::test {

TCaptureLogTarget::TCaptureLogTarget(const std::string& ACode, const std::string& AName)
    : qtk::TLogTarget(ACode, AName) {}

// Each line is kept under the lock, with the reading of the clock taken when DoWrite runs.
void TCaptureLogTarget::DoWrite(const qtk::ILogMessagePtr& AMessage) {
  std::lock_guard<std::mutex> lock(FLock);
  FLines.push_back({AMessage->GetLevel(), AMessage->GetHeader(), AMessage->GetPayLoad(),
                    Indent(AMessage->GetHeader(), AMessage->GetPayLoad()), qtk::MonotonicMilliSeconds()});
}

// Flush keeps nothing and only counts, so a test can check how often the Log flushed.
void TCaptureLogTarget::Flush() {
  std::lock_guard<std::mutex> lock(FLock);
  ++FFlushCount;
}

std::vector<TCapturedLine> TCaptureLogTarget::Lines() const {
  std::lock_guard<std::mutex> lock(FLock);
  // Returns a copy made under the lock, so a test can look at it while other threads go on
  // logging.
  return FLines;
}

std::vector<std::string> TCaptureLogTarget::PayLoads() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<std::string> result;
  for (const auto& l : FLines) result.push_back(l.PayLoad);
  return result;
}

// Contains ignores the level; Has below also matches it.
bool TCaptureLogTarget::Contains(const std::string& AText) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& l : FLines)
    if (l.PayLoad.find(AText) != std::string::npos) return true;
  return false;
}

bool TCaptureLogTarget::Has(qtk::TLogLevel ALevel, const std::string& AText) const {
  std::lock_guard<std::mutex> lock(FLock);
  for (const auto& l : FLines)
    if (l.Level == ALevel && l.PayLoad.find(AText) != std::string::npos) return true;
  return false;
}

// Compares whole payloads: Count(level, "x") does not count a line "xy".
int TCaptureLogTarget::Count(qtk::TLogLevel ALevel, const std::string& APayLoad) const {
  std::lock_guard<std::mutex> lock(FLock);
  int n = 0;
  for (const auto& l : FLines) n += (l.Level == ALevel && l.PayLoad == APayLoad) ? 1 : 0;
  return n;
}

int TCaptureLogTarget::FlushCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFlushCount;
}

// Resets the lines and the flush count together, so a test can measure from this point on.
void TCaptureLogTarget::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FLines.clear();
  FFlushCount = 0;
}

TFailingLogTarget::TFailingLogTarget(qtk::TLogLevel AFailLevel, const std::string& ACode)
    : qtk::TLogTarget(ACode, ""), FFailLevel(AFailLevel) {}

// Lines at any other level are dropped without error.
void TFailingLogTarget::DoWrite(const qtk::ILogMessagePtr& AMessage) {
  if (AMessage->GetLevel() == FFailLevel) throw qtk::EInOutError("disk full");
}

// The target is added when the scope is built, and the destructor removes it by its code.
TScopedLogTarget::TScopedLogTarget(qtk::ILogTargetPtr ATarget) : FTarget(std::move(ATarget)) {
  qtk::Log()->AddLogTarget(FTarget);
}

TScopedLogTarget::~TScopedLogTarget() { qtk::Log()->RemoveLogTarget(FTarget->GetCode()); }

// The capture target is shared by this scope and the Log, and Target() stays valid for the life of
// the scope.
TScopedLogCapture::TScopedLogCapture(const std::string& ACode)
    : FTarget(std::make_shared<TCaptureLogTarget>(ACode, "Capture")) {
  qtk::Log()->AddLogTarget(FTarget);
}

TScopedLogCapture::~TScopedLogCapture() { qtk::Log()->RemoveLogTarget(FTarget->GetCode()); }

}  // namespace halvora::test
