#include "platform/vcl/Controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>

#include "platform/vcl/Cp1251.h"
#include "platform/vcl/Forms.h"

namespace {

QWidget* ParentWidget(TWinControl* parent) { return parent ? parent->ClientWidget() : nullptr; }

void SetColors(QWidget* widget, unsigned background, unsigned text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, QColor::fromRgb(background));
    palette.setColor(QPalette::Text, QColor::fromRgb(text));
    widget->setPalette(palette);
}

} // namespace

void RaiseEvent(const TNotifyEvent& handler, TObject* sender)
{
    if (!handler)
        return;
    try {
        handler(sender);
    } catch (const Exception& e) {
        Application->ShowException(e);
    } catch (const std::exception& e) {
        Application->ShowException(Exception(e.what()));
    } catch (...) {
        Application->ShowException(Exception(""));
    }
}

// ---- TComponent

TComponent::TComponent(TComponent* owner) : owner_(owner)
{
    if (owner_)
        owner_->owned_.push_back(this);
}

TComponent::~TComponent()
{
    DestroyComponents();
    if (owner_)
        std::erase(owner_->owned_, this);
}

void TComponent::DestroyComponents()
{
    while (!owned_.empty()) {
        TComponent* last = owned_.back();
        owned_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
}

// ---- TControl

TControl::TControl(TComponent* owner, TWinControl* parent, QWidget* widget)
    : TComponent(owner), widget_(widget)
{
    if (QWidget* host = ParentWidget(parent); host && !widget_->parentWidget())
        widget_->setParent(host);
}

TControl::~TControl()
{
    // Owned controls sit inside this one's widget: they go first.
    DestroyComponents();
    delete widget_;
}

void TControl::SetBounds(int left, int top, int width, int height) { widget_->setGeometry(left, top, width, height); }
int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }
bool TControl::Visible() const { return visible_; }

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    widget_->setVisible(visible);
}

bool TControl::Enabled() const { return !widget_->testAttribute(Qt::WA_ForceDisabled); }
void TControl::SetEnabled(bool enabled) { widget_->setEnabled(enabled); }

void TControl::SetHint(const AnsiString& hint)
{
    hint_ = hint;
    widget_->setToolTip(FromCp1251(hint));
}

void TControl::SetFontSize(int points)
{
    QFont font = widget_->font();
    font.setPointSize(points);
    widget_->setFont(font);
}

// ---- TLabel

TLabel::TLabel(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, new QLabel), label_(static_cast<QLabel*>(widget_))
{
}

AnsiString TLabel::Caption() const { return ToCp1251(label_->text()); }

void TLabel::SetCaption(const AnsiString& caption)
{
    label_->setText(FromCp1251(caption));
    label_->adjustSize();
}

// ---- TButton, TSpeedButton

TButton::TButton(TComponent* owner, TWinControl* parent) : TButton(owner, parent, new QPushButton) {}

TButton::TButton(TComponent* owner, TWinControl* parent, QWidget* widget) : TControl(owner, parent, widget)
{
    QObject::connect(static_cast<QAbstractButton*>(widget_), &QAbstractButton::clicked, [this] { RaiseEvent(OnClick, this); });
}

AnsiString TButton::Caption() const { return ToCp1251(static_cast<QAbstractButton*>(widget_)->text()); }
void TButton::SetCaption(const AnsiString& caption) { static_cast<QAbstractButton*>(widget_)->setText(FromCp1251(caption)); }
void TButton::Click() { RaiseEvent(OnClick, this); }

TSpeedButton::TSpeedButton(TComponent* owner, TWinControl* parent) : TButton(owner, parent, new QToolButton)
{
    static_cast<QToolButton*>(widget_)->setAutoRaise(true);
    // A speed button is pressed with the pointer only: Tab passes it by and Space can't press it.
    widget_->setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::SetRefreshGlyph()
{
    auto* button = static_cast<QToolButton*>(widget_);
    button->setIcon(button->style()->standardIcon(QStyle::SP_BrowserReload));
}

// ---- TEdit, TLabeledEdit

TEdit::TEdit(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, new QLineEdit), edit_(static_cast<QLineEdit*>(widget_))
{
    QObject::connect(edit_, &QLineEdit::textChanged, [this] { RaiseEvent(OnChange, this); });
}

AnsiString TEdit::Text() const { return ToCp1251(edit_->text()); }

void TEdit::SetText(const AnsiString& text)
{
    const QString value = FromCp1251(text);
    if (value != edit_->text())
        edit_->setText(value);
}

void TEdit::SetColors(unsigned background, unsigned text) { ::SetColors(edit_, background, text); }

TLabeledEdit::TLabeledEdit(TComponent* owner, TWinControl* parent)
    : TEdit(owner, parent), EditLabel(new TLabel(this, parent))
{
    static_cast<QLabel*>(EditLabel->Widget())->setBuddy(widget_);
}

void TLabeledEdit::SetBounds(int left, int top, int width, int height)
{
    TEdit::SetBounds(left, top, width, height);
    EditLabel->Widget()->move(left, top - EditLabel->Widget()->fontMetrics().height() - 3);
}

void TLabeledEdit::SetVisible(bool visible)
{
    TEdit::SetVisible(visible);
    EditLabel->SetVisible(visible);
}

void TLabeledEdit::SetEnabled(bool enabled)
{
    TEdit::SetEnabled(enabled);
    EditLabel->SetEnabled(enabled);
}

// ---- TComboBox

TComboBox::TComboBox(TComponent* owner, TWinControl* parent)
    : TControl(owner, parent, new QComboBox), combo_(static_cast<QComboBox*>(widget_))
{
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    QObject::connect(combo_, &QComboBox::activated, [this] { RaiseEvent(OnChange, this); });
    QObject::connect(combo_->lineEdit(), &QLineEdit::textEdited, [this] { RaiseEvent(OnChange, this); });
}

void TComboBox::Clear()
{
    combo_->clear();
    combo_->clearEditText();
}

void TComboBox::AddItem(const AnsiString& item) { combo_->addItem(FromCp1251(item)); }
int TComboBox::ItemCount() const { return combo_->count(); }
AnsiString TComboBox::Item(int index) const { return ToCp1251(combo_->itemText(index)); }

int TComboBox::ItemIndex() const
{
    const int index = combo_->currentIndex();
    if (index < 0 || combo_->itemText(index) != combo_->currentText())
        return -1;
    return index;
}

void TComboBox::SetItemIndex(int index)
{
    combo_->setCurrentIndex(index);
    combo_->lineEdit()->setCursorPosition(0);  // show the start of a long entry
}
AnsiString TComboBox::Text() const { return ToCp1251(combo_->currentText()); }

void TComboBox::SetBackground(unsigned rgb)
{
    QPalette palette = combo_->palette();
    palette.setColor(QPalette::Base, QColor::fromRgb(rgb));
    palette.setColor(QPalette::Button, QColor::fromRgb(rgb));
    combo_->setPalette(palette);
    combo_->lineEdit()->setPalette(palette);
}

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent* owner, TWinControl* parent) : TControl(owner, parent, new QCheckBox)
{
    QObject::connect(static_cast<QCheckBox*>(widget_), &QCheckBox::toggled, [this] { RaiseEvent(OnClick, this); });
}

AnsiString TCheckBox::Caption() const { return ToCp1251(static_cast<QCheckBox*>(widget_)->text()); }
void TCheckBox::SetCaption(const AnsiString& caption) { static_cast<QCheckBox*>(widget_)->setText(FromCp1251(caption)); }
bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(widget_)->isChecked(); }
void TCheckBox::SetChecked(bool checked) { static_cast<QCheckBox*>(widget_)->setChecked(checked); }

// ---- TMemo

TMemo::TMemo(TComponent* owner, TWinControl* parent) : TControl(owner, parent, new QPlainTextEdit)
{
    auto* text = static_cast<QPlainTextEdit*>(widget_);
    text->setReadOnly(true);
    text->setUndoRedoEnabled(false);  // lines only come and go as a whole: no history to keep
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
}

void TMemo::AddLine(const AnsiString& text)
{
    // The text widget breaks a line at a CR, an LF or a CRLF: the list holds the same lines.
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find_first_of("\r\n", start);
        AppendOne(text.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start));
        if (end == AnsiString::npos)
            return;
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
}

void TMemo::AppendOne(const AnsiString& line)
{
    lines_.push_back(line);
    static_cast<QPlainTextEdit*>(widget_)->appendPlainText(FromCp1251(line));
}

void TMemo::Clear()
{
    lines_.clear();
    static_cast<QPlainTextEdit*>(widget_)->clear();
}

int TMemo::LineCount() const { return static_cast<int>(lines_.size()); }
AnsiString TMemo::Line(int index) const { return lines_.at(static_cast<std::size_t>(index)); }
void TMemo::SetColors(unsigned background, unsigned text) { ::SetColors(widget_, background, text); }
