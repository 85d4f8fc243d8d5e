"""Starts a real FTP server (pyftpdlib or vsftpd) on 127.0.0.1 for the test fixtures.

Usage: /usr/bin/python3 ftp_server.py WORKDIR pyftpdlib|vsftpd
The settings arrive as one JSON line on stdin (so the password never shows in a process
list). The login folder is WORKDIR/root, or for vsftpd with "home" set, that home of the
system user "user" (made and removed by the caller). With "tls" set to "explicit" (AUTH TLS
required) or "implicit" (vsftpd only), a test authority and a server certificate for 127.0.0.1
signed by it are made in WORKDIR/tls (ca.pem, server.pem, server.key). When the server accepts
logins the script prints "READY <port>" on stdout. pyftpdlib writes "idle-closed" to
WORKDIR/events.log for each connection it closed for idling (vsftpd logs "421 Timeout."). It stops the server and cleans up when stdin
reaches its end, which also happens when the test process dies.
"""

import json
import os
import pwd
import shutil
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import warnings

READONLY_FILE_TEXT = b"This folder may be listed and read, not written.\n"


def log_line(text):
    """Escapes control bytes so that one received command is always one log line."""
    out = []
    for ch in text:
        if ord(ch) < 0x20 or ch == "\\":
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "".join(out)


def redacted(line):
    if line[:4].upper() == "PASS":
        return "PASS ****"
    return line


def watch_stdin(on_eof):
    """Calls on_eof once the parent closes our stdin (or dies)."""

    def run():
        while True:
            try:
                chunk = os.read(0, 4096)
            except OSError:
                chunk = b""
            if not chunk:
                on_eof()
                return

    threading.Thread(target=run, daemon=True).start()


def finish(workdir):
    # The parent normally removes the folder itself; this covers a parent that died.
    shutil.rmtree(workdir, ignore_errors=True)
    os._exit(0)


def read_settings():
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(0, 4096)
        if not chunk:
            break
        data += chunk
    return json.loads(data.decode("utf-8", "surrogateescape"))


def make_readonly_folder(root):
    folder = os.path.join(root, "readonly")
    os.mkdir(folder)
    with open(os.path.join(folder, "readme.txt"), "wb") as f:
        f.write(READONLY_FILE_TEXT)
    return folder


def make_certificates(workdir):
    """A throw-away authority and a certificate for 127.0.0.1 that it signed."""
    folder = os.path.join(workdir, "tls")
    os.mkdir(folder, 0o755)

    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
            "/O=Tarvix Test/CN=Tarvix Test Authority")
    openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj",
            "/O=Tarvix Test/CN=127.0.0.1")
    with open(os.path.join(folder, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")
    for name in ("server.key", "ca.key"):
        os.chmod(os.path.join(folder, name), 0o600)
    return os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")


def handshaking_dtp_handler(base):
    """pyftpdlib closes a data connection that turns readable before a transfer command;
    a TLS client's hello does just that when it connects first (as libcurl does)."""

    class HandshakingDTPHandler(base):
        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return super().readable()

    return HandshakingDTPHandler


# --- pyftpdlib -------------------------------------------------------------------------


def run_pyftpdlib(workdir, settings):
    import logging

    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    tls = settings.get("tls", "none")
    base = FTPHandler
    if tls == "explicit":
        from OpenSSL import SSL
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

        base = TLS_FTPHandler
    elif tls != "none":
        raise SystemExit("pyftpdlib serves explicit TLS only")

    logging.basicConfig(level=logging.WARNING)
    root = os.path.join(workdir, "root")
    os.mkdir(root)
    log = open(os.path.join(workdir, "commands.log"), "a", encoding="utf-8", buffering=1)

    authorizer = DummyAuthorizer()
    authorizer.add_user(settings["user"], settings["password"], root, perm="elradfmwMT")
    if settings["readOnlyFolder"]:
        folder = make_readonly_folder(root)
        authorizer.override_perm(settings["user"], folder, perm="elr", recursive=True)

    events = open(os.path.join(workdir, "events.log"), "a", encoding="utf-8", buffering=1)

    class LoggingHandler(base):
        idle_timed_out = False

        def pre_process_command(self, line, cmd, arg):
            log.write(log_line(redacted(line)) + "\n")
            return super().pre_process_command(line, cmd, arg)

        # Tests wait for this line instead of sleeping past the idle time-out: it is written
        # once the 421 has gone out and the socket is closed.
        def handle_timeout(self):
            self.idle_timed_out = True
            super().handle_timeout()

        def close(self):
            closed_before = self._closed
            super().close()
            if self.idle_timed_out and not closed_before:
                events.write("idle-closed\n")

    LoggingHandler.authorizer = authorizer
    LoggingHandler.timeout = settings["idleTimeout"] or None
    # pyftpdlib waits 3 s before answering a wrong password; tests need no such brake.
    LoggingHandler.auth_failed_timeout = 0
    # Port 0 for data connections too: several servers may run at once.
    LoggingHandler.passive_ports = None
    if tls == "explicit":
        LoggingHandler.certfile, LoggingHandler.keyfile = make_certificates(workdir)
        LoggingHandler.tls_control_required = True
        LoggingHandler.tls_data_required = True
        LoggingHandler.dtp_handler = handshaking_dtp_handler(TLS_DTPHandler)
        if settings.get("tls12Only"):
            LoggingHandler.ssl_options = LoggingHandler.ssl_options | SSL.OP_NO_TLSv1_3
    server = FTPServer(("127.0.0.1", 0), LoggingHandler)
    server.max_cons_per_ip = settings.get("maxPerIp", 0)
    port = server.socket.getsockname()[1]
    watch_stdin(lambda: finish(workdir))
    print("READY %d" % port, flush=True)
    server.serve_forever(timeout=0.5, blocking=True, handle_exit=False)


# --- vsftpd ----------------------------------------------------------------------------

ACL_USER_OBJ, ACL_USER, ACL_GROUP_OBJ, ACL_MASK, ACL_OTHER = 0x01, 0x02, 0x04, 0x10, 0x20
ACL_UNDEFINED_ID = 0xFFFFFFFF


def posix_acl(ftp_uid):
    """Owner rwx, the ftp user rwx, others r-x: in the xattr format the kernel reads."""
    entries = [
        (ACL_USER_OBJ, 7, ACL_UNDEFINED_ID),
        (ACL_USER, 7, ftp_uid),
        (ACL_GROUP_OBJ, 5, ACL_UNDEFINED_ID),
        (ACL_MASK, 7, ACL_UNDEFINED_ID),
        (ACL_OTHER, 5, ACL_UNDEFINED_ID),
    ]
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *e) for e in entries)


def make_root_writable_for(root, ftp):
    """vsftpd acts as the "ftp" user (or the home user) after login, while tests create files
    as themselves. A default ACL lets that user write to everything a test later creates below
    the root; without ACL support, owning the root is the fallback."""
    os.chown(root, ftp.pw_uid, ftp.pw_gid)
    try:
        acl = posix_acl(ftp.pw_uid)
        os.setxattr(root, "system.posix_acl_access", acl)
        os.setxattr(root, "system.posix_acl_default", acl)
    except OSError:
        pass


def make_vsftpd_readonly_folder(root):
    folder = make_readonly_folder(root)
    for path in (folder, os.path.join(folder, "readme.txt")):
        for name in ("system.posix_acl_access", "system.posix_acl_default"):
            try:
                os.removexattr(path, name)
            except OSError:
                pass
        os.chown(path, 0, 0)
    os.chmod(os.path.join(folder, "readme.txt"), 0o444)
    os.chmod(folder, 0o555)


def remove_stale_pam_files():
    """PAM files of test runs that were killed before they could clean up."""
    for name in os.listdir("/etc/pam.d"):
        if not name.startswith("tarvix-test-"):
            continue
        try:
            pid = int(name.split("-")[2])
        except (IndexError, ValueError):
            continue
        if not os.path.exists("/proc/%d" % pid):
            try:
                os.remove(os.path.join("/etc/pam.d", name))
            except OSError:
                pass


def write_user_db(db_base, user, password):
    """pam_userdb reads a Berkeley DB: Debian's dbm.ndbm writes one (db_base + ".db").
    The password is stored only as a crypt(3) hash."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        import crypt
        import dbm.ndbm

        hashed = crypt.crypt(password, crypt.mksalt(crypt.METHOD_SHA512))
    db = dbm.ndbm.open(db_base, "n", 0o600)
    db[user.encode("utf-8", "surrogateescape")] = hashed.encode("ascii")
    db.close()


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_banner(port, process, deadline, implicit_tls=False):
    while time.monotonic() < deadline:
        if process.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                if implicit_tls:
                    return True  # the banner comes only after a TLS handshake
                # Closing without a command keeps the probe out of the command log.
                if s.recv(4).startswith(b"220"):
                    return True
        except OSError:
            time.sleep(0.02)
    return False


def die_with_parent():
    # PR_SET_PDEATHSIG: vsftpd goes too if this script is killed outright.
    import ctypes

    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGKILL)


def run_vsftpd(workdir, settings):
    if os.geteuid() != 0:
        raise SystemExit("vsftpd needs root (PAM login and chroot)")
    remove_stale_pam_files()
    os.chmod(workdir, 0o755)
    # A home user is a real system user (made by the caller) who logs in to its home without
    # chroot, through Debian's own PAM service "vsftpd"; otherwise a virtual user, chrooted
    # to WORKDIR/root, acts as "ftp" through a PAM file of this run.
    home = settings.get("home")
    if home:
        root = home
        make_root_writable_for(root, pwd.getpwnam(settings["user"]))
        user_lines = ["chroot_local_user=NO", "pam_service_name=vsftpd"]
    else:
        root = os.path.join(workdir, "root")
        os.mkdir(root)
        make_root_writable_for(root, pwd.getpwnam("ftp"))
        user_lines = [
            "guest_enable=YES",
            "guest_username=ftp",
            "virtual_use_local_privs=YES",
            "local_root=%s" % root,
            "chroot_local_user=YES",
            "allow_writeable_chroot=YES",
            "pam_service_name=%s" % settings["pamService"],
        ]
    if settings["readOnlyFolder"]:
        make_vsftpd_readonly_folder(root)
    empty = os.path.join(workdir, "empty")
    os.mkdir(empty, 0o755)

    pam_file = None
    if not home:
        db_base = os.path.join(workdir, "users")
        write_user_db(db_base, settings["user"], settings["password"])
        pam_file = os.path.join("/etc/pam.d", settings["pamService"])
        with open(pam_file, "w") as f:
            f.write("auth required pam_userdb.so crypt=crypt db=%s\n" % db_base)
            f.write("account required pam_userdb.so db=%s\n" % db_base)

    state = {"process": None}

    def stop(*_):
        process = state["process"]
        if process is not None and process.poll() is None:
            process.kill()
            process.wait()
        if pam_file:
            try:
                os.remove(pam_file)
            except OSError:
                pass
        finish(workdir)

    signal.signal(signal.SIGTERM, stop)
    watch_stdin(stop)

    idle = settings["idleTimeout"] or 3600
    tls_lines = []
    tls = settings.get("tls", "none")
    if tls != "none":
        cert, key = make_certificates(workdir)
        tls_lines = [
            "ssl_enable=YES",
            "rsa_cert_file=%s" % cert,
            "rsa_private_key_file=%s" % key,
            "require_ssl_reuse=YES",
            "force_local_logins_ssl=YES",
            "force_local_data_ssl=YES",
            "allow_anon_ssl=NO",
            # vsftpd's own default (DES-CBC3-SHA) is gone from OpenSSL 3.
            "ssl_ciphers=HIGH",
            "implicit_ssl=%s" % ("YES" if tls == "implicit" else "NO"),
        ]
    for attempt in range(10):
        port = free_port()
        conf = os.path.join(workdir, "vsftpd.conf")
        with open(conf, "w") as f:
            f.write(
                "\n".join(
                    [
                        "listen=YES",
                        "listen_ipv6=NO",
                        "listen_address=127.0.0.1",
                        "listen_port=%d" % port,
                        "background=NO",
                        "anonymous_enable=NO",
                        "local_enable=YES",
                        "write_enable=YES",
                        "local_umask=022",
                    ]
                    + user_lines
                    + [
                        "secure_chroot_dir=%s" % empty,
                        "isolate=NO",
                        "isolate_network=NO",
                        "seccomp_sandbox=NO",
                        "syslog_enable=NO",
                        "xferlog_enable=YES",
                        "xferlog_std_format=NO",
                        "dual_log_enable=NO",
                        "log_ftp_protocol=YES",
                        "vsftpd_log_file=%s" % os.path.join(workdir, "vsftpd.log"),
                        "idle_session_timeout=%d" % idle,
                        "data_connection_timeout=60",
                        "connect_from_port_20=NO",
                        "delay_failed_login=0",
                        "pasv_enable=YES",
                        "port_enable=YES",
                        "tcp_wrappers=NO",
                        "max_per_ip=%d" % settings.get("maxPerIp", 0),
                        "use_localtime=NO",
                    ]
                    + tls_lines
                    + [""]
                )
            )
        os.chmod(conf, 0o600)
        process = subprocess.Popen(
            ["/usr/sbin/vsftpd", conf],
            stdin=subprocess.DEVNULL,
            stdout=sys.stderr,
            preexec_fn=die_with_parent,
        )
        state["process"] = process
        if wait_for_banner(port, process, time.monotonic() + 10, tls == "implicit"):
            print("READY %d" % port, flush=True)
            process.wait()
            sys.stderr.write("vsftpd exited with %s\n" % process.returncode)
            stop()
        if process.poll() is None:
            process.kill()
        process.wait()
        state["process"] = None
    sys.stderr.write("vsftpd did not start after 10 attempts\n")
    stop()


def main():
    workdir, kind = sys.argv[1], sys.argv[2]
    settings = read_settings()
    if kind == "pyftpdlib":
        run_pyftpdlib(workdir, settings)
    elif kind == "vsftpd":
        run_vsftpd(workdir, settings)
    else:
        raise SystemExit("unknown server kind: " + kind)


if __name__ == "__main__":
    main()
