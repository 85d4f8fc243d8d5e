// Lossless byte <-> text mapping for remote names.
#include "remote/RemoteName.h"

namespace tarvix::ui {

namespace {

// An escaped byte b becomes U+DC00 + b; only bytes 0x80 and above are ever escaped, so the escapes
// fall in U+DC80..U+DCFF.
constexpr char16_t kEscapeBase = 0xDC00;

// Length of the valid UTF-8 sequence at the start of `s`, or 0 when it is not one.
std::size_t validSequence(std::string_view s) {
    // s must not be empty; both callers pass a suffix that starts before the end.
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 < 0x80)
        return 1;
    std::size_t length = 0;
    char32_t min = 0;
    char32_t cp = 0;
    // The lead byte fixes the length and the smallest code point that length may carry; a stray
    // continuation byte, or 0xF8 and above, falls to the else.
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        min = 0x80;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        min = 0x800;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        min = 0x10000;
        cp = b0 & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the name is invalid, so its bytes are escaped one by one.
    if (s.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

}  // namespace

QString RemoteName::decode(std::string_view bytes) {
    // Nearly every name is valid UTF-8: one conversion, one allocation (a listing may hold a
    // million names).
    std::size_t valid = 0;
    while (valid < bytes.size()) {
        const std::size_t length = validSequence(bytes.substr(valid));
        if (length == 0)
            break;
        valid += length;
    }
    // The whole name is valid only when the first pass reached the end; otherwise the second pass
    // starts over from the beginning.
    if (valid == bytes.size())
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));

    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t runStart = 0;
    std::size_t i = 0;
    const auto flushRun = [&] {
        if (i > runStart)
            text +=
                QString::fromUtf8(bytes.data() + runStart, static_cast<qsizetype>(i - runStart));
    };
    while (i < bytes.size()) {
        const std::size_t length = validSequence(bytes.substr(i));
        if (length > 0) {
            i += length;
            continue;
        }
        flushRun();
        // For example, "caf\xE9" decodes to "caf" and U+DCE9, and the valid run before the bad
        // byte goes out in one fromUtf8 call.
        text += QChar(static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(bytes[i])));
        runStart = ++i;
    }
    flushRun();
    return text;
}

QByteArray RemoteName::encode(const QString& text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        if (end > runStart)
            bytes += QStringView(text).mid(runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        const bool lowSurrogate = c >= 0xDC80 && c <= 0xDCFF;
        // A low surrogate right after a high one is half of a real character and goes through
        // toUtf8; a lone one stands for its byte, so U+DCE9 gives 0xE9.
        const bool paired = i > 0 && text[i - 1].isHighSurrogate();
        if (lowSurrogate && !paired) {
            flushRun(i);
            bytes += static_cast<char>(c - kEscapeBase);
            runStart = i + 1;
        }
    }
    flushRun(text.size());
    return bytes;
}

}  // namespace tarvix::ui
