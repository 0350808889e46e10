// Where Windows-style paths live on this machine.
//
// A drive-letter path "X:\rest" (or "X:/rest") means <drive root>/x/rest,
// the letter lower-cased and the rest as written with "\" taken as a
// delimiter; a trailing delimiter is kept. Native absolute paths are used
// unchanged. The mapping is for paths from halvora.conf and for built-in
// constants, never for names found on disk.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Raised for a path that MapPath refuses.
class RefusedPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised for a UNC path (\\server\share), or any path that begins with two
// delimiters (//server/share): the share must be mounted and the mount
// named instead.
class UncPathError : public RefusedPathError {
 public:
  using RefusedPathError::RefusedPathError;
};

// Raised for a drive-letter path whose ".." would leave the drive's folder
// (C:\..\etc): it would name a place outside the drive root, or on another
// drive.
class DrivePathError : public RefusedPathError {
 public:
  using RefusedPathError::RefusedPathError;
};

// $HALVORA_DRIVE_ROOT, else /var/lib/halvora/drives; no trailing "/".
std::string DriveRoot();

// The drive-letter mapping above. Relative paths and empty text are
// returned unchanged. Throws UncPathError for a UNC path and DrivePathError
// for a drive-letter path that leaves its drive; "." and ".." that stay on
// the drive are kept as written.
std::string MapPath(const std::string& APath);

// The running program's executable, from /proc/self/exe; FileError(Read)
// when the link cannot be read.
std::string ExecutablePath();

// The folder of ExecutablePath(), ending with "/".
std::string ExecutableFolder();

// The folder for temporary files: $TMPDIR, else /tmp; no trailing "/"
// (unless it is "/"). Neither made nor looked at: its caller makes what it
// needs below it.
std::string TemporaryFolder();

// The folder of the service's own that systemd makes for it from the unit's
// StateDirectory= (platform/service/Service.h): the first path of
// $STATE_DIRECTORY (systemd sets it, with ":" between several), else
// /var/lib/halvora/work; no trailing "/". Neither made nor looked at here.
std::string ServiceStateFolder();

// Reads an environment variable; AFallback when unset or empty.
std::string EnvOr(const char* AName, const std::string& AFallback);

}  // namespace platform
