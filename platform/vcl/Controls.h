#pragma once
// The window toolkit as the tool uses it: thin classes over Qt Widgets or plain Win32 controls,
// chosen at build time. Positions are pixels in the parent's client area. Texts are Windows-1251
// bytes.
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/SysUtils.h"

// What the backend keeps of one control: a Qt widget, or a Win32 window with its font and colours.
struct NativeControl;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

// Runs an event handler; an exception it raises is shown and the loop goes on.
void RaiseEvent(const TNotifyEvent& handler, TObject* sender);

// Owns the components created with it and destroys them, the last created first.
class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

protected:
    void DestroyComponents();

private:
    TComponent* owner_;
    std::vector<TComponent*> owned_;
};

class TWinControl;

class TControl : public TComponent {
public:
    ~TControl() override;
    virtual void SetBounds(int left, int top, int width, int height);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    bool Visible() const { return visible_; }
    virtual void SetVisible(bool visible);
    bool Enabled() const;
    virtual void SetEnabled(bool enabled);
    AnsiString Hint() const { return hint_; }
    void SetHint(const AnsiString& hint);
    // Point size of the control's font.
    void SetFontSize(int points);
    NativeControl* Native() const { return native_; }

protected:
    // Takes the native control over.
    TControl(TComponent* owner, TWinControl* parent, NativeControl* native);
    NativeControl* native_;

private:
    AnsiString hint_;
    bool visible_ = true;
};

// A control that holds others.
class TWinControl : public TControl {
protected:
    using TControl::TControl;
};

class TLabel : public TControl {
public:
    TLabel(TComponent* owner, TWinControl* parent);
    AnsiString Caption() const;
    // The label's size follows its text.
    void SetCaption(const AnsiString& caption);
};

class TButton : public TControl {
public:
    TButton(TComponent* owner, TWinControl* parent);
    AnsiString Caption() const;
    void SetCaption(const AnsiString& caption);
    void Click() { RaiseEvent(OnClick, this); }
    TNotifyEvent OnClick;

protected:
    TButton(TComponent* owner, TWinControl* parent, NativeControl* native);
};

// A small flat tool button with a glyph or a short caption; it never takes the focus.
class TSpeedButton : public TButton {
public:
    TSpeedButton(TComponent* owner, TWinControl* parent);
    void SetRefreshGlyph();
};

class TEdit : public TControl {
public:
    TEdit(TComponent* owner, TWinControl* parent);
    AnsiString Text() const;
    // Raises OnChange when the text differs from what it was.
    void SetText(const AnsiString& text);
    void SetColors(unsigned background, unsigned text);
    TNotifyEvent OnChange;

private:
    // The backend's: shows the new text, whose change notice raises OnChange.
    void ShowText(const AnsiString& text);
};

// An edit with its caption in a label above it.
class TLabeledEdit : public TEdit {
public:
    TLabeledEdit(TComponent* owner, TWinControl* parent);
    // The label keeps its place above the edit.
    void SetBounds(int left, int top, int width, int height) override;
    void SetVisible(bool visible) override;
    void SetEnabled(bool enabled) override;
    TLabel* EditLabel;
};

class TComboBox : public TControl {
public:
    TComboBox(TComponent* owner, TWinControl* parent);
    void Clear();
    void AddItem(const AnsiString& item);
    int ItemCount() const;
    AnsiString Item(int index) const;
    // -1 when nothing is selected or the field holds text of no entry.
    int ItemIndex() const;
    // Raises no OnChange.
    void SetItemIndex(int index);
    AnsiString Text() const;
    void SetBackground(unsigned rgb);
    // The operator picking an entry or typing into the field.
    TNotifyEvent OnChange;

private:
    // The backend's: the entry the list has selected, or -1, whatever the field holds.
    int SelectedIndex() const;
};

class TCheckBox : public TControl {
public:
    TCheckBox(TComponent* owner, TWinControl* parent);
    AnsiString Caption() const;
    void SetCaption(const AnsiString& caption);
    bool Checked() const;
    // Raises OnClick when the state changes.
    void SetChecked(bool checked);
    TNotifyEvent OnClick;

private:
    // The backend's: shows the new state and raises OnClick.
    void ShowChecked(bool checked);
};

// The read-only message window. Long lines wrap at its width; it scrolls only up and down. It
// keeps the last MaxLines lines, so that a device that never stops talking can't fill the memory.
// It follows new lines only while its end is in view: scrolled back, the operator keeps his place.
class TMemo : public TControl {
public:
    static constexpr std::size_t MaxLines = 10000;

    TMemo(TComponent* owner, TWinControl* parent);
    // Appends the text at the end; a CR, an LF or a CRLF in it starts a new line. Past MaxLines
    // lines the oldest go.
    void AddLine(const AnsiString& text);
    void Clear();
    // The lines as the window shows them, a wrapped line counted once.
    int LineCount() const;
    AnsiString Line(int index) const;
    void SetColors(unsigned background, unsigned text);

private:
    void AppendOne(const AnsiString& line);
    std::deque<AnsiString> lines_;
};
