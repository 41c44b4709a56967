#include "platform/vcl/qt/Cp1251.h"

#include <QList>
#include <QString>

#include "text/CodePage1251.h"

QString FromCp1251(const std::string& bytes)
{
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char ch : bytes)
        text.append(QChar(static_cast<char16_t>(Cp1251CodePoint(static_cast<unsigned char>(ch)))));
    return text;
}

std::string ToCp1251(const QString& text)
{
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (const char32_t u : text.toUcs4()) {  // a character beyond 16 bits is one '?', not two
        const auto byte = Cp1251Byte(u);
        bytes.push_back(byte ? static_cast<char>(*byte) : '?');
    }
    return bytes;
}
