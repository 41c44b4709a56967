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
    static_cast<QTabWidget*>(pageControl_->Widget())->addTab(widget_, QString());
    pageControl_->sheets_.push_back(this);
}

void TTabSheet::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    auto* tabs = static_cast<QTabWidget*>(pageControl_->Widget());
    tabs->setTabText(tabs->indexOf(widget_), FromCp1251(caption));
}

bool TTabSheet::TabVisible() const
{
    auto* tabs = static_cast<QTabWidget*>(pageControl_->Widget());
    return tabs->isTabVisible(tabs->indexOf(widget_));
}

void TTabSheet::SetTabVisible(bool visible)
{
    auto* tabs = static_cast<QTabWidget*>(pageControl_->Widget());
    tabs->setTabVisible(tabs->indexOf(widget_), visible);
}

void TTabSheet::SetEnabled(bool enabled)
{
    auto* tabs = static_cast<QTabWidget*>(pageControl_->Widget());
    tabs->setTabEnabled(tabs->indexOf(widget_), enabled);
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
