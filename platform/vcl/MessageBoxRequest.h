#pragma once
// What a modal box asks: for the hook, the backends and the tests alike.
#include <string>

enum class MessageBoxKind {
    Application,  // the application's box
    Win32,        // MessageBoxA with no owner window
    Exception,    // the application's display of an exception
};

struct MessageBoxRequest {
    MessageBoxKind Kind;
    std::string Text;     // Windows-1251 bytes
    std::string Caption;  // Windows-1251 bytes
    unsigned Flags;
};
