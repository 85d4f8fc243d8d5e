// Protocol: how a connection talks to its server, as the scheme of the typed server text says.
#pragma once

namespace tarvix::net {

enum class Protocol {
    Ftp,             // "host": FTP over TLS when the server offers AUTH TLS, plain otherwise
    FtpPlain,        // "ftp://host": never TLS
    FtpExplicitTls,  // "ftpes://host": AUTH TLS, PBSZ 0, PROT P, or no connection at all
    FtpImplicitTls,  // "ftps://host": TLS from the first byte, port 990 by default
    Sftp,            // "sftp://host": SSH File Transfer Protocol, port 22 by default
};

}  // namespace tarvix::net
