#pragma once
// Every modal box and the file dialog pass through one hook, so tests can answer them.
// Without a hook the program shows the backend's own modal dialogs.
#include <string>

#include "platform/vcl/MessageBoxRequest.h"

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
