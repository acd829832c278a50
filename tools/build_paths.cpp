// Where this build of the native tool finds the backends' folders (tools/host.h), from the
// CMake variable QUENTAR_TOOL_LIBRARY_FOLDER.
#include "tools/host.h"

namespace host {
const char* const kLibraryFolder = QUENTAR_TOOL_LIBRARY_FOLDER;
}  // namespace host
