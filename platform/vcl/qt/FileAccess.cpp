#include <QFile>
#include <QString>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/qt/Cp1251.h"

AnsiString FileNameForDisplay(const std::string& fileSystemName)
{
    return ToCp1251(QFile::decodeName(QByteArray::fromStdString(fileSystemName)));
}
