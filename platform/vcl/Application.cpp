// The application object over every backend: the first form created is the main window, which
// Run shows before the loop, and the application lives inside the started toolkit.
#include "platform/vcl/Forms.h"
#include "platform/vcl/NativeApplication.h"

TApplication* Application = nullptr;

TApplication::TApplication() : TComponent(nullptr) {}

void TApplication::Initialize() {}

void TApplication::Run()
{
    if (!mainForm_)
        return;
    mainForm_->Show();
    RunMessageLoop(*mainForm_);
}

int VclMain(int, char** argv, int (*winMain)())
{
    return RunInToolkit(argv, [argv, winMain] {
        TApplication application;
        application.Title = ProgramName(argv);
        Application = &application;
        // The forms the application owns go with it, while the toolkit still stands.
        return winMain();
    });
}
