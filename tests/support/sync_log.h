#pragma once

#include <string>

namespace testsupport {

// How many times the file or folder at path was flushed to disk (fsync)
// since the program started, by anyone in the process. A program that uses
// it builds sync_log.cpp in, which stands in front of the system's fsync.
int SyncCount(const std::string& path);

}  // namespace testsupport
