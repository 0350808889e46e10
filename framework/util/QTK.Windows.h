// System facts and the wastebasket: file times, who and where we run, and
// deleting into the user's Trash.
#pragma once

#include <string>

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

}  // namespace qtk
