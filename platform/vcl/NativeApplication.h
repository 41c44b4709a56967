#pragma once
// What the backend does for the application object: the toolkit around the program, the
// program's name and the message loop.
#include <functional>

#include "platform/vcl/Forms.h"

// Starts the toolkit, which sees the program name alone, runs `program` while it stands and
// returns what `program` returns. argv may be null where the system names the program itself.
int RunInToolkit(char** argv, const std::function<int()>& program);
// The program's name as the system gives it, for the application's title.
AnsiString ProgramName(char** argv);
// Runs the message loop until the main window is closed.
void RunMessageLoop(TForm& mainForm);
