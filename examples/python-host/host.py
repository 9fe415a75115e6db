#!/usr/bin/env python3
"""Example host in Python: calls the delivery-address module through its
plain C interface with ctypes (no other package).

  host.py [--module PATH] query FUNCTION [ARG...]       prints the packet as JSON
  host.py [--module PATH] screen CUSTOMER CONSUMER ORDER [NAME]
      opens the screen for that consumer and prints the result text and the
      address packet as JSON ("null" after SAIR)
  host.py [--module PATH] cep CEP
      looks the CEP up as the screen's CEP field does and prints the answer
      as JSON

The module is PATH, else $ZEB_MODULE, else libzeb00400.so.1, its SONAME (zeb00400.dll on
Windows) on the loader's path.
Exit codes: 0 done, 1 usage, 2 failure (reason on stderr).
"""
import ctypes
import os
import sys


class Buffer(ctypes.Structure):
    _fields_ = [("data", ctypes.POINTER(ctypes.c_ubyte)), ("size", ctypes.c_size_t)]


class Failure(Exception):
    pass


class Module:
    """The C interface. Returned texts and buffers are copied into Python
    objects and released with zeb_free at once."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        out_text = ctypes.POINTER(ctypes.c_void_p)  # char **, kept as raw pointers to free them
        text = ctypes.c_char_p
        lib.zeb_open_screen.argtypes = [text, text, text, text, ctypes.c_void_p, ctypes.c_size_t,
                                        out_text, ctypes.POINTER(Buffer), out_text]
        lib.zeb_open_screen.restype = ctypes.c_int
        lib.zeb_connect.argtypes = [out_text]
        lib.zeb_connect.restype = ctypes.c_int
        lib.zeb_query.argtypes = [text, ctypes.POINTER(text), ctypes.c_size_t, ctypes.POINTER(Buffer), out_text]
        lib.zeb_query.restype = ctypes.c_int
        lib.zeb_packet_to_json.argtypes = [ctypes.c_void_p, ctypes.c_size_t, out_text, out_text]
        lib.zeb_packet_to_json.restype = ctypes.c_int
        lib.zeb_cep_lookup.argtypes = [text, out_text, out_text]
        lib.zeb_cep_lookup.restype = ctypes.c_int
        lib.zeb_free.argtypes = [ctypes.c_void_p]
        lib.zeb_free.restype = None
        lib.zeb_version.argtypes = []
        lib.zeb_version.restype = ctypes.c_char_p  # static text: never freed
        self.lib = lib

    def _text(self, p):
        if not p.value:
            return ""
        try:
            return ctypes.string_at(p.value).decode("utf-8")
        finally:
            self.lib.zeb_free(p.value)

    def _bytes(self, b):
        if not b.data:
            return b""
        try:
            return ctypes.string_at(b.data, b.size)
        finally:
            self.lib.zeb_free(b.data)

    def version(self):
        return self.lib.zeb_version().decode("utf-8")

    def connect(self):
        error = ctypes.c_void_p()
        if self.lib.zeb_connect(ctypes.byref(error)) != 0:
            raise Failure("connect: " + self._text(error))

    def query(self, function, args):
        argv = (ctypes.c_char_p * len(args))(*[a.encode("utf-8") for a in args])
        packet, failure = Buffer(), ctypes.c_void_p()
        rc = self.lib.zeb_query(function.encode("utf-8"), argv, len(args), ctypes.byref(packet),
                                ctypes.byref(failure))
        data, text = self._bytes(packet), self._text(failure)
        if rc != 0:
            raise Failure("%s: %s" % (function, text))
        return data

    def packet_to_json(self, packet):
        buf = ctypes.create_string_buffer(packet, len(packet))
        out, error = ctypes.c_void_p(), ctypes.c_void_p()
        rc = self.lib.zeb_packet_to_json(buf, len(packet), ctypes.byref(out), ctypes.byref(error))
        json, text = self._text(out), self._text(error)
        if rc != 0:
            raise Failure("packet: " + text)
        return json

    def cep_lookup(self, cep):
        out, error = ctypes.c_void_p(), ctypes.c_void_p()
        rc = self.lib.zeb_cep_lookup(cep.encode("utf-8"), ctypes.byref(out), ctypes.byref(error))
        json, text = self._text(out), self._text(error)
        if rc != 0:
            raise Failure("cep: " + text)
        return json

    def open_screen(self, customer, consumer, name, order, location):
        loc = ctypes.create_string_buffer(location, len(location)) if location else None
        result, error, address = ctypes.c_void_p(), ctypes.c_void_p(), Buffer()
        rc = self.lib.zeb_open_screen(customer.encode("utf-8"), consumer.encode("utf-8"), name.encode("utf-8"),
                                      order.encode("utf-8"), loc, len(location or b""), ctypes.byref(result),
                                      ctypes.byref(address), ctypes.byref(error))
        text, packet, reason = self._text(result), self._bytes(address), self._text(error)
        if rc != 0:
            raise Failure("screen: " + reason)
        return text, packet


def usage(module_hint=""):
    sys.stderr.write("usage: host.py [--module PATH] query FUNCTION [ARG...]\n"
                     "       host.py [--module PATH] screen CUSTOMER CONSUMER ORDER [NAME]\n"
                     "       host.py [--module PATH] cep CEP\n" + module_hint)
    return 1


def main(argv):
    path = os.environ.get("ZEB_MODULE") or ("zeb00400.dll" if os.name == "nt" else "libzeb00400.so.1")
    if len(argv) >= 2 and argv[0] == "--module":
        path, argv = argv[1], argv[2:]
    if not argv or argv[0] not in ("query", "screen", "cep"):
        return usage()
    if (argv[0] == "query" and len(argv) < 2 or argv[0] == "screen" and len(argv) not in (4, 5)
            or argv[0] == "cep" and len(argv) != 2):
        return usage()
    try:
        module = Module(path)
        if argv[0] == "cep":
            # The lookup connects by itself, and answers without a database.
            print(module.cep_lookup(argv[1]))
            return 0
        module.connect()
        if argv[0] == "query":
            sys.stdout.write(module.packet_to_json(module.query(argv[1], argv[2:])))
            return 0
        customer, consumer, order = argv[1:4]
        name = argv[4] if len(argv) == 5 else "Consumidor"
        # The consumer's registered address carries the location the screen pre-fills.
        location = module.query("getEndCons", [customer, consumer])
        result, address = module.open_screen(customer, consumer, name, order, location)
        print("result: " + result)
        print("address: " + (module.packet_to_json(address) if address else "null"), end="" if address else "\n")
        sys.stdout.flush()
        return 0
    except (OSError, Failure) as e:
        sys.stderr.write("host.py: %s\n" % e)
        return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
