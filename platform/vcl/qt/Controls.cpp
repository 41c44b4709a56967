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

#include "platform/vcl/Forms.h"
#include "platform/vcl/qt/Cp1251.h"
#include "platform/vcl/qt/NativeControl.h"

namespace {

QWidget* ParentWidget(TWinControl* parent) { return parent ? WidgetOf(parent) : nullptr; }

void SetColors(QWidget* widget, unsigned background, unsigned text)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, QColor::fromRgb(background));
    palette.setColor(QPalette::Text, QColor::fromRgb(text));
    widget->setPalette(palette);
}

}  // namespace

// ---- TControl

TControl::TControl(TComponent* owner, TWinControl* parent, NativeControl* native) : TComponent(owner), native_(native)
{
    if (QWidget* host = ParentWidget(parent); host && !native_->Widget->parentWidget())
        native_->Widget->setParent(host);
}

TControl::~TControl()
{
    // Owned controls sit inside this one's widget: they go first.
    DestroyComponents();
    native_->FrameWatch.reset();
    delete native_->Widget;
    delete native_;
}

void TControl::SetBounds(int left, int top, int width, int height)
{
    native_->Widget->setGeometry(left, top, width, height);
}
int TControl::Left() const { return native_->Widget->x(); }
int TControl::Top() const { return native_->Widget->y(); }
int TControl::Width() const { return native_->Widget->width(); }
int TControl::Height() const { return native_->Widget->height(); }

void TControl::SetVisible(bool visible)
{
    visible_ = visible;
    native_->Widget->setVisible(visible);
}

bool TControl::Enabled() const { return !native_->Widget->testAttribute(Qt::WA_ForceDisabled); }
void TControl::SetEnabled(bool enabled) { native_->Widget->setEnabled(enabled); }

void TControl::SetHint(const AnsiString& hint)
{
    hint_ = hint;
    native_->Widget->setToolTip(FromCp1251(hint));
}

void TControl::SetFontSize(int points)
{
    QFont font = native_->Widget->font();
    font.setPointSize(points);
    native_->Widget->setFont(font);
}

// ---- TLabel

TLabel::TLabel(TComponent* owner, TWinControl* parent) : TControl(owner, parent, WrapWidget(new QLabel)) {}

AnsiString TLabel::Caption() const { return ToCp1251(static_cast<QLabel*>(native_->Widget)->text()); }

void TLabel::SetCaption(const AnsiString& caption)
{
    auto* label = static_cast<QLabel*>(native_->Widget);
    label->setText(FromCp1251(caption));
    label->adjustSize();
}

// ---- TButton, TSpeedButton

TButton::TButton(TComponent* owner, TWinControl* parent) : TButton(owner, parent, WrapWidget(new QPushButton)) {}

TButton::TButton(TComponent* owner, TWinControl* parent, NativeControl* native) : TControl(owner, parent, native)
{
    QObject::connect(static_cast<QAbstractButton*>(native_->Widget), &QAbstractButton::clicked,
                     [this] { RaiseEvent(OnClick, this); });
}

AnsiString TButton::Caption() const { return ToCp1251(static_cast<QAbstractButton*>(native_->Widget)->text()); }
void TButton::SetCaption(const AnsiString& caption)
{
    static_cast<QAbstractButton*>(native_->Widget)->setText(FromCp1251(caption));
}

TSpeedButton::TSpeedButton(TComponent* owner, TWinControl* parent) : TButton(owner, parent, WrapWidget(new QToolButton))
{
    static_cast<QToolButton*>(native_->Widget)->setAutoRaise(true);
    // A speed button is pressed with the pointer only: Tab passes it by and Space can't press it.
    native_->Widget->setFocusPolicy(Qt::NoFocus);
}

void TSpeedButton::SetRefreshGlyph()
{
    auto* button = static_cast<QToolButton*>(native_->Widget);
    button->setIcon(button->style()->standardIcon(QStyle::SP_BrowserReload));
}

// ---- TEdit, TLabeledEdit

TEdit::TEdit(TComponent* owner, TWinControl* parent) : TControl(owner, parent, WrapWidget(new QLineEdit))
{
    QObject::connect(static_cast<QLineEdit*>(native_->Widget), &QLineEdit::textChanged,
                     [this] { RaiseEvent(OnChange, this); });
}

AnsiString TEdit::Text() const { return ToCp1251(static_cast<QLineEdit*>(native_->Widget)->text()); }

void TEdit::ShowText(const AnsiString& text) { static_cast<QLineEdit*>(native_->Widget)->setText(FromCp1251(text)); }

void TEdit::SetColors(unsigned background, unsigned text) { ::SetColors(native_->Widget, background, text); }

TLabeledEdit::TLabeledEdit(TComponent* owner, TWinControl* parent)
    : TEdit(owner, parent), EditLabel(new TLabel(this, parent))
{
    static_cast<QLabel*>(WidgetOf(EditLabel))->setBuddy(native_->Widget);
}

void TLabeledEdit::SetBounds(int left, int top, int width, int height)
{
    TEdit::SetBounds(left, top, width, height);
    QWidget* label = WidgetOf(EditLabel);
    label->move(left, top - label->fontMetrics().height() - 3);
}

// ---- TComboBox

namespace {

QComboBox* Combo(const NativeControl* native) { return static_cast<QComboBox*>(native->Widget); }

}  // namespace

TComboBox::TComboBox(TComponent* owner, TWinControl* parent) : TControl(owner, parent, WrapWidget(new QComboBox))
{
    QComboBox* combo = Combo(native_);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    QObject::connect(combo, &QComboBox::activated, [this] { RaiseEvent(OnChange, this); });
    QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, [this] { RaiseEvent(OnChange, this); });
}

void TComboBox::Clear()
{
    QComboBox* combo = Combo(native_);
    combo->clear();
    combo->clearEditText();
}

void TComboBox::AddItem(const AnsiString& item) { Combo(native_)->addItem(FromCp1251(item)); }
int TComboBox::ItemCount() const { return Combo(native_)->count(); }
AnsiString TComboBox::Item(int index) const { return ToCp1251(Combo(native_)->itemText(index)); }

int TComboBox::SelectedIndex() const { return Combo(native_)->currentIndex(); }

void TComboBox::SetItemIndex(int index)
{
    QComboBox* combo = Combo(native_);
    combo->setCurrentIndex(index);
    combo->lineEdit()->setCursorPosition(0);  // show the start of a long entry
}
AnsiString TComboBox::Text() const { return ToCp1251(Combo(native_)->currentText()); }

void TComboBox::SetBackground(unsigned rgb)
{
    QComboBox* combo = Combo(native_);
    QPalette palette = combo->palette();
    palette.setColor(QPalette::Base, QColor::fromRgb(rgb));
    palette.setColor(QPalette::Button, QColor::fromRgb(rgb));
    combo->setPalette(palette);
    combo->lineEdit()->setPalette(palette);
}

// ---- TCheckBox

TCheckBox::TCheckBox(TComponent* owner, TWinControl* parent) : TControl(owner, parent, WrapWidget(new QCheckBox))
{
    QObject::connect(static_cast<QCheckBox*>(native_->Widget), &QCheckBox::toggled,
                     [this] { RaiseEvent(OnClick, this); });
}

AnsiString TCheckBox::Caption() const { return ToCp1251(static_cast<QCheckBox*>(native_->Widget)->text()); }
void TCheckBox::SetCaption(const AnsiString& caption)
{
    static_cast<QCheckBox*>(native_->Widget)->setText(FromCp1251(caption));
}
bool TCheckBox::Checked() const { return static_cast<QCheckBox*>(native_->Widget)->isChecked(); }
void TCheckBox::ShowChecked(bool checked)
{
    static_cast<QCheckBox*>(native_->Widget)->setChecked(checked);  // the toggle raises OnClick
}

// ---- TMemo

TMemo::TMemo(TComponent* owner, TWinControl* parent) : TControl(owner, parent, WrapWidget(new QPlainTextEdit))
{
    auto* text = static_cast<QPlainTextEdit*>(native_->Widget);
    text->setReadOnly(true);
    text->setUndoRedoEnabled(false);  // lines only come and go as a whole: no history to keep
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setMaximumBlockCount(static_cast<int>(MaxLines));  // the text drops its oldest lines itself
}

void TMemo::AppendOne(const AnsiString& line)
{
    if (lines_.size() == MaxLines)
        lines_.pop_front();
    lines_.push_back(line);
    // The text scrolls to the new line only when its last line was in view, and keeps the lines in
    // view in place when the oldest goes.
    static_cast<QPlainTextEdit*>(native_->Widget)->appendPlainText(FromCp1251(line));
}

void TMemo::Clear()
{
    lines_.clear();
    static_cast<QPlainTextEdit*>(native_->Widget)->clear();
}

void TMemo::SetColors(unsigned background, unsigned text) { ::SetColors(native_->Widget, background, text); }
