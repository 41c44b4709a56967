// The system's message box and open-file dialog, with the A functions: texts are Windows-1251.
#include "platform/vcl/NativeDialogs.h"
#include "platform/win32/WinTypes.h"

#include <commdlg.h>

int NativeMessageBox(const MessageBoxRequest& request)
{
    // The application's boxes belong to its active window; MessageBoxA is called with no owner.
    HWND owner = request.Kind == MessageBoxKind::Win32 ? nullptr : GetActiveWindow();
    return MessageBoxA(owner, request.Text.c_str(), request.Caption.c_str(), request.Flags);
}

bool NativeOpenFileDialog(const std::string& filter, std::string& fileName)
{
    // "Text|*.a|All|*.*" becomes "Text\0*.a\0All\0*.*\0\0".
    std::string entries = filter;
    for (char& ch : entries)
        if (ch == '|')
            ch = '\0';
    entries.append(2, '\0');
    char chosen[4096] = {};
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = GetActiveWindow();
    dialog.lpstrFilter = entries.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = chosen;
    dialog.nMaxFile = sizeof(chosen);
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameA(&dialog))
        return false;
    fileName = chosen;
    return true;
}
