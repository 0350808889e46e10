// System facts and the wastebasket: file times, who and where we run, and
// deleting into the user's Trash; the running processes, and the entry that
// starts a program when the user logs on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "QTK.DateTime.h"

namespace qtk {

// Creation (the birth time where the file system keeps one, else the last
// write), last access and last write, in local time. A file that cannot be
// opened leaves the three outputs as they were.
void GetFileTimes(const std::string& AFileName, TDateTime& ACreated, TDateTime& ALastAccessed,
                  TDateTime& ALastWritten);

// The effective user's login name; "" when the system cannot tell.
std::string CurrentUserName();
// The host name cut at the first ".", upper case, at most 15 characters;
// "" when the system cannot tell.
std::string ComputerName();

// Moves a file or folder to the user's Trash. False when it could not go
// there, for instance from another file system; it is then left in place.
bool DeleteToRecycleBin(const std::string& APath);

// One running process: its executable's file name without folder, and its id.
class TPelkoProcess {
 public:
  TPelkoProcess(std::string AName, uint32_t AProcessId) : FName(std::move(AName)), FProcessId(AProcessId) {}
  const std::string& Name() const { return FName; }
  uint32_t ProcessId() const { return FProcessId; }
  // Whether ProcessId is the id of the calling process.
  bool IsCurrentProcess() const;

 private:
  std::string FName;
  uint32_t FProcessId;
};

// Processes by id, owning each entry; walked in the order of their ids.
class TPelkoProcessList {
 public:
  // Raises EListError "Duplicates not allowed" for an id already held.
  void Add(std::unique_ptr<TPelkoProcess> AProcess);
  // Whether some entry is named AProcessName; the case of letters counts.
  bool IfExists(const std::string& AProcessName) const;
  // Whether the list holds AProcessId.
  bool IfExists(uint32_t AProcessId) const;
  // The first entry whose Name equals AProcessName exactly; null for none.
  const TPelkoProcess* ByName(const std::string& AProcessName) const;
  size_t Count() const { return FItems.size(); }

 private:
  std::map<uint32_t, std::unique_ptr<TPelkoProcess>> FItems;
};

// Fills a new list in AList with every running process that has a name,
// the calling process left out, and returns true. A system that shows no
// processes gives an empty list.
bool GetProcessList(std::unique_ptr<TPelkoProcessList>& AList);

// Whether another running process has exactly AProcessName as its
// executable's file name (letter case included), wherever it lies.
bool ProcessExists(const std::string& AProcessName);

// Makes the program start whenever the current user logs on, through the Run
// key of the registry store, which the store reflects as an XDG autostart
// entry: the value AName with the data of the program path in double quotes
// (a quote inside doubled), one blank, then AParams. The program path is
// AExePath, or this program's own executable when it is empty. Raises
// qtk::Exception "SetAPpToStartWithWindows failed, probably because write
// access to registry was not granted" when the key cannot be opened for
// writing, and the store's RegistryError when the value cannot be written.
void SetAppToStartWithWindows(const std::string& AName, const std::string& AExePath, const std::string& AParams);

}  // namespace qtk
