#!/usr/bin/env python3
"""Writes TOM test files, valid and corrupt, with what listing them must give.

Usage: tom_fixtures.py OUTDIR

Built from the file layout alone, apart from the C++ reader and writer. For every case NAME it
writes NAME.tom, NAME.out (the lines tom-info prints: the nine header fields by name, one line
per chunk read with its count, then one line per metadata entry) and NAME.err (tom-info's error
lines). manifest.txt has one line per case: NAME KIND, KIND "same" (a file as the writer writes
it, so copying it gives the same bytes), "valid" or "corrupt".
"""

import os
import struct
import sys
import zlib

SIGNATURE = bytes([0xE8, 0x54, 0x4F, 0x4D, 0x0D, 0x0A, 0x20, 0x0A])
NO_FLAGS = b"........"
HEADER_FIELDS = ("version", "thumbnailType", "vertexCount", "triangleCount", "texVertexCount",
                 "normalCount", "textureType", "landmarkCount", "selectedTriangleCount")


def u32(*values):
    return struct.pack("<%dI" % len(values), *values)


def i32(*values):
    return struct.pack("<%di" % len(values), *values)


def f32(*values):
    return struct.pack("<%df" % len(values), *values)


def chunk(cid, data, flags=NO_FLAGS, size=None, trailer=b"\0\0\0\0"):
    assert len(cid) == 8 and len(flags) == 8
    return struct.pack("<Q", len(data) if size is None else size) + cid + flags + data + trailer


def header_bytes(h):
    return struct.pack("<iiIIIIiII", *(h[f] for f in HEADER_FIELDS))


def metadata_bytes(entries):
    out = u32(len(entries))
    for key, value in entries:
        out += u32(len(key)) + key + u32(len(value)) + value
    return out


def escaped(text):
    for plain, escape in ((b"\\", b"\\\\"), (b"\t", b"\\t"), (b"\n", b"\\n"), (b"\r", b"\\r"),
                          (b"\0", b"\\0")):
        text = text.replace(plain, escape)
    return text


def dump(entries):
    """The metadata lines of a map (later keys replace earlier ones, keys in byte order)."""
    out = b""
    for key, value in sorted(dict(entries).items()):
        out += b"metadata " + escaped(key) + b"\t" + escaped(value) + b"\n"
    return out


class Tom:
    """A file built chunk by chunk as the writer builds it, with the lines a listing gives."""

    def __init__(self):
        self.h = dict.fromkeys(HEADER_FIELDS, 0)
        self.h["version"] = 1
        self.chunks = []
        self.lines = []
        self.metadata = []

    def add(self, cid, data, flags=NO_FLAGS, count=None, compress=False):
        if compress:
            data = zlib.compress(data, 6)
        self.chunks.append(chunk(cid, data, flags))
        if count is not None:
            self.lines.append(b"%s %d" % (cid, count))

    def records(self, cid, records, flags=NO_FLAGS, field=None):
        if field:
            self.h[field] += len(records)
        self.add(cid, b"".join(records), flags, len(records), compress=b"z" in flags)

    def image(self, cid, data):
        kinds = {b"ThumbPNG": ("thumbnailType", 1), b"ThumbJPG": ("thumbnailType", 2),
                 b"TxtrPNG_": ("textureType", 1), b"TxtrJPG_": ("textureType", 2),
                 b"TxtrTIF_": ("textureType", 3)}
        if cid in kinds:
            self.h[kinds[cid][0]] = kinds[cid][1]
        self.add(cid, data, count=len(data))

    def meta(self, entries):
        self.metadata = entries
        self.add(b"Metadata", metadata_bytes(sorted(entries)), count=len(entries))

    def raw(self, data):
        self.chunks.append(data)

    def tom(self, header=None):
        h = header_bytes(header or self.h)
        return (SIGNATURE + chunk(b"Header__", h) + b"".join(self.chunks) +
                chunk(b"EndTOM__", b""))

    def out(self):
        head = [b"%s %d" % (f.encode(), self.h[f]) for f in HEADER_FIELDS]
        return b"\n".join(head + self.lines) + b"\n" + dump(self.metadata)


def tris(count, normals, seed=0):
    recs = []
    for t in range(count):
        corner = []
        for c in range(3):
            corner += [(t + c + seed) % 7, 0xFFFFFFFF]
            if normals:
                corner.append((t * 3 + c) % 5)
        recs.append(u32(*corner))
    return recs


def loop_vertex(t, v, w):
    return i32(t, v) + f32(*w)


def every_chunk():
    t = Tom()
    t.image(b"ThumbPNG", b"\x89PNG not decoded here")
    t.meta([(b"capture system", b"rig-7"), (b"lighting", b"(studio\0,\0,())")])
    t.records(b"VertxIds", [u32(10), u32(11), u32(12)])
    t.records(b"Vertices", [f32(0, 0, 0), f32(1, 0, 0), f32(0, 1, 0)], field="vertexCount")
    t.records(b"TexVerts", [f32(0.25, 0.5), f32(1, 1)], b"z.......", "texVertexCount")
    t.records(b"Normals_", [f32(0, 0, 1)] * 3, field="normalCount")
    t.records(b"TriIds__", [u32(40)])
    t.records(b"Tris____", tris(1, True), b"tzn.....", "triangleCount")
    t.image(b"TxtrPNG_", b"first texture image bytes")
    t.image(b"TxtrJPGA", b"second")
    t.image(b"TxtrTIFA", b"third image")
    t.add(b"TexAtlas", b"atlas one", count=9)
    t.records(b"AtlasIms", [u32(0), u32(2)])
    t.records(b"TexVertA", [f32(0.1, 0.2) + u32(0), f32(0.3, 0.4) + u32(2), f32(1, 0) + u32(0)],
              b"z.......")
    t.records(b"CnrTexVs", [u32(0, c, c) for c in range(3)], b"z.......")
    t.records(b"Lndmarks", [u32(4) + b"nose" + u32(0) + f32(0.2, 0.2, 0),
                            u32(0) + u32(0) + f32(0, 0, 0)], field="landmarkCount")
    t.h["selectedTriangleCount"] = 1
    t.add(b"SlctTris", u32(0), count=1)
    t.records(b"LoopVrts", [loop_vertex(0, 0, (1, 0, 0)), loop_vertex(0, 0, (0, 1, 0))])
    t.records(b"LVModes_", [i32(1), i32(2)])
    t.records(b"LoopEdgs", [u32(0, 1), u32(1, 0)])
    t.add(b"LoopName", b"brow", count=4)
    t.records(b"NLoopVts", [loop_vertex(0, 0, (0.5, 0.5, 0))])
    t.records(b"NLVModes", [i32(3)])
    t.records(b"NLoopEgs", [u32(0, 0)])
    t.records(b"NLpCnct_", [i32(0, -2147483648)])
    t.add(b"Trnsform", f32(1, 0, 0, 0, 1, 0, 0, 0, 1, 5, 6, 7), count=1)
    return t


def two_atlases():
    t = Tom()
    t.records(b"Vertices", [f32(0, 0, 0), f32(1, 0, 0), f32(0, 1, 0)], field="vertexCount")
    t.records(b"Tris____", tris(2, False), b"tz......", "triangleCount")
    t.image(b"TxtrPNG_", b"png")
    t.image(b"TxtrPNGA", b"png2")
    t.add(b"TexAtlas", b"first", count=5)
    t.records(b"AtlasIms", [u32(0)])
    t.records(b"TexVertA", [f32(0, 0) + u32(0), f32(1, 1) + u32(0)], b"z.......")
    t.add(b"TexAtlas", b"second", count=6)
    t.records(b"AtlasIms", [u32(1)])
    t.records(b"TexVertA", [f32(0.5, 0.5) + u32(1)], b"z.......")
    t.records(b"CnrTexVs", [u32(1, c, 0) for c in range(3)], b"z.......")
    return t


def bare_atlas():
    # An atlas of a name only, then one with all its chunks: the first takes none of them.
    t = Tom()
    t.records(b"Vertices", [f32(0, 0, 0)] * 3, field="vertexCount")
    t.records(b"Tris____", tris(1, False), b"tz......", "triangleCount")
    t.image(b"TxtrJPG_", b"jpeg")
    t.add(b"TexAtlas", b"bare", count=4)
    t.add(b"TexAtlas", b"full", count=4)
    t.records(b"AtlasIms", [u32(0)])
    t.records(b"TexVertA", [f32(0, 1) + u32(0)], b"z.......")
    t.records(b"CnrTexVs", [u32(0, 0, 0)], b"z.......")
    return t


def loop_sets():
    t = Tom()
    t.records(b"Vertices", [f32(0, 0, 0), f32(1, 0, 0), f32(0, 1, 0)], field="vertexCount")
    t.records(b"Tris____", tris(1, False), b"tz......", "triangleCount")
    t.add(b"LoopName", b"no edges", count=8)
    t.records(b"NLoopVts", [loop_vertex(0, 0, (1, 0, 0))])
    t.records(b"NLVModes", [i32(0)])
    t.add(b"LoopName", b"no links", count=8)
    t.records(b"NLoopVts", [loop_vertex(0, 1, (0, 1, 0)), loop_vertex(0, 2, (0, 0, 1))])
    t.records(b"NLVModes", [i32(1), i32(1)])
    t.records(b"NLoopEgs", [u32(0, 1), u32(1, 0)])
    t.add(b"LoopName", b"empty", count=5)
    t.add(b"LoopName", b"complete", count=8)
    t.records(b"NLoopVts", [loop_vertex(0, 0, (0.2, 0.3, 0.5))])
    t.records(b"NLVModes", [i32(2)])
    t.records(b"NLoopEgs", [u32(0, 0)])
    t.records(b"NLpCnct_", [i32(0, -2147483648)])
    t.add(b"Trnsform", f32(*range(12)), count=1)
    return t


def metadata_nul():
    t = Tom()
    t.meta([(b"capture context", b"face"), (b"k\0hidden", b"a\0b\0"), (b"empty", b""),
            (b"camera serial numbers", b"(A 1\0,B2\0)")])
    return t


def corners_many():
    # Thousands of identical corner records compress far better than five to one.
    t = Tom()
    t.records(b"Vertices", [f32(0, 0, 0)] * 3, field="vertexCount")
    t.records(b"Tris____", tris(1, False), b"tz......", "triangleCount")
    t.add(b"TexAtlas", b"", count=0)
    t.records(b"TexVertA", [f32(0, 0) + u32(0)], b"z.......")
    t.records(b"CnrTexVs", [u32(0, 0, 0)] * 3000, b"z.......")
    return t


def big_stream():
    t = Tom()
    t.records(b"TexVerts", [f32(0, 0)] * 2000, b"z.......", "texVertexCount")
    return t


def main():
    out_dir = sys.argv[1]
    os.makedirs(out_dir, exist_ok=True)
    manifest = []

    def case(name, kind, tom, out=b"", err=b""):
        for ext, data in ((".tom", tom), (".out", out), (".err", err)):
            with open(os.path.join(out_dir, name + ext), "wb") as f:
                f.write(data)
        manifest.append("%s %s" % (name, kind))

    def same(name, t):
        case(name, "same", t.tom(), t.out())

    empty = Tom()
    same("empty", empty)
    same("every_chunk", every_chunk())
    same("two_atlases", two_atlases())
    same("bare_atlas", bare_atlas())
    same("loop_sets", loop_sets())
    same("metadata_nul", metadata_nul())
    same("corners_many", corners_many())
    big = big_stream()
    same("big_stream", big)
    # A compressed chunk inflates to no more than the records the header counts: one record
    # fewer fails the chunk.
    big.h["texVertexCount"] = 1999
    case("beyond_count", "corrupt", big.tom(), big.out().replace(b"\nTexVerts 2000", b""),
         b"TexVerts chunk inflates to more than the 15992 bytes its records can need\n")

    # Unknown chunks anywhere, also after EndTOM__; a record chunk of zero bytes gives nothing.
    t = Tom()
    t.raw(chunk(b"Unknown1", b"xyz"))
    t.records(b"Vertices", [f32(1, 2, 3)], field="vertexCount")
    t.raw(chunk(b"Strips__", b"ignored"))
    t.raw(chunk(b"Unknown2", b""))
    t.add(b"LoopEdgs", b"")
    case("unknown_chunks", "valid", t.tom() + chunk(b"Unknown3", b"after the end"), t.out())

    # A Tris____ chunk compressed far more than five to one, header counts all 0.
    t = Tom()
    t.records(b"Tris____", tris(1, True) * 400, b"tzn.....")
    case("tris_ratio", "valid", t.tom(), t.out())

    # Zeros that would inflate far beyond the one triangle the header counts, and beyond 64
    # times the file's size in a file that counts nothing: the chunk fails at once.
    t = Tom()
    t.h["triangleCount"] = 1
    t.add(b"Tris____", zlib.compress(bytes(1 << 20), 9), b"tz......")
    case("tris_beyond_count", "corrupt", t.tom(), t.out(),
         b"Tris____ chunk inflates to more than the 24 bytes its records can need\n")
    t = Tom()
    t.add(b"Tris____", zlib.compress(bytes(2 << 20), 9), b"tz......")
    case("tris_beyond_budget", "corrupt", t.tom(), t.out(),
         b"Tris____ chunk inflates to more than the 1048576 bytes a file of its size can need\n")

    # A Tris____ chunk without 't' or 'n': 12-byte triangles.
    t = Tom()
    t.records(b"Tris____", [u32(0, 1, 2)], b"z.......", "triangleCount")
    case("tris_plain", "valid", t.tom(), t.out())

    def corrupt(name, tom, err, out=b""):
        case(name, "corrupt", tom, out, b"\n".join(err) + b"\n")

    ok_header = header_bytes(Tom().h)
    corrupt("zero_bytes", b"", [b"could not read file signature"])
    corrupt("bad_signature", b"\xE8TOM\n\r \n" + chunk(b"Header__", ok_header),
            [b"Not a TOM file (invalid signature)"])
    corrupt("first_not_header", SIGNATURE + chunk(b"Vertices", f32(0, 0, 0)),
            [b"First chunk is not Header"])
    corrupt("header_32", SIGNATURE + chunk(b"Header__", ok_header[:32]) + chunk(b"EndTOM__", b""),
            [b"readCRC() called at wrong point", b"Size of header chunk does not tally"])
    corrupt("header_past_end", SIGNATURE + chunk(b"Header__", ok_header, size=1 << 40),
            [b"size of Header__ chunk runs past the end of the file",
             b"problem reading header of Header chunk"])

    def broken(name, build, err, header=None):
        t = Tom()
        build(t)
        corrupt(name, t.tom(header), err, t.out())

    def two_vertices(t):
        t.records(b"Vertices", [f32(0, 0, 0)] * 2, field="vertexCount")
        t.raw(chunk(b"Vertices", f32(1, 1, 1)))
        t.raw(chunk(b"Normals_", f32(0, 0, 1)))
    broken("two_vertices", two_vertices, [b"Chunk is out of sequence : Vertices"])

    def vertices_13(t):
        t.h["vertexCount"] = 1
        t.add(b"Vertices", f32(1, 2, 3) + b"\0", count=1)
    broken("vertices_13", vertices_13, [b"some bytes left over in vertices chunk?"])

    def bad_trailer(t):
        t.raw(chunk(b"Unknown_", b"abc", trailer=b"\0\1\0\0"))
        t.records(b"Vertices", [f32(0, 0, 0)], field="vertexCount")
    broken("bad_trailer", bad_trailer,
           [b"Unexpected non-zero CRC found at end of Unknown_ chunk."])

    def normals_first(t):
        t.records(b"Normals_", [f32(0, 0, 1)], field="normalCount")
        t.raw(chunk(b"Vertices", f32(0, 0, 0)))
    broken("normals_first", normals_first, [b"Chunk is out of sequence : Vertices"])

    def meta_cut(t):
        t.metadata = [(b"a", b"1")]
        t.raw(chunk(b"Metadata", metadata_bytes([(b"a", b"1"), (b"b", b"22")])[:-1]))
        t.records(b"Vertices", [f32(0, 0, 0)], field="vertexCount")
    broken("metadata_truncated", meta_cut, [b"metadata chunk is truncated"])

    def meta_count_only(t):
        t.raw(chunk(b"Metadata", b"\1\0"))
    broken("metadata_no_count", meta_count_only, [b"metadata chunk is truncated"])

    def selection_dup(t):
        t.h["selectedTriangleCount"] = 3
        t.raw(chunk(b"SlctTris", u32(3, 1, 3)))
        t.add(b"Trnsform", f32(*range(12)), count=1)
    broken("selection_duplicates", selection_dup,
           [b"list of selected triangles contains duplicates"])

    def selection_size(t):
        t.h["selectedTriangleCount"] = 2
        t.raw(chunk(b"SlctTris", u32(3)))
    broken("selection_size", selection_size,
           [b"size of triangle selection chunk does not match header"])

    def vertices_past_end(t):
        t.raw(chunk(b"Vertices", f32(0, 0, 0), size=1000))
    broken("vertices_past_end", vertices_past_end,
           [b"size of Vertices chunk runs past the end of the file"])

    def huge_size(t):
        t.raw(chunk(b"Unknown_", b"", size=(1 << 64) - 8))
    broken("huge_size", huge_size, [b"size of Unknown_ chunk runs past the end of the file"])

    def zlib_corrupt(t):
        t.h["texVertexCount"] = 2
        t.raw(chunk(b"TexVerts", b"\x78\x9c garbage that is no deflate", b"z......."))
        t.records(b"Normals_", [f32(0, 0, 1)], field="normalCount")
    broken("zlib_corrupt", zlib_corrupt,
           [b"failed to decompress TexVerts chunk - is decompression buffer too small?"])

    def zlib_cut(t):
        t.h["texVertexCount"] = 200
        t.raw(chunk(b"TexVerts", zlib.compress(f32(*range(400)), 6)[:-9], b"z......."))
    broken("zlib_truncated", zlib_cut,
           [b"failed to decompress TexVerts chunk - is decompression buffer too small?"])

    def landmark_long_name(t):
        t.h["landmarkCount"] = 2
        t.add(b"Lndmarks", u32(1) + b"a" + u32(0) + f32(0, 0, 0) + u32(99) + b"bb", count=1)
    broken("landmark_name_past_end", landmark_long_name,
           [b"some bytes left over in landmarks chunk?"])

    def loop_edges_short(t):
        t.add(b"LoopEdgs", u32(0, 1, 2), count=1)
    broken("loop_edges_short", loop_edges_short, [b"some bytes left over in loop edges chunk?"])

    def tris_short(t):
        t.h["triangleCount"] = 2
        t.add(b"Tris____", zlib.compress(b"".join(tris(1, False)) + b"\0" * 8, 6), b"tz......", 1)
    broken("tris_short", tris_short, [b"some bytes left over in triangles chunk?"])

    # Chunk ids and landmark names are the file's bytes: the errors show them escaped, so that
    # an escape sequence cannot act on the terminal.
    hostile_ids = (("escape_id", b"\x1b[2J\x1b[0H", b"\\x1b[2J\\x1b[0H"),
                   ("nul_id", b"\0" * 8, b"\\x00" * 8),
                   ("csi_id", b"\xc2\x9b" + b"31m\\__", b"\\xc2\\x9b31m\\\\__"))
    for name, cid, shown in hostile_ids:
        broken(name + "_past_end", lambda t: t.raw(chunk(cid, b"", size=1000)),
               [b"size of " + shown + b" chunk runs past the end of the file"])
        broken(name + "_bad_trailer", lambda t: t.raw(chunk(cid, b"x", trailer=b"\0\1\0\0")),
               [b"Unexpected non-zero CRC found at end of " + shown + b" chunk."])

    def landmark_not_finite(t):
        t.h["landmarkCount"] = 1
        t.add(b"Lndmarks", u32(6) + b"\x1b]0;x\x07" + u32(0) + f32(float("nan"), 0, 0))
    broken("landmark_not_finite", landmark_not_finite,
           [b"value that is not finite in landmarks chunk, landmark \"\\x1b]0;x\\x07\""])

    # The transform is the last chunk read: what follows it is looked at as any chunk is.
    def two_transforms(t):
        t.raw(chunk(b"Trnsform", f32(*range(12))))
        t.raw(chunk(b"Trnsform", f32(*range(12, 24))))
    broken("two_transforms", two_transforms, [b"Chunk is out of sequence : Trnsform"])
    broken("vertices_after_transform",
           lambda t: t.raw(chunk(b"Trnsform", f32(*range(12))) + chunk(b"Vertices", f32(0, 0, 0))),
           [b"Chunk is out of sequence : Vertices"])
    broken("two_transforms_in_one_chunk",
           lambda t: t.raw(chunk(b"Trnsform", f32(*range(24)))),
           [b"some bytes left over in transform chunk?"])
    t = Tom()
    t.raw(chunk(b"Trnsform", f32(*range(12))) + chunk(b"Unknown_", b"after"))
    t.lines.append(b"Trnsform 1")
    case("unknown_after_transform", "valid", t.tom(), t.out())
    # No EndTOM__: after a transform the file may end; without one the search for it meets the
    # end of the file, which is reported once.
    case("transform_without_end", "valid", t.tom()[:-28], t.out())
    t = Tom()
    t.records(b"Vertices", [f32(0, 0, 0)], field="vertexCount")
    case("no_transform_no_end", "corrupt", t.tom()[:-28], t.out(),
         b"problem reading chunk header\n")

    with open(os.path.join(out_dir, "manifest.txt"), "w") as f:
        f.write("\n".join(manifest) + "\n")


if __name__ == "__main__":
    main()
