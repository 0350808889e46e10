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

}  // namespace platform
