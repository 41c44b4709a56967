#pragma once
// The application object and the form.
#include <functional>

#include "platform/vcl/Controls.h"

// A fixed-size top-level window with the system menu and the close box only, and the program's icon.
class TForm : public TWinControl {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;
    void SetClientSize(int width, int height);
    // Outer size, the frame included once it is known: on Windows from the start, under X11 once
    // the window manager has framed the shown window (until then the client size).
    int Width() const;
    int Height() const;
    void SetLeft(int left);
    void SetTop(int top);
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    // The keyboard focus passes through these in this order.
    void SetTabOrder(const std::vector<TControl*>& controls);
    void Show();
    // Raised once, when a frame that a window manager adds only around the shown window is
    // first known. Never raised where the frame is known from the start.
    TNotifyEvent OnFrameKnown;

private:
    AnsiString caption_;
};

class TApplication : public TComponent {
public:
    TApplication();
    void Initialize();
    // Allocates the form, stores it in `ref` before its constructor runs, and makes the first
    // form created the main window.
    template <typename Form>
    void CreateForm(Form*& ref)
    {
        ref = static_cast<Form*>(::operator new(sizeof(Form)));
        try {
            new (ref) Form(this);
        } catch (...) {
            ::operator delete(ref);
            ref = nullptr;
            throw;
        }
        if (!mainForm_)
            mainForm_ = ref;
    }
    // Shows the main window and runs the message loop until it is closed.
    void Run();
    void ShowException(const Exception& e);
    int MessageBox(const AnsiString& text, const AnsiString& caption, unsigned flags);
    AnsiString Title;

private:
    TForm* mainForm_ = nullptr;
};

extern TApplication* Application;

// The start of a GUI program: makes the toolkit's application, which sees the program name
// alone, then runs winMain and returns what it returns.
int VclMain(int argc, char** argv, int (*winMain)());
