// The rules of the page control, the progress bar and the LED, over every backend: the backend
// only shows them.
#include "platform/vcl/ComCtrls.h"

#include <algorithm>

int TPageControl::VisibleTabCount() const
{
    return static_cast<int>(
        std::count_if(sheets_.begin(), sheets_.end(), [](TTabSheet* s) { return s->TabVisible(); }));
}

void TProgressBar::SetPosition(int position)
{
    position_ = position;
    ShowPosition(std::clamp(position, 0, 100));
}

void TiLedRectangle::SetActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    Repaint();
}

void TiLedRectangle::SetCaption(const AnsiString& caption)
{
    caption_ = caption;
    Repaint();
}
