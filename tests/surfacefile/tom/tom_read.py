#!/usr/bin/env python3
"""Reads a TOM file from its layout alone, apart from the C++ reader, and checks its references.

Usage: tom_read.py FILE

Prints "header" and the nine header fields, then one line per chunk: its id and its record
count (bytes for chunks without fixed records, the entry count for Metadata). Checks the
signature, every chunk's size and zero trailer, the inflated size of compressed chunks, the
header's counts against the records, the magic bytes of image chunks, and that every index
(vertex, normal, triangle, image, texture vertex, and in the extras landmark and selected
triangles, loop vertices, edges and links) lies inside what the file holds. A problem goes to
standard error and gives exit code 1.
"""

import struct
import sys
import zlib

SIGNATURE = bytes([0xE8, 0x54, 0x4F, 0x4D, 0x0D, 0x0A, 0x20, 0x0A])
RECORD = {"VertxIds": 4, "Vertices": 12, "TexVerts": 8, "Normals_": 12, "TriIds__": 4,
          "AtlasIms": 4, "TexVertA": 12, "CnrTexVs": 12, "Trnsform": 48, "SlctTris": 4,
          "LoopVrts": 20, "NLoopVts": 20, "LVModes_": 4, "NLVModes": 4, "LoopEdgs": 8,
          "NLoopEgs": 8, "NLpCnct_": 8}
MAGIC = {"PNG": b"\x89PNG", "JPG": b"\xff\xd8", "TIF": b"II*\x00"}
NONE = 0xFFFFFFFF


class Problem(Exception):
    pass


def chunks(data):
    if data[:8] != SIGNATURE:
        raise Problem("bad signature")
    at = 8
    while at < len(data):
        if at + 24 > len(data):
            raise Problem("cut chunk header at %d" % at)
        size, cid, flags = struct.unpack_from("<Q8s8s", data, at)
        cid, flags = cid.decode("latin-1"), flags.decode("latin-1")
        body = data[at + 24:at + 24 + size]
        if len(body) != size or data[at + 24 + size:at + 28 + size] != b"\0\0\0\0":
            raise Problem("chunk %s: size or trailer" % cid)
        if "z" in flags.split(".")[0]:
            body = zlib.decompress(body)
        yield cid, flags, body
        at += 28 + size
        if cid == "EndTOM__":
            if at != len(data):
                raise Problem("bytes after EndTOM__")
            return
    raise Problem("no EndTOM__")


def landmarks(body):
    """The triangle index of every Lndmarks record."""
    at, out = 0, []
    while at < len(body):
        (length,) = struct.unpack_from("<I", body, at)
        at += 4 + length
        if at + 16 > len(body):
            raise Problem("Lndmarks: record cut short")
        out.append(struct.unpack_from("<I", body, at)[0])
        at += 16
    return out


class LoopGroup:
    """Checks the records of one group of loop chunks (the area's or one named set's)."""

    def __init__(self, name):
        self.name, self.vertices, self.modes, self.edges = name, 0, 0, 0

    def add(self, kind, body, n, triangles, vertices):
        if kind == "vertices":
            for i in range(n):
                t, v = struct.unpack_from("<ii", body, 20 * i)
                if not (0 <= t < triangles and 0 <= v < vertices):
                    raise Problem("%s: loop vertex %d names no element" % (self.name, i))
            self.vertices = n
        elif kind == "modes":
            if n != self.vertices:
                raise Problem("%s: %d modes for %d vertices" % (self.name, n, self.vertices))
            self.modes = n
        elif kind == "edges":
            values = struct.unpack("<%dI" % (2 * n), body)
            if any(v >= self.vertices for v in values):
                raise Problem("%s: loop edge past the vertices" % self.name)
            self.edges = n
        elif kind == "links":
            values = struct.unpack("<%dI" % (2 * n), body)
            if n != self.edges or any((v & 0x7FFFFFFF) >= self.edges for v in values):
                raise Problem("%s: links do not match the edges" % self.name)


LOOP_CHUNKS = {"LoopVrts": "vertices", "LVModes_": "modes", "LoopEdgs": "edges",
               "NLoopVts": "vertices", "NLVModes": "modes", "NLoopEgs": "edges",
               "NLpCnct_": "links"}


def main():
    data = open(sys.argv[1], "rb").read()
    lines = []
    header = None
    counts = {}
    tris = []
    atlas_images = []
    atlas_vertices = []
    image_count = 0
    group = None
    for cid, flags, body in chunks(data):
        if cid == "Header__":
            header = struct.unpack("<iiIIIIiII", body)
            lines.append("header " + " ".join(str(v) for v in header))
            continue
        if cid in RECORD:
            if len(body) % RECORD[cid]:
                raise Problem("%s: %d bytes" % (cid, len(body)))
            n = len(body) // RECORD[cid]
        elif cid == "Tris____":
            lead = flags.split(".")[0]
            width = 3 * (1 + ("t" in lead) + ("n" in lead))
            if len(body) % (4 * width):
                raise Problem("Tris____: %d bytes" % len(body))
            n = len(body) // (4 * width)
            values = struct.unpack("<%dI" % (n * width), body)
            per = width // 3
            for t in range(n):
                corners = values[t * width:(t + 1) * width]
                tris.append((corners[0::per], corners[per - 1::per] if "n" in lead else ()))
        elif cid == "Metadata":
            n = struct.unpack_from("<I", body)[0]
        elif cid[:4] in ("Txtr", "Thum"):
            kind = cid[4:7] if cid.startswith("Txtr") else cid[5:8]
            if not body.startswith(MAGIC[kind]):
                raise Problem("%s: not a %s image" % (cid, kind))
            if cid.startswith("Txtr"):
                image_count += 1
            n = len(body)
        elif cid == "Lndmarks":
            marks = landmarks(body)
            if any(t >= len(tris) for t in marks):
                raise Problem("Lndmarks: triangle index past the triangles")
            n = len(marks)
        elif cid == "TexAtlas":
            atlas_images.append([])
            atlas_vertices.append([])
            n = len(body)
        else:
            n = len(body)
        if cid == "AtlasIms":
            atlas_images[-1] += struct.unpack("<%dI" % n, body)
        if cid == "TexVertA":
            atlas_vertices[-1].append(n)
            for i in range(n):
                if struct.unpack_from("<ffI", body, 12 * i)[2] >= image_count:
                    raise Problem("TexVertA: image index past the images")
        if cid == "CnrTexVs":
            for i in range(n):
                t, corner, tv = struct.unpack_from("<III", body, 12 * i)
                if t >= len(tris) or corner > 2 or tv >= sum(atlas_vertices[-1]):
                    raise Problem("CnrTexVs: record %d out of range" % i)
        if cid == "SlctTris":
            selected = struct.unpack("<%dI" % n, body)
            if list(selected) != sorted(set(selected)) or any(t >= len(tris) for t in selected):
                raise Problem("SlctTris: not ascending, repeated or past the triangles")
        if cid == "LoopVrts":
            group = LoopGroup("area")
        if cid == "LoopName":
            group = LoopGroup("loop set " + body.decode("latin-1"))
        if cid in LOOP_CHUNKS:
            if group is None:
                raise Problem("%s outside a loop group" % cid)
            group.add(LOOP_CHUNKS[cid], body, n, len(tris), counts.get("Vertices", 0))
        counts[cid] = counts.get(cid, 0) + n
        lines.append("%s %d" % (cid, n))
    vertices, normals = counts.get("Vertices", 0), counts.get("Normals_", 0)
    for corners, normal in tris:
        if any(v >= vertices for v in corners):
            raise Problem("Tris____: vertex index past the vertices")
        if any(k != NONE and k >= normals for k in normal):
            raise Problem("Tris____: normal index past the normals")
    for images in atlas_images:
        if any(i >= image_count for i in images):
            raise Problem("AtlasIms: image index past the images")
    if header is None or header[2] != vertices or header[3] != len(tris) or header[5] != normals:
        raise Problem("header counts differ from the records")
    if header[7] != counts.get("Lndmarks", 0) or header[8] != counts.get("SlctTris", 0):
        raise Problem("header counts of the extras differ from the records")
    print("\n".join(lines))


if __name__ == "__main__":
    try:
        main()
    except (Problem, struct.error, zlib.error) as e:
        sys.stderr.write("tom_read.py: %s\n" % e)
        sys.exit(1)
