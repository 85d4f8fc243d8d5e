"""A scripted FTP server on 127.0.0.1 for faults that real servers will not produce on demand.

Usage: /usr/bin/python3 scripted_server.py WORKDIR SCENARIO [ARGS...]
Prints "READY <port>" once it listens. Every command line it receives goes to
WORKDIR/commands.log (PASS arguments as "****", control bytes as \\xNN); what a test may
wait for goes to WORKDIR/events.log ("idle-closed": a connection closed for idling). It exits when
stdin reaches its end, which also happens when the test process dies.
"""

import hashlib
import os
import posixpath
import re
import shutil
import socket
import socketserver
import sys
import threading
import time

DATA_TIMEOUT = 10


def log_line(text):
    out = []
    for ch in text:
        if ord(ch) < 0x20 or ch == "\\":
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def unix_line(kind, name, size=0, date="Jan 02  2024"):
    mode = "drwxr-xr-x" if kind == "d" else "-rw-r--r--"
    return "%s    1 owner    group %8d %s %s" % (mode, size, date, name)


class Session:
    """One control connection: line I/O, command log, login, data connections, and a
    small fixed folder tree. Scenarios override the commands they change."""

    banner = "220 Tarvix scripted test server ready."
    folders = {"/": [("d", "docs"), ("-", "hello.txt")], "/docs": [("-", "notes.txt")]}
    files = {
        "/hello.txt": b"Hello from the scripted server.\r\n",
        "/docs/notes.txt": b"Nothing to note.\r\n",
    }

    def __init__(self, server, sock):
        self.server = server
        self.args = server.scenario_args
        # The server's own copies: uploads change them for every connection alike.
        self.folders = server.folders
        self.files = server.files
        self.sock = sock
        # Replies go out at once, as a real server's do: no waiting for the client's ack.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.reader = sock.makefile("rb")
        self.cwd = "/"
        self.logged_in = False
        self.passive = None  # listening socket of the last PASV/EPSV
        self.active = None  # (host, port) of the last PORT/EPRT

    # --- line I/O

    def send(self, text):
        self.sock.sendall(text.encode("utf-8", "surrogateescape") + b"\r\n")

    def read_line(self):
        """The next command without its line end, or None when the client has gone."""
        try:
            raw = self.reader.readline(1 << 20)
        except OSError:
            return None
        if not raw:
            return None
        line = raw.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
        self.server.log(line)
        return line

    # --- the command loop

    def run(self):
        self.send(self.banner)
        while True:
            line = self.read_line()
            if line is None:
                return
            verb, _, arg = line.partition(" ")
            handler = getattr(self, "cmd_" + verb.upper(), None)
            if handler is None:
                self.send("502 Command not implemented.")
                continue
            try:
                if self.list_there(verb.upper(), handler, arg) is False:
                    return
            except (ValueError, IndexError):
                self.send("501 Syntax error in parameters.")

    def list_there(self, verb, handler, arg):
        # "MLSD /a/b", "LIST -a /a/b": a scenario lists as if the client had changed there.
        options, _, path = arg.partition(" ") if arg.startswith("-") else ("", "", arg)
        if verb not in ("LIST", "MLSD", "NLST") or not path.startswith("/"):
            return handler(arg)
        kept = self.cwd
        self.cwd = self.resolve(path)
        try:
            return handler(options)
        finally:
            self.cwd = kept

    # --- login and simple commands

    def cmd_USER(self, arg):
        self.send("331 Password required.")

    def cmd_PASS(self, arg):
        self.logged_in = True
        self.send("230 Logged in.")

    def cmd_QUIT(self, arg):
        self.send("221 Goodbye.")
        return False

    def cmd_NOOP(self, arg):
        self.send("200 NOOP ok.")

    def cmd_SYST(self, arg):
        self.send("215 UNIX Type: L8")

    # What FEAT lists besides EPSV; a scenario that offers MLSD lists MLST here.
    features = (" SIZE",)

    def cmd_FEAT(self, arg):
        self.send("211-Features:")
        self.send(" EPSV")
        for feature in self.features:
            self.send(feature)
        self.send("211 End")

    def cmd_OPTS(self, arg):
        self.send("501 Option not understood.")

    def cmd_TYPE(self, arg):
        self.send("200 Type set to %s." % arg)

    def cmd_PWD(self, arg):
        self.send('257 "%s" is the current directory.' % self.cwd)

    def cmd_MLSD(self, arg):
        self.send("500 Unknown command.")

    def resolve(self, path):
        path = posixpath.normpath(posixpath.join(self.cwd, path or "."))
        return "/" + path.lstrip("/")

    def cmd_CWD(self, arg):
        target = self.resolve(arg)
        if target in self.folders:
            self.cwd = target
            self.send("250 Directory changed.")
        else:
            self.send("550 No such directory.")

    def cmd_CDUP(self, arg):
        return self.cmd_CWD("..")

    def cmd_SIZE(self, arg):
        body = self.files.get(self.resolve(arg))
        if body is None:
            self.send("550 No such file.")
        else:
            self.send("213 %d" % len(body))

    # --- data connections (loopback only)

    def listen_passive(self):
        if self.passive is not None:
            self.passive.close()
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(("127.0.0.1", 0))
        self.passive.listen(1)
        self.active = None
        return self.passive.getsockname()[1]

    def cmd_EPSV(self, arg):
        self.send("229 Entering Extended Passive Mode (|||%d|)" % self.listen_passive())

    def cmd_PASV(self, arg):
        port = self.listen_passive()
        self.send("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (port >> 8, port & 255))

    def set_active(self, host, port):
        # Data connections go to this machine's loopback only, whatever the client says.
        if host != "127.0.0.1":
            self.send("500 Only 127.0.0.1 is served here.")
            return
        if self.passive is not None:
            self.passive.close()
            self.passive = None
        self.active = (host, port)
        self.send("200 Active data connection set.")

    def cmd_EPRT(self, arg):
        parts = arg.split(arg[:1]) if arg else []
        if len(parts) < 4 or parts[1] != "1":
            self.send("522 Use (1).")
            return
        self.set_active(parts[2], int(parts[3]))

    def cmd_PORT(self, arg):
        nums = arg.split(",")
        if len(nums) != 6:
            self.send("501 Bad PORT.")
            return
        self.set_active(".".join(nums[:4]), int(nums[4]) * 256 + int(nums[5]))

    def open_data(self):
        """The data connection of the coming transfer, or None after a 425 reply."""
        try:
            if self.passive is not None:
                self.passive.settimeout(DATA_TIMEOUT)
                conn, _ = self.passive.accept()
                self.passive.close()
                self.passive = None
                return conn
            if self.active is not None:
                conn = socket.create_connection(self.active, timeout=DATA_TIMEOUT)
                self.active = None
                return conn
        except OSError:
            pass
        self.send("425 Cannot open data connection.")
        return None

    def send_data(self, body, opening="150 Opening data connection."):
        self.send(opening)
        conn = self.open_data()
        if conn is None:
            return
        try:
            conn.sendall(body)
        finally:
            conn.close()
        self.send("226 Transfer complete.")

    # --- listing and download of the fixed folders

    def listing(self):
        return "".join(
            unix_line(kind, name, len(self.files.get(posixpath.join(self.cwd, name), b""))) + "\r\n"
            for kind, name in self.folders.get(self.cwd, [])
        ).encode("utf-8")

    def cmd_LIST(self, arg):
        self.send_data(self.listing(), "150 Here comes the listing.")

    def cmd_NLST(self, arg):
        names = "".join(name + "\r\n" for _, name in self.folders.get(self.cwd, []))
        self.send_data(names.encode("utf-8"), "150 Here comes the name list.")

    def cmd_RETR(self, arg):
        body = self.files.get(self.resolve(arg))
        if body is None:
            self.send("550 No such file.")
            return
        self.send_data(body)

    # --- upload into the current folder

    def receive_data(self):
        """The bytes of the coming upload, or None after a 425 reply."""
        self.send("150 Ok to send data.")
        conn = self.open_data()
        if conn is None:
            return None
        chunks = []
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        finally:
            conn.close()
        return b"".join(chunks)

    def store(self, path, body):
        self.files[path] = body
        folder, name = posixpath.split(path)
        entries = self.folders.setdefault(folder, [])
        if ("-", name) not in entries:
            entries.append(("-", name))

    def cmd_STOR(self, arg):
        body = self.receive_data()
        if body is None:
            return
        self.store(self.resolve(arg), body)
        self.send("226 Transfer complete.")


# Login is refused with a three-line 530 reply.
class MultiLine530(Session):
    def cmd_PASS(self, arg):
        self.send("530-Login incorrect.")
        self.send("530-This account is not allowed here.")
        self.send("530 Goodbye.")


# Login works; every CWD is refused with a multi-line 550 reply; PWD stays "/".
class RefuseCwdMultiline(Session):
    def cmd_CWD(self, arg):
        self.send("550-Cannot change to that folder.")
        self.send("550-It does not exist or you may not enter it.")
        self.send("550 Request refused.")


# Login works; RETR of any name announces 1,000,000 bytes, sends half of them, then drops
# the data connection with a reset and closes the control connection without a reply.
class DropData(Session):
    announced = 1000000

    def cmd_SIZE(self, arg):
        self.send("213 %d" % self.announced)

    def cmd_RETR(self, arg):
        self.send("150 Opening BINARY mode data connection (%d bytes)." % self.announced)
        conn = self.open_data()
        if conn is None:
            return
        try:
            conn.sendall(b"x" * (self.announced // 2))
            time.sleep(0.2)
            # Linger 0: close() sends RST instead of an orderly end of data.
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        conn.close()
        self.sock.close()
        return False


# Serves the small fixed folders, but answers a listing that names its folder ("LIST -a /docs")
# with 450, as a server does that takes the words for a pattern that matched nothing.
class ListPath450(Session):
    def list_there(self, verb, handler, arg):
        if verb == "LIST" and arg.partition(" ")[2].startswith("/"):
            self.send("450 No files found.")
            return None
        return super().list_there(verb, handler, arg)


# Login works; no MLSD; LIST returns valid Unix lines ("first.txt", "folder one",
# "last.txt"), with junk between them: binary bytes, a 100,000-byte line, blank lines,
# lines of spaces and "total 3".
class GarbageListing(Session):
    def cmd_LIST(self, arg):
        body = b"".join(
            [
                b"total 3\r\n",
                unix_line("-", "first.txt", 1234).encode() + b"\r\n",
                b"\x00\x01\x02\xff\xfe binary \x80\x81\r\n",
                b"-" * 100000 + b"\r\n",
                b"        \r\n",
                b"\r\n",
                b"drwxr-xr-x\r\n",
                b"-rw-r--r-- 1 a b notanumber Jan 02 2024 bad-size.txt\r\n",
                unix_line("d", "folder one", 4096, "Mar 15 10:20").encode() + b"\r\n",
                b"\xc3\x28\xa0\xa1 not utf-8\r\n",
                unix_line("-", "last.txt", 7, "Feb 29  2024").encode() + b"\r\n",
                # The longest name a find record holds whole, and one longer.
                unix_line("-", "L" * 259, 1).encode() + b"\r\n",
                unix_line("-", "M" * 300, 1).encode() + b"\r\n",
            ]
        )
        self.send_data(body, "150 Here comes the listing.")


# Login works; serves the small fixed folders; after args[0] seconds (default 1) without a
# command it sends "421 Timeout." and closes. New connections are served as before.
class Idle421(Session):
    def read_line(self):
        self.sock.settimeout(float(self.args[0]) if self.args else 1.0)
        try:
            raw = self.reader.readline(1 << 20)
        except socket.timeout:
            self.send("421 Timeout.")
            self.sock.close()
            self.server.event("idle-closed")
            return None
        except OSError:
            return None
        if not raw:
            return None
        line = raw.rstrip(b"\r\n").decode("utf-8", "surrogateescape")
        self.server.log(line)
        return line


# Login works, then no command is ever answered; the connection stays open.
class SilentAfterLogin(Session):
    def run(self):
        self.send(self.banner)
        while not self.logged_in:
            line = self.read_line()
            if line is None:
                return
            verb, _, arg = line.partition(" ")
            handler = getattr(self, "cmd_" + verb.upper(), None)
            if verb.upper() in ("USER", "PASS"):
                handler(arg)
            else:
                self.send("530 Please login first.")
        while self.read_line() is not None:
            pass


# Everything works but listings: LIST is never answered, the connection stays open.
class SilentListing(Session):
    def cmd_LIST(self, arg):
        pass

    def cmd_NLST(self, arg):
        pass


# Accepts the TCP connection and never sends a banner (nor anything else).
class NeverAnswers(Session):
    def run(self):
        while self.read_line() is not None:
            pass


# EPSV is refused; PASV names 127.0.0.2 while the data port listens on 127.0.0.1 only, so a
# client that obeys the PASV address fails and one that keeps the control host succeeds.
class PasvWrongAddress(Session):
    def cmd_EPSV(self, arg):
        self.send("500 EPSV not understood.")

    def cmd_PASV(self, arg):
        port = self.listen_passive()
        self.send("227 Entering Passive Mode (127,0,0,2,%d,%d)." % (port >> 8, port & 255))


# A TIS-style FTP gateway: "USER user@host" or "USER user@host:port" (host 127.0.0.1 or
# localhost only, else 530 and no connection) makes it log in as "user" on that server;
# from then on control lines are relayed both ways as they are. Data connections go
# straight between the client and the real server.
class Gateway(Session):
    banner = "220 Tarvix test gateway ready: log in as user@host[:port]."

    def cmd_USER(self, arg):
        match = re.fullmatch(r"(.*)@([^@:]+)(?::(\d+))?", arg)
        if match is None:
            self.send("530 Log in as user@host[:port].")
            return
        user, host, port = match.group(1), match.group(2), int(match.group(3) or 21)
        if host not in ("127.0.0.1", "localhost"):
            self.send("530 Only servers on 127.0.0.1 can be reached through this gateway.")
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", port), timeout=DATA_TIMEOUT)
            upstream_reader = upstream.makefile("rb")
            # The real server's banner is not relayed: the client has had ours.
            while True:
                line = upstream_reader.readline(1 << 20)
                if not line or re.match(rb"\d{3} ", line):
                    break
            if not line:
                raise OSError("no banner")
            upstream.settimeout(None)
            upstream.sendall(b"USER " + user.encode("utf-8", "surrogateescape") + b"\r\n")
        except OSError:
            self.send("421 Cannot reach %s:%d." % (host, port))
            return
        self.relay(upstream, upstream_reader)
        return False

    def relay(self, upstream, upstream_reader):
        def to_client():
            try:
                while True:
                    chunk = upstream_reader.read1(65536)
                    if not chunk:
                        break
                    self.sock.sendall(chunk)
            except OSError:
                pass
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

        thread = threading.Thread(target=to_client, daemon=True)
        thread.start()
        try:
            while True:
                try:
                    raw = self.reader.readline(1 << 20)
                except OSError:
                    break
                if not raw:
                    break
                self.server.log(raw.rstrip(b"\r\n").decode("utf-8", "surrogateescape"))
                upstream.sendall(raw)
        except OSError:
            pass
        try:
            upstream.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        thread.join(5)
        upstream.close()


# Two folders "/a" and "/b", each with its own "hello.txt" ("from a", "from b"). Once "/b"
# has been entered, every CWD into "/a" is refused, as when the folder's rights change.
class RevokeFolder(Session):
    folders = {"/": [("d", "a"), ("d", "b")], "/a": [("-", "hello.txt")], "/b": [("-", "hello.txt")]}
    files = {"/a/hello.txt": b"from a", "/b/hello.txt": b"from b"}

    def cmd_CWD(self, arg):
        target = self.resolve(arg)
        if target == "/b":
            self.server.counter("entered-b")
        elif target == "/a" and self.server.counters.get("entered-b"):
            self.send("550 Permission denied.")
            return
        return Session.cmd_CWD(self, arg)


# RETR of "/hello.txt" announces its size in the 150 reply and then, by args[0]:
# "short": sends half of it; "long": sends it twice; "under": announces "(1 bytes)" and
# sends 4 MiB in steps over about a second. Every way ends with 226.
class WrongLength(Session):
    files = {"/hello.txt": bytes(range(256)) * 256}

    def cmd_SIZE(self, arg):
        # "under" gives no SIZE, so the 150 reply's "(1 bytes)" is all the client is told.
        if self.args and self.args[0] == "under":
            self.send("550 SIZE not available.")
            return
        return Session.cmd_SIZE(self, arg)

    def cmd_RETR(self, arg):
        body = self.files.get(self.resolve(arg))
        if body is None:
            self.send("550 No such file.")
            return
        mode = self.args[0] if self.args else "short"
        announced = 1 if mode == "under" else len(body)
        self.send("150 Opening BINARY mode data connection (%d bytes)." % announced)
        conn = self.open_data()
        if conn is None:
            return
        try:
            if mode == "short":
                conn.sendall(body[: len(body) // 2])
            elif mode == "long":
                conn.sendall(body + body)
            else:
                for _ in range(64):
                    conn.sendall(body)
                    time.sleep(0.015)
        finally:
            conn.close()
        self.send("226 Transfer complete.")


# STOR keeps only the first half of what it receives and says 226; SIZE tells the truth.
class TruncatingStore(Session):
    def cmd_STOR(self, arg):
        body = self.receive_data()
        if body is None:
            return
        self.store(self.resolve(arg), body[: len(body) // 2])
        self.send("226 Transfer complete.")


# PWD in "/docs" answers with a multi-line 257 whose quoted folder spans its lines, the
# middle one a command: "DELE hello.txt".
class PwdControl(Session):
    def cmd_PWD(self, arg):
        if self.cwd == "/":
            return Session.cmd_PWD(self, arg)
        self.send('257-"%s' % self.cwd)
        self.send("DELE hello.txt")
        self.send('257 " is the current directory.')

    def cmd_DELE(self, arg):
        self.files.pop(self.resolve(arg), None)
        self.send("250 Deleted.")


# RETR of any name announces 100 MB, sends 64 KiB and then nothing more while the client
# stays (at most 30 seconds); it never says 226.
class StallData(Session):
    def cmd_RETR(self, arg):
        self.send("150 Opening BINARY mode data connection (100000000 bytes).")
        conn = self.open_data()
        if conn is None:
            return
        try:
            conn.sendall(b"s" * 65536)
            conn.settimeout(30)
            conn.recv(1)  # returns when the client closes the data connection
        except OSError:
            pass
        conn.close()


# Every CWD but to "/" is refused with a 550 reply of about 300 KB: 30 lines of 10,000
# characters.
class Long550(Session):
    def cmd_CWD(self, arg):
        if self.resolve(arg) == "/":
            return Session.cmd_CWD(self, arg)
        for i in range(29):
            self.send("550-%04d %s" % (i, "x" * 10335))
        self.send("550 End of a very long refusal.")


# Login works; MLSD names entries that are no plain names inside /docs: "../escape.txt" and
# "sub/inner.txt" (a client that joins them to a local folder writes outside it), next to
# "good.txt". Every RETR sends "data".
class HostileNames(Session):
    features = (" MLST type*;size*;",)

    def cmd_MLSD(self, arg):
        if self.cwd == "/docs":
            names = ["../escape.txt", "sub/inner.txt", "good.txt"]
            body = "".join("type=file;size=4; %s\r\n" % name for name in names)
        else:
            body = "type=dir; docs\r\ntype=file;size=4; hello.txt\r\n"
        self.send_data(body.encode("utf-8"), "150 Here comes the listing.")

    def cmd_RETR(self, arg):
        self.send_data(b"data")


# Login works and MLSD is offered. The login folder "/" lists as usual; any other folder lists
# as args[0] tiny MLSD lines "a=; x" (default 2,000,001). A client that stops reading gets 426.
class TinyLines(Session):
    features = (" MLST type*;size*;",)

    def cmd_MLSD(self, arg):
        if self.cwd == "/":
            body = "".join(
                "type=%s; %s\r\n" % ("dir" if kind == "d" else "file", name)
                for kind, name in self.folders["/"]
            ).encode("utf-8")
        else:
            body = b"a=; x\r\n" * (int(self.args[0]) if self.args else 2000001)
        self.send("150 Here comes the listing.")
        conn = self.open_data()
        if conn is None:
            return
        try:
            conn.sendall(body)
        except OSError:
            self.send("426 Transfer aborted.")
            return
        finally:
            conn.close()
        self.send("226 Transfer complete.")


# Login works and MLSD is offered; every folder below "/" holds a folder "d" and a file "f.txt",
# without end: "/d/d/d/..." can always be entered. Every RETR sends "data".
class EndlessFolders(Session):
    features = (" MLST type*;size*;",)

    def cmd_CWD(self, arg):
        target = self.resolve(arg)
        if target == "/" or set(target.split("/")[1:]) == {"d"}:
            self.cwd = target
            self.send("250 Directory changed.")
        else:
            self.send("550 No such directory.")

    def cmd_MLSD(self, arg):
        self.send_data(b"type=dir; d\r\ntype=file;size=4; f.txt\r\n", "150 Here comes the listing.")

    def cmd_LIST(self, arg):
        body = unix_line("d", "d", 4096) + "\r\n" + unix_line("-", "f.txt", 4) + "\r\n"
        self.send_data(body.encode("utf-8"), "150 Here comes the listing.")

    def cmd_RETR(self, arg):
        self.send_data(b"data")


# Resuming "/big.bin" (3 MiB, MDTM fixed, "REST STREAM" in FEAT). The first RETR from the
# start sends 1.5 MiB and then waits for the client to give up; later ones send it whole.
# A RETR after "REST n" then
# behaves by args[0]: "honest" sends from byte n, announcing what is left; "whole" does too
# but announces the whole file as vsftpd does; "from-zero" says 350 to REST and sends the
# whole file from byte 0; "announce-wrong" sends from n but announces one byte more than it
# sends. args[1], where given, is the hash the server offers in FEAT and answers for the file:
# "HASH" (with OPTS HASH, "SHA-1;SHA-256*;MD5"), "XSHA256", "XSHA1" or "XMD5"; args[2]
# "good" answers the file's true hash, "bad" the hash of other bytes.
class Resume(Session):
    folders = {"/": [("-", "big.bin")]}
    files = {"/big.bin": hashlib.sha256(b"seed").digest() * (3 * 32768)}
    hash_names = {"SHA-1": "sha1", "SHA-256": "sha256", "MD5": "md5"}

    def __init__(self, server, sock):
        Session.__init__(self, server, sock)
        self.rest = 0
        self.hash_name = "SHA-256"

    @property
    def features(self):
        listed = [" SIZE", " MDTM", " REST STREAM"]
        offered = self.args[1] if len(self.args) > 1 else None
        if offered == "HASH":
            listed.append(" HASH SHA-1;SHA-256*;MD5")
        elif offered:
            listed.append(" " + offered)
        return tuple(listed)

    def cmd_MDTM(self, arg):
        if self.resolve(arg) in self.files:
            self.send("213 20240102030405")
        else:
            self.send("550 No such file.")

    def cmd_REST(self, arg):
        # "refuse-rest": FEAT says REST STREAM, REST itself is refused all the same.
        if self.args[:1] == ["refuse-rest"]:
            self.send("502 Command not implemented.")
            return
        self.rest = int(arg)
        self.send("350 Restarting at %d." % self.rest)

    def cmd_OPTS(self, arg):
        verb, _, name = arg.partition(" ")
        if verb.upper() == "HASH" and name.upper() in self.hash_names:
            self.hash_name = name.upper()
            self.send("200 " + self.hash_name)
        else:
            Session.cmd_OPTS(self, arg)

    def digest(self, algorithm, path):
        body = self.files.get(self.resolve(path))
        if body is None:
            return None
        if self.args[2:3] == ["bad"]:
            body = body[:-1] + b"?"
        return hashlib.new(algorithm, body).hexdigest()

    def answer_hash(self, algorithm, path, words):
        if len(self.args) < 2 or self.args[1] != words[0]:
            self.send("500 Unknown command.")
            return
        digest = self.digest(algorithm, path)
        if digest is None:
            self.send("550 No such file.")
        elif words[0] == "HASH":
            size = len(self.files[self.resolve(path)])
            self.send("213 %s 0-%d %s %s" % (self.hash_name, size - 1, digest, path))
        else:
            self.send("213 " + digest)

    def cmd_HASH(self, arg):
        self.answer_hash(self.hash_names[self.hash_name], arg, ["HASH"])

    def cmd_XSHA256(self, arg):
        self.answer_hash("sha256", arg, ["XSHA256"])

    def cmd_XSHA1(self, arg):
        self.answer_hash("sha1", arg, ["XSHA1"])

    def cmd_XMD5(self, arg):
        self.answer_hash("md5", arg, ["XMD5"])

    def cmd_RETR(self, arg):
        body = self.files.get(self.resolve(arg))
        rest, self.rest = self.rest, 0
        if body is None:
            self.send("550 No such file.")
            return
        mode = self.args[0] if self.args else "honest"
        if rest == 0 and self.server.counter("from-start") > 1:
            self.send_data(body)
            return
        if rest == 0:
            self.send("150 Opening BINARY mode data connection (%d bytes)." % len(body))
            conn = self.open_data()
            if conn is None:
                return
            try:
                conn.sendall(body[: len(body) // 2])
                conn.settimeout(30)
                conn.recv(1)  # returns when the client gives up
            except OSError:
                pass
            conn.close()
            return
        sent = body if mode == "from-zero" else body[rest:]
        announced = {"whole": len(body), "announce-wrong": len(sent) + 1}.get(mode, len(sent))
        self.send("150 Opening BINARY mode data connection (%d bytes)." % announced)
        conn = self.open_data()
        if conn is None:
            return
        try:
            conn.sendall(sent)
        finally:
            conn.close()
        self.send("226 Transfer complete.")



# Names longer than a find record holds: "x" and 150 "é" (301 bytes of UTF-8), beside a file
# named with its first 259 bytes ("x" and 129 "é"), which a client that cuts names would take
# for it. RETR, DELE, RNFR and RNTO work on the folder's files by their whole names.
LONG_NAME = "x" + "\u00e9" * 150
CUT_NAME = "x" + "\u00e9" * 129


class LongNames(Session):
    folders = {"/": [("d", "long")], "/long": [("-", LONG_NAME), ("-", CUT_NAME)]}
    files = {"/long/" + LONG_NAME: b"the whole name", "/long/" + CUT_NAME: b"the cut sibling"}
    renaming = None

    def remove(self, path):
        folder, name = posixpath.split(path)
        self.folders[folder] = [e for e in self.folders.get(folder, []) if e[1] != name]
        return self.files.pop(path, None)

    def cmd_DELE(self, arg):
        if self.remove(self.resolve(arg)) is None:
            self.send("550 No such file.")
        else:
            self.send("250 Deleted.")

    def cmd_RNFR(self, arg):
        path = self.resolve(arg)
        if path in self.files:
            self.renaming = path
            self.send("350 Ready for RNTO.")
        else:
            self.send("550 No such file.")

    def cmd_RNTO(self, arg):
        if self.renaming is None:
            self.send("503 RNFR first.")
            return
        body = self.remove(self.renaming)
        self.renaming = None
        self.store(self.resolve(arg), body)
        self.send("250 Renamed.")

SCENARIOS = {
    "multiline-530": MultiLine530,
    "refuse-cwd-multiline": RefuseCwdMultiline,
    "drop-data": DropData,
    "garbage-listing": GarbageListing,
    "list-path-450": ListPath450,
    "idle-421": Idle421,
    "silent-after-login": SilentAfterLogin,
    "silent-listing": SilentListing,
    "never-answers": NeverAnswers,
    "pasv-wrong-address": PasvWrongAddress,
    "gateway": Gateway,
    "revoke-folder": RevokeFolder,
    "wrong-length": WrongLength,
    "truncating-store": TruncatingStore,
    "pwd-control": PwdControl,
    "stall-data": StallData,
    "long-550": Long550,
    "hostile-names": HostileNames,
    "tiny-lines": TinyLines,
    "endless-folders": EndlessFolders,
    "resume": Resume,
    "long-names": LongNames,
}


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, workdir, session_class, args):
        self.session_class = session_class
        self.scenario_args = args
        self.log_lock = threading.Lock()
        self.workdir = workdir
        self.log_file = open(os.path.join(workdir, "commands.log"), "a", encoding="utf-8")
        self.folders = {path: list(entries) for path, entries in session_class.folders.items()}
        self.files = dict(session_class.files)
        self.counters = {}
        super().__init__(("127.0.0.1", 0), Handler)

    def counter(self, name):
        """Counts up `name` across connections and returns the new count."""
        with self.log_lock:
            self.counters[name] = self.counters.get(name, 0) + 1
            return self.counters[name]

    # Things a test waits for rather than sleeping, one a line in WORKDIR/events.log.
    def event(self, name):
        with self.log_lock:
            with open(os.path.join(self.workdir, "events.log"), "a", encoding="utf-8") as f:
                f.write(name + "\n")

    def log(self, line):
        if line[:4].upper() == "PASS":
            line = "PASS ****"
        with self.log_lock:
            self.log_file.write(log_line(line) + "\n")
            self.log_file.flush()


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        session = self.server.session_class(self.server, self.request)
        try:
            session.run()
        except OSError:
            pass
        finally:
            if session.passive is not None:
                session.passive.close()


def main():
    workdir, scenario, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    if scenario not in SCENARIOS:
        raise SystemExit("unknown scenario: " + scenario)
    server = Server(workdir, SCENARIOS[scenario], args)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("READY %d" % server.server_address[1], flush=True)
    # The parent holds our stdin open while it wants us; end of input means stop.
    while os.read(0, 4096):
        pass
    # The parent normally removes the folder itself; this covers a parent that died.
    shutil.rmtree(workdir, ignore_errors=True)
    os._exit(0)


if __name__ == "__main__":
    main()
