// Remote names as text, losslessly: valid UTF-8 decodes as usual, and each byte that is not
// part of valid UTF-8 (a Latin-1 server's "é", say) becomes the lone surrogate U+DC80..U+DCFF
// standing for it, so encoding gives back exactly the bytes the server sent.
#pragma once

#include <QByteArray>
#include <QString>
#include <string_view>

namespace tarvix::ui {

namespace RemoteName {

QString decode(std::string_view bytes);
QByteArray encode(const QString& text);
}  // namespace RemoteName

}  // namespace tarvix::ui
