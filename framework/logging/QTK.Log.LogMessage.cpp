// TLogMessage: one line as the logger hands it to one target, with the level,
// the header that this target made for it and the text, fixed once made. Each
// target gets a message of its own, so one target's header never shows up in
// another's line.
#include "QTK.Log.LogMessage.h"

#include <utility>

namespace qtk {

TLogMessage::TLogMessage(TLogLevel ALevel, std::string AHeader, std::string APayLoad)
    : FLevel(ALevel), FHeader(std::move(AHeader)), FPayLoad(std::move(APayLoad)) {}

}  // namespace qtk
