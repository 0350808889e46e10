// System facts in the framework's terms: file times as date-times, the
// user's and the computer's names, and deleting into the Trash.
#include "QTK.Windows.h"

#include "QTK.Clock.h"
#include "files/Files.h"
#include "files/Trash.h"
#include "system/SystemNames.h"

namespace qtk {

void GetFileTimes(const std::string& AFileName, TDateTime& ACreated, TDateTime& ALastAccessed,
                  TDateTime& ALastWritten) {
  platform::TFileTimes times;
  if (!platform::GetFileTimes(AFileName, times)) return;
  ACreated = FromSystemTime(times.Created);
  ALastAccessed = FromSystemTime(times.LastAccessed);
  ALastWritten = FromSystemTime(times.LastWritten);
}

std::string CurrentUserName() { return platform::CurrentUserName(); }

std::string ComputerName() { return platform::ComputerName(); }

bool DeleteToRecycleBin(const std::string& APath) { return platform::MoveToTrash(APath, ToSystemTime(Now())); }

}  // namespace qtk
