/*
 * Keeps each line's level and payload under a lock, in a target that TLogRecorder adds to the
 * global Log when built and removes when destroyed. Every query of the recorder searches a copy
 * taken through Lines(), so threads that log are not held up while a test looks.
 */
#include "LogRecorder.h"

namespace halvora::test {

void TRecordingLogTarget::DoWrite(const qtk::ILogMessagePtr& AMessage) {
  std::lock_guard<std::mutex> g(FLock);
  FLines.push_back({AMessage->GetLevel(), AMessage->GetPayLoad()});
}

std::vector<TRecordedLine> TRecordingLogTarget::Lines() const {
  std::lock_guard<std::mutex> g(FLock);
  return FLines;
}

TLogRecorder::TLogRecorder() : FTarget(std::make_shared<TRecordingLogTarget>("TEST")) {
  qtk::Log()->AddLogTarget(FTarget);
}

TLogRecorder::~TLogRecorder() { qtk::Log()->RemoveLogTarget("TEST"); }

std::vector<std::string> TLogRecorder::PayLoads() const {
  std::vector<std::string> out;
  for (const auto& l : Lines()) out.push_back(l.PayLoad);
  return out;
}

// Whole payloads are compared, not parts of them.
int TLogRecorder::Count(qtk::TLogLevel ALevel, const std::string& APayLoad) const {
  int n = 0;
  for (const auto& l : Lines()) n += (l.Level == ALevel && l.PayLoad == APayLoad) ? 1 : 0;
  return n;
}

bool TLogRecorder::Has(qtk::TLogLevel ALevel, const std::string& AText) const {
  for (const auto& l : Lines()) {
    if (l.Level == ALevel && l.PayLoad.find(AText) != std::string::npos) return true;
  }
  return false;
}

}  // namespace halvora::test
