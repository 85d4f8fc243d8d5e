// EntryDetails: read from a listing's find data, shown as a tool tip.
#include "remote/EntryDetails.h"

#include "platform/api/FileTimes.h"

#include <QDateTime>
#include <QLocale>
#include <QStringList>

namespace tarvix::ui {

using namespace tarvix::net;

EntryDetails EntryDetails::fromFindData(const WIN32_FIND_DATAA& data) {
    EntryDetails details;
    details.listed = true;
    // The listing splits the size into two 32-bit halves: high 1 and low 5 give 4294967301 bytes.
    details.size = (std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    details.modified = UnixFromFileTime(data.ftLastWriteTime);  // 0: the listing gave none
    // The mode is in dwReserved1 only when the FIND_DATA_MODE_KNOWN flag is set there; otherwise
    // mode keeps kUnknownMode, and the mask keeps only the permission, set-id and sticky bits.
    if (data.dwReserved1 & FIND_DATA_MODE_KNOWN)
        details.mode = data.dwReserved1 & 07777;
    return details;
}

QString EntryDetails::modeString(std::uint32_t mode) {
    QString text(9, QLatin1Char('-'));
    static constexpr char kLetters[] = "rwx";
    for (int i = 0; i < 9; ++i) {
        // Bit 0400 shifted right by i walks the r, w and x of owner, group and others in order, so
        // 0755 gives "rwxr-xr-x".
        if (mode & (0400u >> i))
            text[i] = QLatin1Char(kLetters[i % 3]);
    }
    // Set-user-id, set-group-id, sticky: shown on the x of owner, group and others.
    const std::uint32_t special[3] = {04000, 02000, 01000};
    for (int who = 0; who < 3; ++who) {
        if (!(mode & special[who]))
            continue;
        const bool x = text[who * 3 + 2] == QLatin1Char('x');
        const char letter = who == 2 ? 't' : 's';
        // The letter is lower case when the x is also set: 04755 gives "rwsr-xr-x", while 04644
        // gives "rwSr--r--".
        text[who * 3 + 2] = QLatin1Char(x ? letter : char(letter - 'a' + 'A'));
    }
    return text;
}

QString EntryDetails::toolTip(bool folder) const {
    if (!listed)
        return {};
    QStringList lines;
    if (!folder)
        lines << QStringLiteral("Size: %1 bytes").arg(QLocale::c().toString(qulonglong(size)));
    if (modified != 0) {
        const QDateTime time = QDateTime::fromSecsSinceEpoch(modified);
        lines << QStringLiteral("Modified: ") +
                     time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    if (modeKnown()) {
        lines << QStringLiteral("Permissions: %1 (%2)")
                     .arg(modeString(mode))
                     .arg(mode & 07777, 3, 8, QLatin1Char('0'));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tarvix::ui
