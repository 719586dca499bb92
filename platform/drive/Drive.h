#pragma once
// The emulated drive C and the paths that the rest of the system writes in DOS form.
//
// "c:\" is $XDG_DATA_HOME/ondrelle/drive_c. Inside it names match regardless of letter case, as
// they did on the file system these paths were written for; native absolute paths are used as they
// are.

#include <QString>

namespace platform {

// Root folder of drive C on this machine, created (user-only) with its windows\temp tree.
QString driveRoot();

// Maps a path as the rest of the system writes it ("c:\windows\Ondrelle.bmp", "/home/u/a.jpg",
// "/opt/ondrelle\Ondrelle.ini") to a native path. "\" is a separator everywhere. Inside drive C an
// existing entry whose name differs only in letter case is reused, so two spellings name one file.
QString nativePath(const QString& path);

// "c:\windows", the answer of GetWindowsDirectoryA.
QString GetWindowsDirectoryA();

// The directory holding the binary (executable or shared library) that contains `address`; pass
// the address of a function of the calling binary. No trailing separator.
QString applicationDirectory(const void* address);

// True when the file at `path` can be opened for reading.
bool fileExistsAt(const QString& path);

// Deletes the file at `path`; false when it could not be deleted.
bool deleteFileAt(const QString& path);

} // namespace platform
