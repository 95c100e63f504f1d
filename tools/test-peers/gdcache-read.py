#!/usr/bin/env python3
"""Reads a Drive cache file of the gdrive:// backend on its own, from the Tic form alone, and
prints "CHECKPOINT <k>", "QUOTA <q>", then one "ITEM <id> <parents,> <size> <md5> <name as
UTF-8 hex>" per item; exit 1 with "BAD <why>" when the file does not have that form.

    [ k<text> q<text> z< [i<text> n<text> t<text> p<<text>...> c<text> x<text> y<text> s=<n>|]... > ]

A text is ":" + decimal byte length + ":" + the bytes + "|".
"""
import sys


class Bad(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.d, self.i = data, 0

    def ch(self):
        if self.i >= len(self.d):
            raise Bad("end of data at %d" % self.i)
        c = self.d[self.i:self.i + 1]
        self.i += 1
        return c

    def peek(self):
        return self.d[self.i:self.i + 1]

    def text(self):
        if self.ch() != b":":
            raise Bad("text expected at %d" % (self.i - 1))
        end = self.d.index(b":", self.i)
        n = int(self.d[self.i:end])
        self.i = end + 1
        value = self.d[self.i:self.i + n]
        if len(value) != n:
            raise Bad("text runs past the end")
        self.i += n
        if self.ch() != b"|":
            raise Bad("missing | after text")
        return value

    def number(self):
        if self.ch() != b"=":
            raise Bad("number expected")
        end = self.d.index(b"|", self.i)
        n = int(self.d[self.i:end])
        self.i = end + 1
        return n

    def item(self):
        if self.ch() != b"[":
            raise Bad("item expected")
        it = {"p": [], "s": -1}
        while True:
            k = self.ch()
            if k == b"]":
                return it
            if k == b"p":
                if self.ch() != b"<":
                    raise Bad("parent list expected")
                while self.peek() != b">":
                    it["p"].append(self.text())
                self.ch()
            elif k == b"s":
                it["s"] = self.number()
            else:
                it[k.decode()] = self.text()


def main():
    data = open(sys.argv[1], "rb").read()
    r = Reader(data)
    try:
        if r.ch() != b"[":
            raise Bad("no record")
        out, items = {}, []
        while True:
            k = r.ch()
            if k == b"]":
                break
            if k in (b"k", b"q"):
                out[k] = r.text()
            elif k == b"z":
                if r.ch() != b"<":
                    raise Bad("item list expected")
                while r.peek() != b">":
                    items.append(r.item())
                r.ch()
            else:
                raise Bad("unknown key %r" % k)
        if r.i != len(data):
            raise Bad("bytes after the record")
    except (Bad, ValueError) as e:
        print("BAD %s" % e)
        sys.exit(1)
    print("CHECKPOINT %s" % out.get(b"k", b"").decode())
    print("QUOTA %s" % out.get(b"q", b"").decode())
    for it in sorted(items, key=lambda it: it.get("i", b"")):
        print("ITEM %s %s %d %s %s" % (it.get("i", b"").decode(), ",".join(p.decode() for p in it["p"]), it["s"],
                                       it.get("c", b"").decode() or "-", it.get("n", b"").hex() or "-"))


if __name__ == "__main__":
    main()
