// The user's own folders, where a desktop keeps them: the freedesktop.org
// user directories ($XDG_CONFIG_HOME/user-dirs.dirs, as xdg-user-dir reads
// it), else the usual folder under the home folder.
//
// A folder is given only when it exists, as the system's known-folder call
// gives no folder that is not there; otherwise the text is empty. The home
// folder is HomeFolder() (system/SystemNames.h), so a service that systemd
// starts as root gets root's own folders. Nothing here creates a folder.
// Any thread may call.
#pragma once

#include <string>

namespace platform {

enum class TKnownFolder { Downloads, Documents };

// The folder without a trailing "/"; "" when there is none.
std::string KnownFolderPath(TKnownFolder AFolder);

}  // namespace platform
