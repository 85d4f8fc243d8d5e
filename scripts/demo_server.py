#!/usr/bin/python3
"""A small local FTP server to try Tarvix FTP with: 127.0.0.1, a sample folder tree, a user
with a fresh random password printed on start. Stops on Ctrl+C or when killed; its folder
is removed then."""
import logging
import os
import secrets
import shutil
import signal
import socket
import sys
import tempfile

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def free_port(preferred):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", preferred))
            return preferred
        except OSError:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]


def make_tree(root):
    def write(rel, data):
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    write("readme.txt", b"Welcome to the Tarvix FTP demo server.\r\nDouble-click a folder to open it.\r\n")
    write("pub/release notes.txt", b"Version 0.1: first light.\n")
    write("pub/logo.bin", bytes(range(256)) * 64)
    write("pub/archive/2025/summary.txt", b"An older file.\n")
    write("docs/Gr\u00fc\u00dfe.txt", "Hallo aus dem Demo-Server.\n".encode())
    write("docs/manual.txt", b"Select a remote folder, a local file, then press >>>> to upload.\n")
    os.makedirs(os.path.join(root, "incoming"), exist_ok=True)
    os.makedirs(os.path.join(root, "empty folder"), exist_ok=True)


def main():
    root = tempfile.mkdtemp(prefix="tarvix-demo-")
    make_tree(root)
    user = "demo"
    password = secrets.token_urlsafe(9)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "Tarvix FTP demo server ready."
    handler.passive_ports = range(60000, 60100)
    port = free_port(2121)
    server = FTPServer(("127.0.0.1", port), handler)

    def stop(*_):
        server.close_all()
        shutil.rmtree(root, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    print(f"Demo FTP server on 127.0.0.1:{port}, folder {root}")
    print("In the window: Start Session, then type")
    print(f"Server    127.0.0.1:{port}")
    print(f"User      {user}")
    print(f"Password  {password}")
    sys.stdout.flush()
    logging.basicConfig(level=logging.WARNING)
    try:
        server.serve_forever()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
