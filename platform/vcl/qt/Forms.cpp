#include "platform/vcl/Forms.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QWidget>
#include <QWindow>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/NativeApplication.h"
#include "platform/vcl/qt/Cp1251.h"
#include "platform/vcl/qt/NativeControl.h"
#include "platform/winapi/WinTypes.h"

namespace {

QWidget* NewWindow()
{
    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    return window;
}

// Tells the form when the frame around its window becomes known: the window manager adds it
// after the window is mapped, and Qt learns of it with the move or resize that follows.
class FrameWatch : public QObject {
public:
    FrameWatch(QWidget* window, std::function<void()> known) : QObject(window), known_(std::move(known))
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Move && event->type() != QEvent::Resize)
            return false;
        const QWindow* window = static_cast<QWidget*>(watched)->windowHandle();
        if (!window || window->frameMargins().isNull())
            return false;
        watched->removeEventFilter(this);
        known_();
        return false;
    }

private:
    std::function<void()> known_;
};

}  // namespace

// ---- TForm

TForm::TForm(TComponent* owner) : TWinControl(owner, nullptr, WrapWidget(NewWindow()))
{
    native_->FrameWatch = std::make_unique<FrameWatch>(native_->Widget, [this] { RaiseEvent(OnFrameKnown, this); });
    native_->Widget->setWindowIcon(QIcon(QStringLiteral(":/nivex-tool.png")));
    // The forms' default font, by the nearest metric match this machine has.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("DejaVu Sans")});
    native_->Widget->setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
}

TForm::~TForm()
{
    native_->FrameWatch.reset();
    DestroyComponents();
}

void TForm::SetClientSize(int width, int height) { native_->Widget->setFixedSize(width, height); }
int TForm::Width() const { return native_->Widget->frameGeometry().width(); }
int TForm::Height() const { return native_->Widget->frameGeometry().height(); }
void TForm::SetLeft(int left) { native_->Widget->move(left, native_->Widget->y()); }
void TForm::SetTop(int top) { native_->Widget->move(native_->Widget->x(), top); }

void TForm::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    native_->Widget->setWindowTitle(FromCp1251(caption));
}

void TForm::SetTabOrder(const std::vector<TControl*>& controls)
{
    for (std::size_t i = 1; i < controls.size(); ++i)
        QWidget::setTabOrder(WidgetOf(controls[i - 1]), WidgetOf(controls[i]));
}

void TForm::Show() { native_->Widget->show(); }

// ---- The application's toolkit

int RunInToolkit(char** argv, const std::function<int()>& program)
{
    // The program takes no command line, so Qt gets none of it either: an option such as
    // -reverse or -qwindowgeometry would change the window.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication qt(qtArgc, qtArgv);
    QApplication::setQuitOnLastWindowClosed(true);
    return program();
}

AnsiString ProgramName(char** argv) { return ToCp1251(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()); }

void RunMessageLoop(TForm&) { QApplication::exec(); }
