// Who and where the program runs.
//
// CurrentUserName is the login name of the effective user (getpwuid_r).
// ComputerName is the host name in the short form that Windows peers
// expect: cut at the first ".", upper case, at most 15 characters. Both
// give an empty text when the system cannot tell.
#pragma once

#include <string>

namespace platform {

std::string CurrentUserName();
std::string ComputerName();
// $HOME, else the effective user's home folder in the password data; ""
// when neither tells. A service that systemd starts as root without HOME
// thus gets root's own home.
std::string HomeFolder();

}  // namespace platform
