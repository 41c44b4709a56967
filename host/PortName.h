#pragma once
// One port as the operator named it, resolved to what opens it.
#include <string>

namespace nivex {

// "COM9" for the messages, the name CreateFileA opens, or why there is none.
struct PortName {
    std::string Label;
    std::string DeviceName;
    std::string Problem;  // set when the name can't be opened
};

}  // namespace nivex
