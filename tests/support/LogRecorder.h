// A log target that keeps every line in memory, so that tests can look for
// the lines and levels the system writes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "QTK.Log.Targets.h"

namespace halvora::test {

struct TRecordedLine {
  qtk::TLogLevel Level;
  std::string PayLoad;
};

class TRecordingLogTarget : public qtk::TLogTarget {
 public:
  explicit TRecordingLogTarget(const std::string& ACode) : qtk::TLogTarget(ACode, "") {}
  void DoWrite(const qtk::ILogMessagePtr& AMessage) override;
  std::vector<TRecordedLine> Lines() const;

 private:
  mutable std::mutex FLock;
  std::vector<TRecordedLine> FLines;
};

// Adds a recording target "TEST" to the global Log for the life of the
// object. Remove it only after the threads that log have stopped.
class TLogRecorder {
 public:
  TLogRecorder();
  ~TLogRecorder();
  TLogRecorder(const TLogRecorder&) = delete;
  TLogRecorder& operator=(const TLogRecorder&) = delete;

  std::vector<TRecordedLine> Lines() const { return FTarget->Lines(); }
  // The payloads, without indentation, in order.
  std::vector<std::string> PayLoads() const;
  // How many lines at ALevel carry exactly APayLoad.
  int Count(qtk::TLogLevel ALevel, const std::string& APayLoad) const;
  // Whether a line at ALevel contains AText.
  bool Has(qtk::TLogLevel ALevel, const std::string& AText) const;

 private:
  std::shared_ptr<TRecordingLogTarget> FTarget;
};

}  // namespace halvora::test
