#include "platform/vcl/Dialogs.h"

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/NativeDialogs.h"
#include "platform/winapi/WinUser.h"

namespace {

DialogHook* hook = nullptr;

int Win32MessageBox(LPCSTR text, LPCSTR caption, UINT type)
{
    return ShowMessageBox({MessageBoxKind::Win32, text, caption, type});
}

// MessageBoxA goes through the same hook as the toolkit's own boxes.
const bool messageBoxHandled = (SetMessageBoxHandler(&Win32MessageBox), true);

}  // namespace

void SetDialogHook(DialogHook* newHook) { hook = newHook; }

int ShowMessageBox(const MessageBoxRequest& request)
{
    return hook ? hook->MessageBox(request) : NativeMessageBox(request);
}

bool ShowOpenFileDialog(const std::string& filter, std::string& fileName)
{
    return hook ? hook->OpenFile(filter, fileName) : NativeOpenFileDialog(filter, fileName);
}

bool TOpenDialog::Execute()
{
    std::string chosen;
    if (!ShowOpenFileDialog(Filter, chosen))
        return false;
    FileName = chosen;
    return true;
}

void TApplication::ShowException(const Exception& e)
{
    ShowMessageBox({MessageBoxKind::Exception, e.Message, Title, MB_TASKMODAL | MB_ICONERROR});
}

int TApplication::MessageBox(const AnsiString& text, const AnsiString& caption, unsigned flags)
{
    return ShowMessageBox({MessageBoxKind::Application, text, caption, flags});
}
