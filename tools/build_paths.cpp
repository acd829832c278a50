// Where this build of the native tool finds the backends' folders (tools/host.h), from the
// CMake variables QUENTAR_TOOL_LIBRARY_FOLDER and QUENTAR_TOOL_INSTALLED_PROGRAM_FOLDERS.
#include "tools/host.h"

namespace host {
const char* const kLibraryFolder = QUENTAR_TOOL_LIBRARY_FOLDER;
const char* const kInstalledProgramFolders = QUENTAR_TOOL_INSTALLED_PROGRAM_FOLDERS;
}  // namespace host
