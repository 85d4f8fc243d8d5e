// Reads the entries of an FTP directory listing: MLSD lines, and LIST lines in Unix or DOS/IIS
// form.
#pragma once

#include "platform/core/RemoteEntry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvix::net {

// Never throws and never reads outside its input; work grows linearly with the input.
// Names are returned whole whatever their length.
namespace ListingParser {

// One MLSD line ("type=dir;size=..;modify=YYYYMMDDHHMMSS; name"). nullopt for a line to
// skip: type=cdir/pdir are kept as "." and ".." entries only when so named.
std::optional<RemoteEntry> parseMlsdLine(std::string_view line);
// One LIST line: Unix `ls -l` (symlinks "a -> b" give "a", device files "maj, min",
// names with spaces, "HH:MM" or year) or DOS/IIS ("01-02-24  10:30AM  <DIR>  name").
// `nowUtc` picks the year of a "Mon DD HH:MM" date: the most recent one at most a day
// ahead of it. nullopt for "total N", blank lines and lines it cannot read.
std::optional<RemoteEntry> parseListLine(std::string_view line, std::int64_t nowUtc);
// A whole body: lines end in "\r\n" or "\n"; entries keep the server's order.
std::vector<RemoteEntry> parseMlsd(std::string_view body);
std::vector<RemoteEntry> parseList(std::string_view body, std::int64_t nowUtc);
// A time as MLSD's modify fact and MDTM's reply give it: "YYYYMMDDHHMMSS[.fraction]" (UTC);
// 0 when malformed.
std::int64_t parseTimeValue(std::string_view value);
}  // namespace ListingParser

}  // namespace tarvix::net
