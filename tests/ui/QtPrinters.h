// Qt values in GoogleTest's failure messages, written as qDebug() writes them.
#pragma once

#include <QColor>
#include <QDebug>
#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <ostream>
#include <string>

// Renders any value QDebug can stream into a std::string; nospace keeps QDebug from adding a space
// after the value, and strings come out quoted as qDebug quotes them.
template <class T>
std::string debugText(const T& value) {
    QString text;
    QDebug(&text).nospace() << value;
    return text.toStdString();
}
// With these overloads GoogleTest prints the Qt values below in this form in its failure messages,
// rather than as raw bytes.
inline void PrintTo(const QString& v, std::ostream* os) {
    *os << debugText(v);
}
inline void PrintTo(const QStringList& v, std::ostream* os) {
    *os << debugText(v);
}
inline void PrintTo(const QRect& v, std::ostream* os) {
    *os << debugText(v);
}
inline void PrintTo(const QSize& v, std::ostream* os) {
    *os << debugText(v);
}
inline void PrintTo(const QColor& v, std::ostream* os) {
    *os << debugText(v);
}
inline void PrintTo(const QFont& v, std::ostream* os) {
    *os << debugText(v);
}
