#include "cli/Version.h"

namespace nivex {

const char* ToolVersion() { return NIVEX_VERSION; }

}  // namespace nivex
