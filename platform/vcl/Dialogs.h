#pragma once
// Every modal box and the file dialog pass through one hook, so tests can answer them.
// Without a hook the program shows the backend's own modal dialogs.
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

class DialogHook {
public:
    virtual ~DialogHook() = default;
    // Returns IDOK, IDYES or IDNO.
    virtual int MessageBox(const MessageBoxRequest& request) = 0;
    // Returns true with the chosen file's full path, as the file system names it, in fileName;
    // false when cancelled.
    virtual bool OpenFile(const std::string& filter, std::string& fileName) = 0;
};

// nullptr puts the backend's dialogs back.
void SetDialogHook(DialogHook* hook);
int ShowMessageBox(const MessageBoxRequest& request);
bool ShowOpenFileDialog(const std::string& filter, std::string& fileName);
