#include "platform/vcl/NativeDialogs.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

#include "platform/vcl/qt/Cp1251.h"
#include "platform/vcl/qt/NativeTitle.h"
#include "platform/winapi/WinTypes.h"

namespace {

QMessageBox::Icon IconOf(unsigned flags)
{
    switch (flags & 0xF0u) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

}  // namespace

int NativeMessageBox(const MessageBoxRequest& request)
{
    const bool yesNo = (request.Flags & 0x0Fu) == MB_YESNO;
    QWidget* owner = request.Kind == MessageBoxKind::Win32 ? nullptr : QApplication::activeWindow();
    QMessageBox box(IconOf(request.Flags), FromCp1251(request.Caption), FromCp1251(request.Text),
                    yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    if (request.Caption.empty())
        KeepTitleEmpty(&box);
    const int answer = box.exec();
    if (!yesNo)
        return IDOK;
    return answer == QMessageBox::Yes ? IDYES : IDNO;
}

namespace {

// "Text|*.a|All|*.*" becomes "Text (*.a);;All (*.*)".
QString QtFilter(const std::string& filter)
{
    const QStringList parts = FromCp1251(filter).split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2)
        entries << parts[i] + QStringLiteral(" (") + QString(parts[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')) +
                       QLatin1Char(')');
    return entries.join(QStringLiteral(";;"));
}

}  // namespace

bool NativeOpenFileDialog(const std::string& filter, std::string& fileName)
{
    const QString chosen =
        QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(), QtFilter(filter));
    if (chosen.isEmpty())
        return false;
    fileName = QFile::encodeName(chosen).toStdString();
    return true;
}
