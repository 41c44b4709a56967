#include "platform/vcl/ComCtrls.h"

#include <QFrame>
#include <QProgressBar>
#include <QTabWidget>
#include <algorithm>

#include "platform/vcl/Cp1251.h"
#include "platform/vcl/LedIndicator.h"

// ---- TPageControl, TTabSheet

TPageControl::TPageControl(TComponent* owner, TWinControl* parent) : TWinControl(owner, parent, new QTabWidget) {}

void TPageControl::SetActivePage(TTabSheet* sheet) { static_cast<QTabWidget*>(widget_)->setCurrentWidget(sheet->Widget()); }

TTabSheet* TPageControl::ActivePage() const
{
    QWidget* current = static_cast<QTabWidget*>(widget_)->currentWidget();
    for (TTabSheet* sheet : sheets_)
        if (sheet->Widget() == current)
            return sheet;
    return nullptr;
}

int TPageControl::VisibleTabCount() const
{
    return static_cast<int>(std::count_if(sheets_.begin(), sheets_.end(), [](TTabSheet* s) { return s->TabVisible(); }));
}

TTabSheet::TTabSheet(TComponent* owner, TPageControl* pageControl)
    : TWinControl(owner, nullptr, new QWidget), pageControl_(pageControl)
{
    Tabs()->addTab(widget_, QString());
    pageControl_->sheets_.push_back(this);
}

QTabWidget* TTabSheet::Tabs() const { return static_cast<QTabWidget*>(pageControl_->Widget()); }

int TTabSheet::TabIndex() const { return Tabs()->indexOf(widget_); }

void TTabSheet::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    Tabs()->setTabText(TabIndex(), FromCp1251(caption));
}

bool TTabSheet::TabVisible() const { return Tabs()->isTabVisible(TabIndex()); }

void TTabSheet::SetTabVisible(bool visible) { Tabs()->setTabVisible(TabIndex(), visible); }

void TTabSheet::SetEnabled(bool enabled)
{
    Tabs()->setTabEnabled(TabIndex(), enabled);
    TWinControl::SetEnabled(enabled);
}

// ---- TProgressBar, TSplitter

TProgressBar::TProgressBar(TComponent* owner, TWinControl* parent) : TControl(owner, parent, new QProgressBar)
{
    auto* bar = static_cast<QProgressBar*>(widget_);
    bar->setRange(0, 100);
    bar->setTextVisible(false);
}

void TProgressBar::SetPosition(int position)
{
    position_ = position;
    static_cast<QProgressBar*>(widget_)->setValue(std::clamp(position, 0, 100));
}

TSplitter::TSplitter(TComponent* owner, TWinControl* parent) : TControl(owner, parent, new QFrame)
{
    auto* frame = static_cast<QFrame*>(widget_);
    frame->setFrameShape(QFrame::HLine);
    frame->setFrameShadow(QFrame::Sunken);
}

// ---- TiLedRectangle

TiLedRectangle::TiLedRectangle(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, CreateLedWidget(*this))
{
}

void TiLedRectangle::SetActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    widget_->update();
}

void TiLedRectangle::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    widget_->update();
}
