// One line on its way to one target.
#include "QTK.Log.LogMessage.h"

#include <utility>

namespace qtk {

TLogMessage::TLogMessage(TLogLevel ALevel, std::string AHeader, std::string APayLoad)
    : FLevel(ALevel), FHeader(std::move(AHeader)), FPayLoad(std::move(APayLoad)) {}

}  // namespace qtk
