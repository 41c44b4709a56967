#include "platform/win32/WinUser.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/vcl/Dialogs.h"

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    return ShowMessageBox({MessageBoxKind::Win32, text ? text : "", caption ? caption : "", type});
}

int GetSystemMetrics(int index)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 0;
    const QSize size = screen->size();
    switch (index) {
    case SM_CXSCREEN: return size.width();
    case SM_CYSCREEN: return size.height();
    default: return 0;
    }
}
