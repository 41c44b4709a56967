#include "platform/winapi/WinUser.h"

namespace {

MessageBoxHandler& Handler()
{
    static MessageBoxHandler handler = nullptr;
    return handler;
}

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) { Handler() = handler; }

// Without a handler there is nobody to ask: the box counts as answered with its default button.
int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    if (!Handler())
        return (type & MB_YESNO) == MB_YESNO ? IDNO : IDOK;
    return Handler()(text ? text : "", caption ? caption : "", type);
}
