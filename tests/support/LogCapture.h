// A log target that keeps every line it receives, for tests that check
// what the system logs, and a scope that hangs one on the global Log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "QTK.Log.Targets.h"

namespace halvora::test {

struct TCapturedLine {
  qtk::TLogLevel Level;
  std::string Header;
  std::string PayLoad;
  std::string Line;  // Indent (Header, PayLoad): the line as a target writes it
  int64_t MonotonicMilliSeconds;  // the clock seam's reading when it came
};

class TCaptureLogTarget : public qtk::TLogTarget {
 public:
  explicit TCaptureLogTarget(const std::string& ACode = "CAPTURE", const std::string& AName = "Capture");

  void DoWrite(const qtk::ILogMessagePtr& AMessage) override;
  void Flush() override;

  std::vector<TCapturedLine> Lines() const;
  std::vector<std::string> PayLoads() const;
  // Whether some payload contains AText.
  bool Contains(const std::string& AText) const;
  // Whether a line at ALevel contains AText.
  bool Has(qtk::TLogLevel ALevel, const std::string& AText) const;
  // How many lines at ALevel carry exactly APayLoad.
  int Count(qtk::TLogLevel ALevel, const std::string& APayLoad) const;
  int FlushCount() const;
  void Clear();

 private:
  mutable std::mutex FLock;
  std::vector<TCapturedLine> FLines;
  int FFlushCount = 0;
};

// A target that raises, as a full disk would, on every line of one level
// and writes nothing.
class TFailingLogTarget : public qtk::TLogTarget {
 public:
  explicit TFailingLogTarget(qtk::TLogLevel AFailLevel, const std::string& ACode = "FAILING");
  void DoWrite(const qtk::ILogMessagePtr& AMessage) override;

 private:
  qtk::TLogLevel FFailLevel;
};

// Adds a target to the global Log for the life of the object.
class TScopedLogTarget {
 public:
  explicit TScopedLogTarget(qtk::ILogTargetPtr ATarget);
  ~TScopedLogTarget();
  TScopedLogTarget(const TScopedLogTarget&) = delete;
  TScopedLogTarget& operator=(const TScopedLogTarget&) = delete;

 private:
  qtk::ILogTargetPtr FTarget;
};

// Adds a capture target to the global Log for the life of the object.
class TScopedLogCapture {
 public:
  explicit TScopedLogCapture(const std::string& ACode = "TESTCAPTURE");
  ~TScopedLogCapture();
  TScopedLogCapture(const TScopedLogCapture&) = delete;
  TScopedLogCapture& operator=(const TScopedLogCapture&) = delete;

  TCaptureLogTarget& Target() { return *FTarget; }

 private:
  std::shared_ptr<TCaptureLogTarget> FTarget;
};

}  // namespace halvora::test
