// The user's wastebasket: the freedesktop.org Trash.
//
// MoveToTrash moves a file or a folder into $XDG_DATA_HOME/Trash/files
// (else ~/.local/share/Trash/files) and records where it came from in
// info/<name>.trashinfo, so that desktop file managers can restore it. The
// info file is created first with O_EXCL, which reserves the name; the item
// is then moved without replacing anything. An item on another file system
// than the Trash is not copied: the call reports failure and leaves it.
#pragma once

#include <chrono>
#include <string>

namespace platform {

// The Trash folder in use (no trailing "/").
std::string TrashFolder();

// ADeletionTime is written as local time. True when the item went.
bool MoveToTrash(const std::string& APath, std::chrono::system_clock::time_point ADeletionTime);

}  // namespace platform
