// One line on its way to one target: its level, the header that the target
// made, and the text after the header.
#pragma once

#include <string>

#include "QTK.Log.h"

namespace qtk {

class TLogMessage : public ILogMessage {
 public:
  TLogMessage(TLogLevel ALevel, std::string AHeader, std::string APayLoad);

  TLogLevel GetLevel() const override { return FLevel; }
  std::string GetHeader() const override { return FHeader; }
  std::string GetPayLoad() const override { return FPayLoad; }

  TLogLevel Level() const { return FLevel; }
  const std::string& Header() const { return FHeader; }
  const std::string& PayLoad() const { return FPayLoad; }

 private:
  TLogLevel FLevel;
  std::string FHeader;
  std::string FPayLoad;
};

}  // namespace qtk
