// What a message box shows of a long text.
#include "main/MessageBoxes.h"

#include <algorithm>

namespace tarvix::ui {

MessageBoxes::Fitted MessageBoxes::fit(const QString& text) {
    qsizetype end = text.size();
    int lines = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\n') && ++lines > kMaxLines) {
            end = i;
            break;
        }
    }
    if (end == text.size() && text.size() <= kMaxChars)
        return {text, QString()};
    // Room for the ellipsis within the character limit.
    end = std::min<qsizetype>(end, kMaxChars - 1);
    QString shown = text.left(end);
    if (shown.endsWith(QLatin1Char('\r')))
        shown.chop(1);
    if (!shown.isEmpty() && shown.back().isHighSurrogate())
        shown.chop(1);  // half a character is no character
    shown += QChar(0x2026);
    return {shown, text};
}

}  // namespace tarvix::ui
