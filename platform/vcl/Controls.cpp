// The rules of the edit, the check box and the combo box, over every backend: the backend only
// shows them.
#include "platform/vcl/Controls.h"

void TEdit::SetText(const AnsiString& text)
{
    // The same text raises no change event; a different one does, through the control's notice.
    if (text != Text())
        ShowText(text);
}

void TCheckBox::SetChecked(bool checked)
{
    if (checked != Checked())
        ShowChecked(checked);
}

int TComboBox::ItemIndex() const
{
    // Typing into the field leaves the list's selection where it was: it counts only while the
    // field shows that entry.
    const int index = SelectedIndex();
    if (index < 0 || Item(index) != Text())
        return -1;
    return index;
}
