// Where this build of the native tool finds the backends' folders and the shipped boards
// (tools/host.h), from the CMake variables QUENTAR_TOOL_LIBRARY_FOLDER and
// QUENTAR_TOOL_BOARDS_FOLDER.
#include "tools/host.h"

namespace host {
const char* const kLibraryFolder = QUENTAR_TOOL_LIBRARY_FOLDER;
const char* const kBoardsFolder = QUENTAR_TOOL_BOARDS_FOLDER;
}  // namespace host
