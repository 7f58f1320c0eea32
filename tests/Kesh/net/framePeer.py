#!/usr/bin/python3
"""A peer of the engine's socket message frames, written apart from the engine: it encodes and
decodes the frames itself (length prefix, serialized values, truncated XXH32, AES-256-CBC) and
checks how the engine's listener (tests/Kesh/net/framePeerServer.lua, pumped by the test) takes
frames delivered whole, split and damaged, an RSA-wrapped session key, an accept limit, an idle
deadline and a closed peer.

Usage: framePeer.py PORT. The first connection is the control: "rpcTick" moves the engine's test
clock on, "rpcReport" brings what the engine saw. Exits 0 when every check passed.
"""
import base64
import socket
import struct
import sys

import xxhash
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

SEED = 0x4B657368
HOST = "127.0.0.1"
WAIT = 60  # seconds a read may wait before the run counts as hung

# ---- the value serializer, the part the frames use -------------------------------------------


def enc(v):
    if v is None:
        return b"\x01"
    if v is True:
        return b"\x02"
    if v is False:
        return b"\x03"
    if isinstance(v, int):
        if v == 0:
            return b"\x0f"
        if v == 1:
            return b"\x10"
        if v == -1:
            return b"\x11"
        for tag, n in ((10, 1), (11, 2), (12, 3), (13, 4), (18, 6), (19, 8)):
            if -(1 << (8 * n - 1)) <= v < (1 << (8 * n - 1)):
                return bytes([tag]) + ((v + (1 << (8 * n - 1))) % (1 << (8 * n))).to_bytes(n, "little")
    if isinstance(v, str):
        v = v.encode()
    if isinstance(v, bytes):
        n = len(v)
        if n <= 29:
            return bytes([60 + n]) + v
        if n <= 255:
            return bytes([21, n]) + v
        if n <= 65535:
            return bytes([22]) + struct.pack("<H", n) + v
        return bytes([23]) + struct.pack("<I", n + (1 << 31)) + v
    if isinstance(v, list):
        return b"\x1e" + b"".join(enc(x) for x in v) + b"\x1f\x20"
    raise ValueError("cannot encode %r" % (v,))


def dec(data, pos):
    tag = data[pos]
    pos += 1
    if tag == 1:
        return None, pos
    if tag in (2, 3):
        return tag == 2, pos
    if tag in (15, 16, 17):
        return {15: 0, 16: 1, 17: -1}[tag], pos
    sizes = {10: 1, 11: 2, 12: 3, 13: 4, 18: 6, 19: 8}
    if tag in sizes:
        n = sizes[tag]
        raw = int.from_bytes(data[pos:pos + n], "little")
        if pos + n > len(data):
            raise ValueError("short integer")
        return raw - (1 << (8 * n - 1)), pos + n
    if 60 <= tag <= 89:
        n = tag - 60
    elif tag in (21, 50):
        n, pos = data[pos], pos + 1
    elif tag in (22, 51):
        n, pos = struct.unpack_from("<H", data, pos)[0], pos + 2
    elif tag in (23, 52):
        n, pos = struct.unpack_from("<I", data, pos)[0] - (1 << 31), pos + 4
    elif tag == 30:
        items = []
        while data[pos] != 31:
            v, pos = dec(data, pos)
            items.append(v)
        pos += 1
        while data[pos] != 32:
            k, pos = dec(data, pos)
            v, pos = dec(data, pos)
            items.append((k, v))
        return items, pos + 1
    else:
        raise ValueError("unknown tag %d" % tag)
    if pos + n > len(data):
        raise ValueError("short string")
    return data[pos:pos + n], pos + n


# ---- frames ----------------------------------------------------------------------------------


def width(n):
    return 1 if n <= 16 else 2 if n <= 127 else 4


def frame_of(payload, long_prefix=False, pad=False):
    n = len(payload)
    if n <= 127 and not long_prefix:
        prefix = bytes([n])
    else:
        prefix = bytes([0x80 | ((n >> 24) & 0x7F), (n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF])
    w = width(n)
    checksum = (xxhash.xxh32_intdigest(payload, seed=SEED) & ((1 << (8 * w)) - 1)).to_bytes(w, "big")
    f = prefix + payload + checksum
    if pad:
        f += b"\0" * (-len(f) % 16)
    return f


def call(name, *args):
    return enc(name) + b"".join(enc(a) for a in args)


class Conn:
    """One connection: frames out (enciphered once a key is set) and frames in."""

    def __init__(self, port):
        self.s = socket.create_connection((HOST, port), timeout=WAIT)
        self.s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.plain = b""     # received and deciphered
        self.cipher = b""    # received, not yet a whole block
        self.encryptor = None
        self.decryptor = None

    def key(self, key, iv):
        c = Cipher(algorithms.AES(key), modes.CBC(iv))
        self.encryptor, self.decryptor = c.encryptor(), c.decryptor()

    def frame(self, payload, **kw):
        f = frame_of(payload, pad=self.encryptor is not None, **kw)
        return self.encryptor.update(f) if self.encryptor else f

    def send(self, name, *args):
        self.s.sendall(self.frame(call(name, *args)))

    def raw(self, data):
        self.s.sendall(data)

    def _more(self):
        data = self.s.recv(65536)
        if not data:
            raise EOFError("the engine closed the connection")
        if self.decryptor:
            self.cipher += data
            whole = len(self.cipher) // 16 * 16
            self.plain += self.decryptor.update(self.cipher[:whole])
            self.cipher = self.cipher[whole:]
        else:
            self.plain += data

    def read(self):
        """The next call as (name, [args])."""
        while True:
            b = self.plain
            if b:
                if b[0] < 0x80:
                    n, p = b[0], 1
                elif len(b) >= 4:
                    n, p = int.from_bytes(b[:4], "big") & 0x7FFFFFFF, 4
                else:
                    n = None
                if n is not None:
                    size = p + n + width(n)
                    if self.decryptor:
                        size += -size % 16
                    if len(b) >= size:
                        payload, checksum = b[p:p + n], b[p + n:p + n + width(n)]
                        want = xxhash.xxh32_intdigest(payload, seed=SEED) & ((1 << (8 * width(n))) - 1)
                        check(int.from_bytes(checksum, "big") == want, "the engine's frame checksum")
                        self.plain = b[size:]
                        values, pos = [], 0
                        while pos < len(payload):
                            v, pos = dec(payload, pos)
                            values.append(v)
                        return values[0].decode(), values[1:]
            self._more()

    def expect(self, name):
        got, args = self.read()
        check(got == name, "expected %s, got %s %r" % (name, got, args))
        return args

    def close(self):
        self.s.close()


failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what, flush=True)
    return ok


# ---- the checks ------------------------------------------------------------------------------


def main():
    port = int(sys.argv[1])
    control = Conn(port)
    control.send("rpcControl")
    control.expect("rpcReady")
    reports = []

    def tick_until(pred, ticks=30):
        """Moves the engine's clock a second at a time until a report makes pred true; the
        number of ticks it took."""
        for n in range(1, ticks + 1):
            control.send("rpcTick", 1000)
            while True:
                name, args = control.read()
                if name == "rpcTicked":
                    break
                check(name == "rpcReport", "unexpected %s" % name)
                reports.append([a.decode() if isinstance(a, bytes) else a for a in args])
            if pred():
                return n
        check(False, "no report after %d ticks: %r" % (ticks, reports))
        return ticks

    def disconnect_of(tag):
        for r in reports:
            if r[0] == "disconnect" and r[1] == tag:
                return r[2]
        return None

    def hello(tag):
        c = Conn(port)
        c.send("rpcHello", tag)
        check(c.expect("rpcHello") == [tag.encode()], "hello " + tag)
        return c

    # Delivery: byte by byte, three frames in one write, a long prefix cut after byte 2.
    c = hello("delivery")
    for b in c.frame(call("rpcEcho", "bytewise", 12345)):
        c.raw(bytes([b]))
    check(c.expect("rpcEcho") == [b"bytewise", 12345], "a frame sent byte by byte")
    c.raw(c.frame(call("rpcEcho", 1)) + c.frame(call("rpcEcho", 2, [3, 4])) + c.frame(call("rpcEcho", 3)))
    got = [c.expect("rpcEcho") for _ in range(3)]
    check(got == [[1], [2, [3, 4]], [3]], "three frames in one write: %r" % got)
    long = c.frame(call("rpcEcho", "L" * 300))
    check(long[0] == 0x80, "a long prefix")
    c.raw(long[:2])
    c.raw(long[2:])
    check(c.expect("rpcEcho") == [b"L" * 300], "a long prefix split after its second byte")
    c.send("rpcEcho", "short", True, None, -70000)
    check(c.expect("rpcEcho") == [b"short", True, None, -70000], "values of every kind")

    # Damage: each ends the connection with its reason at the next housekeeping.
    bad = hello("checksum")
    f = bytearray(bad.frame(call("rpcEcho", "x")))
    f[-1] ^= 0x5A
    bad.raw(bytes(f))
    big = hello("maxbuffer")
    big.raw(bytes([0x80, 0x00, 0x0B, 0xB8]))  # L = 3000, nothing more
    missing = hello("missing")
    missing.send("rpcNoSuchMethod", 1)
    trailing = hello("trailing")
    trailing.raw(trailing.frame(enc("rpcEcho") + b"\x15\x05ab"))
    expected = {"checksum": "checksumerr", "maxbuffer": "maxbuffer", "missing": "rpc format",
                "trailing": "rpc format"}
    tick_until(lambda: all(disconnect_of(t) for t in expected))
    for tag, reason in expected.items():
        check(disconnect_of(tag) == reason, "%s: %r" % (tag, disconnect_of(tag)))
    for conn in (bad, big, missing, trailing):
        try:
            conn.read()
            check(False, "a damaged connection stayed open")
        except (EOFError, ConnectionResetError):
            pass
        conn.close()

    # A session keyed by a block wrapped here under the engine's public key.
    s = hello("session")
    s.send("rpcPublicKey")
    text = s.expect("rpcPublicKey")[0].decode()
    header, body = text.split("\n", 1)
    check(header == "-----RSA PUBLIC KEY-----", "the engine's public key text")
    numbers = base64.b64decode(body)
    n, e = int.from_bytes(numbers[:256], "big"), int.from_bytes(numbers[256:512], "big")
    public = rsa.RSAPublicNumbers(e, n).public_key()
    key, iv = bytes(range(32)), bytes(range(100, 116))
    stamp = 1500
    wrapped = public.encrypt(key + iv + struct.pack("<i", stamp), padding.PKCS1v15())
    s.send("rpcKey", wrapped, 1000, 2000)
    s.key(key, iv)
    # the next frames, both ways, are enciphered on one chain each
    s.send("rpcEcho", "enciphered", 1)
    check(s.expect("rpcKeyed") == [b"ok"], "the engine took the key")
    check(s.expect("rpcEcho") == [b"enciphered", 1], "an enciphered echo")
    s.send("rpcEcho", "E" * 200)
    check(s.expect("rpcEcho") == [b"E" * 200], "a long enciphered echo")
    s.close()

    # The other way: the engine wraps a key for a public key made here.
    private = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = private.public_key().public_bytes(serialization.Encoding.PEM,
                                            serialization.PublicFormat.SubjectPublicKeyInfo)
    w = hello("wrapped")
    w.send("rpcWrapFor", pem, 77)
    block = w.expect("rpcWrapped")[0]
    plain = private.decrypt(block, padding.PKCS1v15())
    check(len(plain) == 52 and struct.unpack("<i", plain[48:])[0] == 77, "the engine's wrapped block")
    w.key(plain[:32], plain[32:48])
    w.send("rpcEcho", "from a key the engine made")
    check(w.expect("rpcEcho") == [b"from a key the engine made"], "a session keyed by the engine")
    w.close()

    # Two accepts a second: five connections are taken at most two per housekeeping.
    control.send("rpcOpenLimited", 2)
    limited_port = control.expect("rpcLimited")[0]
    limited = [socket.create_connection((HOST, limited_port), timeout=WAIT) for _ in range(5)]
    tick_until(lambda: sum(1 for r in reports if r[0] == "accept") >= 5)
    seconds = [r[1] for r in reports if r[0] == "accept"]
    per_second = {sec: seconds.count(sec) for sec in seconds}
    check(len(seconds) == 5 and max(per_second.values()) <= 2 and len(per_second) >= 3,
          "accepts per housekeeping: %r" % per_second)
    for sock in limited:
        sock.close()

    # An idle connection passes its deadline; a closed one ends without a reason.
    idle = hello("idle")
    idle.send("rpcTimeout", 3000)
    idle.expect("rpcTimeoutSet")
    ticks = tick_until(lambda: disconnect_of("idle"))
    check(disconnect_of("idle") == "deadline" and ticks >= 3, "idle: %r after %d ticks" % (disconnect_of("idle"), ticks))
    closed = hello("closed")
    closed.close()
    tick_until(lambda: disconnect_of("closed"))
    check(disconnect_of("closed") == "none", "closed: %r" % disconnect_of("closed"))

    control.send("rpcDone")
    control.close()
    if failures:
        print("framePeer: %d checks failed" % len(failures))
        return 1
    print("framePeer: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
