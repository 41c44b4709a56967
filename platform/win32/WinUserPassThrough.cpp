// Windows: MessageBoxA passes through the dialog hook, which shows the system's box by default.
#include "platform/win32/WinUser.h"

#include "platform/vcl/Dialogs.h"

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    return ShowMessageBox({MessageBoxKind::Win32, text ? text : "", caption ? caption : "", type});
}
