#include "platform/vcl/ComCtrls.h"

#include <QFrame>
#include <QProgressBar>
#include <QTabWidget>

#include "platform/vcl/qt/Cp1251.h"
#include "platform/vcl/qt/LedIndicator.h"
#include "platform/vcl/qt/NativeControl.h"

namespace {

QTabWidget* Tabs(const TPageControl* pageControl) { return static_cast<QTabWidget*>(WidgetOf(pageControl)); }

}  // namespace

// ---- TPageControl, TTabSheet

TPageControl::TPageControl(TComponent* owner, TWinControl* parent)
    : TWinControl(owner, parent, WrapWidget(new QTabWidget))
{}

void TPageControl::SetActivePage(TTabSheet* sheet) { Tabs(this)->setCurrentWidget(WidgetOf(sheet)); }

TTabSheet* TPageControl::ActivePage() const
{
    QWidget* current = Tabs(this)->currentWidget();
    for (TTabSheet* sheet : sheets_)
        if (WidgetOf(sheet) == current)
            return sheet;
    return nullptr;
}

TTabSheet::TTabSheet(TComponent* owner, TPageControl* pageControl)
    : TWinControl(owner, nullptr, WrapWidget(new QWidget)), pageControl_(pageControl)
{
    Tabs(pageControl_)->addTab(native_->Widget, QString());
    pageControl_->sheets_.push_back(this);
}

namespace {

int TabIndex(const TPageControl* pageControl, const TTabSheet* sheet)
{
    return Tabs(pageControl)->indexOf(WidgetOf(sheet));
}

}  // namespace

void TTabSheet::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    Tabs(pageControl_)->setTabText(TabIndex(pageControl_, this), FromCp1251(caption));
}

bool TTabSheet::TabVisible() const { return Tabs(pageControl_)->isTabVisible(TabIndex(pageControl_, this)); }

void TTabSheet::SetTabVisible(bool visible)
{
    Tabs(pageControl_)->setTabVisible(TabIndex(pageControl_, this), visible);
}

void TTabSheet::SetEnabled(bool enabled)
{
    Tabs(pageControl_)->setTabEnabled(TabIndex(pageControl_, this), enabled);
    TWinControl::SetEnabled(enabled);
}

// ---- TProgressBar, TSplitter

TProgressBar::TProgressBar(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, WrapWidget(new QProgressBar))
{
    auto* bar = static_cast<QProgressBar*>(native_->Widget);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
}

void TProgressBar::ShowPosition(int percent) { static_cast<QProgressBar*>(native_->Widget)->setValue(percent); }

TSplitter::TSplitter(TComponent* owner, TWinControl* parent) : TControl(owner, parent, WrapWidget(new QFrame))
{
    auto* frame = static_cast<QFrame*>(native_->Widget);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
}

// ---- TiLedRectangle

TiLedRectangle::TiLedRectangle(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, WrapWidget(CreateLedWidget(*this)))
{}

void TiLedRectangle::Repaint() { native_->Widget->update(); }
