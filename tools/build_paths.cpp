// Where this build of the native tool finds the backends' folders and its data (tools/host.h),
// which backend the public library binds, and where an install puts the program, from the
// CMake variables QUENTAR_TOOL_*.
#include "tools/host.h"

namespace host {
const char* const kLibraryFolder = QUENTAR_TOOL_LIBRARY_FOLDER;
const char* const kDataFolder = QUENTAR_TOOL_DATA_FOLDER;
const char* const kBoundBackend = QUENTAR_TOOL_BOUND_BACKEND;
const char* const kInstalledProgramFolders = QUENTAR_TOOL_INSTALLED_PROGRAM_FOLDERS;
}  // namespace host
