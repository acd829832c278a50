// Where this build of the native tool finds its libraries (tools/host.h), from the CMake
// variables QUENTAR_TOOL_HARDWARE_LIBRARY and QUENTAR_TOOL_SIMULATOR_LIBRARY.
#include "tools/host.h"

namespace host {
const char* const kHardwareLibrary = QUENTAR_TOOL_HARDWARE_LIBRARY;
const char* const kSimulatorLibrary = QUENTAR_TOOL_SIMULATOR_LIBRARY;
}  // namespace host
