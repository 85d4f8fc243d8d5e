// FtpConnection's exact time of one file: MDTM, for servers whose listing rounds times.
#include "platform/ftp/FtpConnection.h"

#include "platform/core/RemotePath.h"
#include "platform/ftp/ListingParser.h"

namespace tarvix::net {

FtpConnection::Result FtpConnection::doFileTime(std::string_view name, std::int64_t& seconds,
                                                const ProgressCallback* progress) {
    seconds = 0;
    Result result = runCommands({"MDTM " + RemotePath::resolve(currentFolder_, name)}, progress);
    if (result.error != ERROR_SUCCESS || !result.reply)
        return result;
    // "213 YYYYMMDDHHMMSS": the time follows the code.
    const std::string& text = result.reply->text;
    const std::size_t start = text.find(' ');
    if (start != std::string::npos)
        seconds = ListingParser::parseTimeValue(std::string_view(text).substr(start + 1));
    return result;
}

}  // namespace tarvix::net
