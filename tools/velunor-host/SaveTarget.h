// Whether the file that --save names can take a record file, said with the system's reason when not, before
// anything of the run starts.
#pragma once

#include <string>

// Empty when the path names a regular file that can be appended to, or a new file that can be made;
// otherwise why not ("is a directory", "cannot be opened for writing: Permission denied").
std::string SaveTargetProblem(const std::string& strPath);
