#pragma once
// The page control with its sheets, the progress bar, the divider and the LED indicator.
#include "platform/vcl/Controls.h"

class TPageControl;

class TTabSheet : public TWinControl {
public:
    TTabSheet(TComponent* owner, TPageControl* pageControl);
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    bool TabVisible() const;
    void SetTabVisible(bool visible);
    void SetEnabled(bool enabled) override;

private:
    TPageControl* pageControl_;
    AnsiString caption_;
};

class TPageControl : public TWinControl {
public:
    TPageControl(TComponent* owner, TWinControl* parent);
    void SetActivePage(TTabSheet* sheet);
    TTabSheet* ActivePage() const;
    int VisibleTabCount() const;

    const std::vector<TTabSheet*>& Sheets() const { return sheets_; }

private:
    friend class TTabSheet;
    std::vector<TTabSheet*> sheets_;
};

class TProgressBar : public TControl {
public:
    TProgressBar(TComponent* owner, TWinControl* parent);
    int Position() const { return position_; }
    // A position beyond the range shows as full.
    void SetPosition(int position);

private:
    // The backend's: shows a position from 0 to 100.
    void ShowPosition(int percent);

    int position_ = 0;
};

// A bevelled horizontal divider.
class TSplitter : public TControl {
public:
    TSplitter(TComponent* owner, TWinControl* parent);
};

// A rectangular LED with a label in its centre.
class TiLedRectangle : public TControl {
public:
    TiLedRectangle(TComponent* owner, TWinControl* parent);
    bool Active() const { return active_; }
    void SetActive(bool active);
    AnsiString Caption() const { return caption_; }
    void SetCaption(const AnsiString& caption);
    // Colours as 0xRRGGBB.
    unsigned Color() const { return active_ ? ActiveColor : InactiveColor; }
    unsigned LabelColor() const { return active_ ? ActiveLabelColor : InactiveLabelColor; }
    unsigned ActiveColor = 0x005153;
    unsigned InactiveColor = 0x002F33;
    unsigned ActiveLabelColor = 0x00FFFF;
    unsigned InactiveLabelColor = 0x004848;

private:
    // The backend's: draws the face anew.
    void Repaint();

    bool active_ = false;
    AnsiString caption_;
};
