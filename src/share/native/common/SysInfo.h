// Facts about the running process: its arguments, its executable and its environment.
#pragma once

#include <new>
#include <string>
#include <vector>

namespace SysInfo {

/// Stored by the first entry of main and never written again.
extern int argc;
extern char** argv;

enum CommandArgProgramNameMode { WITH_PROGRAM_NAME = 0, WITHOUT_PROGRAM_NAME = 1 };

/// Absolute path of the running executable, a final symbolic link followed to its end. When one
/// of its last three components (the executable, MacOS, Contents in a bundle) is "." or "..",
/// its directory is replaced by the directory's real path; any other path keeps its directories
/// exactly as given.
std::string getProcessModulePath();

/// `path` holds a NUL-terminated path. Returns it, or the target of the chain of symbolic
/// links that its last component starts, each relative link content joined to its link's
/// directory. Directories on the way are not resolved.
std::string getRealPath(const std::vector<char>& path);

/// The process arguments less every argument that starts with "-psn_".
std::vector<std::string> getCommandArgs(CommandArgProgramNameMode mode = WITHOUT_PROGRAM_NAME);

/// Throws CvError when the variable is not set.
std::string getEnvVariable(const std::string& name);
std::string getEnvVariable(const std::nothrow_t&, const std::string& name, const std::string& defValue);
bool isEnvVariableSet(const std::string& name);
/// Overwrites an existing value; throws CvError when setenv() fails.
void setEnvVariable(const std::string& name, const std::string& value);
/// Removes the variable, if set; throws CvError when unsetenv() fails.
void unsetEnvVariable(const std::string& name);

}  // namespace SysInfo
