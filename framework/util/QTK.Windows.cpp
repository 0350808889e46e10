// The system facts that the framework's callers know by their Windows names:
// file times, user and computer name, the wastebasket, the process list and
// the entry that starts a program at logon, each passed on to its platform
// component. The process list never holds the calling process, so a program
// that asks whether another copy of it runs does not find itself.
#include "QTK.Windows.h"

#include "QTK.Clock.h"
#include "QTK.Exception.h"
#include "files/Files.h"
#include "files/Trash.h"
#include "paths/Paths.h"
#include "registry/Registry.h"
#include "system/Processes.h"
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

bool TPelkoProcess::IsCurrentProcess() const { return FProcessId == platform::CurrentProcessId(); }

void TPelkoProcessList::Add(std::unique_ptr<TPelkoProcess> AProcess) {
  const uint32_t id = AProcess->ProcessId();
  if (!FItems.emplace(id, std::move(AProcess)).second) throw EListError("Duplicates not allowed");
}

bool TPelkoProcessList::IfExists(const std::string& AProcessName) const { return ByName(AProcessName) != nullptr; }

bool TPelkoProcessList::IfExists(uint32_t AProcessId) const { return FItems.count(AProcessId) != 0; }

const TPelkoProcess* TPelkoProcessList::ByName(const std::string& AProcessName) const {
  for (const auto& [id, process] : FItems)
    if (process->Name() == AProcessName) return process.get();
  return nullptr;
}

bool GetProcessList(std::unique_ptr<TPelkoProcessList>& AList) {
  AList = std::make_unique<TPelkoProcessList>();
  const uint32_t self = platform::CurrentProcessId();
  for (auto& entry : platform::ProcessSnapshot())
    if (!entry.Name.empty() && entry.ProcessId != self)
      AList->Add(std::make_unique<TPelkoProcess>(std::move(entry.Name), entry.ProcessId));
  return true;
}

bool ProcessExists(const std::string& AProcessName) {
  std::unique_ptr<TPelkoProcessList> list;
  GetProcessList(list);
  return list->IfExists(AProcessName);
}

void SetAppToStartWithWindows(const std::string& AName, const std::string& AExePath, const std::string& AParams) {
  auto key = platform::TRegistryKey::Open(platform::THive::CurrentUser, "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                                          false, true);
  if (!key) throw Exception("SetAPpToStartWithWindows failed, probably because write access to registry was not granted");
  const std::string program = AExePath.empty() ? platform::ExecutablePath() : AExePath;
  std::string quoted = "\"";
  for (const char c : program) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  key->WriteString(AName, quoted + "\" " + AParams);
}

}  // namespace qtk
