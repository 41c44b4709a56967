#pragma once
// The program's version, "1.0.0.21": what --version prints and what the record and trace carry.

namespace nivex {

const char* ToolVersion();

}  // namespace nivex
