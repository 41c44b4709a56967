// A labeled edit's label is shown, hidden, enabled and disabled with it, over every backend.
#include "platform/vcl/Controls.h"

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
