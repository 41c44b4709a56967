// The port list of the window: a scan fills it, a pick gives the port number.
#include "app/Unit1.h"
#include "platform/setupapi/SetupApi.h"

void TForm1::FillPortList()
{
    lblPort->SetText("");
    ListCOMPORTS->Clear();
    PortList.EnumPorts();
    PortList.SortPorts();
    // A port the operator linked and does not find in the list: the reason goes where they look.
    for (const auto& note : TakePortScanNotes())
        Memo1->AddLine(note);
    const int count = PortList.Count;
    for (int i = 0; i < count; ++i) {
        const _SSerInfo& port = PortList.Ports[static_cast<std::size_t>(i)];
        ListCOMPORTS->AddItem(port.PortName + " " + port.FriendlyName + " " + port.Mfg);
        ListCOMPORTS->SetItemIndex(0);
    }
}

void TForm1::ListCOMPORTSChange(TObject*)
{
    const int index = ListCOMPORTS->ItemIndex();
    // Text typed into the list's field selects no port: the number stays as it was.
    if (index < 0 || index >= PortList.Count)
        return;
    lblPort->SetText(IntToStr(PortList.Ports[static_cast<std::size_t>(index)].PortNumber));
}

void TForm1::SpeedButton1Click(TObject*) { FillPortList(); }
