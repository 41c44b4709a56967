// The system's message box and open-file dialog, with the W functions: the tool's texts are
// Windows-1251 and shown as such on any system; the chosen file comes back as UTF-8, by its
// own name.
#include "platform/vcl/NativeDialogs.h"
#include "platform/vcl/win32/WideText.h"
#include "platform/winapi/WinTypes.h"

#include <commdlg.h>

int NativeMessageBox(const MessageBoxRequest& request)
{
    // The application's boxes belong to its active window; MessageBoxA is called with no owner.
    HWND owner = request.Kind == MessageBoxKind::Win32 ? nullptr : GetActiveWindow();
    return MessageBoxW(owner, WideFromCp1251(request.Text).c_str(), WideFromCp1251(request.Caption).c_str(),
                       request.Flags);
}

bool NativeOpenFileDialog(const std::string& filter, std::string& fileName)
{
    // "Text|*.a|All|*.*" becomes "Text\0*.a\0All\0*.*\0\0".
    std::wstring entries = WideFromCp1251(filter);
    for (wchar_t& ch : entries)
        if (ch == L'|')
            ch = L'\0';
    entries.append(2, L'\0');
    std::wstring chosen(32768, L'\0');  // the longest path Windows has
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = GetActiveWindow();
    dialog.lpstrFilter = entries.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = chosen.data();
    dialog.nMaxFile = static_cast<DWORD>(chosen.size());
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog))
        return false;
    chosen.resize(chosen.find(L'\0'));
    fileName = Utf8FromWide(chosen);
    return true;
}
