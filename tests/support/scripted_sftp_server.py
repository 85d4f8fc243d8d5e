"""A misbehaving SFTP server on 127.0.0.1 (paramiko) for faults OpenSSH's sshd won't produce.

Usage: /usr/bin/python3 scripted_sftp_server.py WORKDIR
Prints "READY <port>" once it listens. Any user and password log in. Each SSH connection
taken adds a line "CONNECT" to WORKDIR/commands.log. It exits when stdin reaches its end,
which also happens when the test process dies.

The tree it serves:
  /hello.txt   100,000 bytes, as its size says
  /short.bin   says 100,000 bytes, ends after 50,001 (a short read, then end of file)
  /long.bin    says 100,000 bytes, sends 140,000
  /endless/    a listing without end: 1,000 entries "f" in every answer, never end of folder
  /names/      "a.txt", a name of 65,536 bytes, one of 70,000 bytes, "b.txt", in one answer
  /drop/       writable, held in memory (not in the listing of /); no rename at all (the
               library's default answer: operation unsupported)
"""

import os
import posixpath
import socket
import stat
import sys
import threading

import paramiko
from paramiko.sftp import CMD_NAME, SFTP_EOF, SFTP_NO_SUCH_FILE

SAID_SIZE = 100_000
SENT = {"/hello.txt": 100_000, "/short.bin": 50_001, "/long.bin": 140_000}
NAMES = ["a.txt", "k" * 65_536, "x" * 70_000, "b.txt"]
FOLDERS = {"/": ["hello.txt", "short.bin", "long.bin", "endless", "names"],
           "/names": NAMES}


def attributes(name, folder=False, size=SAID_SIZE):
    attr = paramiko.SFTPAttributes()
    attr.filename = name
    attr.st_mode = (stat.S_IFDIR | 0o755) if folder else (stat.S_IFREG | 0o644)
    attr.st_size = 0 if folder else size
    attr.st_mtime = attr.st_atime = 1_700_000_000
    return attr


def name_packet_body(entries):
    """The count and entries of an SSH_FXP_NAME answer. The long form is kept short: a name of
    70,000 bytes must not be sent twice in one packet."""
    msg = paramiko.Message()
    msg.add_int(len(entries))
    for attr in entries:
        msg.add_string(attr.filename)
        msg.add_string("-")
        attr._pack(msg)
    return msg.asbytes()


ENDLESS_BODY = name_packet_body([attributes("f") for _ in range(1_000)])


class Handle(paramiko.SFTPHandle):
    def __init__(self, path):
        super().__init__()
        self.path = path

    def stat(self):
        return attributes(posixpath.basename(self.path))

    def read(self, offset, length):
        end = SENT[self.path]
        if offset >= end:
            return b""
        count = min(length, end - offset)
        return bytes((offset + i) % 251 for i in range(count))


DROPPED = {}  # name -> bytearray, the files in /drop
DROPPED_LOCK = threading.Lock()


class DropHandle(paramiko.SFTPHandle):
    def __init__(self, name):
        super().__init__()
        self.name = name

    def stat(self):
        with DROPPED_LOCK:
            return attributes(self.name, size=len(DROPPED[self.name]))

    def read(self, offset, length):
        with DROPPED_LOCK:
            return bytes(DROPPED[self.name][offset:offset + length])

    def write(self, offset, data):
        with DROPPED_LOCK:
            content = DROPPED[self.name]
            if len(content) < offset:
                content.extend(b"\0" * (offset - len(content)))
            content[offset:offset + len(data)] = data
        return paramiko.SFTP_OK


def dropped_name(path):
    folder, name = posixpath.split(path)
    return name if folder == "/drop" and name else None


class Interface(paramiko.SFTPServerInterface):
    def list_folder(self, path):
        path = self.canonicalize(path)
        if path == "/drop":
            with DROPPED_LOCK:
                return [attributes(n, size=len(c)) for n, c in DROPPED.items()]
        if path == "/endless":
            return []  # answered by Sftp._read_folder
        if path not in FOLDERS:
            return SFTP_NO_SUCH_FILE
        return [attributes(n, folder=n in ("endless", "names")) for n in FOLDERS[path]]

    def stat(self, path):
        path = self.canonicalize(path)
        name = dropped_name(path)
        if name is not None:
            with DROPPED_LOCK:
                if name in DROPPED:
                    return attributes(name, size=len(DROPPED[name]))
            return SFTP_NO_SUCH_FILE
        if path in ("/", "/endless", "/names", "/drop"):
            return attributes(posixpath.basename(path), folder=True)
        if path in SENT:
            return attributes(posixpath.basename(path))
        return SFTP_NO_SUCH_FILE

    lstat = stat

    def chattr(self, path, attr):
        return paramiko.SFTP_OK

    def remove(self, path):
        with DROPPED_LOCK:
            if DROPPED.pop(dropped_name(self.canonicalize(path)), None) is None:
                return SFTP_NO_SUCH_FILE
        return paramiko.SFTP_OK

    def open(self, path, flags, attr):
        path = self.canonicalize(path)
        name = dropped_name(path)
        if name is not None:
            with DROPPED_LOCK:
                if flags & os.O_TRUNC or (flags & os.O_CREAT and name not in DROPPED):
                    DROPPED[name] = bytearray()
                elif name not in DROPPED:
                    return SFTP_NO_SUCH_FILE
            return DropHandle(name)
        if path not in SENT:
            return SFTP_NO_SUCH_FILE
        return Handle(path)


class Sftp(paramiko.SFTPServer):
    def _read_folder(self, request_number, folder):
        if getattr(folder, "endless", False):
            body = ENDLESS_BODY
        else:
            entries = folder._get_next_files()
            if not entries:
                self._send_status(request_number, SFTP_EOF)
                return
            body = name_packet_body(entries)
        msg = paramiko.Message()
        msg.add_int(request_number)
        msg.add_bytes(body)
        self._send_packet(CMD_NAME, msg)

    def _open_folder(self, request_number, path):
        # The standard answer, then the new handle marked when it is the folder without end.
        super()._open_folder(request_number, path)
        if self.server.canonicalize(path) == "/endless" and self.folder_table:
            list(self.folder_table.values())[-1].endless = True


class Server(paramiko.ServerInterface):
    def check_auth_password(self, username, password):
        return paramiko.AUTH_SUCCESSFUL

    def get_allowed_auths(self, username):
        return "password"

    def check_channel_request(self, kind, chanid):
        return paramiko.OPEN_SUCCEEDED if kind == "session" else paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


def serve(sock, host_key, log):
    # Without it every answer of a listing waits for the client's delayed acknowledgement.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    transport = paramiko.Transport(sock)
    transport.add_server_key(host_key)
    transport.set_subsystem_handler("sftp", Sftp, Interface)
    try:
        transport.start_server(server=Server())
    except (paramiko.SSHException, EOFError, OSError):
        return
    with open(log, "a") as out:
        out.write("CONNECT\n")


def main():
    workdir = sys.argv[1]
    log = os.path.join(workdir, "commands.log")
    host_key = paramiko.ECDSAKey.generate()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)

    def accept():
        while True:
            sock, _ = listener.accept()
            threading.Thread(target=serve, args=(sock, host_key, log), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("READY %d" % listener.getsockname()[1], flush=True)
    # The parent holds our stdin open while it wants us; end of input means stop.
    while os.read(0, 4096):
        pass


if __name__ == "__main__":
    main()
